// The pin of the cut-off's console hosts in the protection service: the DNS
// filter's names and the service clients' pinned addresses.
#include "service/protection/requests_cutoff.h"

#include <gtest/gtest.h>

#include "engine/web_protection/filter.h"
#include "net/api/pinned_dns.h"

namespace app_lib::protection_service::host {
namespace {

using Names = std::optional<std::vector<std::string>>;

asio::ip::address ip(const char* text) {
  return asio::ip::make_address(text);
}

Names filter_names() {
  const auto names = dns::cutoff_names();
  std::shared_lock held(names->lock);
  return names->names;
}

class ConsoleHostPins : public ::testing::Test {
 protected:
  void SetUp() override { pin_console_addresses(std::nullopt); }
  void TearDown() override { pin_console_addresses(std::nullopt); }
};

TEST_F(ConsoleHostPins, TheFilterKeepsTheNamesAsGivenAndTheClientsPinThemLowerCased) {
  pin_console_addresses(
      network_cutoff::PinnedHosts{{"Console.Example.com", {ip("192.0.2.1")}},
                                  {"console.example.COM", {ip("192.0.2.2"), ip("2001:db8::2")}}});
  EXPECT_EQ(filter_names(), (Names{{"Console.Example.com", "console.example.COM"}}));
  EXPECT_EQ(api::pinned_dns::pinned("CONSOLE.example.com"),
            (std::vector<asio::ip::address>{ip("192.0.2.2"), ip("2001:db8::2")}));
  EXPECT_FALSE(api::pinned_dns::pinned("other.example.com"));

  // No console host: the cut-off stays in force and the filter refuses every
  // name; nothing is pinned, so the clients fall back to the system's resolver.
  pin_console_addresses(network_cutoff::PinnedHosts{});
  EXPECT_EQ(filter_names(), Names{std::vector<std::string>{}});
  EXPECT_TRUE(dns::cutoff_names()->active.load());
  EXPECT_FALSE(api::pinned_dns::pinned("console.example.com"));

  // Nothing gives the network back; a second nothing changes nothing.
  pin_console_addresses(network_cutoff::PinnedHosts{{"a.example", {ip("192.0.2.9")}}});
  for (int i = 0; i < 2; ++i) {
    pin_console_addresses(std::nullopt);
    EXPECT_EQ(filter_names(), Names{});
    EXPECT_FALSE(dns::cutoff_names()->active.load());
    EXPECT_FALSE(api::pinned_dns::pinned("a.example"));
  }
}

}  // namespace
}  // namespace app_lib::protection_service::host
