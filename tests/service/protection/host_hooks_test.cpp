/*
 * Checks the hook that takes the console's addresses and the path filters made from scopes. A call
 * of the hook has two effects: it stores the host names in the shared KeptHosts and replaces the
 * pins in api::pinned_dns, which the tests read back separately. The two can part ways, since a
 * poisoned KeptHosts refuses the names while the pins still change.
 */
#include "service/protection/host_hooks.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "net/api/pinned_dns.h"

namespace app_lib::protection_service::host {
namespace {

using Names = std::optional<std::vector<std::string>>;

asio::ip::address ip(const char* text) {
  return asio::ip::make_address(text);
}

// Tells two states apart: nullopt means no cut-off, an empty list means a cut-off that keeps no
// name. A failed read is recorded as a test failure and also comes back as nullopt.
Names kept_names(KeptHosts& kept) {
  auto names = kept.read();
  EXPECT_TRUE(names.has_value());
  return names ? **names : Names{};
}

class ConsoleAddressHookTest : public ::testing::Test {
 protected:
  // The pins are not part of the fixture, so they are cleared on both sides of a test to keep one
  // test's pins out of the next.
  void SetUp() override { api::pinned_dns::set_pins(std::nullopt); }
  void TearDown() override { api::pinned_dns::set_pins(std::nullopt); }
  // Must stay declared before hook_, which is built from it; members are initialised in order of
  // declaration.
  std::shared_ptr<KeptHosts> kept_ = std::make_shared<KeptHosts>();
  ConsoleAddressHook hook_ = on_console_addresses(kept_);
};

TEST_F(ConsoleAddressHookTest, KeepsNamesAsGivenAndPinsThemLowerCased) {
  hook_(std::vector<ConsoleHost>{{"Console.Example.com", {ip("192.0.2.1")}},
                                 {"console.example.COM", {ip("192.0.2.2"), ip("2001:db8::2")}}});
  EXPECT_EQ(kept_names(*kept_), (Names{{"Console.Example.com", "console.example.COM"}}));
  EXPECT_EQ(api::pinned_dns::pinned("CONSOLE.example.com"),
            (std::vector<asio::ip::address>{ip("192.0.2.2"), ip("2001:db8::2")}));
  EXPECT_FALSE(api::pinned_dns::pinned("other.example.com"));

  // An empty list is a cut-off that keeps no name; nothing is pinned, so the
  // clients fall back to the system's resolver.
  hook_(std::vector<ConsoleHost>{});
  EXPECT_EQ(kept_names(*kept_), Names{std::vector<std::string>{}});
  EXPECT_FALSE(api::pinned_dns::pinned("console.example.com"));

  // Nothing gives the network back; a second nothing changes nothing.
  hook_(std::vector<ConsoleHost>{{"a.example", {ip("192.0.2.9")}}});
  for (int i = 0; i < 2; ++i) {
    hook_(std::nullopt);
    EXPECT_EQ(kept_names(*kept_), Names{});
    EXPECT_FALSE(api::pinned_dns::pinned("a.example"));
  }
}

TEST_F(ConsoleAddressHookTest, PoisonedNamesStayButThePinsAreStillReplaced) {
  hook_(std::vector<ConsoleHost>{{"old.example", {ip("192.0.2.1")}}});
  // The exception unwinds through the held write access, and that is what poisons the lock; later
  // reads return an error.
  try {
    auto writing = kept_->write();
    throw std::runtime_error("a writer failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(kept_->read());

  hook_(std::vector<ConsoleHost>{{"new.example", {ip("192.0.2.7")}}});
  EXPECT_EQ(kept_->read().error(), kPoisonedLock);
  EXPECT_FALSE(api::pinned_dns::pinned("old.example"));
  EXPECT_EQ(api::pinned_dns::pinned("new.example"), (std::vector<asio::ip::address>{ip("192.0.2.7")}));
}

TEST(ScopeFiltersTest, AnyScopeAndTheCallersScope) {
  PathScope not_bob;
  not_bob.other_users_folders = {"c:\\users\\bob\\"};
  PathScope not_ana;
  not_ana.other_users_folders = {"c:\\users\\ana\\"};
  PathScope everything;
  everything.allow_all = true;
  struct Case {
    std::vector<PathScope> scopes;
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {{}, "C:\\anything", false},
      {{not_bob}, "C:\\Users\\Bob\\x", false},
      {{not_bob, not_ana}, "C:\\Users\\Bob\\x", true},  // the second scope allows it
      {{not_bob, everything}, "C:\\Users\\Bob\\x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(any_scope_allows(c.scopes)(c.path), c.allowed) << c.path;

  const PathFilter owner = scope_filter(not_bob);
  EXPECT_FALSE(owner("C:\\Users\\Bob\\x"));
  EXPECT_TRUE(owner("C:\\Users\\ana\\x"));
}

}  // namespace
}  // namespace app_lib::protection_service::host
