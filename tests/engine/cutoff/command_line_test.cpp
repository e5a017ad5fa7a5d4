// The cut-off's command-line paths over a data folder of the test's own.
#include "engine/cutoff/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "engine/cutoff/release_check_support.h"
#include "engine/cutoff/wfp.h"
#include "platform/system/paths.h"
#include "support/temp_folder.h"

namespace app_lib::network_cutoff {
namespace cutoff_cli_test {

// Points the process-wide data folder at a temporary one and keeps the filters in a shared
// in-memory store. Each command under test builds its own engine, so the files and this store are
// what carry a cut-off from one call to the next.
class CutoffCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = platform::folders();
    auto folders = saved;
    folders.data = temp.path();
    platform::set_folders(folders);
    std::filesystem::create_directories(temp / "service");
  }
  // The folders are global to the process, so the saved ones go back before another test runs.
  void TearDown() override { platform::set_folders(saved); }

  // The maker holds the store by shared pointer. Each call gives new filters over the same
  // objects, so filters installed by one engine are there for the next to remove.
  FiltersMaker memory() {
    return [store = store]() -> std::unique_ptr<CutoffFilters> {
      return std::make_unique<wfp::WfpFilters>(wfp::memory_engine(store));
    };
  }

  // A cut-off in force in the service's folder, as the service left it.
  void cut_off_here() {
    // The engine is local and gone when this returns. The state files and the store's filters
    // remain, as after a service that has stopped.
    EngineParts parts;
    parts.folder = temp / "service" / "network_cutoff";
    parts.filters = memory()();
    CutoffEngine engine(std::move(parts));
    Order order;
    order.action = "act-1";
    order.release =
        network_cutoff::cutoff_support::release_check_of(network_cutoff::cutoff_support::kNormalCode);
    ASSERT_TRUE(engine.cut_off(order, DateTime::from_unix(1767225600)));
  }

  test_support::TempFolder temp;
  platform::Folders saved;
  std::shared_ptr<wfp::MemoryEngineStore> store = std::make_shared<wfp::MemoryEngineStore>();
};

TEST_F(CutoffCommandLineTest, OnlyTheServicesOwnFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service's folder is root's";
  EXPECT_EQ(find_data_folder("service").value(), temp / "service");
  // A missing folder, a symbolic link to a good one and a folder owned by another user give the
  // same answer.
  EXPECT_EQ(find_data_folder("missing").error(), kNoCutoffHere);
  std::filesystem::create_directory_symlink(temp / "service", temp / "linked");
  EXPECT_EQ(find_data_folder("linked").error(), kNoCutoffHere);
  std::filesystem::create_directory(temp / "theirs");
  ASSERT_EQ(::chown((temp / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(find_data_folder("theirs").error(), kNoCutoffHere);
}

TEST_F(CutoffCommandLineTest, StandaloneReleaseAndUninstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service's folder is root's";
  cut_off_here();
  std::ostringstream wrong;
  // The wrong try is written to the folder, and the right code 100 seconds later is still accepted
  // in lower case.
  EXPECT_EQ(standalone_release(wrong, "service", "AAAA-AAAA-AAAA", memory(), DateTime::from_unix(1767225700)),
            1);
  EXPECT_EQ(wrong.str(), "That is not the code. 4 more tries, then a 15-minute wait.\n");
  std::ostringstream right;
  EXPECT_EQ(standalone_release(right, "service", "b3xn-8jlc-2hvf", memory(), DateTime::from_unix(1767225800)),
            0);
  EXPECT_EQ(right.str(), "Network given back.\n");
  EXPECT_EQ(store->ours(), 0u);

  cut_off_here();
  std::ostringstream quiet;
  EXPECT_EQ(uninstall_cleanup(quiet, "service", memory()), 0);
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(store->ours(), 0u);
  EXPECT_FALSE(std::filesystem::exists(temp / "service" / "network_cutoff"));

  // The cut-off goes in before the failure is set, because installing needs to open the engine as
  // well.
  cut_off_here();
  {
    std::lock_guard lock(store->mutex);
    store->fail["open"] = 5;
  }
  std::ostringstream failed;
  EXPECT_EQ(uninstall_cleanup(failed, "service", memory()), 1);
  EXPECT_EQ(
      failed.str(),
      "The network cut-off's filters could not be removed: Windows' filtering engine could not be opened (it "
      "needs an administrator) (0x00000005)\n");
}

}  // namespace cutoff_cli_test
}  // namespace app_lib::network_cutoff
