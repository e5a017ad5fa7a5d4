/*
 * Runs a small asio HTTP server that takes connections one after another until a request settles
 * the sign-in. accept_next waits for a connection, serve makes one read and gives the bytes to
 * judge_request, and the answer is written before the verdict is acted on. A NotFound verdict or a
 * failed read leads back to accept_next, while Refused and Accepted go to finish, which closes the
 * listener and calls done_. The accept, read and write handlers share stopped_ and check it, so a
 * late completion starts no new work. The judging functions touch no socket and no server state.
 */
#include "app/commands/sign_in_callback.h"

#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "app/commands/sign_in_page.h"
#include "base/secret_compare.h"
#include "base/shared.h"

namespace app_lib::commands::auth {

namespace {

constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Content-Length counts bytes, not characters, and size() gives just that: the © in the page's
// last line is two bytes in UTF-8.
std::string page_answer(std::string_view status_line, const std::string& page) {
  return fmt::format(
      "{}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status_line, page.size(), page);
}

// A fixed ASCII set instead of std::isspace, which depends on the locale and is undefined for most
// negative char values.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The second word of the request line; "/" when it has fewer than two.
std::string_view request_target(std::string_view line) {
  std::size_t at = 0;
  // For "GET /callback?state=a HTTP/1.1" the first pass steps over "GET" and the second returns
  // "/callback?state=a".
  for (int word = 0; word < 2; ++word) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    // An empty word means the line has ended: "GET" alone gives "/", which judge_request answers
    // with 404.
    if (start == at) return "/";
    if (word == 1) return line.substr(start, at - start);
  }
  return "/";
}

// A missing key and a key with an empty value look the same to the caller.
std::string value_of(const std::map<std::string, std::string>& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

}  // namespace

// The percent signs go first because one character may be spread over several of them: "%C3%A9"
// becomes two bytes, which only together read as "é".
std::string decode_query_part(std::string_view text) {
  return text::lossy_utf8(text::percent_decode(text, text::PlusSign::blank));
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The piece is split at its first "=" before decoding, so an encoded "%3D" or "%26" stays part
    // of the value: "a=b%3Dc" gives "b=c" under "a".
    if (const auto eq = piece.find('='); eq != std::string_view::npos)
      out[decode_query_part(piece.substr(0, eq))] = decode_query_part(piece.substr(eq + 1));
    // Without a further "&" the piece was the whole rest. An empty query passes once with an empty
    // piece and gives an empty map.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

Judgement judge_request(std::string_view received, std::string_view expected_state) {
  // line and target are views into this string, so it must live as long as they do; the query map
  // holds copies.
  const std::string text = text::lossy_utf8(received);
  std::string_view line(text);
  // Only the request line counts. When there is no line feed, find gives npos and substr keeps all
  // the text.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view target = request_target(line);

  Judgement out;
  // The "?" in the prefix keeps longer paths out: "/callback?state=x" passes, "/callbacks" does
  // not. A stray request such as "/favicon.ico" gets its 404 and leaves the sign-in waiting.
  if (target != "/callback" && !target.starts_with("/callback?")) {
    out.answer = std::string(kNotFoundAnswer);
    return out;
  }
  const auto mark = target.find('?');
  const auto query = mark == std::string_view::npos ? std::map<std::string, std::string>()
                                                    : parse_query(target.substr(mark + 1));
  if (!same_secret(value_of(query, "state"), expected_state)) {
    out.kind = Judgement::Kind::Refused;
    out.answer = page_answer("HTTP/1.1 400 Bad Request", not_signed_in_page());
    out.error = std::string(kStateMismatch);
    return out;
  }
  // An absent token and "token=" both end here, which keeps the promise that AuthCallback::token
  // is never empty.
  std::string token = value_of(query, "token");
  if (token.empty()) {
    out.kind = Judgement::Kind::Refused;
    out.answer = page_answer("HTTP/1.1 400 Bad Request", not_signed_in_page());
    out.error = std::string(kNoToken);
    return out;
  }
  out.kind = Judgement::Kind::Accepted;
  out.answer = page_answer("HTTP/1.1 200 OK", signed_in_page());
  out.callback =
      AuthCallback{std::move(token),          value_of(query, "name"),    value_of(query, "email"),
                   value_of(query, "avatar"), value_of(query, "user_id"), value_of(query, "provider")};
  return out;
}

// ---- the server ----

CallbackServer::CallbackServer(asio::ip::tcp::acceptor& listener, std::string expected_state,
                               CallbackLimits limits, Done done)
    : listener_(listener),
      expected_state_(std::move(expected_state)),
      limits_(limits),
      done_(std::move(done)) {}

// accept_next calls shared_from_this, which needs an owning shared_ptr, so it runs here and not in
// the constructor. The listener is held by reference and must outlive the server's use of it.
std::shared_ptr<CallbackServer> CallbackServer::start(asio::ip::tcp::acceptor& listener,
                                                      std::string expected_state, CallbackLimits limits,
                                                      Done done) {
  auto server = std::shared_ptr<CallbackServer>(
      new CallbackServer(listener, std::move(expected_state), limits, std::move(done)));
  server->accept_next();
  return server;
}

// Closing the listener and the socket makes pending operations complete with an error; their
// handlers then find stopped_ set and return. stopped_ and current_ have no lock, so this must not
// run at the same time as a handler.
void CallbackServer::stop() {
  stopped_ = true;
  std::error_code ignored;
  listener_.close(ignored);
  if (current_) current_->close(ignored);
  current_.reset();
}

// Setting stopped_ first means done_ runs at most once, and not at all after stop. The listener is
// already closed when done_ runs.
void CallbackServer::finish(std::expected<AuthCallback, std::string> outcome) {
  if (stopped_) return;
  stopped_ = true;
  std::error_code ignored;
  listener_.close(ignored);
  if (done_) done_(std::move(outcome));
}

void CallbackServer::accept_next() {
  if (stopped_) return;
  auto socket = std::make_shared<asio::ip::tcp::socket>(listener_.get_executor());
  listener_.async_accept(*socket, [self = shared_from_this(), socket](const std::error_code& ec) {
    if (self->stopped_) return;
    // A cancelled accept, as when the listener is closed, is no connection error: the loop just
    // ends without calling done_.
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      self->finish(std::unexpected(fmt::format("Connection error: {}", ec.message())));
      return;
    }
    self->serve(socket);
  });
}

void CallbackServer::serve(std::shared_ptr<asio::ip::tcp::socket> socket) {
  // Kept so that stop can close a connection that is still being served.
  current_ = socket;
  auto buffer = std::make_shared<std::string>(limits_.read_bytes, '\0');
  // One limit for the read and the answer: a connection that sends nothing,
  // or does not take the answer, is closed when it passes.
  auto timer = std::make_shared<asio::steady_timer>(listener_.get_executor(), limits_.read_time);
  // Closing the socket makes the pending read or write complete with an error, so its handler
  // still runs and moves on. An error here means that the wait was cancelled.
  timer->async_wait([socket](const std::error_code& ec) {
    if (ec) return;
    std::error_code ignored;
    socket->close(ignored);
  });
  // The captured timer stays alive with the handlers that hold this function; if it were
  // destroyed, its wait would be cancelled and the time limit lost. Errors are ignored because the
  // browser may have closed first.
  auto close = [socket, timer] {
    timer->cancel();
    std::error_code ignored;
    socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  };
  socket->async_read_some(
      asio::buffer(buffer->data(), buffer->size()),
      [self = shared_from_this(), socket, buffer, close](const std::error_code& ec, std::size_t received) {
        if (self->stopped_) return;
        // Nothing was received to judge, so the server waits for the next connection and the
        // sign-in stays open.
        if (ec || received == 0) {
          close();
          self->current_.reset();
          self->accept_next();
          return;
        }
        auto judged = std::make_shared<Judgement>(
            judge_request(std::string_view(buffer->data(), received), self->expected_state_));
        // asio::buffer does not copy the answer, so the handler holds judged until the write ends.
        asio::async_write(*socket, asio::buffer(judged->answer),
                          [self, judged, close](const std::error_code&, std::size_t) {
                            // A failed answer (the browser went away) changes nothing.
                            close();
                            // Checked only after close, so that the socket is closed even when the
                            // server was stopped during the write.
                            if (self->stopped_) return;
                            self->current_.reset();
                            switch (judged->kind) {
                              case Judgement::Kind::NotFound:
                                self->accept_next();
                                break;
                              case Judgement::Kind::Refused:
                                self->finish(std::unexpected(std::move(judged->error)));
                                break;
                              case Judgement::Kind::Accepted:
                                self->finish(std::move(judged->callback));
                                break;
                            }
                          });
      });
}

}  // namespace app_lib::commands::auth
