#include "tools/sitesim/simulator.h"

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tools/sitesim/media.h"
#include "tools/sitesim/proxy.h"
#include "tools/sitesim/tls.h"

namespace sitesim {
namespace {

// The request log keeps at most this many entries, dropping the oldest first.
constexpr std::size_t kLogLimit = 20000;
// Each keep-alive connection holds a thread while it lasts, so allow a client's whole pool.
constexpr std::size_t kServerThreads = 64;

std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Drops a trailing ":port" and lowercases, so "Video.Host:8080" becomes "video.host". A host
// containing ']' keeps its port and is only lowercased.
std::string strip_port(std::string host) {
  auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  return lower(host);
}

// Converts httplib's request; an absolute-URI target (through the proxy) names its host.
Request convert(const httplib::Request& in, std::string_view scheme) {
  Request out;
  out.method = in.method;
  out.scheme = std::string(scheme);
  std::string target = in.target;
  auto question = target.find('?');
  if (question != std::string::npos) out.query = target.substr(question + 1);
  std::string path = in.path;
  if (path.rfind("http://", 0) == 0) {
    auto authority_end = path.find('/', 7);
    out.host = strip_port(
        path.substr(7, authority_end == std::string::npos ? std::string::npos : authority_end - 7));
    out.path = authority_end == std::string::npos ? "/" : path.substr(authority_end);
    out.scheme = "http";
  } else {
    // Otherwise the Host header names the site; an absent header gives an empty host.
    out.host = strip_port(in.get_header_value("Host"));
    out.path = path;
  }
  for (const auto& [name, value] : in.headers)
    out.headers.push_back({name, value});
  for (const auto& [name, value] : in.params)
    out.params.emplace(name, value);
  out.body = in.body;
  return out;
}

// A single "bytes=a-b" range that falls outside `size`; other forms are left to httplib.
bool unsatisfiable(const std::string& range, std::size_t size) {
  // Worked cases for a 4096-byte body: "bytes=5000-" is unsatisfiable and gets 416, while
  // "bytes=0-99" is not. A suffix such as "bytes=-500" (dash first), any list with a comma, and a
  // non-numeric start all return false and are left to httplib.
  if (range.rfind("bytes=", 0) != 0 || range.find(',') != std::string::npos) return false;
  std::string bounds = range.substr(6);
  auto dash = bounds.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  try {
    // Only the start matters. A start at or past the size can never be served, and stoull throwing
    // on garbage or overflow counts as satisfiable.
    return std::stoull(bounds.substr(0, dash)) >= size;
  } catch (const std::exception&) {
    return false;
  }
}

void write_reply(const httplib::Request& request, const Reply& reply, httplib::Response& out) {
  for (const auto& header : reply.headers)
    out.set_header(header.name, header.value);
  // The provider lambda captures the shared bytes, so they stay alive until httplib has sent the
  // last slice.
  if (reply.media) {
    auto bytes = reply.media;
    if (request.has_header("Range") && unsatisfiable(request.get_header_value("Range"), bytes->size())) {
      out.status = 416;
      out.set_header("Content-Range", "bytes */" + std::to_string(bytes->size()));
      return;
    }
    out.set_header("Accept-Ranges", "bytes");
    // Left unset, the status becomes 206 for a ranged request and 200 otherwise.
    out.set_content_provider(bytes->size(), reply.content_type,
                             [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Each requested offset and length is taken directly from the
                               // shared bytes.
                               sink.write(bytes->data() + offset, length);
                               return true;
                             });
    return;
  }
  out.status = reply.status;
  // A redirect goes out as the short-link hosts send it: no body, no content type.
  if (reply.body.empty() && reply.content_type.empty()) return;
  out.set_content(reply.body, reply.content_type.empty() ? "text/plain" : reply.content_type.c_str());
}

std::filesystem::path make_temp_folder() {
  // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy of the
  // pattern; the returned path is the folder it created.
  std::string pattern = (std::filesystem::temp_directory_path() / "sitesim-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("sitesim: cannot make a temporary folder");
  return buffer.data();
}

// Written beside its final name and renamed: no half-written CA file under its name.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  auto partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("sitesim: cannot write " + partial.string());
  }
  // rename replaces any older file at the final name in one step, so a reader sees either the old
  // CA or the new one, never part of one.
  std::filesystem::rename(partial, path);
}

nlohmann::json expect_json(const Expect& expect) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& header : expect.media_headers)
    headers[header.name] = header.value;
  // An empty error becomes JSON null, which a reader can tell apart from an error string.
  return {{"error", expect.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(expect.error)},
          {"route", expect.route},
          {"title", expect.title},
          {"cover", expect.cover},
          {"author", expect.author},
          {"music", expect.music},
          {"videos", expect.videos},
          {"also_accepted", expect.also_accepted},
          {"images", expect.images},
          {"media_headers", headers},
          {"note", expect.note}};
}

}  // namespace

