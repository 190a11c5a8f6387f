#include "tests/sites/fake_sites.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace sites_testing {
namespace {

std::string make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fake-sites-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA, and a server certificate it signs for `names`; EC keys keep this quick.
bool make_certificates(const std::string& folder, const std::vector<std::string>& names) {
  const std::string q = "'";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string alt = "subjectAltName=";
  for (std::size_t i = 0; i < names.size(); ++i)
    alt += (i ? ",DNS:" : "DNS:") + names[i];
  {
    std::ofstream ext(folder + "/ext.cnf");
    ext << alt << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    if (!ext) return false;
  }
  return run("openssl req -x509" + ec + " -days 2 -subj /CN=fake-sites-ca" +
             " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
             " -keyout " + q + folder + "/ca.key" + q + " -out " + q + folder + "/ca.pem" + q) &&
         run("openssl req -new" + ec + " -subj /CN=fake-sites -keyout " + q + folder + "/site.key" + q +
             " -out " + q + folder + "/site.csr" + q) &&
         run("openssl x509 -req -days 2 -set_serial 1 -in " + q + folder + "/site.csr" + q + " -CA " + q +
             folder + "/ca.pem" + q + " -CAkey " + q + folder + "/ca.key" + q + " -extfile " + q + folder +
             "/ext.cnf" + q + " -out " + q + folder + "/site.pem" + q);
}

std::string host_of(const httplib::Request& request) {
  std::string host = request.get_header_value("Host");
  if (const auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

template <typename Server>
int start(Server& server, std::thread& thread) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 0;
  thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() does nothing until the server runs, so a server stopped sooner would never end.
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

// Certificates made once per list of names and process: openssl takes a good part of a second.
struct Certificates {
  std::string folder{};
  bool made = false;
  ~Certificates() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const Certificates& certificates_for(const std::vector<std::string>& names) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, std::unique_ptr<Certificates>> made;
  std::lock_guard lock(mutex);
  auto& entry = made[names];
  if (!entry) {
    entry = std::make_unique<Certificates>();
    entry->folder = make_temp_folder();
    entry->made = !entry->folder.empty() && make_certificates(entry->folder, names);
  }
  return *entry;
}

}  // namespace

std::vector<std::string> default_names() {
  return {"kuaishou.com",    "*.kuaishou.com",  "*.chenzhongtech.com", "*.m.chenzhongtech.com",
          "*.gifshow.com",   "*.yximgs.com",    "*.kwimgs.com",        "douyin.com",
          "*.douyin.com",    "*.iesdouyin.com", "*.bytedance.com",     "*.snssdk.com",
          "*.douyinvod.com", "*.douyinpic.com", "*.huoshan.com",       "meipai.com",
          "*.meipai.com",    "*.meitudata.com", "*.ixigua.com"};
}

FakeSites::FakeSites(std::vector<std::string> names) {
  const Certificates& certificates = certificates_for(names);
  if (!certificates.made) return;
  folder_ = certificates.folder;
  ca_file_ = folder_ + "/ca.pem";
  https_ =
      std::make_unique<httplib::SSLServer>((folder_ + "/site.pem").c_str(), (folder_ + "/site.key").c_str());
  http_ = std::make_unique<httplib::Server>();
  if (!https_->is_valid()) return;
  for (httplib::Server* server : {static_cast<httplib::Server*>(https_.get()), http_.get()}) {
    const char* scheme = server == http_.get() ? "http" : "https";
    auto handler = [this, scheme](const httplib::Request& request, httplib::Response& response) {
      dispatch(scheme, request, response);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
  }
  https_port_ = start(*https_, https_thread_);
  http_port_ = start(*http_, http_thread_);
  valid_ = https_port_ > 0 && http_port_ > 0;
}

FakeSites::~FakeSites() {
  if (https_) https_->stop();
  if (http_) http_->stop();
  if (https_thread_.joinable()) https_thread_.join();
  if (http_thread_.joinable()) http_thread_.join();
}

void FakeSites::on(std::string method, std::string host, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::move(host), std::move(path), std::move(handler)});
}

void FakeSites::reply(std::string host, std::string path, int status, std::string body,
                      std::string content_type) {
  on("GET", std::move(host), std::move(path),
     [status, body = std::move(body), content_type = std::move(content_type)](const httplib::Request&,
                                                                              httplib::Response& response) {
       response.status = status;
       response.set_content(body, content_type.c_str());
     });
}

void FakeSites::redirect(std::string host, std::string path, std::string location, int status) {
  on("GET", std::move(host), std::move(path),
     [status, location = std::move(location)](const httplib::Request&, httplib::Response& response) {
       response.status = status;
       response.set_header("Location", location);
     });
}

std::vector<Seen> FakeSites::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

int FakeSites::count(const std::string& host, const std::string& path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Seen& item : seen_) {
    if (item.host == host && item.target.substr(0, item.target.find('?')) == path) ++n;
  }
  return n;
}

