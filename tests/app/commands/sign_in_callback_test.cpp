// The sign-in's loopback listener: how it judges a request (target, query
// decoding, state before token), its answers byte for byte, and the hostile
// callers a real listener meets: silent and oversized connections, other
// paths, a wrong state, a missing token, a second callback, and callers that
// come from another address than 127.0.0.1.
#include "app/commands/sign_in_callback.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "app/commands/account_world.h"
#include "app/commands/sign_in_page.h"

namespace app_lib::commands::testing {
namespace {

using auth::Judgement;
using ::testing::HasSubstr;

constexpr std::string_view kState = "0f6c53a4-9a4e-4d9b-8f43-2b2b2e6a7c11";

TEST(SignInCallback, QueryPartsDecodeByteForByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a+b", "a b"},
      {"%41", "A"},
      {"%4", "%4"},
      {"%", "%"},
      {"%zz1", "%zz1"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%2B%26%3D", "+&="},
      {"plain", "plain"},
  };
  for (auto [text, decoded] : cases) EXPECT_EQ(auth::decode_query_part(text), decoded) << text;
  EXPECT_EQ(auth::parse_query("token=a&junk&token=b&=v&k="),
            (std::map<std::string, std::string>{{"", "v"}, {"k", ""}, {"token", "b"}}));
}

TEST(SignInCallback, JudgesTheTargetThenTheStateThenTheToken) {
  const std::string state(kState);
  struct Case {
    std::string request;
    Judgement::Kind kind;
    std::string_view error;
  };
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", Judgement::Kind::NotFound, ""},
      {"GET /callbackx?state=" + state + "&token=t HTTP/1.1\r\n", Judgement::Kind::NotFound, ""},
      {"GET /Callback?state=" + state + "&token=t HTTP/1.1\r\n", Judgement::Kind::NotFound, ""},
      {"GET", Judgement::Kind::NotFound, ""},
      {"GET /callback HTTP/1.1\r\n\r\n", Judgement::Kind::Refused, auth::kStateMismatch},
      {"GET /callback? HTTP/1.1\r\n\r\n", Judgement::Kind::Refused, auth::kStateMismatch},
      // A wrong state never yields the token, however close it is.
      {"GET /callback?state=" + state.substr(0, 35) + "2&token=t HTTP/1.1\r\n", Judgement::Kind::Refused,
       auth::kStateMismatch},
      {"GET /callback?token=t&state=" + state + "x HTTP/1.1\r\n", Judgement::Kind::Refused,
       auth::kStateMismatch},
      {"GET /callback?state=" + state + "&token= HTTP/1.1\r\n", Judgement::Kind::Refused, auth::kNoToken},
      {"GET /callback?state=" + state + " HTTP/1.1\r\n", Judgement::Kind::Refused, auth::kNoToken},
      {"POST\t/callback?state=" + state + "&junk&token=t", Judgement::Kind::Accepted, ""},
  };
  for (const auto& c : cases) {
    const Judgement judged = auth::judge_request(c.request, kState);
    EXPECT_EQ(judged.kind, c.kind) << c.request;
    EXPECT_EQ(judged.error, c.error) << c.request;
  }

