/*
 * Turns failed exchanges and failed routes into one Error, and runs a site's routes until one
 * yields Work. exchange_error maps a response to an ErrorKind. run_in_order collects each failed
 * route's Error and hands them to combine_failures, which picks one kind by priority. RouteMemory
 * keeps the name of the last route that answered, under a mutex. The memory-taking run_routes asks
 * it for an order, runs the routes, then reports the winning route's name back.
 */
#include "service/sites/routes.h"

#include <algorithm>
#include <charconv>

#include "service/errors.h"
#include "service/sites/url.h"

namespace service::sites {

// ---- Failures ---------------------------------------------------------------------------------

Error make_error(ErrorKind kind, std::string detail) {
  Error error{.kind = kind, .detail = std::move(detail)};
  // Every risk_control error starts with the default pause; exchange_error and combine_failures
  // may overwrite it afterwards.
  if (kind == ErrorKind::risk_control) error.retry_after_s = default_retry_after_s;
  return error;
}

std::optional<Error> exchange_error(const net::Response& response, std::string_view what) {
  const std::string prefix = std::string(what) + ": ";
  if (response.error == net::FetchError::refused_by_policy) {
    // The policy's own words name the rule. A link at another port or host is not one the
    // service takes; a site that redirects off its hosts answers other than it did.
    const bool redirect = response.error_detail.starts_with("redirect");
    return make_error(redirect ? ErrorKind::upstream_changed : ErrorKind::unsupported_link,
                      prefix + response.error_detail);
  }
  if (!response) {
    const std::string detail = prefix + std::string(net::describe(response.error));
    // A page past the bound is not the page the extractor knows.
    Error error =
        make_error(response.error == net::FetchError::too_large     ? ErrorKind::upstream_changed
                   : response.error == net::FetchError::bad_request ? ErrorKind::internal
                                                                    : ErrorKind::upstream_unreachable,
                   detail);
    // The fetch's own detail goes only to log_detail, so the detail stays the prefix plus the
    // generic description.
    if (!response.error_detail.empty()) error.log_detail = detail + " (" + response.error_detail + ")";
    return error;
  }
  const int status = response.status;
  if (status >= 200 && status < 300) return std::nullopt;
  Error error = make_error(kind_of_status(status), prefix + "HTTP " + std::to_string(status));
  if (error.kind == ErrorKind::risk_control) {
    const std::string_view after = response.header("Retry-After");
    int seconds = 0;
    // Retry-After counts only as a whole positive number of seconds: "120" gives 120, while "0",
    // "120s", a date or an absent header leave the default from make_error.
    if (auto [end, ec] = std::from_chars(after.data(), after.data() + after.size(), seconds);
        ec == std::errc() && end == after.data() + after.size() && seconds > 0) {
      error.retry_after_s = seconds;
    }
  }
  return error;
}

Error combine_failures(std::span<const std::pair<std::string_view, Error>> failures) {
  // An empty list means no route ran at all, so the failure is internal rather than anything
  // upstream did.
  if (failures.empty()) return make_error(ErrorKind::internal, "no route to try");
  std::string detail;
  std::string log_detail;
  bool any_log_detail = false;
  for (const auto& [name, error] : failures) {
    if (!detail.empty()) detail += "; ";
    if (!log_detail.empty()) log_detail += "; ";
    detail += std::string(name) + ": " + error.detail;
    log_detail += std::string(name) + ": " + (error.log_detail.empty() ? error.detail : error.log_detail);
    // log_detail falls back per route to the plain detail, but with_log attaches it only when at
    // least one route had its own.
    any_log_detail = any_log_detail || !error.log_detail.empty();
  }
  auto with_log = [&](Error error) {
    if (any_log_detail) error.log_detail = log_detail;
    return error;
  };
  auto any = [&](ErrorKind kind) -> const Error* {
    for (const auto& item : failures) {
      if (item.second.kind == kind) return &item.second;
    }
    return nullptr;
  };
  // Priority: a deletion beats risk control, which beats all-network, which beats internal;
  // anything else is upstream_changed. For example, T3 unreachable and T4 upstream_changed give
  // upstream_changed with the detail "T3: ...; T4: ...".
  if (any(ErrorKind::work_unavailable)) return with_log(make_error(ErrorKind::work_unavailable, detail));
  if (const Error* risk = any(ErrorKind::risk_control)) {
    Error error = make_error(ErrorKind::risk_control, detail);
    // The pause comes from the first risk_control failure in route order.
    error.retry_after_s = risk->retry_after_s;
    return with_log(std::move(error));
  }
  const bool all_network = std::all_of(failures.begin(), failures.end(), [](const auto& item) {
    return item.second.kind == ErrorKind::upstream_unreachable;
  });
  if (all_network) return with_log(make_error(ErrorKind::upstream_unreachable, detail));
  // An internal failure wins only when no route saw the upstream change.
  if (any(ErrorKind::internal) && !any(ErrorKind::upstream_changed)) {
    return with_log(make_error(ErrorKind::internal, detail));
  }
  return with_log(make_error(ErrorKind::upstream_changed, detail));
}

namespace {

Outcome run_in_order(std::span<const Route* const> routes) {
  std::vector<std::pair<std::string_view, Error>> failures;
  for (const Route* route : routes) {
    Outcome outcome = route->run();
    if (auto* work = std::get_if<Work>(&outcome)) {
      // A route may name the variant that answered ("H1" + "/" + "reflow").
      work->route =
          work->route.empty() ? std::string(route->name) : std::string(route->name) + "/" + work->route;
      return outcome;
    }
    Error& error = std::get<Error>(outcome);
    // An unsupported link is returned as it came, without trying the remaining routes or combining
    // details.
    if (error.kind == ErrorKind::unsupported_link) return outcome;
    failures.emplace_back(route->name, std::move(error));
  }
  return combine_failures(failures);
}

}  // namespace

Outcome run_routes(std::span<const Route> routes) {
  std::vector<const Route*> order;
  for (const Route& route : routes)
    order.push_back(&route);
  // The given order, with no memory read or updated.
  return run_in_order(order);
}

std::vector<const Route*> RouteMemory::order(std::span<const Route> routes) {
  std::vector<const Route*> order;
  for (const Route& route : routes)
    order.push_back(&route);
  std::lock_guard lock(mutex_);
  // calls_ counts every call, the first included, so with explore_every_ 16 the calls numbered 0,
  // 16, 32 and so on keep the given order.
  const bool explore = calls_++ % explore_every_ == 0;
  if (explore || last_.empty()) return order;
  const auto found =
      std::find_if(order.begin(), order.end(), [&](const Route* r) { return r->name == last_; });
  // rotate moves only the remembered route to the front and the rest keep their order: A, B, C
  // with last_ C gives C, A, B. A name no longer among the routes leaves the order unchanged.
  if (found != order.end()) std::rotate(order.begin(), found, found + 1);
  return order;
}

void RouteMemory::answered(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Overwritten unconditionally: the latest route to answer wins, whichever thread reported it.
  last_ = std::string(name);
}

std::string RouteMemory::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

Outcome run_routes(std::span<const Route> routes, RouteMemory& memory) {
  Outcome outcome = run_in_order(memory.order(routes));
  if (const auto* work = std::get_if<Work>(&outcome)) {
    // The route's own name, without the variant it may have added.
    memory.answered(std::string_view(work->route).substr(0, work->route.find('/')));
  }
  return outcome;
}

}  // namespace service::sites
