/*
 * Implements the part file and the replacing write with POSIX calls. PartFile owns one descriptor
 * and one path. The constructor creates the file exclusively under a random name, and writes go
 * through append, write_at or truncate_to. The file is closed before publish_as, and a successful
 * publish clears the path so the destructor no longer unlinks it.
 */
#include "resolve/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace resolve {
namespace {

constexpr int kPartFileTries = 100;

}  // namespace

PartFile::PartFile(const std::string& folder) {
  std::random_device entropy;
  // Tries up to 100 random names. Only a name collision (EEXIST) moves on to the next name; any
  // other error is kept for disk_full and ends the search with no file open.
  for (int i = 0; i < kPartFileTries && fd_ < 0; ++i) {
    const std::string path = folder + "/.download-" + std::to_string(entropy()) + ".part";
    // The mode goes through the user's umask like any file the user creates.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) path_ = path;
    if (fd_ < 0 && errno != EEXIST) {
      error_ = errno;
      return;
    }
  }
}

PartFile::~PartFile() {
  // A published file has an empty path_ and is left in place; otherwise the part file is removed.
  close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool PartFile::disk_full() const {
  return error_ == ENOSPC || error_ == EDQUOT;
}

bool PartFile::append(const std::uint8_t* data, std::size_t size) {
  // write may take fewer bytes than asked, so the loop advances by what was taken and retries
  // after a signal interrupts it.
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool PartFile::write_at(std::string_view bytes, std::int64_t offset) {
  while (!bytes.empty()) {
    // pwrite writes at the given offset and leaves the descriptor's own offset, which append uses,
    // where it was.
    const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

bool PartFile::truncate_to(std::int64_t length) {
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 &&
         ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) == static_cast<off_t>(length);
}

bool PartFile::close() {
  if (fd_ < 0) return true;
  const bool closed = ::close(fd_) == 0;
  // fd_ is reset even when close fails, so the destructor's second close does nothing.
  fd_ = -1;
  return closed;
}

PartFile::Publish PartFile::publish_as(const std::string& path) {
  const char* from = path_.c_str();
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    path_.clear();
    return Publish::done;
  }
  if (errno == EEXIST) return Publish::name_taken;
  // These errors mean renameat2 or its flag is not supported here; any other error is a real
  // failure.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Publish::failed;
  // A file system without the flag: a hard link refuses an existing name just the same.
  if (::link(from, path.c_str()) != 0) return errno == EEXIST ? Publish::name_taken : Publish::failed;
  ::unlink(from);
  path_.clear();
  return Publish::done;
}

bool write_replacing(const std::string& path, std::string_view bytes) {
  if (path.empty()) return false;
  // The process id in the name keeps two processes writing to the same path from sharing a
  // temporary.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checking the stream after close catches errors from the final flush as well as from the
    // write.
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (!error) return true;
  // A failed rename leaves the earlier file as it was; only the temporary is removed.
  std::filesystem::remove(temporary, error);
  return false;
}

}  // namespace resolve
