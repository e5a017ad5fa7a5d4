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
  // Only the servers change: the search domain and the options stay, so
  // short names still resolve.
  EXPECT_EQ(pointed, "# Corvantis Web Protection: this computer's lookups go to its filter\n"
                     "# from the network\nsearch lan\nnameserver 127.0.0.1\nnameserver ::1\noptions edns0\n");
  EXPECT_EQ(pointed, rd::resolv_conf_text(filter_addresses(), kNetworkFile));
  EXPECT_TRUE(redirect.read_state().rule_present);
  EXPECT_EQ(TempFolder::read(folder / "keep" / "resolv.conf.kept"), kNetworkFile);
  // The file names only the filter now: the network's servers are the kept
  // copy's, read again as often as asked.
  EXPECT_EQ(redirect.network_servers(), network_groups());
  EXPECT_EQ(redirect.network_servers(), network_groups());

  // Pointing again while pointed keeps the copy of the network's file, and
  // its other lines.
  ASSERT_TRUE(redirect.point(folder / "keep", {asio::ip::make_address("127.0.0.1")}));
  EXPECT_EQ(TempFolder::read(folder / "keep" / "resolv.conf.kept"), kNetworkFile);
  EXPECT_EQ(TempFolder::read(file), rd::resolv_conf_text({asio::ip::make_address("127.0.0.1")}, kNetworkFile));
  EXPECT_NE(TempFolder::read(file).find("search lan\n"), std::string::npos);
  EXPECT_EQ(redirect.network_servers(), network_groups());

  ASSERT_TRUE(redirect.take_back(true));
  EXPECT_EQ(TempFolder::read(file), kNetworkFile);
  EXPECT_FALSE(redirect.read_state().rule_present);
  // Not ours: taking back again changes nothing.
  ASSERT_TRUE(redirect.take_back(true));
  EXPECT_EQ(TempFolder::read(file), kNetworkFile);
}

TEST(ResolvConfRedirect, TheRewriteKeepsEveryLineButTheServers) {
  const std::vector<asio::ip::address> one{asio::ip::make_address("127.0.0.1")};
  const std::string head = "# Corvantis Web Protection: this computer's lookups go to its filter\n";
  const struct {
    std::string_view network;
    std::string pointed;
  } cases[] = {
      {"", head + "nameserver 127.0.0.1\n"},
      {"domain corp.example\nsearch corp.example lab.example\n",
       head + "domain corp.example\nsearch corp.example lab.example\nnameserver 127.0.0.1\n"},
      {"nameserver 10.0.0.1\nnameserver 10.0.0.2\n  nameserver\t10.0.0.3\nsortlist 10.0.0.0/8\n",
       head + "nameserver 127.0.0.1\nsortlist 10.0.0.0/8\n"},
      {"search corp.example\n; a note\nnameserver 10.0.0.1\noptions ndots:2 timeout:1 rotate\ndomain corp.example",
       head + "search corp.example\n; a note\nnameserver 127.0.0.1\noptions ndots:2 timeout:1 rotate\n"
              "domain corp.example\n"},
      // A word that only begins like the keyword is not a server line.
      {"nameservers-note here\nnameserver 10.0.0.1\n", head + "nameservers-note here\nnameserver 127.0.0.1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::resolv_conf_text(one, c.network), c.pointed) << c.network;

  // Pointed and taken back, the file is byte for byte the network's again.
  TempFolder folder;
  const std::string network = "domain corp.example\nsearch corp.example\nnameserver 10.0.0.1\noptions edns0 trust-ad\n";
  const auto file = folder.write("resolv.conf", network);
  rd::ResolvConfRedirect redirect(file, folder / "keep");
  ASSERT_TRUE(redirect.point(folder / "keep", one));
  EXPECT_EQ(TempFolder::read(file), rd::resolv_conf_text(one, network));
  EXPECT_EQ(redirect.pointed_at(), one);
  EXPECT_EQ(redirect.network_servers(),
            (app_lib::network::ServerGroups{{Endpoint(asio::ip::make_address("10.0.0.1"), 53)}}));
  ASSERT_TRUE(redirect.take_back(true));
  EXPECT_EQ(TempFolder::read(file), network);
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
  EXPECT_EQ(TempFolder::read(file), rd::resolv_conf_text(filter_addresses(), kNetworkFile));
  EXPECT_TRUE(redirect.read_state().rule_present);
}

TEST(ResolvConfRedirect, TheFallBackIsPutInPlaceFirstReadBackAndTakenAwayWithTheTask) {
  TempFolder folder;
  const auto file = folder.write("resolv.conf", kNetworkFile);
  rd::ResolvConfRedirect redirect(file, folder / "keep");
  bool present = false;
  std::optional<std::string> refuse;
  std::vector<std::string> calls;
  redirect.attach_fallback(rd::FallbackTask{
      [&] { return present; },
      [&]() -> std::expected<void, std::string> {
        calls.push_back("install");
        if (refuse) return std::unexpected(*refuse);
        present = true;
        return {};
      },
      [&]() -> std::expected<void, std::string> {
        calls.push_back("remove");
        present = false;
        return {};
      },
  });
  EXPECT_FALSE(redirect.read_state().task_present);

  // A task that cannot be put in place: the file is not touched.
  refuse = "the unit folder is read-only";
  const auto refused = redirect.point(folder / "keep", filter_addresses());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the fall-back's task: the unit folder is read-only");
  EXPECT_EQ(TempFolder::read(file), kNetworkFile);
  EXPECT_FALSE(redirect.read_state().rule_present);

  refuse.reset();
  ASSERT_TRUE(redirect.point(folder / "keep", filter_addresses()));
  EXPECT_EQ(redirect.read_state(), (rd::RedirectState{true, true, false}));
  EXPECT_EQ(redirect.pointed_at(), filter_addresses());
  // Gone from the system by hand: read back as gone.
  present = false;
  EXPECT_FALSE(redirect.read_state().task_present);
  present = true;

  // The watch takes the file back and leaves the task; mode off takes both.
  ASSERT_TRUE(redirect.take_back(false));
  EXPECT_EQ(TempFolder::read(file), kNetworkFile);
  EXPECT_TRUE(redirect.read_state().task_present);
  EXPECT_TRUE(redirect.pointed_at().empty());
  ASSERT_TRUE(redirect.take_back(true));
  EXPECT_FALSE(redirect.read_state().task_present);
  EXPECT_EQ(calls, (std::vector<std::string>{"install", "install", "remove"}));
}

}  // namespace resolv_conf_redirect_test
