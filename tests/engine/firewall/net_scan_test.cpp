#include "engine/firewall/net_scan.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/commands/firewall.h"
#include "base/json/reader.h"
#include "platform/system/paths.h"
#include "support/temp_folder.h"

namespace app_lib::engine::network {
namespace net_scan_test {

std::vector<OpenPort> ports(std::initializer_list<std::uint16_t> open) {
  std::vector<OpenPort> out;
  for (auto p : open) out.push_back(OpenPort{p, "x", true});
  return out;
}

TEST(NetScanDeviceKind, FirstMatchingRowWins) {
  struct Case {
    bool local;
    std::vector<OpenPort> open;
    std::string kind;
  };
  const std::vector<Case> cases{
      {true, {}, "This Device"},
      {true, ports({3389}), "This Device"},
      {false, ports({3389, 445}), "Windows PC"},
      {false, ports({22, 8080}), "Server/IoT"},
      {false, ports({22, 80}), "Web Device"},
      {false, ports({443, 139}), "Network Storage (NAS)"},
      {false, ports({80, 53}), "Router/Gateway"},
      {false, ports({443}), "Web Device"},
      {false, ports({5900, 445}), "VNC Device"},
      {false, ports({445}), "Windows/Samba Device"},
      {false, {}, "Unknown Device"},
      {false, ports({8080, 21}), "Network Device"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_type(c.local, c.open), c.kind) << c.kind;
}

// A network of the test's making: which (last byte, port) accept, and every
// attempt made.
struct FakeLan {
  std::optional<Ipv4> local;
  std::set<std::pair<int, int>> open;
  std::vector<std::pair<std::string, int>> tried;
  Probes probes() {
    return Probes{[this] { return local; },
                  [this](const Ipv4& host, std::uint16_t port, std::chrono::milliseconds) {
                    tried.emplace_back(dotted(host), port);
                    return open.contains({host[3], port});
                  }};
  }
};

TEST(NetScanSweep, FindsHostsByTheirLivenessPortsOnly) {
  FakeLan lan{Ipv4{10, 0, 5, 20}, {{1, 80}, {1, 53}, {7, 22}, {7, 8080}, {9, 8080}, {254, 445}}, {}};
  auto scanned = scan_local_network(lan.probes());
  ASSERT_TRUE(scanned) << scanned.error();
  const auto& result = *scanned;
  EXPECT_EQ(result.local_ip, "10.0.5.20");
  EXPECT_EQ(result.subnet, "10.0.5.0/24");
  ASSERT_EQ(result.devices.size(), 4u);
  EXPECT_EQ(result.devices[0], (NetworkDevice{"10.0.5.1", std::nullopt,
                                              {{53, "DNS", true}, {80, "HTTP", true}}, "Router/Gateway", false}));
  EXPECT_EQ(result.devices[1].ip, "10.0.5.7");
  EXPECT_EQ(result.devices[1].device_type, "Server/IoT");
  EXPECT_EQ(result.devices[1].open_ports, (std::vector<OpenPort>{{22, "SSH", true}, {8080, "HTTP-Alt", true}}));
  // This computer is listed with no port open; 10.0.5.9 (8080 only) is not.
  EXPECT_EQ(result.devices[2], (NetworkDevice{"10.0.5.20", std::nullopt, {}, "This Device", true}));
  EXPECT_EQ(result.devices[3].device_type, "Windows/Samba Device");
  // Addresses 0 and 255 are never tried; liveness stops at the first port that answers.
  for (const auto& [ip, port] : lan.tried) {
    EXPECT_NE(ip, "10.0.5.0");
    EXPECT_NE(ip, "10.0.5.255");
  }
  std::vector<int> first_host;
  for (const auto& [ip, port] : lan.tried)
    if (ip == "10.0.5.1") first_host.push_back(port);
  ASSERT_GE(first_host.size(), 1u + 18u);
  EXPECT_EQ(first_host[0], 80);
  EXPECT_EQ(first_host[1], 21);
  EXPECT_EQ(codec::to_text(result.devices[2]),
            R"({"ip":"10.0.5.20","hostname":null,"open_ports":[],"device_type":"This Device","is_local":true})");
}

TEST(NetScanSweep, WithoutAnIpv4AddressNothingIsSweptOrMadeUp) {
  FakeLan lan{std::nullopt, {{1, 80}}, {}};
  auto result = scan_local_network(lan.probes());
  ASSERT_FALSE(result) << codec::to_text(*result);
  EXPECT_EQ(result.error(), "Could not determine local IP");
  EXPECT_TRUE(lan.tried.empty());
}

// ---- In network namespaces of the test's own making ----

// Run inside a namespace by NetScanInNamespaces: writes what the commands
// answer there to the file named by CORVANTIS_NET_SCAN_OUT.
TEST(NetScanInsideANamespace, Inner) {
  const char* out = std::getenv("CORVANTIS_NET_SCAN_OUT");
  if (!out) GTEST_SKIP() << "runs only inside the namespaces NetScanInNamespaces makes";
  ipc::Invoke call;
  call.command = "get_local_ip";
  auto ip = commands::firewall::get_local_ip(call);
  call.command = "scan_network";
  auto scan = commands::firewall::scan_network(call);
  json::Value both{{"ip", ip ? *ip : json::Value(ip.error())}, {"scan", scan ? *scan : json::Value(scan.error())}};
  std::ofstream(out) << both.dump();
}

class NetScanInNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root; the local network scan is not tried here";
    if (std::system("ip netns list >/dev/null 2>&1") != 0) GTEST_SKIP() << "the ip tool cannot make namespaces here";
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe);
    exe_ = exe->string();
    // Not the process id: runs in process namespaces of their own all have
    // the same one. Short, as the links' names are made from it.
    tag_ = "cvfs" + std::to_string(std::random_device{}() % 100000);
  }
  void TearDown() override {
    if (tag_.empty()) return;
    std::system(("for p in " + (temp_ / "pids").string() + "/*; do [ -f \"$p\" ] && kill \"$(cat \"$p\")\" 2>/dev/null; done; "
                 "for n in a h2 h3 h4; do ip netns del " + tag_ + "$n 2>/dev/null; done; true").c_str());
  }
  // Runs the inner test in namespace `ns` (or a bare one of its own when
  // empty) and gives what it wrote.
  json::Value inner(const std::string& ns) {
    const auto out = temp_ / "answer.json";
    std::filesystem::remove(out);
    const std::string run = (ns.empty() ? "unshare -n " : "ip netns exec " + ns + " ") + exe_ +
                            " --gtest_filter=NetScanInsideANamespace.Inner >/dev/null 2>&1";
    EXPECT_EQ(std::system(("CORVANTIS_NET_SCAN_OUT=" + out.string() + " " + run).c_str()), 0);
    auto parsed = json::parse(test_support::TempFolder::read(out));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value();
  }
  test_support::TempFolder temp_;
  std::string exe_;
  std::string tag_;
};

