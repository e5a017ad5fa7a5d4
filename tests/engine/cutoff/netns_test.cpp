// The cut-off on the real packet filter, inside network namespaces this test
// makes: a "client" with the filters, a "console" and an "internet" host on
// links of their own. Nothing here touches the computer's own network. Needs
// root, `ip` and `nft`; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "engine/cutoff/engine.h"
#include "engine/cutoff/nft.h"
#include "engine/cutoff/release_check_support.h"
#include "platform/firewall/packet_filter.h"
#include "platform/system/paths.h"
#include "platform/net/socket_mark.h"
#include "support/temp_folder.h"

namespace app_lib::network_cutoff {
namespace cutoff_netns_test {

constexpr const char* kConsoleAddress = "192.0.2.2";
constexpr const char* kInternetAddress = "198.51.100.2";

bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

struct FixedResolver final : ConsoleResolver {
  std::vector<asio::ip::address> resolve(const std::string& host) override {
    if (host == "console.test") return {asio::ip::make_address(kConsoleAddress)};
    return {};
  }
};

class CutoffNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the namespaces of the cut-off run need root";
    if (!shell("command -v ip >/dev/null && command -v nft >/dev/null && command -v python3 >/dev/null"))
      GTEST_SKIP() << "the cut-off run needs ip, nft and python3 (scripts/deps installs them)";
    tag = std::to_string(::getpid());
    client = "cvtc" + tag;
    console = "cvts" + tag;
    internet = "cvti" + tag;
    const std::string setup =
        "set -e\n"
        "ip netns add " +
        client + "\nip netns add " + console + "\nip netns add " + internet +
        "\n"
        "ip -n " +
        client + " link set lo up\nip -n " + console + " link set lo up\nip -n " + internet +
        " link set lo up\n"
        "ip link add cva" +
        tag + " netns " + client + " type veth peer name cvb" + tag + " netns " + console +
        "\n"
        "ip link add cvc" +
        tag + " netns " + client + " type veth peer name cvd" + tag + " netns " + internet +
        "\n"
        "ip -n " +
        client + " addr add 192.0.2.1/24 dev cva" + tag +
        "\n"
        "ip -n " +
        console + " addr add 192.0.2.2/24 dev cvb" + tag +
        "\n"
        "ip -n " +
        client + " addr add 198.51.100.1/24 dev cvc" + tag +
        "\n"
        "ip -n " +
        internet + " addr add 198.51.100.2/24 dev cvd" + tag +
        "\n"
        "for l in " +
        client + ":cva" + tag + " " + client + ":cvc" + tag + " " + console + ":cvb" + tag + " " + internet +
        ":cvd" + tag + "; do ip -n ${l%%:*} link set ${l#*:} up; done\n";
    ASSERT_TRUE(shell("bash -c '" + setup + "' >/dev/null")) << "the namespaces could not be made";
    made = true;
    // A listener on 443 in each host, ended with its namespace.
    for (const auto& [ns, address] :
         {std::pair{console, kConsoleAddress}, std::pair{internet, kInternetAddress}}) {
      ASSERT_TRUE(shell("ip netns exec " + ns +
                        " setsid python3 -c 'import socket,time\n"
                        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                        "s.bind((\"" +
                        address +
                        "\", 443)); s.listen(16)\n"
                        "end=time.time()+120\n"
                        "s.settimeout(1)\n"
                        "while time.time()<end:\n"
                        "  try: c,_=s.accept(); c.close()\n"
                        "  except OSError: pass' </dev/null >/dev/null 2>&1 &"));
    }
    // The engine's packet-filter calls go into the client's namespace.
    wrapper = temp.write("nft-in-client", "#!/bin/sh\nexec ip netns exec " + client + " nft \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    ::setenv("CORVANTIS_NFT", wrapper.c_str(), 1);
    saved_folders = platform::folders();
    auto folders = saved_folders;
    folders.root = temp / "platform";
    platform::set_folders(folders);
    // Both listeners are python programs started in the background: on a busy
    // machine either may take seconds to bind, so wait for each before the
    // test takes an unreachable host for the block's doing.
    for (const char* address : {kConsoleAddress, kInternetAddress})
      for (int n = 0; n < 300 && !reaches(address); ++n) ::usleep(100000);
  }

