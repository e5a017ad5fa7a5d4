// The one-shot HTTP/1.1 server on the loopback address that takes the
// browser's return from the maker's web app ("/callback" with the sign-in's
// state, the token and the account's facts in the query), answers the tab with
// a result page and hands the account's facts to the sign-in. It reads one
// request per connection, one connection at a time, each read bounded in size
// and time, and ends at the first callback it can judge.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>

namespace app_lib::commands::auth {

// What a good callback carries; a field is empty when the query lacks it.
struct AuthCallback {
  std::string token;  // never empty
  std::string name;
  std::string email;
  std::string avatar;  // the web address of the account's picture
  std::string user_id;
  std::string provider;
  bool operator==(const AuthCallback&) const = default;
};

inline constexpr std::string_view kStateMismatch = "Security validation failed. Please try again.";
inline constexpr std::string_view kNoToken = "No authentication token received.";

struct CallbackLimits {
  // One read per connection, of at most this many bytes, within this time.
  std::size_t read_bytes = 8192;
  std::chrono::milliseconds read_time{10000};
};

// A query key or value decoded: "+" is a blank, "%" and two hex digits the
// byte they name ("%" otherwise stays), then read as UTF-8 with U+FFFD for
// what is not.
std::string decode_query_part(std::string_view text);
// The pairs of a query (the text after "?"); a piece without "=" is skipped, a
// later key replaces an earlier one.
std::map<std::string, std::string> parse_query(std::string_view query);

// What the server does with one request.
struct Judgement {
  enum class Kind {
    NotFound,  // not the callback: 404, keep waiting
    Refused,   // the callback, refused: 400 page, the sign-in ends with `error`
    Accepted,  // 200 page, the sign-in goes on with `callback`
  };
  Kind kind = Kind::NotFound;
  std::string answer;  // the bytes to send back
  std::string error;
  AuthCallback callback;
};

// Judges the bytes one read gave: the request line's target must be
// "/callback" (with or without a query); the state is compared with
// `expected_state` in constant time before the token is looked at.
Judgement judge_request(std::string_view received, std::string_view expected_state);

// The server over a listener already bound (and listening) on the loopback
// address. `done` is called once, on the listener's I/O context, with the
// callback or the error text ("Connection error: {}", the state mismatch, no
// token). Close it with `stop` before the context ends; pending work then
// ends without calling `done`.
class CallbackServer : public std::enable_shared_from_this<CallbackServer> {
 public:
  using Done = std::function<void(std::expected<AuthCallback, std::string>)>;

  static std::shared_ptr<CallbackServer> start(asio::ip::tcp::acceptor& listener, std::string expected_state,
                                               CallbackLimits limits, Done done);
  void stop();

 private:
  CallbackServer(asio::ip::tcp::acceptor& listener, std::string expected_state, CallbackLimits limits,
                 Done done);
  void accept_next();
  void serve(std::shared_ptr<asio::ip::tcp::socket> socket);
  void finish(std::expected<AuthCallback, std::string> outcome);

  asio::ip::tcp::acceptor& listener_;
  std::string expected_state_;
  CallbackLimits limits_;
  Done done_;
  bool stopped_ = false;
  std::shared_ptr<asio::ip::tcp::socket> current_;
};

}  // namespace app_lib::commands::auth
