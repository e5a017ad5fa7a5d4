/*
 * Drives fb::run_once with a fake redirect and a probe of three lambdas, so asking the server,
 * waiting and reading the clock need no network and no real time. Each case sets the fake's state
 * and the log's starting size, makes one run, then checks the result against the tries, waits,
 * take-backs and log lines it left. The lambdas capture the counters by reference, so a probe is
 * valid only within its own loop pass.
 */
#include "engine/web_protection/fallback.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_folder.h"

namespace fallback_test {

namespace rd = app_lib::web_protection::redirect;
namespace fb = app_lib::web_protection::fallback;
using app_lib::test_support::TempFolder;
using Endpoint = asio::ip::udp::endpoint;

// A resolver pointed or not, with the calls made to it.
class PointedRedirect final : public rd::Redirect {
 public:
  bool pointed = true;
  std::vector<asio::ip::address> addresses;
  std::vector<bool> take_backs;
  rd::RedirectState read_state() override { return {pointed, true, false}; }
  std::expected<void, std::string> point(const std::filesystem::path&, const std::vector<asio::ip::address>&) override {
    return {};
  }
  std::expected<void, std::string> take_back(bool with_task) override {
    take_backs.push_back(with_task);
    pointed = false;
    return {};
  }
  std::vector<asio::ip::address> pointed_at() override { return addresses; }
};

struct Case {
  const char* what;
  bool pointed;
  std::vector<const char*> addresses;
  int answers_on_try;  // 0: never
  std::size_t log_before;
  int tries;
  bool took_back;
  const char* asked;
  int log_lines;
};

TEST(WebFallback, TakesTheResolverBackOnlyWhenThreeTriesGetNoAnswer) {
  const std::vector<Case> cases = {
      {"not pointed", false, {"127.0.0.1"}, 0, 0, 0, false, "", 0},
      {"answers on the second try", true, {"127.0.0.1"}, 2, 0, 2, false, "127.0.0.1:53", 0},
      {"never answers", true, {"::1", "127.0.0.1"}, 0, 0, 3, true, "[::1]:53", 1},
      {"no address pointed at", true, {}, 0, 0, 3, true, "127.0.0.1:53", 1},
      {"a log at the limit is kept", true, {"127.0.0.1"}, 0, 65'536, 3, true, "127.0.0.1:53", 2},
      {"a log past the limit starts again", true, {"127.0.0.1"}, 0, 65'537, 3, true, "127.0.0.1:53", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    // The text is log_before - 1 letters and a newline, so the file has exactly log_before bytes
    // and one line. At 65,536 the old line stays and the new one makes two; at 65,537 only the new
    // one is left.
    if (c.log_before) folder.write("fallback.log", std::string(c.log_before - 1, 'x') + "\n");
    PointedRedirect redirect;
    redirect.pointed = c.pointed;
    for (const auto* a : c.addresses) redirect.addresses.push_back(asio::ip::make_address(a));
    int tries = 0;
    int sleeps = 0;
    std::string asked;
    fb::Probe probe{
        [&](const Endpoint& server) {
          ++tries;
          // Each try overwrites this, so only the last server asked is compared.
          asked = server.address().is_v6() ? "[" + server.address().to_string() + "]:" + std::to_string(server.port())
                                           : server.address().to_string() + ":" + std::to_string(server.port());
          // tries is already 1 on the first call, so an answers_on_try of 0 can never match.
          return tries == c.answers_on_try;
        },
        [&](std::chrono::seconds wait) {
          EXPECT_EQ(wait, std::chrono::seconds(2));
          ++sleeps;
        },
        [] { return app_lib::DateTime::from_civil(2026, 3, 4, 5, 6, 7); },
    };
    EXPECT_EQ(fb::run_once(redirect, folder.path(), probe), c.took_back);
    EXPECT_EQ(tries, c.tries);
    // One wait goes with each failed try: three when none is answered, one when the second try is.
    EXPECT_EQ(sleeps, c.took_back ? 3 : std::max(0, c.tries - 1));
    EXPECT_EQ(asked, c.asked);
    // The braces make a list of one element, false: a single call, made with with_task false.
    EXPECT_EQ(redirect.take_backs, c.took_back ? std::vector<bool>{false} : std::vector<bool>{});
    const std::string log = TempFolder::read(folder / "fallback.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.log_lines);
    if (c.took_back) {
      // The search starts before the final newline, so it finds the end of the line before the
      // last. A log of one line has none, and its text is taken from 0.
      const std::string last = log.substr(log.rfind('\n', log.size() - 2) == std::string::npos ? 0 : log.rfind('\n', log.size() - 2) + 1);
      EXPECT_EQ(last, "2026-03-04T05:06:07Z the filter did not answer: Windows uses the network's own DNS servers again\n");
    }
  }
}

}  // namespace fallback_test