struct Simulator::Impl {
  Options options;
  std::vector<Site> sites;
  std::map<std::string, const Site*, std::less<>> by_host;
  Media media;
  // Declared after media, so media is constructed before State is built from it.
  State state{media};

  std::optional<Certificates> certificates;
  std::filesystem::path temp_folder;
  std::string ca_file;
  std::unique_ptr<httplib::SSLServer> tls_server;
  std::unique_ptr<httplib::Server> plain_server;
  std::thread tls_thread, plain_thread;
  int tls_port = 0, plain_port = 0;
  Proxy proxy;
  bool running = false;

  mutable std::mutex log_mutex;
  std::deque<LoggedRequest> log;

  explicit Impl(Options given) : options(std::move(given)) {
    for (auto make : {make_kuaishou, make_douyin, make_huoshan, make_meipai, make_weishi, make_netease,
                      make_momo, make_xiaoying, make_toutiao})
      sites.push_back(make());
    // by_host points into `sites`, so it is filled only after every site has been pushed: a later
    // push_back could move the elements and leave these pointers dangling. When two sites list the
    // same host, emplace keeps the first.
    for (const auto& site : sites) {
      for (const auto& host : site.hosts)
        by_host.emplace(host, &site);
    }
    media = Media::load(options.media_dir, options.video_size);
    // The designed broken routes hold from the start, before any request or reset.
    apply_design_switches();
  }

  // Restores the designed state: no host down, no broken route except those each work declares,
  // and counters cleared. The constructor, /reset and reset_switches all come here.
  void apply_design_switches() {
    {
      std::lock_guard lock(down_mutex);
      down_hosts.clear();
    }
    state.clear_broken();
    state.clear_counters();
    for (const auto& site : sites) {
      for (const auto& work : site.works) {
        for (const auto& route : work.broken_routes)
          state.set_broken(work.id, route, true);
      }
    }
  }

  bool known_host(std::string_view host) const {
    // The control host is always reachable. A site host stops being known while it is down, so the
    // proxy answers 502 for it.
    return host == kControlHost || (by_host.count(host) > 0 && !host_down(host));
  }

  mutable std::mutex down_mutex;
  std::set<std::string, std::less<>> down_hosts;
  bool host_down(std::string_view host) const {
    std::lock_guard lock(down_mutex);
    return down_hosts.count(host) > 0;
  }
  void set_host_down(std::string_view host, bool down) {
    std::lock_guard lock(down_mutex);
    if (down) {
      down_hosts.emplace(host);
    } else {
      down_hosts.erase(std::string(host));
    }
  }

