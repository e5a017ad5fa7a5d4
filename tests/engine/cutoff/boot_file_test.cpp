// The table kept for the next start: the file the cut-off writes is one the
// packet filter takes as it stands (checked with `nft -c -f` inside a network
// namespace of the test's own, so the computer's rules are never touched), and
// the boot unit of the packaging loads exactly that file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/cutoff/filters.h"
#include "engine/cutoff/nft.h"
#include "engine/cutoff/wfp.h"
#include "platform/firewall/firewall_table.h"
#include "platform/firewall/packet_filter.h"
#include "platform/system/paths.h"
#include "support/temp_folder.h"

namespace app_lib::network_cutoff {
namespace cutoff_boot_file_test {

bool boot_shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string read_whole(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CutoffBootFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = platform::folders();
    auto folders = saved;
    folders.root = temp / "platform";
    platform::set_folders(folders);
  }
  void TearDown() override { platform::set_folders(saved); }

  // The ruleset a cut-off with these peers keeps for the next start.
  std::string kept_ruleset(const CutoffPeers& peers) {
    auto store = std::make_shared<wfp::MemoryEngineStore>();
    wfp::WfpFilters filters(wfp::memory_engine(store));
    auto keys = filters.install(allow_rules(peers), "/usr/lib/corvantis/corvantis");
    EXPECT_TRUE(keys) << keys.error();
    std::lock_guard lock(store->mutex);
    return nft::ruleset(store->objects);
  }

  test_support::TempFolder temp;
  platform::Folders saved;
};

TEST_F(CutoffBootFileTest, TheKeptTableLoadsInANamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
  if (!boot_shell("command -v nft >/dev/null && command -v unshare >/dev/null"))
    GTEST_SKIP() << "the check needs nft and unshare (scripts/deps installs them)";
  const std::vector<CutoffPeers> cases = {
      {},  // no console address found yet
      {{asio::ip::make_address("192.0.2.10"), asio::ip::make_address("2001:db8::10")},
       asio::ip::tcp::endpoint(asio::ip::make_address("198.51.100.3"), 3128)},
  };
  for (const auto& peers : cases) {
    const auto text = kept_ruleset(peers);
    ASSERT_TRUE(platform::packet_filter::keep_for_boot(nft::kBootName, text));
    const auto file = platform::packet_filter::boot_file(nft::kBootName).string();
    EXPECT_TRUE(boot_shell("unshare -n nft -c -f '" + file + "' >/dev/null"))
        << "the packet filter refused the kept table:\n"
        << text;
    // Loading it twice (a restart with the table still there) replaces it.
    EXPECT_TRUE(boot_shell("unshare -n sh -c \"nft -f '" + file + "' && nft -f '" + file +
                           "' && nft list table " + std::string(nft::kTable) + " >/dev/null\""));
  }
  ASSERT_TRUE(platform::packet_filter::keep_for_boot(nft::kBootName, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(platform::packet_filter::boot_file(nft::kBootName)));
}

// The cut-off's unit and the firewall's, each with the file its table is kept in.
TEST_F(CutoffBootFileTest, TheBootUnitLoadsTheFileTheServiceKeeps) {
  // The installed service keeps its files under /var/lib/corvantis: the
  // folders as they are without the variables that move them.
  std::vector<std::pair<const char*, std::optional<std::string>>> moved;
  for (const char* name : {"CORVANTIS_PLATFORM_ROOT", "CORVANTIS_DATA_DIR"}) {
    const char* value = std::getenv(name);
    moved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  platform::set_folders(platform::default_folders());
  for (const auto& [name, value] : moved)
    if (value) ::setenv(name, value->c_str(), 1);
  const struct {
    const char* unit;
    std::string_view boot_name;
    const char* file;
  } units[] = {
      {"corvantis-cutoff-boot.service", nft::kBootName,
       "/var/lib/corvantis/platform/packet_filter/corvantis-cutoff.nft"},
      {"corvantis-firewall-boot.service", platform::firewall::kBootName,
       "/var/lib/corvantis/platform/packet_filter/corvantis-firewall.nft"},
  };
  for (const auto& u : units) {
    const std::string file = platform::packet_filter::boot_file(u.boot_name).string();
    EXPECT_EQ(file, u.file);
    const auto text = read_whole(std::filesystem::path(CORVANTIS_SOURCE_DIR) / "packaging/systemd" / u.unit);
    EXPECT_NE(text.find("ConditionPathExists=" + file + "\n"), std::string::npos) << u.unit;
    EXPECT_NE(text.find("ExecStart=/usr/sbin/nft -f " + file + "\n"), std::string::npos) << u.unit;
    EXPECT_NE(text.find("Before=network-pre.target"), std::string::npos) << u.unit;
  }
}

}  // namespace cutoff_boot_file_test
}  // namespace app_lib::network_cutoff
