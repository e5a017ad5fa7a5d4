// An update of one of the archive's packages through the service, with
// stand-in archive tools (no package is ever installed): the download gives
// the package file and a manifest of the digest the archive's index gives,
// the signature check trusts only a file with that digest, the installer
// service's tool installs it as an upgrade, and the reviewed table and the
// command line take the archive's packages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "engine/scanner/scoped_env.h"
#include "engine/software/installer_command.h"
#include "engine/software/manifest.h"
#include "engine/software/outcome.h"
#include "engine/software/run.h"
#include "engine/software/worker.h"
#include "platform/security/codesign.h"
#include "platform/devices/host_sources.h"
#include "platform/host_tools/host_tools.h"
#include "platform/packages/package_manager.h"
#include "platform/system/paths.h"
#include "service/protection/requests_software.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::software {
namespace apt_update_test {

namespace fs = std::filesystem;
namespace pm = platform::package_manager;
using engine::scanner::testing::ScopedEnv;

constexpr std::string_view kPackageBytes = "!<arch>\ndebian-binary the package's bytes";

class AptUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before lay_answers(), which writes this digest into the index.
    sum_ = digest::sha256_hex(kPackageBytes);
    lay_answers();
    // `download` copies into the working directory, so the package reaches the asked folder only
    // if the tool is started there. `install` prints DEBIAN_FRONTEND first, which lets a test read
    // the tool's environment out of the installer log, and then exits with whatever code
    // install.exit holds.
    script("apt-get",
           "case \"$1\" in\n"
           "  download) cp '" + at("package.deb") + "' ./tool_2.0-1_all.deb ;;\n"
           "  -s) cat '" + at("sim.out") + "' ;;\n"
           "  install) printf 'frontend %s\\n' \"$DEBIAN_FRONTEND\"; cat '" + at("install.out") + "'; exit $(cat '" +
           at("install.exit") + "') ;;\n"
           "  *) exit 1 ;;\n"
           "esac\n");
    script("apt-cache", "[ \"$1\" = show ] || exit 1\ncat '" + at("show.out") + "'\n");
    // Answers for any file that exists, whatever is in it, so fields and bytes can be made to
    // disagree.
    script("dpkg-deb", "[ -f \"$2\" ] || exit 2\ncat '" + at("fields.out") + "'\n");
    folders_ = platform::folders();
    auto f = folders_;
    f.root = temp_ / "root";  // no emulation folder under it
    platform::set_folders(f);
    sources_ = platform::host_sources();
    auto s = sources_;
    s.apt = true;
    platform::set_host_sources(s);
    // Tests write packages straight into this folder, and an output stream does not create missing
    // folders.
    fs::create_directories(temp_ / "run");
  }
  void TearDown() override {
    platform::set_host_sources(sources_);
    platform::set_folders(folders_);
  }

  // What the stand-in tools answer: the package's bytes, the index with
  // another version and this one, the package's fields, the simulated
  // install and a finished install.
  void lay_answers() const {
    write("package.deb", kPackageBytes);
    // The other version stands first with a digest of 64 letters a. A reader that took the first
    // stanza, and not the one for 2.0-1, would get the wrong digest. The description's
    // continuation line checks that indented text does not disturb the fields.
    index({"Package: tool\nVersion: 1.0-1\nSHA256: " + std::string(64, 'a') + "\n",
           "Package: tool\nVersion: 2.0-1\nArchitecture: all\nSHA256: " + sum_ + "\nDescription: a tool\n"
           " that does things\n"});
    write("fields.out", "Package: tool\nVersion: 2.0-1\nArchitecture: all\n");
    write("sim.out",
          "Inst tool [1.0-1] (2.0-1 Debian:12.15/oldstable [all])\nConf tool (2.0-1 Debian:12.15/oldstable [all])\n");
    answer_install(0, "Setting up tool (2.0-1) ...\n");
  }

  std::string at(const std::string& name) const { return (temp_ / name).string(); }
  void write(const std::string& name, std::string_view text) const {
    // Binary, because the digest is taken over the exact bytes; truncating, because tests replace
    // earlier answers under the same name.
    std::ofstream(temp_ / name, std::ios::binary | std::ios::trunc) << text;
  }
  void index(const std::vector<std::string>& stanzas) const {
    std::string text;
    // A stanza already ends its last line, so the extra newline makes the blank line that
    // separates it from the next.
    for (const auto& s : stanzas) text += s + "\n";
    write("show.out", text);
  }
  void answer_install(int code, std::string_view said) const {
    write("install.exit", std::to_string(code));
    write("install.out", said);
  }
  void script(const std::string& name, const std::string& body) const {
    // The arguments are recorded before the body runs, so a call the body refuses with exit 1
    // still shows up in args().
    write(name, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + at(name + ".args") + "'\n" + body);
    fs::permissions(temp_ / name, fs::perms::owner_all);
  }
  std::string args(const std::string& name) const { return test_support::TempFolder::read(temp_ / (name + ".args")); }

  test_support::TempFolder temp_;
  ScopedEnv apt_get_{"CORVANTIS_APT_GET", (temp_ / "apt-get").string()};
  ScopedEnv apt_cache_{"CORVANTIS_APT_CACHE", (temp_ / "apt-cache").string()};
  ScopedEnv dpkg_deb_{"CORVANTIS_DPKG_DEB", (temp_ / "dpkg-deb").string()};
  std::string sum_;
  platform::Folders folders_;
  platform::HostSources sources_;
};