  Reply control(const Request& request) {
    // /break and /mend need an existing work id and a non-empty route; the route itself is not
    // checked against the site's routes.
    if (request.path == "/break" || request.path == "/mend") {
      std::string work = request.param("work"), route = request.param("route");
      bool exists = false;
      for (const auto& site : sites) {
        for (const auto& candidate : site.works)
          exists = exists || candidate.id == work;
      }
      if (!exists || route.empty()) return text(400, "unknown work or no route\n");
      state.set_broken(work, route, request.path == "/break");
      return text(200, "ok\n");
    }
    if (request.path == "/down" || request.path == "/up") {
      std::string host = request.param("host");
      // The host must be one that a site lists, matched exactly as given in the parameter.
      if (!by_host.count(host)) return text(400, "unknown host\n");
      set_host_down(host, request.path == "/down");
      return text(200, "ok\n");
    }
    if (request.path == "/reset") {
      apply_design_switches();
      return text(200, "ok\n");
    }
    return not_found();
  }

  Reply dispatch(const Request& request) {
    if (request.host == kControlHost) return control(request);
    auto it = by_host.find(request.host);
    // A host that no site serves gets 421 Misdirected Request.
    if (it == by_host.end()) return text(421, "Misdirected Request\n");
    // Reached past the proxy (a host map), a host that is down answers as a failing gateway would.
    if (host_down(request.host)) return text(503, "Service Unavailable\n");
    auto reply = it->second->handle(request, state);
    // A site's handler may return no reply; that becomes not_found().
    return reply ? std::move(*reply) : not_found();
  }

  void handle(const httplib::Request& in, httplib::Response& out, std::string_view scheme) {
    Request request = convert(in, scheme);
    Reply reply = dispatch(request);
    write_reply(in, reply, out);
    // The log is written after the reply is built, so the status logged is the one set on the
    // response.
    std::lock_guard lock(log_mutex);
    if (log.size() >= kLogLimit) log.pop_front();
    log.push_back({request.method, request.url(), request.headers, request.body,
                   // A media reply's status is left to httplib: 206 for a range.
                   out.status != -1 ? out.status : (in.has_header("Range") ? 206 : 200)});
  }

