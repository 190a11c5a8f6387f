#include "tests/sites/fake_site_hosts.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sites_fixture {
namespace {

std::string make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sites-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA, and a server certificate it signs naming every host; EC keys keep this quick.
bool make_certificates(const std::string& folder, const std::vector<std::string>& hosts) {
  const std::string key_options = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string names = "subjectAltName=";
  for (std::size_t i = 0; i < hosts.size(); ++i)
    names += (i ? ",DNS:" : "DNS:") + hosts[i];
  {
    std::ofstream extensions(folder + "/server.ext");
    extensions << names << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    if (!extensions) return false;
  }
  const std::string f = "'" + folder + "/";
  return run("openssl req -x509" + key_options +
             " -days 2 -subj /CN=fixture-ca -addext basicConstraints=critical,CA:TRUE" +
             " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + f + "ca.key' -out " + f +
             "ca.pem'") &&
         run("openssl req" + key_options + " -subj /CN=fixture-sites -keyout " + f + "server.key' -out " + f +
             "server.csr'") &&
         run("openssl x509 -req -days 2 -in " + f + "server.csr' -CA " + f + "ca.pem' -CAkey " + f +
             "ca.key' -CAcreateserial -extfile " + f + "server.ext' -out " + f + "server.pem'");
}

template <typename Server>
int start_server(Server& server, std::thread& thread) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 0;
  thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() does nothing until the server runs, so a server stopped sooner would never end.
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

}  // namespace

std::string Seen::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

FakeSiteHosts::FakeSiteHosts(std::vector<std::string> hosts)
    : hosts_(std::move(hosts)), folder_(make_temp_folder()) {
  if (folder_.empty() || !make_certificates(folder_, hosts_)) return;
  ca_file_ = folder_ + "/ca.pem";
  https_ = std::make_unique<httplib::SSLServer>((folder_ + "/server.pem").c_str(),
                                                (folder_ + "/server.key").c_str());
  http_ = std::make_unique<httplib::Server>();
  if (!https_->is_valid() || !http_->is_valid()) return;
  for (auto [server, scheme] : {std::pair<httplib::Server*, std::string>{https_.get(), "https"},
                                std::pair<httplib::Server*, std::string>{http_.get(), "http"}}) {
    auto handle = [this, scheme](const httplib::Request& request, httplib::Response& response) {
      serve(scheme, request, response);
    };
    server->Get(".*", handle);
    server->Post(".*", handle);
    server->Put(".*", handle);
    server->Delete(".*", handle);
    server->Options(".*", handle);
  }
  https_port_ = start_server(*https_, https_thread_);
  http_port_ = start_server(*http_, http_thread_);
  valid_ = https_port_ > 0 && http_port_ > 0;
}

FakeSiteHosts::~FakeSiteHosts() {
  if (https_) https_->stop();
  if (http_) http_->stop();
  if (https_thread_.joinable()) https_thread_.join();
  if (http_thread_.joinable()) http_thread_.join();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void FakeSiteHosts::on(const std::string& method, const std::string& host, const std::string& path,
                       Handler handler) {
  const std::lock_guard lock(mutex_);
  handlers_[method + " " + host + " " + path] = std::move(handler);
}

void FakeSiteHosts::reset() {
  const std::lock_guard lock(mutex_);
  handlers_.clear();
  seen_.clear();
}

std::vector<Seen> FakeSiteHosts::seen() const {
  const std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<Seen> FakeSiteHosts::seen_by(const std::string& host) const {
  std::vector<Seen> out;
  for (Seen& one : seen()) {
    if (one.host == host) out.push_back(std::move(one));
  }
  return out;
}

std::vector<std::string> FakeSiteHosts::connect_to() const {
  std::vector<std::string> out;
  for (const std::string& host : hosts_) {
    out.push_back(host + ":443:127.0.0.1:" + std::to_string(https_port_));
    out.push_back(host + ":80:127.0.0.1:" + std::to_string(http_port_));
  }
  return out;
}

void FakeSiteHosts::serve(const std::string& scheme, const httplib::Request& request,
                          httplib::Response& response) {
  Seen seen{.method = request.method,
            .scheme = scheme,
            .path = request.path,
            .body = request.body,
            .headers = request.headers};
  seen.host = request.get_header_value("Host");
  seen.host = seen.host.substr(0, seen.host.find(':'));
  if (const auto at = request.target.find('?'); at != std::string::npos)
    seen.query = request.target.substr(at + 1);
  Handler handler;
  {
    const std::lock_guard lock(mutex_);
    seen_.push_back(seen);
    const auto found = handlers_.find(seen.method + " " + seen.host + " " + seen.path);
    if (found != handlers_.end()) handler = found->second;
  }
  if (!handler) {
    response.status = 501;
    response.set_content("no handler for " + seen.method + " " + seen.host + seen.path, "text/plain");
    return;
  }
  handler(seen, response);
}

net::Response FixtureUpstream::fetch(net::Request request) {
  request.connect_to = hosts_.connect_to();
  request.ca_file = hosts_.ca_file();
  request.proxy_mode = net::ProxyMode::none;
  request.connect_timeout_ms = 5000;
  request.idle_timeout_ms = 5000;
  if (request.body_limit == 0) request.body_limit = std::size_t{8} << 20;
  return net::fetch(request);
}

Handler reply(int status, std::string body, std::string content_type) {
  return [=](const Seen&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, content_type);
  };
}

Handler redirect(int status, std::string location) {
  return [=](const Seen&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  };
}

}  // namespace sites_fixture
