// One app update end to end over the emulated package manager: a catalogue
// version with its manifest and a stand-in installer (a small shell script
// that records that it ran, changes the installed version and exits with a
// chosen code, hangs or leaves a child behind), checked and run through
// `update_for_everyone`.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <thread>

#include "base/records/software.h"
#include "engine/hasher.h"
#include "engine/software/outcome.h"
#include "engine/software/run.h"
#include "platform/security/codesign.h"
#include "platform/packages/package_manager.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"
#include "support/test_ca.h"

namespace app_lib::software::run {
namespace install_test {

namespace fs = std::filesystem;
namespace pm = platform::package_manager;
using engine::software::AlreadyCurrent;
using engine::software::Failed;
using engine::software::NeedsClose;
using engine::software::Outcome;
using engine::software::Reason;
using engine::software::SoftwareUpdateRequest;
using engine::software::Updated;

// publish() writes 3.0.21 into the manifest as plain text, and some expected messages spell out
// the versions too, so a change here has to be made there as well.
constexpr std::string_view kPackage = "VideoLAN.VLC";
constexpr std::string_view kOld = "3.0.20";
constexpr std::string_view kNew = "3.0.21";

// The text is joined without escaping, so neither the version nor the location may contain a quote
// or a backslash. The location is the folder whose running programs can hold an update back.
std::string installed_json(std::string_view version, const fs::path& location) {
  return std::string(R"({"id":"VideoLAN.VLC","name":"VLC media player","publisher":"VideoLAN","version":")") +
         std::string(version) + R"(","scope":"machine","location":")" + location.string() +
         R"(","installer_type":"nullsoft","product_codes":["VLC"]})";
}

// The defaults describe an update that succeeds: signed, with the right digest, moving the version
// and exiting with 0. A test names only what it wants to differ, and designated initialisers must
// follow the order of these fields.
struct StandIn {
  std::string body = "exit 0";        // what the script does after recording its run
  bool moves_version = true;          // writes the new version before `body`
  std::string switches;               // lines under InstallerSwitches
  std::optional<std::string> sha256;  // the manifest's; the script's own when none
  std::string signer = "VideoLAN";    // empty: unsigned
  std::string scope = "machine";
};

class SoftwareInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that the trust folder and the package manager's folder asked for below are
    // those of the temporary root.
    root_.emplace(temp_.path());
    fs::create_directories(platform::codesign::trust_folder());
    // Makes the test authority a trusted root, which lets certificates issued by `ca_` pass the
    // signature check.
    ca_.certificate().write_cert_pem(platform::codesign::trust_folder() / "root.pem");
    app_folder_ = temp_ / "apps" / "vlc";
    fs::create_directories(app_folder_);
    fs::create_directories(pm::machine_folder() / "installed");
    write_installed(kOld);
    settings_.msiexec = temp_ / "tools" / "msiexec";
    // Far shorter than the 60 seconds the hanging script sleeps, so that test ends by the limit
    // and not by the script finishing.
    settings_.installer_limit = std::chrono::seconds(2);
    settings_.poll = std::chrono::milliseconds(50);
    settings_.thread_limit = std::chrono::seconds(30);
    server_folder_ = temp_ / "program" / "winget";
    publish_server("Microsoft Corporation");
    // Opens the folder anew on every update, so a test can publish other server files between two
    // updates and see the effect at once. InProcessCell, by contrast, keeps its first answer.
    settings_.in_process = [this] { return winget::open_com(server_folder_); };
  }

  // The package manager's in-process server files beside the program, signed
  // by `signer` (empty: the second file unsigned).
  void publish_server(const std::string& signer) {
    fs::create_directories(server_folder_);
    for (const auto file : {winget::kInProcessFile, winget::kServerFile}) {
      const auto path = server_folder_ / std::string(file);
      // Without this, the signature from an earlier publish would remain when the second file is
      // meant to be unsigned.
      fs::remove(path.string() + ".p7s");
      std::ofstream(path) << "server " << file << "\n";
      const bool second = file == winget::kServerFile;
      if (signer.empty() && second) continue;
      // The first file carries the expected name every time, so a refusal can only come from the
      // second.
      test_support::sign_detached(path, ca_.issue({.common_name = second ? signer : "Microsoft Corporation"}));
    }
  }

  void write_installed(std::string_view version) {
    std::ofstream(pm::machine_folder() / "installed" / "vlc.json") << installed_json(version, app_folder_);
  }

  // The order matters: the script's text must be final before it is signed and hashed. The
  // signature lies in a file of its own, so signing does not alter the digest.
  void publish(const StandIn& s) {
    const fs::path version_folder =
        pm::machine_folder() / "catalog" / std::string(kPackage) / std::string(kNew);
    fs::create_directories(version_folder);
    const fs::path script = version_folder / "vlc-setup.sh";
    // Recording comes before everything else in the script, so `ran` exists even when the body
    // fails or hangs, and its absence shows that the installer was never started.
    std::string text = "#!/bin/sh\necho \"$@\" > '" + (temp_ / "ran").string() + "'\n";
    if (s.moves_version) {
      // The quoted 'EOF' keeps the shell from expanding anything in the JSON.
      text += "cat > '" + (pm::machine_folder() / "installed" / "vlc.json").string() + "' <<'EOF'\n" +
              installed_json(kNew, app_folder_) + "\nEOF\n";
    }
    text += s.body + "\n";
    std::ofstream(script) << text;
    fs::permissions(script, fs::perms::owner_all);
    if (!s.signer.empty()) {
      auto leaf = ca_.issue({.common_name = s.signer});
      test_support::sign_detached(script, leaf);
    }
    const std::string digest =
        s.sha256 ? *s.sha256 : engine::hasher::sha256_hex(test_support::TempFolder::read(script));
    // `switches` is pasted in as it stands, so a test must supply the four-space indent and the
    // line end itself.
    std::ofstream(version_folder / "VideoLAN.VLC.installer.yaml")
        << "PackageIdentifier: VideoLAN.VLC\nPackageVersion: 3.0.21\nInstallers:\n"
        << "- InstallerType: nullsoft\n  Scope: " << s.scope << "\n  InstallerSha256: " << digest << "\n"
        << (s.switches.empty() ? "" : "  InstallerSwitches:\n" + s.switches);
  }

  Outcome update() {
    return update_for_everyone(SoftwareUpdateRequest{std::string(kPackage), std::string(kNew), false},
                               temp_ / "software-temp", settings_);
  }
  bool installer_ran() const { return fs::exists(temp_ / "ran"); }
  // std::get throws when the outcome is not Failed, so a test that wants the outcome printed has
  // to check the alternative first.
  static Reason reason_of(const Outcome& o) { return std::get<Failed>(o.value).reason; }
  static std::optional<std::string> detail_of(const Outcome& o) { return std::get<Failed>(o.value).detail; }
  bool temp_is_empty() const {
    std::error_code ec;
    // A missing folder is an error and gives false, so true means that the folder is there and has
    // nothing in it.
    return fs::is_empty(temp_ / "software-temp", ec);
  }
  // Looks up to 100 times, 20 ms apart, so about two seconds. A zombie counts as gone, since it
  // has ended and only waits to be reaped.
  static bool process_gone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      // The program name stands in parentheses and may itself contain one, so the last one is
      // taken. In "12 (sleep) Z" it is at index 9 and the state at 11.
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  pid_t pid_in(std::string_view name) const {
    std::ifstream in(temp_ / name);
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  test_support::TempFolder temp_;
  // Declared after `temp_` and so destroyed before it: the temporary root is given up while its
  // folder still exists.
  std::optional<test_support::InTempRoot> root_;
  test_support::TestCa ca_ = test_support::TestCa::make("Test Code Signing Root");
  fs::path app_folder_;
  fs::path server_folder_;
  RunSettings settings_;
};

