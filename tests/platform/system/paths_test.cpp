/*
 * Checks how the program chooses its folders: from the environment, from the account that runs it,
 * from a user-dirs file and from the machine's settings file. The fixture changes environment
 * variables through set and lends a temporary folder, and both are undone after the test. Since
 * the folders and host sources in use are kept for the whole process, tests compute them with the
 * default functions or install a changed copy. Cases about ownership make folders with chown and
 * ask the question as the person's uid through passes_as. The later tests build a home folder and
 * compare the quick scan's places in order.
 */
#include "platform/system/paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/devices/host_sources.h"
#include "support/temp_root.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "engine/scanner/scoped_env.h"
#include "platform/devices/host_sources.h"
#include "support/as_user.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;

// Two random numbers in the name keep runs at the same time apart. The caller removes the folder.
fs::path fresh_temp_folder() {
  std::random_device rd;
  fs::path p = fs::temp_directory_path() / ("corvantis-paths-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

// Sets environment variables for one test and puts the old values back.
class EnvTest : public ::testing::Test {
 protected:
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves its value. A test that sets XDG_RUNTIME_DIR three
    // times still gets back the value from before the first.
    if (!saved_.count(name)) saved_[name] = env(name);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    // temp_ stays empty when the test never asked for a folder, and then there is nothing to
    // remove. The error code keeps a failed removal from throwing.
    if (!temp_.empty()) fs::remove_all(temp_, ec);
  }
  // Made on first use. Later calls give the same path, so a test can build names from temp() again
  // and again.
  const fs::path& temp() {
    if (temp_.empty()) temp_ = fresh_temp_folder();
    return temp_;
  }

 private:
  // An empty optional records that the variable was unset, which TearDown restores by unsetting it
  // and not by giving it an empty value.
  std::map<std::string, std::optional<std::string>> saved_;
  fs::path temp_;
};

using FoldersTest = EnvTest;

TEST_F(FoldersTest, DefaultsFollowTheEnvironmentAndEachOther) {
  for (const char* name :
       {"CORVANTIS_DATA_DIR", "CORVANTIS_PLATFORM_ROOT", "CORVANTIS_TOOLS_DIR", "CORVANTIS_RUNTIME_DIR",
        "CORVANTIS_USER_CONFIG_DIR", "CORVANTIS_SERVICE_RUNTIME_DIR"}) {
    set(name, std::nullopt);
  }
  set("XDG_CONFIG_HOME", "/home/p/cfg");
  // With the variables cleared, the root lies below the data folder and the tools below the root.
  Folders plain = default_folders();
  EXPECT_EQ(plain.data, "/var/lib/corvantis");
  EXPECT_EQ(plain.root, "/var/lib/corvantis/platform");
  EXPECT_EQ(plain.tools, "/var/lib/corvantis/platform/tools");
  EXPECT_EQ(plain.user_config, "/home/p/cfg/corvantis");
  EXPECT_EQ(plain.service_runtime, "/run/corvantis");

  set("CORVANTIS_DATA_DIR", "/srv/data");
  // Only the data folder was moved, and the two below it follow: /srv/data gives
  // /srv/data/platform, which gives /srv/data/platform/tools.
  Folders moved = default_folders();
  EXPECT_EQ(moved.root, "/srv/data/platform");
  EXPECT_EQ(moved.tools, "/srv/data/platform/tools");

  set("CORVANTIS_PLATFORM_ROOT", "/srv/root");
  set("CORVANTIS_TOOLS_DIR", "/srv/tools");
  set("CORVANTIS_RUNTIME_DIR", "/srv/run");
  set("CORVANTIS_USER_CONFIG_DIR", "/srv/config");
  set("CORVANTIS_SERVICE_RUNTIME_DIR", "/srv/service-run");
  // A variable of a folder's own wins over the place derived from another: the root is /srv/root
  // although the data folder is still /srv/data.
  Folders set_all = default_folders();
  EXPECT_EQ(set_all.data, "/srv/data");
  EXPECT_EQ(set_all.root, "/srv/root");
  EXPECT_EQ(set_all.tools, "/srv/tools");
  EXPECT_EQ(set_all.runtime, "/srv/run");
  EXPECT_EQ(set_all.user_config, "/srv/config");
  EXPECT_EQ(set_all.service_runtime, "/srv/service-run");
}

// A person's process has no right to the machine folders: its runtime folder
// and its own emulated state come from its own folders, also in a bare shell
// without XDG_RUNTIME_DIR. The administrator's app keeps a runtime folder of
// its own by the same rule, never the service's, and no account takes a
// runtime folder the environment names that is not its own (a shell of `su`
// keeps the person's).
TEST_F(FoldersTest, EachAccountsDefaultsLieInItsOwnFolders) {
  for (const char* name :
       {"CORVANTIS_DATA_DIR", "CORVANTIS_PLATFORM_ROOT", "CORVANTIS_RUNTIME_DIR", "CORVANTIS_USER_CONFIG_DIR",
        "CORVANTIS_USER_PLATFORM_ROOT", "CORVANTIS_SERVICE_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
        "XDG_RUNTIME_DIR"}) {
    set(name, std::nullopt);
  }
  set("HOME", "/home/p");
  const uid_t person = test_support::kPersonUid;
  // Other accounts may pass through the temporary folder but not list it. Without this the person
  // could not reach persons-run below it, and its case would fail for the wrong reason.
  fs::permissions(temp(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Makes a folder with mode 0700 and hands it to the given account. Giving it away needs root,
  // and a failure is reported here.
  auto private_of = [&](const char* name, uid_t owner) {
    const fs::path made = temp() / name;
    fs::create_directories(made);
    fs::permissions(made, fs::perms::owner_all);
    EXPECT_EQ(::chown(made.c_str(), owner, owner), 0);
    return made;
  };
  const fs::path persons = private_of("persons-run", person);
  const fs::path roots = private_of("roots-run", 0);
  const fs::path open = private_of("open-run", person);
  // This folder belongs to the person, so its open mode is the only reason left to refuse it.
  fs::permissions(open, fs::perms::all);
  const fs::path cache_of_root = private_of("roots-cache", 0);
  // The variables of one case and the two folders expected from them. Where the environment names
  // a folder of root's or one open to all, the expected path is the one below the home folder.
  struct Case {
    std::map<std::string, std::string> env;
    fs::path runtime;
    fs::path user_root;
  } cases[] = {
      {{}, "/home/p/.cache/corvantis/run", "/home/p/.config/corvantis/platform"},
      {{{"XDG_CACHE_HOME", "/cache"}}, "/cache/corvantis/run", "/home/p/.config/corvantis/platform"},
      {{{"XDG_RUNTIME_DIR", persons.string()}, {"XDG_CONFIG_HOME", "/cfg"}},
       persons / "corvantis",
       "/cfg/corvantis/platform"},
      {{{"XDG_RUNTIME_DIR", roots.string()}},
       "/home/p/.cache/corvantis/run",
       "/home/p/.config/corvantis/platform"},
      {{{"XDG_RUNTIME_DIR", open.string()}},
       "/home/p/.cache/corvantis/run",
       "/home/p/.config/corvantis/platform"},
      {{{"XDG_CACHE_HOME", cache_of_root.string()}},
       "/home/p/.cache/corvantis/run",
       "/home/p/.config/corvantis/platform"},
      {{{"CORVANTIS_USER_PLATFORM_ROOT", "/mine"}}, "/home/p/.cache/corvantis/run", "/mine"},
  };
  for (const auto& c : cases) {
    // The choice depends on who asks: roots-run is refused for the person here and taken for root
    // further down. So the folders have to be computed inside the function that runs as the
    // person.
    const bool as_expected = test_support::passes_as(person, [&] {
      for (const auto& [name, value] : c.env) ::setenv(name.c_str(), value.c_str(), 1);
      const Folders f = default_folders();
      // The machine's data folder is the same for the person; only the runtime folder and the user
      // root move into their own folders.
      return f.runtime == c.runtime && f.user_root == c.user_root && f.data == "/var/lib/corvantis";
    });
    EXPECT_TRUE(as_expected) << c.runtime;
  }
  // The administrator: a runtime folder of root's own, as a person's is
  // chosen; the service's stays the service's.
  set("XDG_RUNTIME_DIR", roots.string());
  Folders root = default_folders();
  EXPECT_EQ(root.runtime, roots / "corvantis");
  EXPECT_EQ(root.service_runtime, "/run/corvantis");
  // Root has no separate user root. Its user state lies in the machine's root folder, as the last
  // check of this test shows.
  EXPECT_TRUE(root.user_root.empty());
  // In a shell of `su`, the person's runtime folder is not root's.
  set("XDG_RUNTIME_DIR", persons.string());
  root = default_folders();
  // Refusing the person's folder must not lead root to the service's folder either, which the next
  // check covers.
  EXPECT_NE(root.runtime, persons / "corvantis");
  EXPECT_NE(root.runtime, root.service_runtime);
  EXPECT_EQ(user_state_root(), folders().root);
}

// The background service's runtime folder holds its sockets: no other
// process makes, takes or moves it aside, or a folder in it or above it, by
// any spelling or link. Root's app once found the service's folder (root's,
// open to all) "not ours" and moved it aside with the sockets, cutting every
// person off from the service.
TEST_F(FoldersTest, NoPrivateFolderIsMadeOfTheServicesRuntimeFolder) {
  // The folder made at the end is named service-run-beside. It begins with the same letters, so
  // the comparison has to go by whole path parts and not by the start of the text.
  const fs::path service = temp() / "service-run";
  fs::create_directories(service / "pipes");
  fs::permissions(service, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // An ordinary file is enough, since the test only asks whether what lies in the folder is still
  // there.
  std::ofstream(service / "pipes" / "CorvantisProtection") << "a socket stands here";
  fs::create_directory_symlink(service, temp() / "link-to-service");
  const Folders saved = folders();
  Folders mine = saved;
  mine.service_runtime = service;
  set_folders(mine);
  // The inode tells whether this is still the same folder. One moved aside and made anew could
  // have the same path and mode but not this number while the old one exists.
  struct stat before {};
  ASSERT_EQ(::stat(service.c_str(), &before), 0);
  // The paths reach the folder directly, through "..", through a link, from inside and from above.
  // "elsewhere" does not exist, so the ".." has to be worked out without the disk. The parent
  // counts too, because moving it aside would take the service's folder along.
  const struct {
    fs::path path;
    const char* says;
  } cases[] = {
      {service, "is in the background service's runtime folder"},
      {temp() / "elsewhere" / ".." / "service-run", "is in the background service's runtime folder"},
      {temp() / "link-to-service", "is in the background service's runtime folder"},
      {service / "pipes", "is in the background service's runtime folder"},
      {service / "temp", "is in the background service's runtime folder"},
      {temp(), "holds the background service's runtime folder"},
  };
  for (const auto& c : cases) {
    // The function passed in is called when a folder is moved aside, so any call of it fails the
    // test, even if an error were returned afterwards.
    const auto made = make_private_folder(
        c.path, [](const fs::path& from, const fs::path&) { ADD_FAILURE() << from << " was moved aside"; });
    ASSERT_FALSE(made) << c.path;
    EXPECT_NE(made.error().find(c.says), std::string::npos) << made.error();
    EXPECT_NE(made.error().find(service.string() + ", which is the service's alone"), std::string::npos)
        << made.error();
  }
  set_folders(saved);
  struct stat after {};
  ASSERT_EQ(::stat(service.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_TRUE(fs::exists(service / "pipes" / "CorvantisProtection"));
  EXPECT_FALSE(fs::exists(service / "temp"));
  // A folder beside it is made as ever.
  EXPECT_TRUE(make_private_folder(temp() / "service-run-beside"));
}

// The host's device tree and package sources follow the environment; turning
// the packages off leaves no package database and asks no other source.
TEST_F(FoldersTest, HostSourcesFollowTheEnvironment) {
  // What the environment sets and the sources expected from it; others stands for flatpak and apt,
  // which are switched together.
  struct Case {
    std::map<std::string, std::string> env;
    fs::path sysfs;
    fs::path dpkg;
    bool others;
  } cases[] = {
      {{}, "/sys", "/var/lib/dpkg", true},
      {{{"CORVANTIS_SYSFS_ROOT", "/t/sys"}, {"CORVANTIS_DPKG_DIR", "/t/dpkg"}}, "/t/sys", "/t/dpkg", true},
      {{{"CORVANTIS_DPKG_DIR", ""}}, "/sys", "", true},
      {{{"CORVANTIS_HOST_PACKAGES", "off"}, {"CORVANTIS_DPKG_DIR", "/t/dpkg"}}, "/sys", "", false},
      {{{"CORVANTIS_HOST_PACKAGES", "on"}}, "/sys", "/var/lib/dpkg", true},
  };
  for (const auto& c : cases) {
    // Cleared before each case, or the variables of the case before would still count: the last
    // case expects the default /var/lib/dpkg after one that named /t/dpkg.
    for (const char* name : {"CORVANTIS_SYSFS_ROOT", "CORVANTIS_DPKG_DIR", "CORVANTIS_HOST_PACKAGES"}) {
      set(name, std::nullopt);
    }
    for (const auto& [name, value] : c.env) set(name, value);
    const HostSources s = default_host_sources();
    EXPECT_EQ(s.sysfs, c.sysfs) << c.dpkg;
    EXPECT_EQ(s.dpkg, c.dpkg) << c.sysfs;
    // With the packages off this is false, and the dpkg folder is dropped even though that case
    // names /t/dpkg.
    EXPECT_EQ(s.flatpak, c.others) << c.dpkg;
    EXPECT_EQ(s.apt, c.others) << c.dpkg;
    EXPECT_EQ(s.var_tmp, "/var/tmp");
  }
  const HostSources saved = host_sources();
  // Changing a copy leaves the other sources alone. The saved ones go back at the end because they
  // are shared by the whole process.
  HostSources moved = saved;
  moved.sysfs = "/elsewhere";
  set_host_sources(moved);
  EXPECT_EQ(host_sources().sysfs, "/elsewhere");
  set_host_sources(saved);
}

TEST_F(FoldersTest, OwnPrivateFoldersAreMadeOrNarrowedAndKeepTheirContent) {
  const fs::path made = temp() / "new" / "deeper" / "corvantis";
  ASSERT_TRUE(own_private_folder(made));
  // The missing parents are made with the same mode as the folder asked for, so none of the three
  // levels is open to other accounts.
  for (const fs::path& level : {temp() / "new", temp() / "new" / "deeper", made}) {
    EXPECT_EQ(fs::status(level).permissions(), fs::perms::owner_all) << level;
  }

  // An older build's folder open to everyone, with a file open to everyone.
  const fs::path old = temp() / "old";
  fs::create_directories(old);
  std::ofstream(old / "corvantis.db") << "kept";
  // Mode 0755, narrowed to 0700 below; the file inside goes from 0644 to 0600 through a call of
  // its own.
  fs::permissions(old, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(old / "corvantis.db", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(own_private_folder(old));
  EXPECT_EQ(fs::status(old).permissions(), fs::perms::owner_all);
  ASSERT_TRUE(keep_file_private(old / "corvantis.db"));
  EXPECT_EQ(fs::status(old / "corvantis.db").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(old / "corvantis.db");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "kept");
  // A file that is not there yet is no failure, so a caller may ask before the file is first
  // written.
  EXPECT_TRUE(keep_file_private(old / "not-there"));
  std::ofstream(temp() / "a-file") << "x";
  EXPECT_EQ(own_private_folder(temp() / "a-file").error(), (temp() / "a-file").string() + " is not a folder");
  const fs::path theirs = temp() / "theirs";
  fs::create_directories(theirs);
  // Another account's folder is refused and not narrowed, although root would have the right to
  // change it.
  ASSERT_EQ(::chown(theirs.c_str(), test_support::kPersonUid, test_support::kPersonUid), 0);
  EXPECT_EQ(own_private_folder(theirs).error(), theirs.string() + " belongs to another account");
}

TEST_F(FoldersTest, SetFoldersChangesWhatTheProcessSees) {
  Folders before = folders();
  Folders mine = before;
  mine.tools = "/somewhere/tools";
  set_folders(mine);
  EXPECT_EQ(folders().tools, "/somewhere/tools");
  // system_folder gives the tools folder in use at the moment, so it follows set_folders without a
  // call of its own.
  EXPECT_EQ(system_folder(), "/somewhere/tools");
  set_folders(before);
  EXPECT_EQ(folders().tools, before.tools);
}

TEST_F(FoldersTest, APersonsTempFolderIsTheirOwnNeverTheSharedOne) {
  for (const char* name : {"CORVANTIS_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) set(name, std::nullopt);
  const uid_t person = test_support::kPersonUid;
  // Unlike private_of above, the mode is the caller's choice, so that owner and mode can be wrong
  // one at a time.
  auto folder_of = [&](const char* name, fs::perms perms, uid_t owner) {
    const fs::path made = temp() / name;
    fs::create_directories(made);
    fs::permissions(made, perms);
    EXPECT_EQ(::chown(made.c_str(), owner, owner), 0);
    return made;
  };
  fs::permissions(temp(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path runtime = folder_of("runtime", fs::perms::owner_all, person);
  // Laid out as /tmp usually is: root's, writable by all, with the sticky bit. The next folder is
  // the person's own but just as open, so ownership alone is not enough either.
  const fs::path shared = folder_of("shared", fs::perms::all | fs::perms::sticky_bit, 0);
  const fs::path shared_open = folder_of("open", fs::perms::all, person);
  const fs::path own = folder_of("own", fs::perms::owner_all, person);
  // Others may read this one but not write to it, and that is enough for it to be taken.
  const fs::path readable = folder_of("readable", fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::group_exec | fs::perms::others_read |
                                                      fs::perms::others_exec, person);
  const fs::path theirs = folder_of("theirs", fs::perms::owner_all, 0);
  const fs::path link = temp() / "link-to-own";
  fs::create_directory_symlink(own, link);
  // Where the person's temporary files go when TMPDIR is unset or refused: below their own
  // XDG_RUNTIME_DIR.
  const fs::path fallback = runtime / "corvantis" / "temp";
  struct Case {
    std::optional<fs::path> tmpdir;
    fs::path expected;
  } cases[] = {
      {std::nullopt, fallback},     {fs::path("/tmp"), fallback}, {shared, fallback},
      {shared_open, fallback},      {theirs, fallback},           {temp() / "missing", fallback},
      {fs::path("relative"), fallback},
      {own, own},                   {readable, readable},         {link, link},
  };
  // A refused TMPDIR is no error: shared, foreign, missing and relative ones all end at the same
  // fall-back. A link is given back as it was named and not as its target.
  for (const auto& c : cases) {
    const bool as_expected = test_support::passes_as(person, [&] {
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
      // The folders in use were chosen before XDG_RUNTIME_DIR was set, so they are computed again;
      // otherwise the fall-back would not lie below the runtime folder made here.
      set_folders(default_folders());
      const fs::path got = person_temp_folder();
      if (got != c.expected) return false;
      // The fall-back is made on first use, for this account alone.
      struct stat st {};
      // stat follows a link, so link-to-own is judged by the folder behind it. The mode is checked
      // for the fall-back alone, since the readable folder rightly keeps 0755.
      return ::stat(got.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
             (c.expected != fallback || (st.st_mode & 07777) == 0700);
    });
    EXPECT_TRUE(as_expected) << (c.tmpdir ? c.tmpdir->string() : "TMPDIR unset");
  }
  EXPECT_FALSE(is_own_unshared_folder("/tmp"));
  EXPECT_FALSE(is_own_unshared_folder(""));
  EXPECT_FALSE(is_own_unshared_folder(temp() / "missing"));
  // Asked as the person, because the answer depends on the running account: "theirs" is root's and
  // would be root's own if asked from here.
  EXPECT_TRUE(test_support::passes_as(person, [&] {
    return is_own_unshared_folder(own) && is_own_unshared_folder(link) && !is_own_unshared_folder(theirs) &&
           !is_own_unshared_folder(shared) && !is_own_unshared_folder(shared_open);
  }));
}

using KnownFoldersTest = EnvTest;

TEST_F(KnownFoldersTest, UserDirsFileWinsAndTheUsualFoldersFillIn) {
  fs::path home = temp() / "home";
  fs::path config = temp() / "config";


  fs::create_directories(config);
  set("HOME", home.string());
  set("XDG_CONFIG_HOME", config.string());
  // One line for each way a value can be read: $HOME at the start, an absolute path, quotes with a
  // backslash, the home folder itself and a value without quotes. Downloads has no line at all.
  std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                              "XDG_DOCUMENTS_DIR=\"/srv/shared docs\"\n"
                                              "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
                                              "XDG_MUSIC_DIR=\"$HOME/\"\n"
                                              "XDG_VIDEOS_DIR=relative/not/quoted\n";
  struct Case {
    KnownFolder folder;
    std::optional<fs::path> expected;
  } cases[] = {
      {KnownFolder::Desktop, home / "Schreibtisch"},
      {KnownFolder::Documents, fs::path("/srv/shared docs")},
      {KnownFolder::Pictures, home / "My \"Pics\""},
      {KnownFolder::Music, std::nullopt},            // turned off: the home folder itself
      {KnownFolder::Videos, home / "Videos"},        // unusable line: the usual folder
      {KnownFolder::Downloads, home / "Downloads"},  // not in the file
  };
  // An empty result means the person turned the folder off. That differs from a missing or
  // unusable line, which gives the usual folder: Music has none, while Videos is still home /
  // "Videos".
  for (const auto& c : cases) {
    EXPECT_EQ(known_folder(c.folder), c.expected) << static_cast<int>(c.folder);
  }

  set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(local_app_data(), home / ".local" / "share");
  set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(local_app_data(), fs::path("/data/home"));
}

using QuickScanPlacesTest = EnvTest;

// Turns the roots into plain pairs of path and every_file, so that a whole list can be compared at
// once, order included.
std::vector<std::pair<fs::path, bool>> roots_of(const std::vector<QuickScanRoot>& roots) {
  std::vector<std::pair<fs::path, bool>> out;
  for (const auto& root : roots) out.emplace_back(root.path, root.every_file);
  return out;
}

// Makes the missing parent folders first and replaces an existing file. The stream closes at the
// end of its statement, so the text is complete for whoever reads it next.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST_F(QuickScanPlacesTest, APersonsPlacesComeInOrderWithTheirBrowsersDownloadFolders) {
  const fs::path home = temp() / "home";
  set("HOME", home.string());
  set("XDG_CONFIG_HOME", std::nullopt);
  set("TMPDIR", (temp() / "tmp").string());
  // The person's own temporary folder, and no shared one with entries of theirs.
  fs::create_directories(temp() / "tmp");
  // Mode 0700 is what lets this TMPDIR count as the person's own; otherwise the list would hold
  // the fall-back in its place.
  fs::permissions(temp() / "tmp", fs::perms::owner_all);
  test_support::InTempRoot root(temp() / "root");
  auto sources = platform::host_sources();
  // This folder is never made, so the machine's real /var/tmp adds no entries to the list compared
  // below.
  sources.var_tmp = temp() / "var-tmp";
  platform::set_host_sources(sources);
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
  fs::create_directories(home / "Web downloads");
  fs::create_directories(home / "Chrome files");
  // Firefox keeps its download folder in prefs.js, in a profile folder whose name varies; Chromium
  // keeps it in a JSON file. Both folders exist inside the home, which is why they are listed.
  write_file(home / ".mozilla" / "firefox" / "ab12.default" / "prefs.js",
             "user_pref(\"browser.download.useDownloadDir\", true);\n"
             "user_pref(\"browser.download.dir\", \"" + (home / "Web downloads").string() + "\");\n");
  write_file(home / ".config" / "chromium" / "Default" / "Preferences",
             R"({"download":{"default_directory":")" + (home / "Chrome files").string() + R"("}})");
  // Set to folders that are not there, or outside the home: left out.
  write_file(home / ".config" / "google-chrome" / "Default" / "Preferences",
             R"({"download":{"default_directory":"/etc"}})");
  write_file(home / ".mozilla" / "firefox" / "zz.other" / "prefs.js",
             "user_pref(\"browser.download.dir\", \"" + (home / "gone").string() + "\");\n");

  const auto places = quick_scan_places();
  // The order is part of the check. The download folder comes first, the temporary folder fifth,
  // and the browsers' folders after it. Only the two start-up folders have every file checked.
  EXPECT_EQ(roots_of(places.person), (std::vector<std::pair<fs::path, bool>>{
                                         {home / "Telechargements", false},
                                         {home / "Desktop", false},
                                         {home / "Documents", false},
                                         {home / ".config" / "autostart", true},
                                         {temp() / "tmp", false},
                                         {home / "Web downloads", false},
                                         {home / "Chrome files", false},
                                         {home / ".config" / "systemd" / "user", true},
                                     }));
  ASSERT_FALSE(places.system.empty());
  EXPECT_EQ(places.system.front().path, fs::path("/etc/xdg/autostart"));
  for (const auto& root : places.system) EXPECT_TRUE(root.every_file) << root.path;
}

// A quick scan takes the person's own temporary folder whole and, of the
// folders that accounts share, only the entries the person owns, as the
// cleaner does: another account's file in /tmp is never walked.
TEST_F(QuickScanPlacesTest, TheTemporaryPlacesAreThePersonsOwnOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's entry needs root to make";
  test_support::InTempRoot root(temp() / "root");
  set("HOME", (temp() / "home").string());
  const fs::path shared = temp() / "tmp";
  const fs::path kept = temp() / "var-tmp";
  // Both are open to all with the sticky bit, as shared temporary folders are, so neither may be
  // taken whole.
  for (const auto& folder : {shared, kept}) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
  }
  auto sources = platform::host_sources();
  // Replaces /var/tmp, so entries on the machine that runs the test cannot enter the list.
  sources.var_tmp = kept;
  platform::set_host_sources(sources);
  set("TMPDIR", shared.string());
  write_file(shared / "mine.exe", "x");
  fs::create_directories(shared / "my-folder");
  write_file(shared / "theirs.exe", "x");
  ASSERT_EQ(::chown((shared / "theirs.exe").c_str(), 4242, 4242), 0);
  fs::create_directories(shared / "their-folder");
  ASSERT_EQ(::chown((shared / "their-folder").c_str(), 4242, 4242), 0);
  // The link belongs to the account that runs the test, yet it is left out of the list: being
  // owned by the person does not make a link a place to walk.
  fs::create_symlink(shared / "theirs.exe", shared / "my-link");
  write_file(kept / "kept.exe", "x");

  std::vector<fs::path> places = own_temp_places(::geteuid());
  // A folder's entries come in no fixed order, so they are sorted. The first place is left where
  // it is, because the person's own temporary folder has to lead.
  std::sort(places.begin() + 1, places.end());
  EXPECT_EQ(places, (std::vector<fs::path>{person_temp_folder(), shared / "mine.exe", shared / "my-folder",
                                           kept / "kept.exe"}));
  // TMPDIR names the shared folder here, so the person's folder is the fall-back below the
  // temporary root.
  EXPECT_EQ(places.front(), temp() / "root" / "run-person" / "temp");
  // The same places in the quick scan, in the temporary folder's turn.
  const auto person = quick_scan_places().person;
  ASSERT_GE(person.size(), 5u);
  // Four places come before it: downloads, desktop, documents and autostart. That makes the
  // temporary folder index 4 and explains the size asked for above.
  EXPECT_EQ(person[4].path, person_temp_folder());
  for (const auto& place : person) EXPECT_NE(place.path, shared) << "the shared folder is never walked whole";

  // A TMPDIR of the person's own is their temporary folder.
  const fs::path own = temp() / "own-tmp";
  fs::create_directories(own);
  fs::permissions(own, fs::perms::owner_all);
  set("TMPDIR", own.string());
  // TMPDIR no longer names the shared folder, so its entries drop out, while the one in the
  // var_tmp folder stays.
  EXPECT_EQ(own_temp_places(::geteuid()), (std::vector<fs::path>{own, kept / "kept.exe"}));
}

TEST_F(QuickScanPlacesTest, AnotherPersonsPlacesStayInTheirHomeAndLeaveOutTheSharedTemporaryFolder) {
  const fs::path home = temp() / "ann";
  // /root lies outside this home, so the download folder falls back to the usual one; $HOME stands
  // for the home given, not for that of the running account.
  write_file(home / ".config" / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"/root\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  auto places = quick_scan_places_of(home);
  EXPECT_EQ(roots_of(places.person), (std::vector<std::pair<fs::path, bool>>{
                                         {home / "Downloads", false},
                                         {home / "Bureau", false},
                                         {home / "Documents", false},
                                         {home / ".config" / "autostart", true},
                                         {home / ".config" / "systemd" / "user", true},
                                     }));
  // A user-dirs file that is a link is not read.
  fs::rename(home / ".config" / "user-dirs.dirs", temp() / "elsewhere.dirs");
  // The link leads to the same text as before, so Desktop in place of Bureau shows that the file
  // was passed over.
  fs::create_symlink(temp() / "elsewhere.dirs", home / ".config" / "user-dirs.dirs");
  places = quick_scan_places_of(home);
  EXPECT_EQ(places.person[1].path, home / "Desktop");
}

TEST(QuickScanPlaces, StartUpFoldersAreTheOnesWhereEveryFileIsChecked) {
  // A slash at the end makes no difference. The parent /etc does not count, and neither does a
  // folder that is merely called "user": the systemd part of the path is needed.
  const std::pair<const char*, bool> cases[] = {
      {"/etc/xdg/autostart", true},     {"/etc/xdg/autostart/", true}, {"/etc/systemd/system", true},
      {"/etc/cron.d", true},            {"/home/a/.config/autostart", true},
      {"/home/a/.config/systemd/user", true},
      {"/home/a/Downloads", false},     {"/etc", false},               {"/home/a/user", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_start_up_folder(path), expected) << path;
}

TEST(ExecutablePathTest, NamesTheRunningProgram) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  // The name of the test program itself; the build has to keep it for this check to hold.
  EXPECT_EQ(exe->filename(), "corvantis_tests");
}

// The data folder a check run by the package's removal trusts comes from the
// machine's own settings file, laid out as the service's environment file,
// and never from the environment of whoever starts the removal.
TEST(MachineDataFolder, ComesFromTheSettingsFileAndNeverFromTheCallersEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "the settings file is read only when root owns it";
  const auto root = fresh_temp_folder();
  // Stands for the whole test. No case expects this path, so reading the caller's variable would
  // show at once.
  const engine::scanner::testing::ScopedEnv caller("CORVANTIS_DATA_DIR", "/nonexistent/caller");
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no settings file
    mode_t mode;
    fs::path expected;
  };
  // The third case covers several rules: the later line replaces the first, spaces around the name
  // and the equals sign are dropped, as are the quotes and the carriage return, and the final
  // slash is kept. A line that begins with ; is a comment. A relative path and a file with mode
  // 0666 both give the default.
  const std::vector<Case> cases = {
      {"no settings file", std::nullopt, 0644, "/var/lib/corvantis"},
      {"the folder named", "# a test machine\nCORVANTIS_DATA_DIR=/srv/corvantis\n", 0644, "/srv/corvantis"},
      {"quoted, spaced, the last one stands",
       "CORVANTIS_DATA_DIR=/srv/first\n  CORVANTIS_DATA_DIR = \"/srv/second/\" \r\n", 0644, "/srv/second/"},
      {"other settings only", "CORVANTIS_API_BASE_URL=http://127.0.0.1:9\n; CORVANTIS_DATA_DIR=/srv/off\n", 0644,
       "/var/lib/corvantis"},
      {"a relative folder", "CORVANTIS_DATA_DIR=srv/relative\n", 0644, "/var/lib/corvantis"},
      {"a file another account may write", "CORVANTIS_DATA_DIR=/srv/corvantis\n", 0666, "/var/lib/corvantis"},
  };
  // Numbers the folders, so that no case sees the settings file of the one before.
  int n = 0;
  for (const auto& c : cases) {
    // Each case a fixture root of its own, with the file where Debian keeps it.
    const auto file = root / std::to_string(n++) / "etc/default/corvantis";
    fs::create_directories(file.parent_path());
    if (c.text) {
      std::ofstream(file) << *c.text;
      ::chmod(file.c_str(), c.mode);
    }
    EXPECT_EQ(machine_data_folder(file), c.expected) << c.name;
  }
  // This computer's own file, read as the service manager reads it: a
  // computer without one uses the default.
  std::error_code ec;
  // Checked only where the file is missing, because an existing one may name any folder.
  if (!fs::exists(kMachineSettingsFile, ec)) {
    EXPECT_EQ(machine_data_folder(), fs::path("/var/lib/corvantis"));
  }
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace app_lib::platform
