#include "service/update/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "platform/system/paths.h"
#include "platform/registry/registry.h"
#include "platform/security/seal.h"
#include "platform/service/service_control.h"
#include "platform/process/session_processes.h"
#include "support/temp_folder.h"

namespace app_lib::update_service::win {
namespace service_helper_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServicePaths, AreComparedAsTheSystemComparesThem) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {R"(\\?\C:\Program Files\Corvantis\corvantis.exe\)", R"(c:\program files\CORVANTIS\corvantis.exe)", true},
      {R"(\\?\\\?\C:\a\\\)", R"(C:\A)", true},
      {R"(C:\a\b.exe)", R"(C:\a\b.exe )", false},
      {R"(C:\a\b.exe)", R"(C:\a\c.exe)", false},
      // Letters beyond ASCII are compared as they are.
      {"C:\\\xC3\xA9.exe", "C:\\\xC3\x89.exe", false},
      {"", R"(\\?\)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(app_lib::win::same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
  EXPECT_EQ(app_lib::win::normalized_path(R"(\\?\C:\a\\)"), R"(C:\a)");
}

TEST(ServiceProcesses, AreSeenThroughTheirProgramAndSession) {
  const auto pid = platform::processes::current_pid();
  const auto own = platform::executable_path();
  ASSERT_TRUE(own);
  EXPECT_EQ(app_lib::win::process_image_path(pid), own->string());
  const auto gone = app_lib::win::process_image_path(0x7FFFFFF0);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("process 2147483632: ")) << gone.error();

  EXPECT_EQ(app_lib::win::app_processes_by_session(""), std::nullopt);
  const auto mine = app_lib::win::app_processes_by_session(own->string());
  ASSERT_TRUE(mine);
  EXPECT_TRUE(std::is_sorted(mine->begin(), mine->end()));
  EXPECT_EQ(std::adjacent_find(mine->begin(), mine->end()), mine->end());
  EXPECT_EQ(std::count(mine->begin(), mine->end(), 0u), 0);
  const auto self = platform::processes::self();
  ASSERT_TRUE(self);
  if (self->session && *self->session != 0) {
    EXPECT_TRUE(std::binary_search(mine->begin(), mine->end(), *self->session));
  }
  EXPECT_EQ(app_lib::win::app_processes_by_session((own->parent_path() / "not-this-program").string()),
            std::vector<std::uint32_t>{});

  EXPECT_EQ(is_local_system(), self->user_sid == "S-1-5-18");
}

class ServiceFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::folders();
    auto mine = saved_;
    mine.data = temp_ / "data";
    mine.root = temp_ / "platform";
    mine.runtime = temp_ / "run";
    mine.service_runtime = mine.runtime;
    fs::create_directories(mine.data);
    platform::set_folders(mine);
    platform::registry::Registry::use_for_this_process(
        platform::registry::Options{mine.root / "registry", "0", true});
  }
  void TearDown() override {
    platform::registry::Registry::use_for_this_process(std::nullopt);
    platform::set_folders(saved_);
  }
  std::string log() const { return test_support::TempFolder::read(temp_ / "data" / "update-service.log"); }

  test_support::TempFolder temp_;
  platform::Folders saved_;
};

TEST_F(ServiceFolders, AStagingFolderIsNewPrivateAndUnderTheSystemTemp) {
  struct Case {
    std::string_view what;
    std::vector<std::string> folders;  // made under the Windows folder
    std::string want;                  // the parent of the new folder, or the error
  };
  const Case cases[] = {
      {"both", {"SystemTemp", "Temp"}, "SystemTemp"},
      {"no SystemTemp", {"Temp"}, "Temp"},
      {"neither", {}, "no temp folder in the Windows folder"},
  };
  const std::regex name("CorvantisUpdate-[0-9a-f]{32}");
  for (const auto& c : cases) {
    const fs::path windows = temp_ / ("windows-" + std::string(c.what));
    fs::create_directories(windows);
    for (const auto& f : c.folders) fs::create_directories(windows / f);
    auto made = system_temp_folder(windows);
    if (!made) {
      EXPECT_EQ(made.error(), c.want) << c.what;
      continue;
    }
    EXPECT_EQ(made->parent_path(), windows / c.want) << c.what;
    EXPECT_TRUE(std::regex_match(made->filename().string(), name)) << *made;
    EXPECT_TRUE(fs::is_empty(*made));
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
    EXPECT_NE(system_temp_folder(windows), made) << "a new folder each time";
  }
  // The default lies under the platform root.
  fs::create_directories(platform::folders().root / "Temp");
  auto made = system_temp_folder();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->parent_path(), platform::folders().root / "Temp");
}

