#include "platform/net/proxy_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/scanner/scoped_env.h"
#include "support/temp_folder.h"

namespace app_lib::platform::proxy {
namespace {

using engine::scanner::testing::ScopedEnv;
using test_support::TempFolder;

// A Debian tree: the environment file, APT's file and a dconf keyfile, with a
// person's kioslaverc; this program's environment holds one variable.
TEST(HostProxies, EachSourceOfADebianTreeIsRead) {
  TempFolder root;
  root.write("etc/environment",
             "PATH=\"/usr/bin\"\nhttp_proxy=\"http://alice:s3cret@proxy.corp:3128\"\n# https_proxy=off\nexport "
             "NO_PROXY=localhost,.corp\n");
  root.write("etc/apt/apt.conf.d/95proxy",
             "// comment\nAcquire::http::Proxy \"http://apt.corp:3142\";\nAcquire::https::Proxy \"DIRECT\";\n");
  root.write("etc/dconf/db/local.d/00-proxy",
             "[system/proxy]\nmode='manual'\n[system/proxy/https]\nhost='gnome.corp'\nport=8443\n");
  root.write("home/.config/kioslaverc", "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad/p.pac\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", (root / "home/.config").string());
  ScopedEnv process("HTTPS_PROXY", "http://127.0.0.1:9");
  ScopedEnv unset[] = {{"https_proxy", std::nullopt}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                       {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt},  {"no_proxy", std::nullopt},
                       {"NO_PROXY", std::nullopt}};
  const auto found = host_proxies(root.path());
  const std::vector<HostProxy> expected{
      {HostSource::Process, "HTTPS_PROXY", "http://127.0.0.1:9", false, std::nullopt},
      {HostSource::EnvironmentFile, "http_proxy", "http://alice:s3cret@proxy.corp:3128", false,
       root / "etc/environment"},
      {HostSource::Apt, "Acquire::http::Proxy", "http://apt.corp:3142", false, root / "etc/apt/apt.conf.d/95proxy"},
      {HostSource::Gnome, "https", "gnome.corp:8443", false, root / "etc/dconf/db/local.d/00-proxy"},
      {HostSource::Kde, "autoconfig-url", "http://wpad/p.pac", true, root / "home/.config/kioslaverc"}};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(host_bypass(root.path()), "localhost,.corp");
}

TEST(HostProxies, RemovingASettingDropsOnlyItsLines) {
  struct Case {
    bool apt;
    std::string text;
    std::string name;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {false, "A=1\nhttp_proxy=x\nexport http_proxy=y\nB=2", "http_proxy", "A=1\nB=2"},
      {false, "HTTP_PROXY=x\n", "http_proxy", std::nullopt},  // the name's case counts
      {true, "Acquire::http::Proxy \"a\";\nAcquire::https::Proxy \"b\";\n", "acquire::HTTP::proxy",
       "Acquire::https::Proxy \"b\";\n"},
      {true, "APT::Periodic \"1\";\n", "Acquire::http::Proxy", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.apt ? without_apt_option(c.text, c.name) : without_variable(c.text, c.name), c.after) << c.text;
}

// This computer's own settings: what the environment gives matches getenv, and
// every file named is one that exists.
TEST(HostProxies, ThisComputersOwnSettings) {
  for (const HostProxy& p : host_proxies("/")) {
    if (p.source == HostSource::Process) {
      ASSERT_NE(std::getenv(p.name.c_str()), nullptr) << p.name;
    } else if (p.file) {
      EXPECT_TRUE(std::filesystem::exists(*p.file)) << p.file->string();
    }
    EXPECT_FALSE(p.value.empty());
  }
}

}  // namespace
}  // namespace app_lib::platform::proxy
