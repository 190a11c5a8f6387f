/*
 * Serializes a Reply with Beast under a write deadline, and implements Signal::wait on a
 * steady_timer that notify() cancels.
 */
#include "service/wire.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

namespace service::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

asio::awaitable<bool> write_reply(beast::tcp_stream& stream, const Reply& reply, unsigned version,
                                  bool keep_alive, std::chrono::milliseconds time, bool body) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
  for (const net::Header& header : reply.headers)
    response.insert(header.name, header.value);
  response.keep_alive(keep_alive);
  if (body) {
    response.body() = reply.body;
    response.prepare_payload();
  } else {
    // A head-only reply still carries the body's Content-Length, so a HEAD answer matches the GET.
    response.content_length(reply.body.size());
  }
  beast::error_code error;
  stream.expires_after(time);
  if (body) {
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
  } else {
    http::response_serializer<http::string_body> serializer{response};
    // Only the header is serialized; the body is never sent.
    co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, error));
  }
  co_return !error;
}

asio::awaitable<void> Signal::wait(std::optional<std::chrono::steady_clock::time_point> until) {
  if (!raised_) {
    // Without `until`, the timer is set to the far future, so only notify's cancel ends the wait.
    // If `raised_` is already set, no wait happens.
    timer_.expires_at(until ? *until : std::chrono::steady_clock::time_point::max());
    beast::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // The flag is cleared either way, so each notify wakes one wait.
  raised_ = false;
}

}  // namespace service::detail
