// The kernel's link list read in a network namespace this test makes, with
// links of its own: a switched-on virtual pair with its carrier, a second
// pair left switched off, and the namespace's loopback. Needs root and `ip`;
// skipped otherwise. Nothing here touches the computer's own network.
#include "platform/net/netlink.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/devices/device.h"

namespace app_lib::platform::netlink_testing {
namespace {

bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

TEST(KernelLinks, ListedWithTheirStateAndKind) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
  if (!shell("command -v ip >/dev/null")) GTEST_SKIP() << "the namespace needs ip (scripts/deps installs it)";
  const auto tag = std::to_string(::getpid());
  const auto ns = "cvnl" + tag;
  struct Remove {
    std::string ns;
    ~Remove() { shell("ip netns del " + ns + " 2>/dev/null"); }
  } remove{ns};
  ASSERT_TRUE(shell("set -e; ip netns add " + ns + "; ip -n " + ns + " link set lo up; ip -n " + ns +
                    " link add cvpa type veth peer name cvpb; ip -n " + ns + " link set cvpa up; ip -n " + ns +
                    " link set cvpb up; ip -n " + ns + " link add cvdm type veth peer name cvdn"))
      << "the namespace could not be made";

  std::expected<std::vector<netlink::Link>, std::string> got = std::unexpected(std::string("not read"));
  std::thread in_namespace([&] {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
    ::close(fd);
    // The pair's carrier comes a moment after both ends are up.
    for (int i = 0; i < 50; ++i) {
      got = netlink::links();
      if (got) {
        auto a = std::find_if(got->begin(), got->end(), [](const auto& l) { return l.name == "cvpa"; });
        if (a != got->end() && a->carrier && a->operational) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  in_namespace.join();
  ASSERT_TRUE(got) << got.error();
  auto find = [&](std::string_view name) {
    auto it = std::find_if(got->begin(), got->end(), [&](const auto& l) { return l.name == name; });
    EXPECT_NE(it, got->end()) << name;
    return it == got->end() ? netlink::Link{} : *it;
  };
  const auto lo = find("lo");
  EXPECT_TRUE(lo.loopback);
  EXPECT_EQ(lo.hardware_type, 772u);
  const auto pair = find("cvpa");
  EXPECT_EQ(pair.kind, "veth");
  EXPECT_TRUE(pair.switched_on && pair.carrier && pair.operational);
  EXPECT_EQ(pair.hardware_type, 1u);
  const auto off = find("cvdm");
  EXPECT_EQ(off.kind, "veth");
  EXPECT_FALSE(off.switched_on || off.carrier || off.operational);
  EXPECT_GT(off.index, 0);
  // None of them is hardware.
  EXPECT_TRUE(device::interfaces_from_links(*got, "/nonexistent").empty());
}

}  // namespace
}  // namespace app_lib::platform::netlink_testing
