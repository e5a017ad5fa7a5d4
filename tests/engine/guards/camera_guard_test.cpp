/*
 * Checks the camera and microphone guard from the bottom up. Open device nodes become device
 * users, UseTracker turns the users of successive passes into records with start and stop times,
 * NewUses picks the records not yet reported, and is_allowed judges each program. The last tests
 * run whole passes of CameraGuard over a real database, with users, signer and clock supplied by
 * the fixture. Tracker and picker carry their memory from pass to pass, so the order of calls
 * matters.
 */
#include "engine/guards/camera_guard.h"

#include <gtest/gtest.h>

#include "engine/guards/guards_fixture.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::guards::webcam {
namespace camera_guard_test {

using guards_testing::FakeComputer;
using platform::camera::DeviceUser;
using platform::camera::PackageSigner;

TEST(CameraUsers, FindsProgramsHoldingCaptureNodesOpenAndIgnoresPlayback) {
  FakeComputer pc;
  // Two video nodes held by one process count as a single camera use.
  pc.add_process(100, 5, "/usr/bin/cheese", "cheese", {"/dev/video0", "/dev/video1", "/dev/null"});
  pc.add_process(200, 6, "/usr/bin/arecord", "arecord", {"/dev/snd/pcmC0D0c"});
  // A sound node ending in "p" is for playback and a control node carries no recording, so this
  // process must not appear at all.
  pc.add_process(300, 7, "/usr/bin/aplay", "aplay", {"/dev/snd/pcmC0D0p", "/dev/snd/controlC0"});
  pc.add_process(400, 8, "/opt/Zoom/zoom", "zoom",
                 {(pc.tree().dev / "video2").string(), "/dev/snd/pcmC1D0c"});
  const auto users = platform::camera::device_users(pc.tree());
  using platform::camera::Device;
  // Process 400 holds one device of each kind and so gives two entries, one per kind.
  EXPECT_EQ(users, (std::vector<DeviceUser>{{100, 5, "/usr/bin/cheese", Device::Camera},
                                            {200, 6, "/usr/bin/arecord", Device::Microphone},
                                            {400, 8, "/opt/Zoom/zoom", Device::Camera},
                                            {400, 8, "/opt/Zoom/zoom", Device::Microphone}}));
}

TEST(PackageSignerOfProgram, NamesTheInstallingPackageOnlyWhileTheFileIsUnchanged) {
  FakeComputer pc;
  const auto program = pc.folder("usr") / "firefox";
  pc.write(program, "the program");
  const auto listed = program.string();
  // The list does name the program, so the package can be found. Only the checksum is left to turn
  // it down.
  pc.write(pc.tree().dpkg / "info" / "firefox-esr.list", "/.\n/usr\n" + listed + "\n");
  // A sum that is not the file's.
  pc.write(pc.tree().dpkg / "info" / "firefox-esr.md5sums",
           "f7d1e7ad7a5c2e2cc8e2cbc6b0b2d1b1  other/file\n"
           "0e8e8a2b7f3b3a0f2bce4e2b9dfd1c55  " +
               listed.substr(1) + "\n");
  pc.write(pc.tree().dpkg / "status",
           "Package: zsh\nMaintainer: Someone <a@b>\n\nPackage: firefox-esr\nStatus: install ok installed\n"
           "Maintainer: Debian Mozilla Team <team@x.org>\n\n");
  EXPECT_FALSE(platform::camera::package_signer(pc.tree(), program)) << "a wrong sum does not pass";
}

TEST(PackageSignerOfProgram, PassesWithTheRecordedSum) {
  FakeComputer pc;
  const auto program = pc.folder("usr") / "zoom";
  // The recorded sum below belongs to exactly these three bytes.
  pc.write(program, "abc");  // MD5 900150983cd24fb0d6963f7d28e17f72
  // The file names carry an architecture suffix that the status entry lacks, so "zoom:amd64" must
  // be matched to the package "zoom".
  pc.write(pc.tree().dpkg / "info" / "zoom:amd64.list", program.string() + "\n");
  // The paths in a md5sums file have no leading slash, unlike those in the list file, hence the
  // substr.
  pc.write(pc.tree().dpkg / "info" / "zoom:amd64.md5sums",
           "900150983cd24fb0d6963f7d28e17f72  " + program.string().substr(1) + "\n");
  pc.write(pc.tree().dpkg / "status", "Package: zoom\nMaintainer: Zoom Video Communications, Inc. <x@y>\n\n");
  const auto signer = platform::camera::package_signer(pc.tree(), program);
  ASSERT_TRUE(signer);
  EXPECT_EQ(signer->package, "zoom");
  // The address in angle brackets is cut off, and the comma inside the name stays.
  EXPECT_EQ(signer->maintainer, "Zoom Video Communications, Inc.");
  // The length is the same and one letter differs, so only a fresh digest of the content can
  // notice the change.
  pc.write(program, "abd");
  EXPECT_FALSE(platform::camera::package_signer(pc.tree(), program));
  EXPECT_FALSE(platform::camera::package_signer(pc.tree(), pc.folder("usr") / "unlisted"));
}

TEST(CameraTracker, MakesStartAndStopTimesFromThePasses) {
  UseTracker tracker;
  using platform::camera::Device;
  const DeviceUser cheese{100, 5, "/usr/bin/cheese", Device::Camera};
  // A stop time of 0 marks a use still going on.
  EXPECT_EQ(tracker.observe({cheese}, 1000),
            (std::vector<UseRecord>{{"/usr/bin/cheese", 1000, 0, Device::Camera}}));
  EXPECT_EQ(tracker.observe({cheese}, 2000),
            (std::vector<UseRecord>{{"/usr/bin/cheese", 1000, 0, Device::Camera}}));
  // A user missing from a pass ends its use at the time of that pass, so the stop time is only as
  // exact as the interval between passes.
  EXPECT_EQ(tracker.observe({}, 3000),
            (std::vector<UseRecord>{{"/usr/bin/cheese", 1000, 3000, Device::Camera}}));
  EXPECT_EQ(tracker.observe({cheese}, 4000),
            (std::vector<UseRecord>{{"/usr/bin/cheese", 4000, 0, Device::Camera}}));
  // A program whose file cannot be read is kept by its process id.
  EXPECT_EQ(app_key_of(DeviceUser{7, 1, "", Device::Microphone}), "pid:7");
}

TEST(CameraNewUses, FirstPassReportsOnlyUsesGoingOnLaterPassesEveryNewStart) {
  using platform::camera::Device;
  NewUses picker;
  const UseRecord before{"/a/old", 10, 20, Device::Camera};
  const UseRecord now{"/a/zoom", 30, 0, Device::Camera};
  const UseRecord never{"/a/none", 0, 0, Device::Microphone};
  // The first pick sets the baseline. The use from 10 to 20 is over and the one with start 0 never
  // happened, so only the running use is reported.
  EXPECT_EQ(picker.pick({before, now, never}), std::vector<UseRecord>{now});
  EXPECT_TRUE(picker.pick({before, now}).empty());
  const UseRecord again{"/a/old", 40, 0, Device::Camera};
  // The same program returns with start 40 instead of 10 and counts as new, while the other keeps
  // its start of 30 and stays silent.
  EXPECT_EQ(picker.pick({again, now}), std::vector<UseRecord>{again});
}

TEST(CameraAllowRule, ChecksNamesPackagesAndTheSignerAsWholeWords) {
  // The maintainer is captured by value, because the returned function outlives this call.
  const auto signed_by = [](std::string maintainer) -> SignerOf {
    return [maintainer](const std::string&) { return PackageSigner{"pkg", maintainer}; };
  };
  const SignerOf unsigned_file = [](const std::string&) { return std::nullopt; };
  struct Case {
    const char* what;
    std::string key;
    std::set<std::string> person;
    SignerOf signer;
    bool allowed;
  };
  // A known name counts only together with a fitting publisher, and a publisher word must stand
  // alone: "obs" inside "Jobs" is no match. A signer equal to an unknown program's own name does
  // not help either. The person's entries need no signer and ignore case, and for a packaged app
  // the part before the underscore is enough.
  const Case cases[] = {
      {"a known program by its publisher",
       "/opt/zoom/Zoom.exe",
       {},
       signed_by("Zoom Video Communications"),
       true},
      {"a copy of a known name, unsigned", "/tmp/zoom.exe", {}, unsigned_file, false},
      {"a signer holding the word inside another", "/opt/obs64", {}, signed_by("Jobs Ltd"), false},
      {"a signer whose name merely starts alike", "/opt/zoom", {}, signed_by("Zoomers Inc"), false},
      {"a second publisher word", "/opt/skype", {}, signed_by("Microsoft Corporation"), true},
      {"an unknown program", "/usr/bin/cheese", {}, signed_by("cheese"), false},
      {"the person's entry by name", "/usr/bin/cheese", {"cheese"}, unsigned_file, true},
      {"the person's entry with .exe", "/x/Zoom.EXE", {"zoom.exe"}, unsigned_file, true},
      {"the person's entry by full key", "/usr/bin/cheese", {"/usr/bin/cheese"}, unsigned_file, true},
      {"a built-in packaged app", "Microsoft.WindowsCamera_8wekyb3d8bbwe", {}, unsigned_file, true},
      {"an unknown packaged app", "Contoso.Cam_abc", {}, unsigned_file, false},
      {"a packaged app by its display name", "Contoso.Cam_abc", {"contoso.cam"}, unsigned_file, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed(c.key, c.person, c.signer), c.allowed) << c.what;
}

// Replaces the three sources of the guard with functions that read this fixture, so a test changes
// users_ between passes to play out what happens on the computer.
class CameraGuardPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::testing::open_or_fail(temp_.path());
    ASSERT_TRUE(database_);
    sources_.users = [this] { return users_; };
    // One path has a signer. Every other program counts as unsigned, which is what makes the
    // unknown one below not allowed.
    sources_.signer_of = [](const std::string& program) -> std::optional<PackageSigner> {
      if (program == "/usr/lib/firefox-esr/firefox")
        return PackageSigner{"firefox-esr", "Debian Mozilla Team"};
      return std::nullopt;
    };
    // Each reading moves the clock on by one second, counted in nanoseconds, so times differ
    // between readings and can be foretold.
    sources_.now = [this] { return now_ += 1'000'000'000; };
  }
  std::vector<db::ThreatLogEntry> alerts() {
    auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 200);
    return rows ? *rows : std::vector<db::ThreatLogEntry>{};
  }
  db::testing::TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  CameraSources sources_;
  std::vector<DeviceUser> users_;
  std::int64_t now_ = 1'767'225'600'000'000'000;  // 2026-01-01
};