TEST_F(AptUpdate, DownloadGivesThePackageAndAManifestOfTheIndexedDigest) {
  const auto folder = temp_ / "run";
  auto done = pm::download("apt:tool", "2.0-1", false, folder, std::nullopt);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(done->status, pm::kStatusOk);
  // The whole record is one line: a single run, pinned to the exact version with `name=version`.
  EXPECT_EQ(args("apt-get"), "download tool=2.0-1\n");
  EXPECT_EQ(test_support::TempFolder::read(folder / "tool_2.0-1_all.deb"), kPackageBytes);
  // Read back with the engine's own parser, so the manifest that is written and the reader that
  // later consumes it are held to the same format.
  auto manifest = engine::software::manifest::parse(test_support::TempFolder::read(folder / "manifest.yaml"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->package_identifier, "apt:tool");
  EXPECT_EQ(manifest->package_version, "2.0-1");
  EXPECT_EQ(manifest->installer_type, "deb");
  EXPECT_EQ(manifest->installer_sha256, sum_);
  // The same 1618 comes back from the installer tool when apt-get reports the dpkg lock as held,
  // as the installer test below shows.
  EXPECT_EQ(manifest->expected_return_codes,
            (std::vector<engine::software::manifest::ReturnCode>{{1618, "installInProgress"}}));
}

TEST_F(AptUpdate, DownloadRefusesWhatTheArchiveDoesNotVouchFor) {
  // The defaults describe a request turned down with no applicable installer. The last case alone
  // sets all three: the version is indexed, the bytes differ, and the status is 2 with the hash
  // check's code.
  struct Case {
    const char* what;
    std::string id, version;
    std::optional<pm::InstallerKind> kind;
    bool indexed = true;
    bool same_bytes = true;
    int status = pm::kStatusNoApplicableInstaller;
  };
  const Case cases[] = {
      {"another kind of installer", "apt:tool", "2.0-1", pm::InstallerKind::Msi},
      {"a name that reads as an option", "apt:-o", "2.0-1", std::nullopt},
      {"a version of two words", "apt:tool", "2.0-1 other", std::nullopt},
      {"not the archive's package", "Tool.Tool", "2.0-1", std::nullopt},
      {"a version the index lacks", "apt:tool", "2.0-1", std::nullopt, false},
      {"bytes that are not the index's", "apt:tool", "2.0-1", std::nullopt, true, false, 2},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case, so a manifest left by one could not be mistaken for
    // another's.
    const auto folder = temp_ / "run" / c.what;
    fs::create_directories(folder);
    if (!c.indexed) index({"Package: tool\nVersion: 3.0-1\nSHA256: " + sum_ + "\n"});
    if (!c.same_bytes) write("package.deb", "other bytes");
    auto done = pm::download(c.id, c.version, false, folder, c.kind);
    // A refusal is still an answer: the call succeeds and the reason is in its status, not in the
    // error.
    ASSERT_TRUE(done) << c.what << ": " << done.error().text;
    EXPECT_EQ(done->status, c.status) << c.what;
    if (c.status == 2) {
      EXPECT_EQ(done->extended_code, pm::kCodeHashCheckFailed) << c.what;
    }
    EXPECT_FALSE(fs::exists(folder / "manifest.yaml")) << c.what;
    // Undoes the index or the bytes this case changed; otherwise the next case could fail for the
    // wrong reason.
    lay_answers();
  }
  // The name `-o` must be refused before any tool sees it. The search covers the calls of all
  // cases, and it would also find a simulated install, since that passes an `-o` of its own.
  EXPECT_EQ(args("apt-get").find("-o"), std::string::npos);
}

TEST_F(AptUpdate, SignatureTrustsOnlyAPackageWithTheIndexedDigest) {
  const auto file = temp_ / "run" / "tool_2.0-1_all.deb";
  // The name alone proves nothing here. The check has to bring together the bytes, the package's
  // own fields and the digest in the index.
  write("run/tool_2.0-1_all.deb", kPackageBytes);
  const auto signature = platform::codesign::check(file);
  EXPECT_TRUE(signature.trusted);
  // This is the label before the colon in the origin of the simulated Inst line,
  // "Debian:12.15/oldstable".
  EXPECT_EQ(signature.signer, "Debian");
  EXPECT_NE(args("apt-get").find("-s -o Debug::NoLocking=1 install --only-upgrade tool=2.0-1"), std::string::npos);

  write("run/tool_2.0-1_all.deb", "changed bytes");
  EXPECT_FALSE(platform::codesign::check(file).trusted);
  // The right bytes go back first, so that only the version is wrong: the fields now claim 9.9,
  // which the index does not list.
  write("run/tool_2.0-1_all.deb", kPackageBytes);
  write("fields.out", "Package: tool\nVersion: 9.9\n");
  EXPECT_FALSE(platform::codesign::check(file).trusted);
  // A file that is not a package, under a package's name.
  write("run/not.deb", kPackageBytes);
  write("fields.out", "");
  EXPECT_FALSE(platform::codesign::check(temp_ / "run" / "not.deb").trusted);
}

TEST_F(AptUpdate, TheInstallerServiceInstallsThePackageAsAnUpgrade) {
  write("run/tool_2.0-1_all.deb", kPackageBytes);
  const std::string package = at("run/tool_2.0-1_all.deb");
  const std::string log = at("run/installer.log");
  struct Case {
    int exit;
    const char* said;
    int code;
  };
  // Both failures leave apt-get with exit 100, so only what it printed tells them apart: the held
  // lock becomes 1618, which the manifest lists as an install in progress, and the dpkg error
  // becomes 1603.
  for (const auto& c : {Case{0, "Setting up tool (2.0-1) ...\n", 0},
                        Case{100, "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 7\n", 1618},
                        Case{100, "E: Sub-process /usr/bin/dpkg returned an error code (1)\n", 1603}}) {
    answer_install(c.exit, c.said);
    platform::host_tools::ToolIo io;
    // The same switches in the same order as installer_switches builds for a "deb" manifest in the
    // last test. A change to one needs the other changed too.
    const std::vector<std::string> line = {"/i", package, "/quiet", "/norestart", "/log", log,
                                           "MSIRESTARTMANAGERCONTROL=Disable"};
    EXPECT_EQ(platform::host_tools::run_tool("msiexec", line, io), c.code) << c.said;
    // An exact comparison on each round, so the log must be written afresh and not appended to.
    // Its first line shows that apt-get ran with the noninteractive frontend and cannot stop to
    // ask a question.
    EXPECT_EQ(test_support::TempFolder::read(log), std::string("frontend noninteractive\n") + c.said);
  }
  // `--only-upgrade` keeps apt-get from installing a package that is not there yet, and
  // `--force-confold` keeps configuration files changed on this computer where dpkg would
  // otherwise ask.
  EXPECT_NE(args("apt-get").find("install -y --only-upgrade -o Dpkg::Options::=--force-confold " + package),
            std::string::npos)
      << args("apt-get");

  // Only an absolute path of a package file, on a command line it reads.
  const std::string before = args("apt-get");
  // A relative path and a file that is not a .deb give 1620. A line with no package, or with a
  // switch beyond the expected ones, gives 1639.
  for (const auto& [line, code] :
       {std::pair{std::vector<std::string>{"/i", "tool_2.0-1_all.deb", "/quiet"}, 1620},
        std::pair{std::vector<std::string>{"/i", at("run/setup.msi"), "/quiet"}, 1620},
        std::pair{std::vector<std::string>{"/quiet"}, 1639},
        std::pair{std::vector<std::string>{"/i", package, "/x", "other"}, 1639}}) {
    platform::host_tools::ToolIo io;
    EXPECT_EQ(platform::host_tools::run_tool("msiexec", line, io), code) << line.back();
  }
  EXPECT_EQ(args("apt-get"), before);
}

// The archive's stand-in tools over a package database of their own: the
// policy gives the version the database holds and the candidate 2.0-1, and
// an install writes 2.0-1 into the database, as dpkg would.
class AptQueuedUpdate : public AptUpdate {
 protected:
  void SetUp() override {
    // Runs first because it saves the sources and folders that TearDown restores, and because the
    // scripts it writes are replaced below.
    AptUpdate::SetUp();
    fs::create_directories(temp_ / "dpkg" / "info");
    write("dpkg/status", status_of("1.0-1"));
    write("status.new", status_of("2.0-1"));
    script("apt-get",
           "case \"$1\" in\n"
           "  download) cp '" + at("package.deb") + "' ./tool_2.0-1_all.deb ;;\n"
           "  -s) cat '" + at("sim.out") + "' ;;\n"
           "  install) cp '" + at("status.new") + "' '" + at("dpkg/status") + "'; echo 'Setting up tool (2.0-1) ...' ;;\n"
           "  *) exit 1 ;;\n"
           "esac\n");
    // `policy` reads the installed version out of the database on each call, so it says 1.0-1
    // before the install and 2.0-1 after it. The sed prints every Version line, which works while
    // the database holds a single package.
    script("apt-cache",
           "case \"$1\" in\n"
           "  policy) printf 'tool:\\n  Installed: %s\\n  Candidate: 2.0-1\\n' \"$(sed -n 's/^Version: //p' '" +
               at("dpkg/status") + "')\" ;;\n"
           "  show) cat '" + at("show.out") + "' ;;\n"
           "  *) exit 1 ;;\n"
           "esac\n");
    // Starts from the sources the base has just set, so `apt` stays on. The originals are still in
    // `sources_`, and one TearDown undoes both changes.
    auto s = platform::host_sources();
    s.dpkg = temp_ / "dpkg";
    s.flatpak = false;
    platform::set_host_sources(s);
  }
  static std::string status_of(std::string_view version) {
    return "Package: tool\nStatus: install ok installed\nArchitecture: all\nVersion: " + std::string(version) +
           "\nDescription: a tool\n\n";
  }
};

TEST_F(AptQueuedUpdate, AQueuedUpdateOfAnArchivePackageRunsThroughTheServiceToTheNewVersion) {
  namespace su = software_updates;
  using engine::software::Outcome;
  using engine::software::SoftwareUpdateRequest;
  using engine::software::Updated;
  auto opened = db::Database::open(temp_ / "db");
  ASSERT_TRUE(opened) << opened.error().display();
  const auto database = *opened;
  // Takes the place of a finished check. The queue request further down names just the id and the
  // scope, so the version to install has to come from this stored row.
  software::SoftwareCheck check;
  check.checked_at = "2026-06-01T11:00:00+00:00";
  software::App row;
  row.id = "apt:tool";
  row.name = "tool";
  row.installed = "1.0-1";
  row.available = "2.0-1";
  row.status = software::AppStatus::UpdateAvailable;
  row.offer = software::UpdateOffer{"2.0-1", false};
  check.apps = {row};
  ASSERT_TRUE(db::sqlite::set_setting(*database, su::kCheckKey, codec::to_text(check)));

  // A fixed time, one hour after the stored check, so the result does not hang on the clock of the
  // machine.
  const DateTime now = DateTime::from_civil(2026, 6, 1, 12, 0, 0);
  su::UpdateQueue queue;
  auto queued = su::queue_updates(&queue, database.get(), {{"apt:tool", false}}, false, now, {});
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(*queued, 1u);

  // The service's side: its job slot, and the update for everyone with the
  // program's own installer service.
  auto slot = std::make_shared<su::JobSlot>();
  auto settings = run::default_settings();
  settings.msiexec = fs::path(CORVANTIS_PROGRAM).parent_path() / "tools" / "msiexec";
  // Holds `settings` and the fixture by reference, so both must outlive every job started through
  // the hooks.
  const auto run_update = [&](const SoftwareUpdateRequest& r) {
    return run::update_for_everyone(r, temp_ / "software-temp", settings);
  };
  su::WorkerHooks hooks;
  hooks.database = database;
  hooks.now = [now] { return now; };
  hooks.service_up = [] { return true; };
  // Success here says only that the job was taken on. How it went is learnt from ask_status, which
  // looks at the same slot; a refusal to start is passed on as its sentence.
  hooks.ask_update = [&](const SoftwareUpdateRequest& r) -> std::expected<void, std::string> {
    if (auto started = su::start_service_job(slot, r, run_update, now); !started)
      return std::unexpected(std::string(reason_sentence(started.error())));
    return {};
  };
  hooks.ask_status = [&]() -> std::expected<std::optional<engine::software::SoftwareUpdateJob>, std::string> {
    return su::job_snapshot(*slot);
  };
  // A short interval, so that the pass notices the finished job without slowing the test.
  hooks.status_every = std::chrono::milliseconds(50);
  hooks = su::with_system_clock(std::move(hooks));
  EXPECT_TRUE(su::run_pass(queue, hooks));

  const auto records = su::load_records(*database);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, software::UpdateState::Updated);
  // The outcome, the database and the tool's arguments are checked separately, so a record that
  // claims success without a real install would be caught.
  EXPECT_EQ(records[0].last, Outcome(Updated{"1.0-1", "2.0-1", false}));
  EXPECT_NE(test_support::TempFolder::read(temp_ / "dpkg" / "status").find("Version: 2.0-1"), std::string::npos);
  const std::string said = args("apt-get");
  EXPECT_NE(said.find("download tool=2.0-1"), std::string::npos) << said;
  // The searched text stops before the package path, because the run chooses the folder it
  // installs from.
  EXPECT_NE(said.find("install -y --only-upgrade -o Dpkg::Options::=--force-confold "), std::string::npos) << said;
}

