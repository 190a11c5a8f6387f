#pragma once
// The few file operations the actions need beyond std::filesystem: a file written under a
// temporary name and published under a final one that must not already exist, and a file
// replaced whole. Their bodies depend on the platform (files_linux.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace resolve {

// A new file in `folder` under a name no final name can take (".download-<n>.part"); removed
// when it goes out of scope unless it was published.
class PartFile {
 public:
  explicit PartFile(const std::string& folder);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Why it could not be made: the disk (no space, no inode) rather than the folder.
  bool disk_full() const;

  // Each false when not every byte was written.
  bool append(const std::uint8_t* data, std::size_t size);
  bool write_at(std::string_view bytes, std::int64_t offset);
  // Cuts the file to `length` bytes; the next append goes there. For a transfer that starts over.
  bool truncate_to(std::int64_t length);
  // False when data may not have reached the file.
  bool close();

  enum class Publish { done, name_taken, failed };
  // Gives the closed file the name `path` unless a file of that name exists: an existing file
  // is never replaced, not even by a race between a check and the rename.
  Publish publish_as(const std::string& path);

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string path_{};
};

// Writes `bytes` beside `path` and renames over it, so a reader never sees half a file and a
// failed write keeps the earlier one. False when the file was not replaced.
bool write_replacing(const std::string& path, std::string_view bytes);

}  // namespace resolve