TEST_F(ServiceFolders, WhatIsNotOursAtAPrivateFolderIsMovedAside) {
  const fs::path parent = temp_ / "ProgramData";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool needs_root;
  } cases[] = {
      {"a plain file", [](const fs::path& p) { std::ofstream(p) << "planted"; }, false},
      {"a link to a folder",
       [&](const fs::path& p) {
         fs::create_directories(temp_ / "elsewhere");
         fs::create_directory_symlink(temp_ / "elsewhere", p);
       },
       false},
      {"a folder open to others",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0755);
         std::ofstream(p / "planted.exe") << "x";
       },
       false},
      {"another account's folder",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0700);
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    const std::string name = "Case" + std::to_string(n++);
    const fs::path target = parent / name;
    fs::create_directories(parent);
    c.plant(target);
    ASSERT_TRUE(private_folder(target));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(target)));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(target));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(parent))
      if (entry.path().filename().string().starts_with(name + ".untrusted-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    // Moved, never deleted.
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside[0])));
    if (n == 1) {
      EXPECT_EQ(test_support::TempFolder::read(aside[0]), "planted");
    }
    EXPECT_NE(log().find(target.string() + " was not made by this service; moved to " + aside[0].string()),
              std::string::npos)
        << log();
  }

  // A folder of ours is kept as it is, with what is in it, and nothing is logged.
  const fs::path ours = parent / "Corvantis";
  ASSERT_TRUE(private_folder(ours));
  temp_.write("ProgramData/Corvantis/kept", "k");
  const std::string before = log();
  ASSERT_TRUE(private_folder(ours));
  EXPECT_TRUE(fs::exists(ours / "kept"));
  EXPECT_EQ(log(), before);
}

TEST_F(ServiceFolders, OnlyARealFolderOfTheSystemAccountIsTrusted) {
  const bool as_system = is_local_system();
  fs::create_directories(temp_ / "real");
  fs::create_directory_symlink(temp_ / "real", temp_ / "link");
  temp_.write("file", "x");
  EXPECT_EQ(folder_owner_trusted(temp_ / "real"), as_system);
  EXPECT_FALSE(folder_owner_trusted(temp_ / "link"));
  EXPECT_FALSE(folder_owner_trusted(temp_ / "file"));
  EXPECT_FALSE(folder_owner_trusted(temp_ / "missing"));
}

