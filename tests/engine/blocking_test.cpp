/*
 * Feeds small, mostly independent helpers hand-made input and compares the exact results, down to
 * the wording shown to users. Tests that need real files share a fixture that gives each test its
 * own temporary folder. Where a helper takes a callback, the tests pass a lambda that records its
 * arguments, counts calls or picks the answer. Several tests set environment variables, which
 * belong to the whole process, and clear them when done, so they must not run side by side in one
 * process. The final tests start work on other threads and collect a value, an error or nothing.
 */
#include "engine/blocking.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "platform/net/dns.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes running at the same time out of each other's folders.
    // Until this has run, root_ is empty and write() would create files relative to the current
    // directory.
    root_ = fs::temp_directory_path() / ("blocking-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  // Googletest calls this even when an ASSERT ends the test body early, so a failed test leaves no
  // files behind.
  void TearDown() override { fs::remove_all(root_); }
  fs::path write(const fs::path& relative, std::string_view text) {
    const fs::path path = root_ / relative;
    // An ofstream does not create missing folders, so without this the write would quietly produce
    // no file.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and callers can read it at once. Binary mode keeps the size on disk equal to the length of
    // the text.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path root_;
};

using RecycleFoundFiles = TempFolder;

TEST_F(RecycleFoundFiles, GuardsEveryFileAndDropsTheQuarantineAdvice) {
  const fs::path kept = write("a/kept.bin", "12345");
  const fs::path refused_by_bin = write("a/no-bin.bin", "123");
  // The folder is "win" while SystemRoot is set to "WIN", so this refusal also shows that case is
  // ignored.
  const fs::path in_windows = write("win/system.dll", "1");
  ::setenv("SystemRoot", (root_ / "WIN").c_str(), 1);
  ::unsetenv("windir");

  std::vector<engine::files::FoundFile> chosen;
  for (const auto& path : {kept, refused_by_bin, in_windows}) {
    // Size and time come from disk, so these three entries describe the files as they are and only
    // the copy made below is out of date.
    auto facts = platform::fs::facts_of(path);
    ASSERT_TRUE(facts);
    chosen.push_back(engine::files::found_file(path, facts->size, facts->modified));
  }
  auto changed = chosen[0];
  // The file really holds 5 bytes. The lambda below moves nothing, so the file is still there when
  // this entry's turn comes and the refusal is about the change, not a missing file.
  changed.size_bytes = 99;
  chosen.push_back(changed);

  std::vector<fs::path> moved_paths;
  auto bin = [&](const fs::path& p) -> std::expected<void, std::string> {
    if (p == refused_by_bin)
      return std::unexpected(std::string("That drive has no Recycle Bin. Quarantine it instead."));
    // Every path that reaches the bin and is not refused is recorded here. A system file or the
    // changed entry getting this far would therefore show up in moved_paths.
    moved_paths.push_back(p);
    return {};
  };
  const auto outcome = optimizer::recycle_found_files(chosen, bin);
  ::unsetenv("SystemRoot");

  EXPECT_EQ(moved_paths, std::vector<fs::path>{kept});
  ASSERT_EQ(outcome.moved.size(), 1u);
  // Only the 5 bytes of "12345" count. The refused entries, including the one claiming 99 bytes,
  // add nothing.
  EXPECT_EQ(outcome.bytes_freed, 5u);
  ASSERT_EQ(outcome.refused.size(), 3u);
  // The bin answered with two sentences, and only the first is passed on.
  EXPECT_EQ(outcome.refused[0].second, "That drive has no Recycle Bin.");
  EXPECT_EQ(outcome.refused[1].second,
            "Files in Windows, Program Files and Corvantis's own folders are not deleted from here.");
  EXPECT_EQ(outcome.refused[2].second,
            "It changed since it was listed, so it was not deleted. Look again first.");
}

TEST(SystemFolders, MatchWholeComponentsWhateverTheCase) {
  ::setenv("ProgramFiles", "C:\\Program Files\\", 1);
  struct Case {
    const char* path;
    bool protected_;
  };
  // The variable ends in a backslash, yet the bare folder itself matches, as does a lower-case
  // path with forward slashes. "Program Filesx" begins with the same text but is another
  // component, so it does not match.
  for (const auto& c : {Case{"c:/program files/app/a.exe", true}, Case{"C:\\Program Files", true},
                        Case{"C:\\Program Files (x86)\\a.exe", false}, Case{"C:\\Program Filesx\\a", false},
                        Case{"D:\\Program Files\\a", false}}) {
    EXPECT_EQ(optimizer::in_system_folder(c.path), c.protected_) << c.path;
  }
  ::unsetenv("ProgramFiles");
}

using SecureDns = TempFolder;

TEST_F(SecureDns, OnlyTheSecureModeCounts) {
  struct Case {
    const char* text;
    bool on;
  };
  // The mode must be exactly "secure": a capital S, or the word in place of the object, counts as
  // off. The next to last non-empty idea is broken JSON, which lacks its final brace and also
  // reads as off.
  const Case cases[] = {
      {R"({"dns_over_https":{"mode":"secure","templates":"x"}})", true},
      {R"({"dns_over_https":{"mode":"automatic"}})", false},
      {R"({"dns_over_https":{"mode":"Secure"}})", false},
      {R"({"dns_over_https":"secure"})", false},
      {R"({"other":{}})", false},
      {R"({"dns_over_https":{"mode":"secure"})", false},
      {"", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own folder, b0, b1 and so on, because the file name itself has to stay the
    // same.
    const fs::path file = write("b" + std::to_string(n++) + "/Local State", c.text);
    EXPECT_EQ(web_protection::browser_secure_dns_on(file), c.on) << c.text;
  }
  EXPECT_FALSE(web_protection::browser_secure_dns_on(root_ / "missing" / "Local State"));
}

TEST(SecureDnsJob, NeedsBothFolders) {
  int calls = 0;
  auto check = [&](const fs::path& local, const fs::path& roaming) {
    ++calls;
    // Handing back both paths in order lets the last comparison catch swapped arguments.
    return std::vector<std::string>{local.string(), roaming.string()};
  };
  ::setenv("LOCALAPPDATA", "/l", 1);
  ::unsetenv("APPDATA");
  EXPECT_TRUE(web_protection::browser_secure_dns_job(check).empty());
  // With one folder unknown the check is not run at all, rather than run with an empty path.
  EXPECT_EQ(calls, 0);
  ::setenv("APPDATA", "/r", 1);
  EXPECT_EQ(web_protection::browser_secure_dns_job(check), (std::vector<std::string>{"/l", "/r"}));
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("APPDATA");
}

TEST(BlockingHelpers, FindingStatesFromActionWords) {
  using db::FindingState;
  bool present = true;
  // Captures by reference, so changing present later changes what this same lambda answers.
  auto still = [&](std::string_view, std::string_view) { return present; };
  struct Case {
    const char* action;
    std::optional<FindingState> state;
  };
  // Action words are matched with their case, so "Quarantined" gives no state, just like the
  // unlisted "alerted".
  for (const auto& c :
       {Case{"quarantined", FindingState::Quarantined}, Case{"allowed", FindingState::MarkedSafe},
        Case{"restored", FindingState::Restored}, Case{"cleared", FindingState::Cleared},
        Case{"blocked_by_windows", FindingState::BlockedByWindows},
        Case{"reported", FindingState::NeedsAction}, Case{"alerted", std::nullopt},
        Case{"Quarantined", std::nullopt}}) {
    EXPECT_EQ(findings::state_from_action(c.action, "/p", "t", still), c.state) << c.action;
  }
  present = false;
  // "reported" is the word whose state depends on the callback: NeedsAction while the item is
  // present, Gone once it is not.
  EXPECT_EQ(findings::state_from_action("reported", "/p", "t", still), FindingState::Gone);
}

TEST(BlockingHelpers, PublicAddresses) {
  std::vector<asio::ip::address> in;
  for (const char* text : {"0.1.2.3", "127.0.0.1", "224.0.0.1", "239.255.255.255", "8.8.8.8", "10.0.0.1",
                           "::", "ff02::1", "2001:db8::1", "::1", "223.255.255.255"}) {
    in.push_back(asio::ip::make_address(text));
  }
  std::vector<std::string> kept;
  for (const auto& a : network_cutoff::public_addresses(in)) kept.push_back(a.to_string());
  EXPECT_EQ(kept, (std::vector<std::string>{"8.8.8.8", "10.0.0.1", "2001:db8::1", "::1", "223.255.255.255"}));
}

TEST(BlockingHelpers, ModuleRowsAndTheirNote) {
  using commands::protection::ModuleSwitch;
  // The two flags decide the status: both true is active, true then false is error, and a false
  // first flag is inactive whatever the second says.
  const std::vector<ModuleSwitch> modules{{"realtime", "Real-Time Protection", true, true},
                                          {"ransomware", "Ransomware Alert", true, false},
                                          {"webcam", "Webcam Alert", true, true},
                                          {"process", "Process Monitor", false, true}};
  // The note depends on a count known to be zero; a count of 1 leaves it out.
  auto rows = commands::protection::module_rows(modules, 0u);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, "active");
  EXPECT_EQ(rows[1].status, "error");
  EXPECT_EQ(rows[2].note, std::string("microphone only: Windows lists no camera"));
  EXPECT_EQ(rows[3].status, "inactive");
  EXPECT_FALSE(rows[0].note);
  EXPECT_FALSE(commands::protection::module_rows(modules, std::nullopt)[2].note)
      << "an unknown count adds nothing";
  EXPECT_FALSE(commands::protection::module_rows(modules, 1u)[2].note);
}

TEST(BlockingHelpers, SmallConversions) {
  const std::vector<std::string> ids{"w1", "w2"};
  auto refusals = engine::watching::remove::stale_page_refusals(ids);
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[1].id, "w2");
  EXPECT_EQ(refusals[1].why, "It changed since this page read it, so nothing was removed. Check again.");

  auto wide = quarantine::wide_start_args(std::vector<std::string>{"/restore", "C:\\Ünï\\😀"});
  ASSERT_TRUE(wide);
  // The emoji lies outside the 16-bit range, so it must become a surrogate pair in UTF-16.
  EXPECT_EQ((*wide)[1], u"C:\\Ünï\\😀");
  // The first string is not valid UTF-8. The second needs its length of 3 spelled out, or the
  // string would stop at the zero byte. One bad argument refuses the whole list, even after a good
  // one.
  for (std::string bad : {std::string("\xff"), std::string("a\0b", 3)}) {
    auto refused = quarantine::wide_start_args(std::vector<std::string>{"ok", bad});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "start argument");
  }

  const std::vector<optimizer::StartupItem> items{{"App", "App", "/a", "", true, "", "user", false},
                                                  {"App", "App", "/b", "", true, "", "machine", false}};
  // The key is scope, colon, name, which tells apart two items that share a name. The name part
  // keeps its case and the colon is required.
  EXPECT_EQ(optimizer::find_startup_item_by_key(items, "machine:App")->path, "/b");
  EXPECT_FALSE(optimizer::find_startup_item_by_key(items, "machine:app"));
  EXPECT_FALSE(optimizer::find_startup_item_by_key(items, "machineApp"));

  // Only ASCII letters change: B becomes b, while the bytes of Ä stay as they are.
  EXPECT_EQ(text::ascii_lower_copies(std::vector<std::string>{"C:\\Users\\ÄB"}),
            std::vector<std::string>{"c:\\users\\Äb"});
  // A lone 0xff byte is not UTF-8 and is replaced by U+FFFD, whose three bytes are ef bf bd.
  EXPECT_EQ(text::path_texts(std::vector<fs::path>{"/a/b", fs::path(std::string("/x\xff"))}),
            (std::vector<std::string>{"/a/b", "/x\xef\xbf\xbd"}));

  const auto unreadable = device_health::unreadable_drive_note(true);
  EXPECT_EQ(unreadable.note, "Windows does not recognise the file system on it");
  EXPECT_TRUE(unreadable.advice &&
              unreadable.advice->starts_with("It may be formatted for a Mac or for Linux"));
  EXPECT_FALSE(device_health::unreadable_drive_note(false).advice);
}