  const Judgement good =
      auth::judge_request("GET /callback?state=" + state +
                              "&token=a&token=b&name=Ada+L%C3%B3pez&email=a%40x.test"
                              "&avatar=https%3A%2F%2Fcdn.test%2Fa.png&user_id=7&provider=github "
                              "HTTP/1.1\r\n",
                          kState);
  ASSERT_EQ(good.kind, Judgement::Kind::Accepted);
  EXPECT_EQ(good.callback, (auth::AuthCallback{"b", "Ada L\xC3\xB3pez", "a@x.test", "https://cdn.test/a.png",
                                               "7", "github"}));
  const Judgement bare = auth::judge_request("GET /callback?state=" + state + "&token=t HTTP/1.1", kState);
  EXPECT_EQ(bare.callback, (auth::AuthCallback{"t", "", "", "", "", ""}));
}

// The header block and the body of an answer; Content-Length counted in bytes.
void expect_page_answer(const std::string& answer, std::string_view status_line, std::string_view heading) {
  const auto end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::string body = answer.substr(end + 4);
  EXPECT_EQ(answer.substr(0, end + 4),
            fmt::format("{}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
                        "close\r\n\r\n",
                        status_line, body.size()));
  EXPECT_THAT(body, HasSubstr(heading));
  EXPECT_THAT(body, HasSubstr("© "));  // a character of two bytes: the length counts bytes
  EXPECT_TRUE(body.starts_with("<!doctype html>"));
}

TEST(SignInCallback, AnswersAreExact) {
  const std::string state(kState);
  const auto not_found = auth::judge_request("GET /favicon.ico HTTP/1.1\r\n\r\n", kState).answer;
  EXPECT_EQ(not_found, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(not_found.size(), 64u);
  expect_page_answer(auth::judge_request("GET /callback?state=" + state + "&token=t HTTP/1.1", kState).answer,
                     "HTTP/1.1 200 OK", "Signed in</h1>");
  expect_page_answer(auth::judge_request("GET /callback HTTP/1.1", kState).answer, "HTTP/1.1 400 Bad Request",
                     "Not signed in</h1>");

  // The page is whole and carries its pictures: PNG of 32 and 128 pixels.
  const std::string page = auth::signed_in_page();
  EXPECT_THAT(page, HasSubstr("<title>Signed in - Corvantis</title>"));
  EXPECT_FALSE(std::regex_search(page, std::regex(R"(\{(title|icon|logo|shield|lock|year|main)\})")));
  for (const auto& [png, size] :
       {std::pair{auth::page_icon_png(), 32u}, std::pair{auth::page_logo_png(), 128u}}) {
    ASSERT_GT(png.size(), 24u);
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
    const auto width = static_cast<unsigned char>(png[18]) * 256u + static_cast<unsigned char>(png[19]);
    EXPECT_EQ(width, size);
  }
}

// ---- the listener, met by hostile callers ----

using asio::ip::tcp;

// Sends `request` (nothing when empty) and reads until the listener closes;
// the error when the connection could not be made.
std::expected<std::string, std::error_code> connect_and_send(const asio::ip::address& host,
                                                             std::uint16_t port, std::string_view request) {
  asio::io_context io;
  tcp::socket socket(io);
  std::error_code ec;
  socket.connect(tcp::endpoint(host, port), ec);
  if (ec) return std::unexpected(ec);
  if (!request.empty()) asio::write(socket, asio::buffer(request.data(), request.size()), ec);
  std::string answer;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

// An address of this computer that is not a loopback address, when it has one.
std::optional<asio::ip::address> outside_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<asio::ip::address> found;
  for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    asio::ip::address_v4 address(ntohl(in->sin_addr.s_addr));
    if (!address.is_loopback()) found = address;
  }
  ::freeifaddrs(list);
  return found;
}

class CallbackListener : public AccountWorld {
 protected:
  // Starts a sign-in whose browser only reports the address it was sent to.
  void start() {
    auto s = sign_in([this](std::string_view url) -> std::expected<void, std::string> {
      opened_.set_value(std::string(url));
      return {};
    });
    s.limits.read_time = std::chrono::milliseconds(300);
    outcome_ = std::async(std::launch::async, [s] { return auth::browser_sign_in(s); });
    const std::string url = opened_.get_future().get();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(url, m, std::regex(R"(port=(\d+)&state=(.+)$)")));
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    state_ = m[2];
  }
  std::expected<std::string, std::error_code> send(std::string_view request) {
    return connect_and_send(asio::ip::address_v4::loopback(), port_, request);
  }
  std::string callback(std::string_view query) {
    return fmt::format("GET /callback?{} HTTP/1.1\r\n\r\n", query);
  }

  std::promise<std::string> opened_;
  std::future<std::expected<app_lib::auth::UserProfile, std::string>> outcome_;
  std::uint16_t port_ = 0;
  std::string state_;
};

TEST_F(CallbackListener, KeepsWaitingThroughStrayCallersThenTakesTheCallbackOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Reachable on 127.0.0.1 only: not on another loopback address, not from
  // the network.
  auto elsewhere = connect_and_send(asio::ip::make_address("127.0.0.2"), port_, "GET / HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), asio::error::connection_refused);
  if (auto outside = outside_address()) {
    auto far = connect_and_send(*outside, port_, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_FALSE(far) << outside->to_string();
    EXPECT_EQ(far.error(), asio::error::connection_refused);
  }
  // A caller that sends nothing is closed without an answer when its time is up.
  EXPECT_EQ(send(""), "");
  // Another path, however long, is answered 404 from what one bounded read took.
  EXPECT_EQ(send("GET /favicon.ico HTTP/1.1\r\nX-Pad: " + std::string(100000, 'p') + "\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(outcome_.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  auto answer = send(callback("state=" + state_ + "&token=tok-1&name=Ada&user_id=42"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n")) << *answer;
  auto profile = outcome_.get();
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->name, "Ada");
  EXPECT_EQ(client_->token(), "tok-1");
  // A second callback finds no listener.
  auto second = send(callback("state=" + state_ + "&token=tok-2"));
  ASSERT_FALSE(second);
  EXPECT_EQ(client_->token(), "tok-1");
}

TEST_F(CallbackListener, RefusedCallbacksEndTheSignInAndKeepNothing) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& state)> request;
    std::string_view error;
  };
  const Case cases[] = {
      {"wrong state", [](const std::string&) { return "state=0f6c53a4-0000-4000-8000-000000000000&token=t"; },
       auth::kStateMismatch},
      {"no state", [](const std::string&) { return "token=t"; }, auth::kStateMismatch},
      {"no token", [](const std::string& s) { return "state=" + s + "&name=Ada"; }, auth::kNoToken},
      {"empty token", [](const std::string& s) { return "state=" + s + "&token="; }, auth::kNoToken},
      // The token lies past the first 8192 bytes: judged without it.
      {"token past the read",
       [](const std::string& s) { return "state=" + s + "&pad=" + std::string(9000, 'x') + "&token=t"; },
       auth::kNoToken},
  };
  for (const auto& c : cases) {
    opened_ = {};
    ASSERT_NO_FATAL_FAILURE(start());
    auto answer = send(callback(c.request(state_)));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.name;
    EXPECT_THAT(*answer, HasSubstr("Not signed in</h1>")) << c.name;
    auto outcome = outcome_.get();
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.error) << c.name;
    EXPECT_FALSE(client_->has_token()) << c.name;
    EXPECT_EQ(stored("auth_token"), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace app_lib::commands::testing