std::vector<Seen> FakeSites::seen_by(const std::string& host) const {
  std::lock_guard lock(mutex_);
  std::vector<Seen> out;
  for (const Seen& item : seen_) {
    if (item.host == host) out.push_back(item);
  }
  return out;
}

void FakeSites::forget() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

void FakeSites::reset() {
  std::lock_guard lock(mutex_);
  seen_.clear();
  routes_.clear();
}

std::string Seen::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

void FakeSites::dispatch(const char* scheme, const httplib::Request& request, httplib::Response& response) {
  const std::string host = host_of(request);
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const auto question = request.target.find('?');
    seen_.push_back(
        {.method = request.method,
         .host = host,
         .target = request.target,
         .headers = request.headers,
         .body = request.body,
         .scheme = scheme,
         .path = request.path,
         .query = question == std::string::npos ? std::string() : request.target.substr(question + 1)});
    // The latest registration wins, so a test can override a fixture's reply.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method == request.method && it->host == host && it->path == request.path) {
        handler = it->handler;
        break;
      }
    }
  }
  if (!handler) {
    response.status = 404;
    response.set_content("no such page", "text/plain");
    return;
  }
  handler(request, response);
}

net::Response SiteUpstream::fetch(net::Request request) {
  ++calls_;
  request.connect_to = {":443:127.0.0.1:" + std::to_string(sites_.https_port()),
                        ":80:127.0.0.1:" + std::to_string(sites_.http_port())};
  request.ca_file = sites_.ca_file();
  request.proxy_mode = net::ProxyMode::none;
  if (request.body_limit == 0) request.body_limit = 8 << 20;
  request.connect_timeout_ms = 5000;
  request.idle_timeout_ms = 5000;
  return net::fetch(request);
}

Handler reply(int status, std::string body, std::string content_type) {
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, content_type);
  };
}

Handler redirect(int status, std::string location) {
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  };
}

std::string_view kind_name(service::ErrorKind kind) {
  switch (kind) {
    case service::ErrorKind::bad_request:
      return "bad_request";
    case service::ErrorKind::unsupported_link:
      return "unsupported_link";
    case service::ErrorKind::work_unavailable:
      return "work_unavailable";
    case service::ErrorKind::risk_control:
      return "risk_control";
    case service::ErrorKind::upstream_changed:
      return "upstream_changed";
    case service::ErrorKind::upstream_unreachable:
      return "upstream_unreachable";
    case service::ErrorKind::internal:
      return "internal";
  }
  return "?";
}

::testing::AssertionResult is_work(const service::Outcome& outcome) {
  if (const auto* error = std::get_if<service::Error>(&outcome)) {
    return ::testing::AssertionFailure() << "error " << kind_name(error->kind) << ": " << error->detail;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_error(const service::Outcome& outcome, service::ErrorKind kind) {
  if (const auto* error = std::get_if<service::Error>(&outcome)) {
    if (error->kind == kind) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "error " << kind_name(error->kind) << ": " << error->detail;
  }
  return ::testing::AssertionFailure() << "a work by route " << std::get<service::Work>(outcome).route;
}

std::string header_of(const Seen& seen, const std::string& name) {
  auto it = seen.headers.find(name);
  return it == seen.headers.end() ? std::string() : it->second;
}

}  // namespace sites_testing