TEST_F(CameraGuardPasses, RecordsEachUseAndAlertsForProgramsNotAllowed) {
  using platform::camera::Device;
  commands::guards::WebcamGuard guard;
  CameraGuard camera(guard, database_, sources_);
  // Both are shared by all passes of this test. Fresh ones for the second pass would report the
  // same uses again.
  UseTracker tracker;
  NewUses picker;
  // The sound server holds the microphone for whoever records through it.
  users_ = {{1, 1, "/usr/lib/firefox-esr/firefox", Device::Camera},
            {2, 1, "/tmp/spy", Device::Microphone},
            {3, 1, "/usr/bin/pipewire", Device::Microphone}};
  camera.pass(tracker, picker);
  camera.pass(tracker, picker);  // nothing changed: nothing new
  const auto events = commands::guards::webcam_events(guard).value();
  // Three programs hold a device but two events are recorded: the sound server is left out, since
  // it would otherwise stand beside every real recorder.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].process_name, "firefox");
  EXPECT_EQ(events[0].device_type, "webcam");
  EXPECT_TRUE(events[0].allowed);
  EXPECT_EQ(events[0].timestamp, "2026-01-01T00:00:01Z");
  EXPECT_EQ(events[1].process_name, "spy");
  EXPECT_EQ(events[1].device_type, "microphone");
  EXPECT_FALSE(events[1].allowed);

  const auto rows = alerts();
  // Both uses are recorded as events, but only the program that is not allowed becomes an entry in
  // the threat log.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Microphone.Use");
  EXPECT_EQ(rows[0].path, "/tmp/spy");
  EXPECT_EQ(rows[0].threat_type, "Privacy");
  EXPECT_EQ(rows[0].severity, "medium");
  EXPECT_EQ(rows[0].action, "alerted");
  EXPECT_FALSE(rows[0].source);

  // The same program again after a pause is a second use.
  users_ = {};
  // The pass without users ends the running use. Uses are followed by program path, so without
  // this gap the new process id alone would not make a new start.
  camera.pass(tracker, picker);
  users_ = {{3, 9, "/tmp/spy", Device::Microphone}};
  camera.pass(tracker, picker);
  EXPECT_EQ(alerts().size(), 2u);
}

TEST_F(CameraGuardPasses, StartDropsPersonEntriesThatRepeatBuiltInNames) {
  ASSERT_TRUE(
      db::sqlite::set_setting(*database_, "webcam_whitelist", R"(["zoom","cheese","msteams","contoso"])"));
  commands::guards::WebcamGuard guard;
  sources_.poll = std::chrono::milliseconds(10);
  CameraGuard camera(guard, database_, sources_);
  // Starting reads the stored entries and drops those the built-in names already cover: of the
  // four, "zoom" and "msteams" go, and "cheese" and "contoso" stay.
  ASSERT_TRUE(camera.start());
  EXPECT_TRUE(guard.running->load());
  camera.stop();
  EXPECT_FALSE(camera.running());
  EXPECT_EQ(**guard.allow_list->lock(), (std::set<std::string>{"cheese", "contoso"}));
}

}  // namespace camera_guard_test
}  // namespace app_lib::engine::guards::webcam