TEST(AptReviewed, TheArchivesPackagesAreReviewedAndRunThroughTheInstallerService) {
  const auto reviewed = engine::software::manifest::reviewed_package("apt:bash");
  ASSERT_TRUE(reviewed);
  ASSERT_EQ(reviewed->signers.size(), 1u);
  EXPECT_EQ(reviewed->signers[0], "Debian");
  EXPECT_FALSE(reviewed->crosses_majors);
  // The prefix with no name after it is not a package.
  EXPECT_FALSE(engine::software::manifest::reviewed_package("apt:"));

  engine::software::manifest::Manifest m;
  m.installer_type = "deb";
  // A "deb" goes the same way as a Windows Installer package, and so its command takes msiexec
  // switches and its exit codes are read as msiexec codes.
  EXPECT_TRUE(runs_through_msiexec(m.installer_type));
  auto command = installer_switches(m, "/held/tool_2.0-1_all.deb", "/run/installer.log", "/tools/msiexec");
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->program, "/tools/msiexec");
  EXPECT_EQ(command->args, (std::vector<std::string>{"/i", "/held/tool_2.0-1_all.deb", "/quiet", "/norestart",
                                                     "/log", "/run/installer.log",
                                                     "MSIRESTARTMANAGERCONTROL=Disable"}));
  EXPECT_TRUE(exit_code_result(0, m));
  EXPECT_FALSE(exit_code_result(1603, m));
}

}  // namespace apt_update_test
}  // namespace app_lib::software
