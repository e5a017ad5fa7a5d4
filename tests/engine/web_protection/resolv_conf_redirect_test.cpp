#include <gtest/gtest.h>

#include "engine/web_protection/redirect.h"
#include "support/temp_folder.h"

namespace resolv_conf_redirect_test {

namespace rd = app_lib::web_protection::redirect;
using app_lib::test_support::TempFolder;
using Endpoint = asio::ip::udp::endpoint;

constexpr std::string_view kNetworkFile = "# from the network\nsearch lan\nnameserver 192.0.2.53\noptions edns0\n";

std::vector<asio::ip::address> filter_addresses() {
  return {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")};
}

app_lib::network::ServerGroups network_groups() {
  return {{Endpoint(asio::ip::make_address("192.0.2.53"), 53)}};
}

TEST(ResolvConfRedirect, PointingKeepsTheNetworksServersAsideAndTakingBackRestoresTheFile) {
  TempFolder folder;
  const auto file = folder.write("resolv.conf", kNetworkFile);
  rd::ResolvConfRedirect redirect(file, folder / "keep");
  EXPECT_FALSE(redirect.read_state().rule_present);
  EXPECT_EQ(redirect.network_servers(), network_groups());

  ASSERT_TRUE(redirect.point(folder / "keep", filter_addresses()));
  const auto pointed = TempFolder::read(file);
  EXPECT_EQ(pointed, rd::resolv_conf_text(filter_addresses()));
  EXPECT_NE(pointed.find("nameserver 127.0.0.1\n"), std::string::npos);
  EXPECT_TRUE(redirect.read_state().rule_present);
  EXPECT_EQ(TempFolder::read(folder / "keep" / "resolv.conf.kept"), kNetworkFile);
  // The file names only the filter now: the network's servers are the kept
  // copy's, read again as often as asked.
  EXPECT_EQ(redirect.network_servers(), network_groups());
  EXPECT_EQ(redirect.network_servers(), network_groups());

  // Pointing again while pointed keeps the copy of the network's file.
  ASSERT_TRUE(redirect.point(folder / "keep", {asio::ip::make_address("127.0.0.1")}));
  EXPECT_EQ(TempFolder::read(folder / "keep" / "resolv.conf.kept"), kNetworkFile);
  EXPECT_EQ(redirect.network_servers(), network_groups());

  ASSERT_TRUE(redirect.take_back(true));
  EXPECT_EQ(TempFolder::read(file), kNetworkFile);
  EXPECT_FALSE(redirect.read_state().rule_present);
  // Not ours: taking back again changes nothing.
  ASSERT_TRUE(redirect.take_back(true));
  EXPECT_EQ(TempFolder::read(file), kNetworkFile);
}

TEST(ResolvConfRedirect, WithoutTheKeptCopyTheFileIsLeftAndTheFilterHasNoServers) {
  TempFolder folder;
  const auto file = folder.write("resolv.conf", kNetworkFile);
  rd::ResolvConfRedirect redirect(file, folder / "keep");
  ASSERT_TRUE(redirect.point(folder / "keep", filter_addresses()));
  std::filesystem::remove(folder / "keep" / "resolv.conf.kept");

  // Its own addresses are never the network's.
  EXPECT_EQ(redirect.network_servers(), app_lib::network::ServerGroups{});
  const auto back = redirect.take_back(true);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "the copy of " + file.string() + " kept before pointing is missing, so it was left naming the filter");
  EXPECT_EQ(TempFolder::read(file), rd::resolv_conf_text(filter_addresses()));
  EXPECT_TRUE(redirect.read_state().rule_present);
}

}  // namespace resolv_conf_redirect_test