  template <typename Server>
  void install(Server& server, std::string_view scheme) {
    // Each server builds its pool of kServerThreads workers through this factory.
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    auto handler = [this, scheme](const httplib::Request& in, httplib::Response& out) {
      handle(in, out, scheme);
    };
    // The ".*" pattern sends every path of each listed method to the same handler, which
    // dispatches by host and path itself.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    server.Patch(".*", handler);
    // An idle keep-alive connection closes after 5 seconds or after 1000 requests; reads and
    // writes time out after 10 seconds.
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
  }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() {
  stop();
}

void Simulator::start() {
  if (impl_->running) throw std::logic_error("sitesim: already running");
  // Certificates are made for every site host. Their CA goes to options.ca_file, or to a new
  // temporary folder that stop() deletes.
  impl_->certificates = make_certificates(hosts());
  if (!impl_->certificates) throw std::runtime_error("sitesim: cannot make the certificates");
  std::filesystem::path ca_path = impl_->options.ca_file;
  if (ca_path.empty()) {
    impl_->temp_folder = make_temp_folder();
    ca_path = impl_->temp_folder / "sitesim-ca.pem";
  }
  write_file(ca_path, impl_->certificates->ca_pem);
  impl_->ca_file = ca_path.string();

  impl_->tls_server = std::make_unique<httplib::SSLServer>(impl_->certificates->leaf_cert.get(),
                                                           impl_->certificates->leaf_key.get());
  impl_->plain_server = std::make_unique<httplib::Server>();
  if (!impl_->tls_server->is_valid())
    throw std::runtime_error("sitesim: the TLS server cannot use its certificate");
  // Replies go out as a head and a body; without this each waits out the client's delayed ACK.
  impl_->tls_server->set_tcp_nodelay(true);
  impl_->plain_server->set_tcp_nodelay(true);
  impl_->install(*impl_->tls_server, "https");
  impl_->install(*impl_->plain_server, "http");
  impl_->tls_port = impl_->tls_server->bind_to_any_port("127.0.0.1");
  impl_->plain_port = impl_->plain_server->bind_to_any_port("127.0.0.1");
  if (impl_->tls_port <= 0 || impl_->plain_port <= 0)
    throw std::runtime_error("sitesim: cannot bind 127.0.0.1");
  // listen_after_bind blocks in its thread until stop() is called on that server.
  impl_->tls_thread = std::thread([this] { impl_->tls_server->listen_after_bind(); });
  impl_->plain_thread = std::thread([this] { impl_->plain_server->listen_after_bind(); });
  // stop() does nothing until a server runs, so wait for both before going on.
  while (!impl_->tls_server->is_running() || !impl_->plain_server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Set before the proxy starts. If proxy.start throws, the destructor's stop() still stops both
  // servers and joins their threads rather than leaving joinable threads to be destroyed.
  impl_->running = true;
  // The host check runs on proxy threads. It reads by_host, which stays fixed after construction,
  // and reads the down set under its lock.
  impl_->proxy.start(impl_->options.proxy_port, impl_->tls_port, impl_->plain_port,
                     [impl = impl_.get()](std::string_view host) { return impl->known_host(host); });
}

void Simulator::stop() {
  if (!impl_->running) return;
  // The proxy goes first, so no new tunnel reaches the servers while they stop.
  impl_->proxy.stop();
  impl_->tls_server->stop();
  impl_->plain_server->stop();
  impl_->tls_thread.join();
  impl_->plain_thread.join();
  impl_->tls_server.reset();
  impl_->plain_server.reset();
  impl_->running = false;
  // Removal errors are ignored, and ca_file() still returns the old path afterwards.
  if (!impl_->temp_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->temp_folder, ignored);
    impl_->temp_folder.clear();
  }
}

bool Simulator::running() const {
  return impl_->running;
}
// Before start() the proxy port is 0.
std::string Simulator::proxy_url() const {
  return "http://127.0.0.1:" + std::to_string(proxy_port());
}
int Simulator::proxy_port() const {
  return impl_->proxy.port();
}
int Simulator::https_port() const {
  return impl_->tls_port;
}
int Simulator::http_port() const {
  return impl_->plain_port;
}
std::string Simulator::ca_file() const {
  return impl_->ca_file;
}
std::string Simulator::ca_pem() const {
  return impl_->certificates ? impl_->certificates->ca_pem : std::string();
}

// Sorted and free of duplicates, because by_host is an ordered map.
std::vector<std::string> Simulator::hosts() const {
  std::vector<std::string> out;
  for (const auto& [host, site] : impl_->by_host)
    out.push_back(host);
  return out;
}

std::vector<std::string> Simulator::connect_to() const {
  std::vector<std::string> out;
  for (const auto& host : hosts()) {
    out.push_back(host + ":443:127.0.0.1:" + std::to_string(impl_->tls_port));
    out.push_back(host + ":80:127.0.0.1:" + std::to_string(impl_->plain_port));
  }
  out.push_back(std::string(kControlHost) + ":80:127.0.0.1:" + std::to_string(impl_->plain_port));
  return out;
}

const std::vector<Site>& Simulator::sites() const {
  return impl_->sites;
}

const Work* Simulator::find_work(std::string_view id) const {
  for (const auto& site : impl_->sites) {
    for (const auto& work : site.works) {
      if (work.id == id) return &work;
    }
  }
  return nullptr;
}

std::vector<const Work*> Simulator::works() const {
  std::vector<const Work*> out;
  for (const auto& site : impl_->sites) {
    for (const auto& work : site.works)
      out.push_back(&work);
  }
  return out;
}

// Built once, on the first call. Each step pairs a route to break with an answer, written to the
// catalogue as "break" and "answer".
const std::vector<FallbackChain>& fallback_chains() {
  static const std::vector<FallbackChain> chains = {
      {"kuaishou-video", {{"K1", "RISK_CONTROL"}}},
      {"douyin-video", {{"D1", "D2"}, {"D2", "D3"}, {"D3", "RISK_CONTROL"}}},
      {"huoshan-video",
       {{"source", "H1/playback"},
        {"playback", "H1/source_item"},
        {"source_item", "H1/reflow"},
        {"reflow", "H1/reflow"},
        {"H1", "UPSTREAM_CHANGED"}}},
      {"meipai-video", {{"M1", "UPSTREAM_CHANGED"}}},
      {"weishi-video", {{"W1", "W2"}, {"W2", "UPSTREAM_CHANGED"}}},
      {"netease-mv", {{"N1", "N2"}, {"N2", "UPSTREAM_CHANGED"}}},
      {"momo-video", {{"O1", "WORK_UNAVAILABLE"}}},
      {"xiaoying-video", {{"X1", "UPSTREAM_CHANGED"}}},
      {"toutiao-video", {{"T1", "UPSTREAM_CHANGED"}}},
  };
  return chains;
}

nlohmann::json Simulator::catalogue() const {
  nlohmann::json out = {{"format", 1}};
  // The proxy, CA file and connect-to lines appear only while running, since they depend on the
  // bound ports and the written CA.
  if (running()) {
    out["proxy"] = proxy_url();
    out["ca_file"] = ca_file();
    out["connect_to"] = connect_to();
  }
  nlohmann::json sites = nlohmann::json::array();
  nlohmann::json works = nlohmann::json::array();
  for (const auto& site : impl_->sites) {
    nlohmann::json routes = nlohmann::json::array();
    for (const auto& route : site.routes)
      routes.push_back({{"id", route.id},
                        {"request", route.request},
                        {"when_broken", route.when_broken},
                        {"needs_user_cookie", route.needs_user_cookie}});
    sites.push_back({{"name", site.name},
                     {"service_path", "/video/" + site.name},
                     {"display_name", site.display_name},
                     {"hosts", site.hosts},
                     {"routes", routes}});
    for (const auto& work : site.works) {
      nlohmann::json inputs = nlohmann::json::array();
      for (const auto& input : work.inputs)
        inputs.push_back({{"form", input.form}, {"text", input.text}});
      nlohmann::json entry = {{"id", work.id},
                              {"site", work.site},
                              {"service_path", "/video/" + work.site},
                              {"kind", work.kind},
                              {"description", work.description},
                              {"inputs", inputs},
                              {"broken_routes", work.broken_routes},
                              {"expect", expect_json(work.expect)}};
      // A work with a user-cookie variant carries a second expectation under "with_user_cookie".
      if (work.with_user_cookie) entry["with_user_cookie"] = expect_json(*work.with_user_cookie);
      works.push_back(entry);
    }
  }
  out["sites"] = sites;
  out["works"] = works;
  nlohmann::json fallbacks = nlohmann::json::array();
  for (const FallbackChain& chain : fallback_chains()) {
    nlohmann::json steps = nlohmann::json::array();
    for (const FallbackStep& step : chain.steps)
      steps.push_back({{"break", step.break_route}, {"answer", step.answer}});
    fallbacks.push_back({{"work", chain.work}, {"steps", steps}});
  }
  out["fallbacks"] = fallbacks;
  return out;
}

void Simulator::set_route_broken(std::string_view work, std::string_view route, bool broken) {
  // The switch holds until it is changed again or reset_switches() restores the designed set.
  impl_->state.set_broken(work, route, broken);
}

void Simulator::reset_switches() {
  impl_->apply_design_switches();
}

void Simulator::set_host_down(std::string_view host, bool down) {
  // This affects both paths: the proxy's host check answers 502, and a direct request gets 503.
  impl_->set_host_down(host, down);
}

std::vector<LoggedRequest> Simulator::requests() const {
  std::lock_guard lock(impl_->log_mutex);
  // Copies the log under its lock, so the caller gets a snapshot while the servers keep logging.
  return {impl_->log.begin(), impl_->log.end()};
}

void Simulator::clear_requests() {
  std::lock_guard lock(impl_->log_mutex);
  impl_->log.clear();
}

}  // namespace sitesim