TEST_F(NetScanInNamespaces, FindsTheLanHostsAndNothingOutside) {
  // The scanner's namespace holds the bridge with 10.77.0.1; three hosts hang
  // off it on veth pairs. Addresses of the /24 without a host are unreachable
  // at once, so the sweep does not wait for each of them.
  const auto pids = temp_ / "pids";
  std::filesystem::create_directories(pids);
  const std::string listen =
      "import socket,sys,time\n"
      "s=[socket.create_server(('0.0.0.0',int(p))) for p in sys.argv[1:]]\n"
      "print('ready',flush=True)\n"
      "time.sleep(600)\n";
  temp_.write("listen.py", listen);
  const std::string t = tag_;
  std::string script = "set -e\n";
  script += "ip netns add " + t + "a\n";
  script += "ip -n " + t + "a link set lo up\n";
  script += "ip -n " + t + "a link add br0 type bridge\nip -n " + t + "a link set br0 up\n";
  script += "ip -n " + t + "a addr add 10.77.0.1/32 dev br0\n";
  const std::map<int, std::string> hosts{{2, "22 8080"}, {3, "80 445"}, {4, "8080"}};
  for (const auto& [h, open] : hosts) {
    const auto n = t + "h" + std::to_string(h);
    const auto v = "v" + std::to_string(h);
    script += "ip netns add " + n + "\n";
    script += "ip link add " + v + " netns " + t + "a type veth peer name eth0 netns " + n + "\n";
    script += "ip -n " + t + "a link set " + v + " master br0 up\n";
    script += "ip -n " + n + " link set lo up\nip -n " + n + " link set eth0 up\n";
    script += "ip -n " + n + " addr add 10.77.0." + std::to_string(h) + "/24 dev eth0\n";
    script += "ip -n " + t + "a route add 10.77.0." + std::to_string(h) + "/32 dev br0\n";
    script += "ip netns exec " + n + " python3 " + (temp_ / "listen.py").string() + " " + open + " > " +
              (temp_ / ("ready" + std::to_string(h))).string() + " 2>&1 &\necho $! > " + (pids / n).string() + "\n";
  }
  script += "ip -n " + t + "a route add unreachable 10.77.0.0/24\n";
  script += "ip -n " + t + "a route add default dev br0\n";
  const auto ready = (temp_ / "ready2").string() + " " + (temp_ / "ready3").string() + " " + (temp_ / "ready4").string();
  script += "for i in $(seq 1 100); do [ \"$(cat " + ready + " 2>/dev/null | grep -c ready)\" = 3 ] && exit 0; sleep 0.1; done\nexit 1\n";
  temp_.write("lan.sh", script);
  ASSERT_EQ(std::system(("sh " + (temp_ / "lan.sh").string() + " >" + (temp_ / "lan.log").string() + " 2>&1").c_str()), 0)
      << test_support::TempFolder::read(temp_ / "lan.log");

  auto answer = inner(t + "a");
  EXPECT_EQ(answer["ip"], "10.77.0.1");
  const auto& scan = answer["scan"];
  EXPECT_EQ(scan["local_ip"], "10.77.0.1");
  EXPECT_EQ(scan["subnet"], "10.77.0.0/24");
  ASSERT_EQ(scan["devices"].size(), 3u) << scan.dump();
  EXPECT_EQ(scan["devices"][0]["ip"], "10.77.0.1");
  EXPECT_EQ(scan["devices"][0]["device_type"], "This Device");
  EXPECT_EQ(scan["devices"][0]["is_local"], true);
  EXPECT_EQ(scan["devices"][1], (json::Value{{"ip", "10.77.0.2"}, {"hostname", nullptr},
                                             {"open_ports", {{{"port", 22}, {"service", "SSH"}, {"open", true}},
                                                             {{"port", 8080}, {"service", "HTTP-Alt"}, {"open", true}}}},
                                             {"device_type", "Server/IoT"}, {"is_local", false}}));
  EXPECT_EQ(scan["devices"][2]["ip"], "10.77.0.3");
  EXPECT_EQ(scan["devices"][2]["device_type"], "Network Storage (NAS)");
}

TEST_F(NetScanInNamespaces, ANamespaceWithoutAnAddressHasNoNetworkToScan) {
  auto answer = inner("");
  EXPECT_EQ(answer["ip"], "Could not determine local IP");
  EXPECT_EQ(answer["scan"], "Could not determine local IP");
}

}  // namespace net_scan_test
}  // namespace app_lib::engine::network