TEST(BlockingHelpers, AThreadOfItsOwnHandsBackItsValue) {
  auto answer = threads::run_on_own_thread<int>("probe", [] { return 7; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get(), 7);
  auto failing =
      threads::run_on_own_thread<int>("probe", []() -> int { throw std::runtime_error("no reading"); });
  // Starting the thread succeeded even though its work throws. The exception is kept and rethrown
  // by get().
  ASSERT_TRUE(failing);
  EXPECT_THROW(failing->get(), std::runtime_error);

  // The site check's look-ups hand back the resolver's status; an empty name
  // is refused by the resolver without asking anyone.
  for (bool cached_only : {false, true}) {
    auto status = site_check::dns_lookup_thread("", cached_only);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->get(), platform::dns::kInvalidName);
  }
}

// A probe's reading arrives over its channel; a probe that fails inside ends
// the wait at once with nothing; a reading that comes after the waiter gave
// up is dropped, not kept.
TEST(DeviceHealthProbe, SendsOneReadingOrNothing) {
  using namespace std::chrono_literals;
  auto reading = device_health::start_probe<int>("health-probe", [] { return 42; });
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->wait_for(30s), 42);

  auto failed = device_health::start_probe<int>("health-probe", []() -> int { throw std::runtime_error("no"); });
  ASSERT_TRUE(failed);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(failed->wait_for(30s), std::nullopt);
  // A timeout would also return nothing, so only the elapsed time tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 25s) << "the wait ended when the probe did";

  std::promise<void> go;
  auto released = std::make_shared<std::promise<void>>();
  auto dropped = released->get_future();
  {
    auto late = device_health::start_probe<std::shared_ptr<int>>(
        "health-probe", [gate = go.get_future().share(), released]() mutable {
          gate.wait();
          // The deleter signals when the reading is destroyed. It shares ownership of the promise,
          // which must still exist at that moment.
          return std::shared_ptr<int>(new int(1), [released](int* value) {
            delete value;
            released->set_value();
          });
        });
    ASSERT_TRUE(late);
    EXPECT_EQ(late->wait_for(1ms), std::nullopt);
  }  // the waiter gives up and drops its end
  // Opened only after the waiter is gone, so the reading is sure to arrive with nobody to take it.
  go.set_value();
  EXPECT_EQ(dropped.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace app_lib