TEST_F(SoftwareInstallTest, ACheckedInstallerRunsAndTheNewVersionIsSeen) {
  publish({});
  const Outcome outcome = update();
  EXPECT_EQ(outcome, Outcome(Updated{std::string(kOld), std::string(kNew), false}))
      << codec::to_text(outcome);
  ASSERT_TRUE(installer_ran());
  // The manifest names no switches, so the silent switch /S follows from the installer type
  // "nullsoft".
  EXPECT_EQ(test_support::TempFolder::read(temp_ / "ran"), "/S\n");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(SoftwareInstallTest, TheServiceUsesTheInProcessServerOnlyWhenItsFilesAreThePackageManagers) {
  publish({});
  const std::string second = (server_folder_ / std::string(winget::kServerFile)).string();
  publish_server("Someone Else");
  auto other = update();
  EXPECT_EQ(reason_of(other), Reason::NoWinget);
  // The message gives the whole path of the refused file and the signer that was found; the
  // unsigned file below reads "None" in the same place.
  EXPECT_EQ(detail_of(other), second + " is not signed by Microsoft Corporation (signed by Some(\"Someone Else\"))");
  publish_server("");
  EXPECT_EQ(detail_of(update()), second + " is not signed by Microsoft Corporation (signed by None)");
  EXPECT_FALSE(installer_ran());

  // Loaded once: a refusal is kept for the life of the cell, and a later
  // caller's folder is not looked at.
  winget::InProcessCell cell;
  EXPECT_FALSE(cell.get(server_folder_));
  publish_server("Microsoft Corporation");
  EXPECT_FALSE(cell.get(server_folder_));
  winget::InProcessCell fresh;
  // ASSERT, because the cell's result is dereferenced two lines further down.
  ASSERT_TRUE(fresh.get(server_folder_));
  EXPECT_TRUE(fresh.get(temp_ / "nowhere"));
  EXPECT_EQ(fresh.get(temp_ / "nowhere")->folder, server_folder_);

  // With the server's files signed by their maker again, the update goes through.
  EXPECT_TRUE(std::holds_alternative<Updated>(update().value));
}

TEST_F(SoftwareInstallTest, NothingRunsUnlessEveryCheckPasses) {
  struct Case {
    const char* what;
    StandIn standin;
    Reason reason;
    std::optional<std::string> detail;
  };
  // Of the right length, so it is refused for differing from the file's digest. The 63 letters in
  // the next case fail earlier, as no SHA-256 at all, and the detail says so.
  const std::string wrong_hash(64, 'a');
  std::vector<Case> cases;
  cases.push_back({"bad hash", StandIn{.sha256 = wrong_hash}, Reason::HashMismatch, std::nullopt});
  cases.push_back({"short hash", StandIn{.sha256 = std::string(63, 'a')}, Reason::HashMismatch,
                   "the manifest gives no SHA-256"});
  cases.push_back({"unsigned", StandIn{.signer = ""}, Reason::Unsigned, std::nullopt});
  cases.push_back(
      {"wrong signer", StandIn{.signer = "Evil Corp"}, Reason::WrongSigner, "signed by Evil Corp"});
  // The switch is refused as a whole and nothing is cut out of it. The next case has no shell
  // character and is refused as well, so the check is not merely a search for those.
  cases.push_back({"hostile switch", StandIn{.switches = "    Custom: /S & touch /tmp/pwned\n"},
                   Reason::InstallerKind,
                   "the manifest's switch \"/S & touch /tmp/pwned\" is not one Corvantis runs"});
  cases.push_back({"transform path", StandIn{.switches = "    Silent: TRANSFORMS=C:\\evil.mst\n"},
                   Reason::InstallerKind,
                   "the manifest's switch \"TRANSFORMS=C:\\evil.mst\" is not one Corvantis runs"});
  cases.push_back({"per-user installer", StandIn{.scope = "user"}, Reason::NoInstaller,
                   "a per-user installer for an app installed for everyone"});
  for (auto& c : cases) {
    // publish() does not remove an old signature, so without this the unsigned case would find the
    // one left by the case before it.
    fs::remove_all(pm::machine_folder() / "catalog");
    // Puts the old version back in case an installer ran after all, so one failing case does not
    // make the next look up to date.
    write_installed(kOld);
    publish(c.standin);
    const Outcome outcome = update();
    // Stops here with the outcome printed, before reason_of() could throw.
    ASSERT_TRUE(std::holds_alternative<Failed>(outcome.value)) << c.what << ": " << codec::to_text(outcome);
    EXPECT_EQ(reason_of(outcome), c.reason) << c.what;
    if (c.detail) {
      EXPECT_EQ(detail_of(outcome), c.detail) << c.what;
    }
    EXPECT_FALSE(installer_ran()) << c.what;
    EXPECT_TRUE(temp_is_empty()) << c.what;
  }
}

TEST_F(SoftwareInstallTest, AHangingInstallerIsEndedWithItsProcessGroup) {
  // `$!` is the background sleep and `$$` the shell itself. The shell waits for its child, so both
  // are alive when the two-second limit passes.
  publish({.body = "sleep 60 &\necho $! > '" + (temp_ / "child.pid").string() + "'\necho $$ > '" +
                   (temp_ / "installer.pid").string() + "'\nwait",
           .moves_version = false});
  const Outcome outcome = update();
  ASSERT_TRUE(std::holds_alternative<Failed>(outcome.value)) << codec::to_text(outcome);
  EXPECT_EQ(reason_of(outcome), Reason::TimedOut);
  EXPECT_TRUE(process_gone(pid_in("installer.pid")));
  // Ending the shell alone would leave the sleep running; the child goes only if its whole group
  // is ended.
  EXPECT_TRUE(process_gone(pid_in("child.pid")));
  EXPECT_TRUE(temp_is_empty());
  // A timed-out update must not go on counting as running for the same request.
  EXPECT_FALSE(installer_running({std::string(kPackage), std::string(kNew), false}));
}

TEST_F(SoftwareInstallTest, ChildrenLeftBehindAreEndedBeforeTheFolderGoes) {
  // Here the shell exits with 0 at once while its sleep lives on. The update still counts as done,
  // but the leftover must be ended.
  publish({.body = "sleep 60 &\necho $! > '" + (temp_ / "child.pid").string() + "'\nexit 0"});
  const Outcome outcome = update();
  EXPECT_EQ(outcome, Outcome(Updated{std::string(kOld), std::string(kNew), false}))
      << codec::to_text(outcome);
  EXPECT_TRUE(process_gone(pid_in("child.pid")));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(SoftwareInstallTest, ExitCodesAndTheCheckAfterwards) {
  // This script has already written 3.0.21 when it exits with 3, so a failing exit code outweighs
  // the new version being there.
  publish({.body = "exit 3"});
  Outcome outcome = update();
  EXPECT_EQ(reason_of(outcome), Reason::InstallerFailed);
  EXPECT_EQ(detail_of(outcome), "exit code 3");

  fs::remove_all(pm::machine_folder() / "catalog");
  write_installed(kOld);
  // The other half: exit code 0 with the version unmoved is not a success either.
  publish({.moves_version = false});
  outcome = update();
  EXPECT_EQ(reason_of(outcome), Reason::StillOld);
  EXPECT_EQ(detail_of(outcome), "still Some(\"3.0.20\") after exit code 0");
}

TEST_F(SoftwareInstallTest, RequestAndStateChecksComeBeforeAnyDownload) {
  publish({});
  // Takes any package and version, where update() asks for the published one.
  const auto ask = [&](std::string package, std::string to) {
    return update_for_everyone(SoftwareUpdateRequest{std::move(package), std::move(to), false},
                               temp_ / "software-temp", settings_);
  };
  // Each request gets one check further than the last: a name without a dot, a version with a
  // space, a package that is not reviewed, one that is not installed, and a version the catalogue
  // lacks.
  EXPECT_EQ(reason_of(ask("NoDot", "1")), Reason::BadRequest);
  EXPECT_EQ(reason_of(ask("VideoLAN.VLC", "1 2")), Reason::BadRequest);
  EXPECT_EQ(reason_of(ask("Some.Other", "1")), Reason::NotReviewed);
  EXPECT_EQ(reason_of(ask("Mozilla.Firefox", "1")), Reason::NotInstalled);
  EXPECT_EQ(reason_of(ask("VideoLAN.VLC", "3.0.22")), Reason::NoSuchVersion);
  // The catalogue has no 3.0.19 either, yet the answer is not NoSuchVersion: the installed 3.0.20
  // is compared first and is already newer.
  EXPECT_EQ(ask("VideoLAN.VLC", "3.0.19"), Outcome(AlreadyCurrent{std::string(kOld)}));
  // The last field of the request decides whose update it is, and each of the two entry points
  // turns down the other's.
  EXPECT_EQ(
      detail_of(update_for_everyone({"VideoLAN.VLC", "3.0.21", true}, temp_ / "software-temp", settings_)),
      "a person's own app is theirs to update");
  EXPECT_EQ(detail_of(update_for_this_person({"VideoLAN.VLC", "3.0.21", false}, temp_ / "dl", settings_)),
            "an app installed for everyone is the service's");
  EXPECT_FALSE(installer_ran());

  // Written only now, after the plain requests. Each later write replaces the file, so one fault
  // holds at a time.
  std::ofstream(pm::machine_folder() / "faults.json") << R"({"download_status":8})";
  EXPECT_EQ(reason_of(update()), Reason::Agreements);
  std::ofstream(pm::machine_folder() / "faults.json")
      << R"({"download_status":3,"download_code":2316632081})";
  EXPECT_EQ(detail_of(update()), "winget's own check of the download");
  std::ofstream(pm::machine_folder() / "faults.json") << R"({"missing":true})";
  EXPECT_EQ(reason_of(update()), Reason::NoWinget);
  EXPECT_FALSE(installer_ran());
}

TEST_F(SoftwareInstallTest, ProgramsRunningFromTheAppAskToBeClosed) {
  publish({});
  fs::copy_file("/bin/sleep", app_folder_ / "vlc-player");
  // Its path begins with the same text as the app's folder, so a comparison that did not stop at a
  // folder boundary would take the sibling for a part of the app.
  fs::create_directories(temp_ / "apps" / "vlc-other");
  fs::copy_file("/bin/sleep", temp_ / "apps" / "vlc-other" / "sibling");
  pid_t inside = fork();
  if (inside == 0) {
    execl((app_folder_ / "vlc-player").c_str(), "vlc-player", "30", nullptr);
    // Reached only if the exec fails. _exit leaves at once, so the forked copy of the test does
    // not go on to run its cleanup.
    _exit(127);
  }
  pid_t sibling = fork();
  if (sibling == 0) {
    execl((temp_ / "apps" / "vlc-other" / "sibling").c_str(), "sibling", "30", nullptr);
    _exit(127);
  }
  std::vector<std::string> seen;
  // After the fork, the child is not the copied program until its exec is done, so the list is
  // asked for up to 100 times, 10 ms apart.
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The doubled trailing slash must not matter to the match.
    seen = platform::installer_run::running_from_folder(app_folder_.string() + "//");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"vlc-player"}));
  // Every program lies under the root, so taking it as an app folder would ask for everything to
  // be closed; it yields nothing instead.
  EXPECT_TRUE(platform::installer_run::running_from_folder("/").empty());
  EXPECT_EQ(update(), Outcome(NeedsClose{{"vlc-player"}}));
  EXPECT_FALSE(installer_ran());
  ::kill(inside, SIGKILL);
  ::kill(sibling, SIGKILL);
  int status = 0;
  // Reaps both children so that no zombies stay behind. They were killed just before, so these
  // waits do not last the 30 seconds of the sleeps.
  waitpid(inside, &status, 0);
  waitpid(sibling, &status, 0);
}

}  // namespace install_test
}  // namespace app_lib::software::run
