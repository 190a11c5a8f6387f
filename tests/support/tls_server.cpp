#include "tests/support/tls_server.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/support/local_server.h"

namespace testing_support {
namespace {

std::string make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tls-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy; an empty
  // result means no folder exists.
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

LocalTlsServer::LocalTlsServer() : folder_(make_temp_folder()) {
  if (folder_.empty()) return;
  const std::string key = folder_ + "/key.pem";
  const std::string cert = folder_ + "/cert.pem";
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return;
  server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
}

LocalTlsServer::~LocalTlsServer() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void LocalTlsServer::start() {
  if (!valid()) throw std::runtime_error("no TLS server to start");
  port_ = start_on_loopback(*server_, thread_);
}

std::string LocalTlsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testing_support
