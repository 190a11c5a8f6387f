#pragma once
// The one place where libcurl runs a transfer: a handle pair that may serve several exchanges
// in turn, so the request object keeps its connections open between them. net::fetch uses a
// fresh one per call. Not for use outside net/.

#include <memory>
#include <string>
#include <vector>

#include "net/fetch.h"

namespace net {

class Session {
 public:
  Session();  // invalid when libcurl cannot be set up
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool valid() const;

  // One exchange. `raw_header_lines`, when given, receives the final response's header lines
  // exactly as they arrived (status line and line ends left out).
  Response run(const Request& request, std::vector<std::string>* raw_header_lines = nullptr);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

}  // namespace net
