#include "engine/web_protection/upstreams.h"

#include <gtest/gtest.h>

namespace {

using app_lib::platform::network::Adapter;
using Endpoint = asio::ip::udp::endpoint;

Endpoint server(const char* ip, unsigned scope = 0) {
  auto address = asio::ip::make_address(ip);
  if (scope != 0) {
    auto v6 = address.to_v6();
    v6.scope_id(scope);
    address = v6;
  }
  return Endpoint(address, 53);
}

TEST(UpstreamsTest, AdaptersAreOrderedAndCleanedIntoGroups) {
  const std::vector<Adapter> adapters = {
      {true, 35, {server("192.168.1.1"), server("10.8.0.1")}},                  // Wi-Fi
      {false, 1, {server("9.9.9.9")}},                                          // down
      {true, 1, {server("10.8.0.1"), server("127.0.0.1"), server("0.0.0.0")}},  // VPN
      {true, 5, {server("127.0.0.53"), server("::1"), server("::"), server("fec0:0:0:ffff::1")}},
      {true, 50, {server("fe80::1", 12), server("fe80::1", 14), server("fe80::1", 12)}},
  };
  const auto groups = app_lib::network::group_servers(adapters);
  const app_lib::network::ServerGroups expected = {
      {server("10.8.0.1")},
      {server("192.168.1.1")},
      {server("fe80::1", 12), server("fe80::1", 14)},
  };
  EXPECT_EQ(groups, expected);
  EXPECT_TRUE(app_lib::network::group_servers({}).empty());
}

TEST(UpstreamsTest, TheFiltersOwnEndpointsAreNeverItsUpstreams) {
  const app_lib::network::ServerGroups groups = {
      {server("10.1.2.3"), server("192.168.1.1")},
      {server("10.1.2.3")},
      {Endpoint(asio::ip::make_address("10.1.2.3"), 5353), server("127.0.0.1")},
  };
  const std::vector<Endpoint> own = {server("10.1.2.3"), Endpoint(asio::ip::make_address("127.0.0.1"), 5353)};
  const app_lib::network::ServerGroups expected = {
      {server("192.168.1.1")},
      {Endpoint(asio::ip::make_address("10.1.2.3"), 5353), server("127.0.0.1")},
  };
  EXPECT_EQ(app_lib::network::without_own(groups, own), expected);
  EXPECT_EQ(app_lib::network::without_own(groups, {}), groups);
}

}  // namespace