TEST_F(ServiceFolders, ServicesAreStartedAndAskedAfter) {
  namespace service_control = platform::service_control;
  const auto missing = ensure_service_running("CorvantisNone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "CorvantisNone: " + std::string(service_control::kNoSuchService));

  service_control::NewService service;
  service.display_name = "Corvantis Update";
  service.program = "/opt/corvantis/corvantis";
  ASSERT_TRUE(service_control::create("CorvantisUpdate", service));
  ASSERT_TRUE(ensure_service_running("CorvantisUpdate"));
  EXPECT_EQ(service_control::state("CorvantisUpdate"), service_control::State::Running);
  ASSERT_TRUE(ensure_service_running("CorvantisUpdate")) << "running already";
}

TEST_F(ServiceFolders, WhatWasLeftToDeleteGoesAtTheNextStart) {
  namespace registry = platform::registry;
  const fs::path here = temp_ / "files";
  fs::create_directories(here / "empty");
  fs::create_directories(here / "full");
  std::ofstream(here / "old.exe") << "old";
  std::ofstream(here / "full" / "inside") << "x";
  std::ofstream(temp_ / "outside.txt") << "not ours to delete";
  fs::create_symlink(temp_ / "outside.txt", here / "link");
  for (const char* name : {"old.exe", "link", "empty", "full", "never-there"})
    ASSERT_TRUE(delete_at_reboot(here / name)) << name;
  {
    // Kept as the system's pending renames hold them: each name in the
    // system's form with an empty new name, and the list's closing NUL.
    auto key = registry::open_key(registry::Hive::LocalMachine, kSessionManagerKey, registry::Access::Read);
    ASSERT_TRUE(key);
    std::vector<std::uint8_t> want;
    for (const char* name : {"old.exe", "link", "empty", "full", "never-there"}) {
      for (const std::string& text : {std::string("\\?" "?\\") + (here / name).string(), std::string()}) {
        const auto unit = registry::encode_text(text);
        want.insert(want.end(), unit.begin(), unit.end());
      }
    }
    want.insert(want.end(), {0, 0});
    auto held = key->read_value(kPendingRenames);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->type, registry::ValueType::MultiSz);
    EXPECT_EQ(held->data, want);
  }
  // A person's process may not write the machine's pending renames.
  {
    registry::Registry::use_for_this_process(
        registry::Options{platform::folders().root / "registry", "1000", false});
    const auto refused = delete_at_reboot(here / "x");
    registry::Registry::use_for_this_process(
        registry::Options{platform::folders().root / "registry", "0", true});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Access is denied.")) << refused.error();
  }

  run_pending_deletes();
  for (const char* name : {"old.exe", "link", "empty"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(here / name))) << name;
  EXPECT_TRUE(fs::exists(temp_ / "outside.txt")) << "what the link named";
  EXPECT_TRUE(fs::exists(here / "full" / "inside"));
  EXPECT_NE(log().find("could not delete " + (here / "full").string() + " at this start: "), std::string::npos)
      << log();
  // Only the folder that was not empty is still listed.
  auto key = registry::open_key(registry::Hive::LocalMachine, kSessionManagerKey, registry::Access::Read);
  ASSERT_TRUE(key);
  std::vector<std::uint8_t> want;
  for (const std::string& name : {std::string("\\?" "?\\") + (here / "full").string(), std::string()}) {
    const auto unit = registry::encode_text(name);
    want.insert(want.end(), unit.begin(), unit.end());
  }
  want.insert(want.end(), {0, 0});
  auto held = key->read_value(kPendingRenames);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->data, want);

  // Emptied, it goes at the start after, and the value with it.
  fs::remove(here / "full" / "inside");
  run_pending_deletes();
  EXPECT_FALSE(fs::exists(here / "full"));
  EXPECT_TRUE(key->read_value(kPendingRenames).error().is_not_found());
  run_pending_deletes();  // nothing left: nothing to do
}

TEST_F(ServiceFolders, SealedBytesOpenOnThisComputer) {
  const std::vector<std::uint8_t> secret{'k', 'e', 'y', 0, 1};
  auto sealed = seal_for_machine(secret);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_NE(*sealed, secret);
  EXPECT_EQ(platform::seal::unprotect_data(platform::seal::Scope::Machine, *sealed, {}), secret);
}

TEST(ServiceSessions, ATokenIsThatOfThePersonSignedIn) {
  const auto none = session_user_token(0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no signed-in user in session 0: A specified logon session does not exist.");
  const auto self = platform::processes::self();
  ASSERT_TRUE(self);
  if (!self->session || *self->session == 0) GTEST_SKIP() << "this test runs outside a session";
  auto token = session_user_token(*self->session);
  if (!token) GTEST_SKIP() << token.error();
  const auto sid = platform::sessions::token_user_sid(*token);
  ASSERT_TRUE(sid);
  EXPECT_TRUE(sid->starts_with("S-1-")) << *sid;
}

TEST_F(ServiceFolders, StartingElsewhereFailsWithItsReason) {
  const auto no_one = start_in_session(0, "/bin/true", {"--minimized"});
  ASSERT_FALSE(no_one);
  EXPECT_TRUE(no_one.error().starts_with("no signed-in user in session 0: ")) << no_one.error();
  // A process that is gone is not waited for.
  const auto before = std::chrono::steady_clock::now();
  wait_for_process(0x7FFFFFF0, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
}

}  // namespace service_helper_tests
}  // namespace app_lib::update_service::win