  void TearDown() override {
    if (!made) return;
    ::unsetenv("CORVANTIS_NFT");
    platform::set_folders(saved_folders);
    for (const auto& ns : {console, internet}) shell("ip netns pids " + ns + " | xargs -r kill 2>/dev/null");
    shell("ip netns del " + client + "; ip netns del " + console + "; ip netns del " + internet);
  }

  // Whether a TCP connection from the client to port 443 of the address is made.
  bool reaches(const std::string& address, const std::string& as_user = {}) {
    const std::string drop =
        as_user.empty() ? "" : "setpriv --reuid=" + as_user + " --regid=" + as_user + " --clear-groups ";
    return shell("ip netns exec " + client + " timeout 3 " + drop + "bash -c 'exec 3<>/dev/tcp/" + address +
                 "/443' 2>/dev/null");
  }

  // The same, from a socket that carries the service's own mark.
  bool reaches_marked(const std::string& address) {
    return shell("ip netns exec " + client + " timeout 10 python3 -c 'import socket\n"
                 "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_MARK, " +
                 std::to_string(platform::socket_mark::kOwnSocketMark) +
                 ")\n"
                 "s.settimeout(2); s.connect((\"" +
                 address + "\", 443))' 2>/dev/null");
  }

  std::unique_ptr<CutoffEngine> engine() {
    EngineParts parts;
    parts.folder = temp / "network_cutoff";
    parts.program = "/opt/corvantis/corvantis";
    parts.console_hosts = {"console.test"};
    parts.filters = nft::system_filters();
    parts.resolver = std::make_unique<FixedResolver>();
    parts.pin = [](std::optional<PinnedHosts>) {};
    return std::make_unique<CutoffEngine>(std::move(parts));
  }

  test_support::TempFolder temp;
  std::string tag, client, console, internet;
  std::filesystem::path wrapper;
  platform::Folders saved_folders;
  bool made = false;
};

TEST_F(CutoffNetnsTest, TheBlockStopsAllButTheServiceToTheConsole) {
  ASSERT_TRUE(reaches(kConsoleAddress));
  ASSERT_TRUE(reaches(kInternetAddress));

  auto cutoff = engine();
  Order order;
  order.action = "act-netns";
  order.organization = "Example Ltd";
  order.by = "Ada";
  order.reason = "Lost laptop";
  order.release = cutoff_support::release_check_of(cutoff_support::kNormalCode);
  const auto now = DateTime::now();
  auto said = cutoff->cut_off(order, now);
  ASSERT_TRUE(said) << said.error();
  EXPECT_FALSE(reaches(kInternetAddress));
  EXPECT_FALSE(reaches_marked(kInternetAddress));
  EXPECT_TRUE(reaches_marked(kConsoleAddress));
  // Only the service's marked sockets get through to the console: not another
  // root program's, nor another account's.
  EXPECT_FALSE(reaches(kConsoleAddress));
  EXPECT_FALSE(reaches(kConsoleAddress, "65534"));
  EXPECT_TRUE(std::filesystem::exists(platform::packet_filter::boot_file(nft::kBootName)));

  // Our table taken away by hand is put back by the minute check.
  ASSERT_TRUE(shell(wrapper.string() + " delete table inet corvantis_cutoff"));
  EXPECT_TRUE(reaches(kInternetAddress));
  cutoff->check_expiry(now);
  EXPECT_FALSE(reaches(kInternetAddress));

  // A wrong code counts a try; the right one gives the network back.
  EXPECT_EQ(cutoff->try_release_code("AAAA-AAAA-AAAA", now).error(),
            "That is not the code. 4 more tries, then a 15-minute wait.");
  EXPECT_EQ(cutoff->status(now).tries_left, 4u);
  EXPECT_FALSE(reaches(kInternetAddress));
  auto released = cutoff->try_release_code("b3xn-8jlc-2hvf", now);
  ASSERT_TRUE(released) << released.error();
  EXPECT_EQ(*released, kGivenBack);
  EXPECT_TRUE(reaches(kInternetAddress));
  EXPECT_FALSE(shell(wrapper.string() + " list table inet corvantis_cutoff >/dev/null 2>&1"));
  EXPECT_FALSE(std::filesystem::exists(platform::packet_filter::boot_file(nft::kBootName)));
}

}  // namespace cutoff_netns_test
}  // namespace app_lib::network_cutoff
