/*
 * Exercises the file-backed registry through its public calls: typed values, name matching,
 * enumeration order, deletion, emulated access, concurrent writers and damaged or unusual hive
 * files. RegistryTest gives each test a temporary folder, and admin() and person() build a fresh
 * Registry over it on each call, so one store can write and another read the same files. Failures
 * come back inside std::expected with Windows error codes, and the tests compare those codes.
 * Tests that change process-wide state, the folders or the process's own store, put it back before
 * their assertions run.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/system/paths.h"
#include "support/answer_within.h"
#include "support/as_user.h"

namespace app_lib::platform::registry {
namespace {

namespace fs = std::filesystem;

// No test folder holds this path at first, so opening it fails until create_key has run. One
// create_key call makes all five levels, missing parents included.
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Drops the opened Key and keeps only the outcome, so that open and create results fit the same
// std::expected<void, Error> column as set_dword, delete_value and delete_tree in
// AccessIsEmulated.
std::expected<void, Error> no_key(const std::expected<Key, Error>& opened) {
  if (!opened) return std::unexpected(opened.error());
  return {};
}

// googletest builds a new fixture object for each test, so no hive written by one test is seen by
// the next.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random draws go into the name because create_directories accepts a folder that already
    // exists: two test processes with the same name would silently share hives.
    temp_ = fs::temp_directory_path() / ("corvantis-registry-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(temp_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be removed does not fail a
    // test that passed.
    fs::remove_all(temp_, ec);
  }
  // Differs from person() in the last option alone: true may write the machine's hive, false is
  // denied there. Both default to account "1000" and so share one current-user hive.
  Registry admin() const { return Registry(Options{temp_, "1000", true}); }
  Registry person(std::string user = "1000") const {
    return Registry(Options{temp_, std::move(user), false});
  }

  // Holds local_machine.json for the machine and users/<account>.json for each person; tests that
  // damage or replace hives build those paths by hand.
  fs::path temp_;
};

// Writes one value of each kind through one store and reads them back through another, first as a
// list and then by name with the typed readers.
TEST_F(RegistryTest, TypedValuesRoundTrip) {
  auto key = person().create_key(Hive::CurrentUser, kRun);
  ASSERT_TRUE(key.has_value()) << key.error().display();
  std::uint8_t raw[] = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The order of the rows matters: values() is compared with them by index, and the overwrite at
  // the end expects "Corvantis" at index 1. The rows include an empty name, quotes and
  // backslashes, a character that takes two UTF-16 units (🌍), a value without data and a type
  // number made by a cast.
  std::vector<NamedValue> written = {
      {"", Value::sz("default value")},
      {"Corvantis", Value::sz("\"/opt/corvantis/Corvantis.exe\" --minimized")},
      {"Unicode", Value::sz("Grüße 🌍")},
      {"Path", Value::expand_sz("%LOCALAPPDATA%\\Corvantis")},
      {"Approval", Value::binary(raw)},
      {"Flag", Value::dword(0xDEADBEEF)},
      {"Big", Value::qword(0x0123456789ABCDEFull)},
      {"List", Value::multi_sz({"one", "two", "drei"})},
      {"Nothing", Value{ValueType::None, {}}},
      {"Odd type", Value{static_cast<ValueType>(0x42), {1, 2, 3}}},
  };
  for (const auto& v : written) ASSERT_TRUE(key->set_value(v.name, v.value).has_value()) << v.name;

  // A second store over the same files reads what the first wrote.
  auto again = person().open_key(Hive::CurrentUser, kRun, Access::Read);
  ASSERT_TRUE(again.has_value());
  auto values = again->values();
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), written.size());
  // Comparing by index also shows that values come back in the order in which they were first set.
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ((*values)[i].name, written[i].name);
    EXPECT_EQ((*values)[i].value, written[i].value) << written[i].name;
  }
  EXPECT_EQ(again->read_string("corvantis").value(), "\"/opt/corvantis/Corvantis.exe\" --minimized");
  EXPECT_EQ(again->read_string("Unicode").value(), "Grüße 🌍");
  // "PATH" finds "Path", and the expandable string comes back with %LOCALAPPDATA% still in it:
  // reading does not expand variables.
  EXPECT_EQ(again->read_string("PATH").value(), "%LOCALAPPDATA%\\Corvantis");
  EXPECT_EQ(again->read_dword("Flag").value(), 0xDEADBEEFu);
  EXPECT_EQ(again->read_qword("Big").value(), 0x0123456789ABCDEFull);
  EXPECT_EQ(again->read_binary("Approval").value(),
            std::vector<std::uint8_t>(std::begin(raw), std::end(raw)));
  EXPECT_EQ(again->read_multi_string("List").value(), (std::vector<std::string>{"one", "two", "drei"}));
  // REG_SZ bytes are UTF-16LE with the closing NUL, as on Windows.
  EXPECT_EQ(Value::sz("A").data, (std::vector<std::uint8_t>{'A', 0, 0, 0}));
  // Numbers are stored with the lowest byte first, so 1 becomes 1, 0, 0, 0.
  EXPECT_EQ(Value::dword(1).data, (std::vector<std::uint8_t>{1, 0, 0, 0}));

  // Convenience reads refuse another type, as RegGetValue does.
  EXPECT_EQ(again->read_dword("Corvantis").error().code, kErrorUnsupportedType);
  EXPECT_EQ(again->read_string("Flag").error().code, kErrorUnsupportedType);
  EXPECT_EQ(again->read_binary("Flag").error().code, kErrorUnsupportedType);
  // set_value accepts two bytes under the Dword type without checking the length. The read then
  // finds the right type but the wrong size, which gives kErrorInvalidData and not
  // kErrorUnsupportedType. The handle `again` was opened before this write and still sees it, so a
  // handle is no snapshot.
  ASSERT_TRUE(key->set_value("Short", Value{ValueType::Dword, {1, 2}}).has_value());
  EXPECT_EQ(again->read_dword("Short").error().code, kErrorInvalidData);

  // Overwriting keeps the value's place and takes its new type.
  ASSERT_TRUE(key->set_dword("Corvantis", 7).has_value());
  EXPECT_EQ(again->values().value()[1].value, Value::dword(7));
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  Registry reg = person();
  auto missing = reg.open_key(Hive::CurrentUser, kRun, Access::Read);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, kErrorFileNotFound);
  EXPECT_TRUE(missing.error().is_not_found());
  // message() is the bare Windows text; display() adds the code to it, here 2.
  EXPECT_EQ(missing.error().message(), "The system cannot find the file specified.");
  EXPECT_EQ(missing.error().display(), "The system cannot find the file specified. (os error 2)");

  auto key = reg.create_key(Hive::CurrentUser, kRun);
  ASSERT_TRUE(key.has_value());
  // A missing value in a key that exists gives the same code as a missing key, so the code alone
  // does not tell a caller which of the two is absent.
  EXPECT_EQ(key->read_value("Corvantis").error().code, kErrorFileNotFound);
  EXPECT_EQ(key->read_string("Corvantis").error().code, kErrorFileNotFound);
  EXPECT_EQ(reg.open_key(Hive::CurrentUser, "Software\\Other", Access::Read).error().code,
            kErrorFileNotFound);

  // A leading, doubled or trailing backslash leaves an empty part in the path. Software and
  // Software\Microsoft exist by now, so dropping the empty part would find a key; the spelling
  // itself is refused, with a code other than not found.
  for (const char* bad : {"\\Software", "Software\\\\Microsoft", "Software\\"}) {
    EXPECT_EQ(reg.open_key(Hive::CurrentUser, bad, Access::Read).error().code, kErrorBadPathname) << bad;
  }
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirCase) {
  Registry reg = person();
  ASSERT_TRUE(reg.create_key(Hive::CurrentUser, "Software\\Corvantis").has_value());
  auto upper = reg.open_key(Hive::CurrentUser, "SOFTWARE\\corvantis", Access::Write);
  ASSERT_TRUE(upper.has_value());
  ASSERT_TRUE(upper->set_string("InstallLocation", "C:\\x").has_value());
  // Set under another case, this replaces the data of the existing value, which keeps the spelling
  // it was first given: one value, named "InstallLocation", now holding C:\y.
  ASSERT_TRUE(upper->set_string("INSTALLLOCATION", "C:\\y").has_value());
  auto values = upper->values().value();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "InstallLocation");
  EXPECT_EQ(upper->read_string("installlocation").value(), "C:\\y");
  // Creating again under another case opens the same key.
  ASSERT_TRUE(reg.create_key(Hive::CurrentUser, "software\\CORVANTIS").has_value());
  // A single entry in the first spelling shows that the second create_key neither added a sibling
  // nor renamed the key.
  EXPECT_EQ(reg.open_key(Hive::CurrentUser, "Software", Access::Read)->sub_keys().value(),
            std::vector<std::string>{"Corvantis"});
}

TEST_F(RegistryTest, EnumerationOrderIsStable) {
  Registry reg = person();
  auto root = reg.create_key(Hive::CurrentUser, "Software");
  ASSERT_TRUE(root.has_value());
  for (const char* name : {"zeta", "Alpha", "beta", "Gamma", "alpha2"})
    ASSERT_TRUE(root->create(name).has_value());
  for (const char* name : {"z", "a", "M"}) ASSERT_TRUE(root->set_dword(name, 1).has_value());
  // Keys are sorted without regard to case. Plain byte order would put the capitals first: Alpha,
  // Gamma, alpha2, beta, zeta.
  const std::vector<std::string> keys = {"Alpha", "alpha2", "beta", "Gamma", "zeta"};
  EXPECT_EQ(root->sub_keys().value(), keys);
  auto other = person().open_key(Hive::CurrentUser, "Software", Access::Read);
  EXPECT_EQ(other->sub_keys().value(), keys);
  auto values = other->values();
  ASSERT_TRUE(values.has_value());
  std::vector<std::string> names;
  for (const auto& v : *values) names.push_back(v.name);
  // Values, unlike keys, are not sorted: they stay in the order they were set.
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "M"}));
}

TEST_F(RegistryTest, DeletingTwiceIsNotFoundTheSecondTime) {
  Registry reg = person();
  auto key = reg.create_key(Hive::CurrentUser, kRun);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(key->set_string("Corvantis", "x").has_value());
  EXPECT_TRUE(key->delete_value("Corvantis").has_value());
  EXPECT_EQ(key->delete_value("Corvantis").error().code, kErrorFileNotFound);

  std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvantis";
  // Creates two levels below the key, so that delete_tree has a subtree to remove and not just a
  // leaf.
  ASSERT_TRUE(reg.create_key(Hive::CurrentUser, uninstall + "\\Sub\\Deeper").has_value());
  EXPECT_TRUE(reg.delete_tree(Hive::CurrentUser, uninstall).has_value());
  EXPECT_EQ(reg.delete_tree(Hive::CurrentUser, uninstall).error().code, kErrorFileNotFound);
  EXPECT_EQ(reg.open_key(Hive::CurrentUser, uninstall + "\\Sub", Access::Read).error().code,
            kErrorFileNotFound);
  // Names match in any ASCII case; the hive itself is no key to delete.
  ASSERT_TRUE(reg.create_key(Hive::CurrentUser, "Software\\Leaf").has_value());
  EXPECT_TRUE(reg.delete_tree(Hive::CurrentUser, "software\\leaf").has_value());
  EXPECT_EQ(reg.delete_tree(Hive::CurrentUser, "Software\\Leaf").error().code, kErrorFileNotFound);
  EXPECT_EQ(reg.delete_tree(Hive::CurrentUser, "").error().code, kErrorInvalidParameter);


  // A handle to a key deleted since it was opened says so.
  auto run = reg.open_key(Hive::CurrentUser, kRun, Access::Write);
  ASSERT_TRUE(run.has_value());
  // Deletes an ancestor and not Run itself. "x" was never set, so a live key would answer not
  // found; kErrorKeyDeleted shows that the handle notices its key is gone.
  ASSERT_TRUE(reg.delete_tree(Hive::CurrentUser, "Software\\Microsoft").has_value());
  EXPECT_EQ(run->read_value("x").error().code, kErrorKeyDeleted);
  EXPECT_EQ(run->set_dword("x", 1).error().code, kErrorKeyDeleted);
}

TEST_F(RegistryTest, AccessIsEmulated) {
  const std::string product = "Software\\Corvantis";
  ASSERT_TRUE(
      admin().create_key(Hive::LocalMachine, product)->set_dword("LoginEntryWasForEveryone", 1).has_value());

  Registry user = person();
  auto read = user.open_key(Hive::LocalMachine, product, Access::Read);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->read_dword("LoginEntryWasForEveryone").value(), 1u);
  // The calls run while the array is being built, before the loop looks at any result, and all act
  // on the same hive. The create_key rows name no access and are refused even for the existing
  // key, whereas the same call with Access::Read succeeds below.
  struct Case {
    const char* what;
    std::expected<void, Error> result;
  } cases[] = {
      {"open for writing", no_key(user.open_key(Hive::LocalMachine, product, Access::Write))},
      {"create a new key", no_key(user.create_key(Hive::LocalMachine, "Software\\New"))},
      {"create an existing key for writing", no_key(user.create_key(Hive::LocalMachine, product))},
      {"set through a read handle", read->set_dword("x", 1)},
      {"delete a value through a read handle", read->delete_value("LoginEntryWasForEveryone")},
      {"delete the tree", user.delete_tree(Hive::LocalMachine, "Software")},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().code, kErrorAccessDenied) << c.what;
    EXPECT_EQ(c.result.error().message(), "Access is denied.");
  }
  EXPECT_TRUE(user.create_key(Hive::LocalMachine, product, Access::Read).has_value());
  // Reading the value again through another store shows that the refused deletions left the hive
  // as it was.
  EXPECT_EQ(admin()
                .open_key(Hive::LocalMachine, product, Access::Read)
                ->read_dword("LoginEntryWasForEveryone")
                .value(),
            1u);

  // A key seeded read-only refuses writes even in the person's own hive.
  ASSERT_TRUE(user.create_key(Hive::CurrentUser, "Software\\Locked\\Inner").has_value());
  // The mark covers this key alone. Writing to Locked, creating a key under it and deleting a tree
  // that contains it are refused, while Inner below it still opens for writing. A standard user
  // may set and clear the mark in their own hive.
  ASSERT_TRUE(user.set_read_only(Hive::CurrentUser, "Software\\Locked", true).has_value());
  EXPECT_EQ(user.open_key(Hive::CurrentUser, "Software\\Locked", Access::Write).error().code,
            kErrorAccessDenied);
  EXPECT_EQ(user.create_key(Hive::CurrentUser, "Software\\Locked\\New").error().code, kErrorAccessDenied);
  EXPECT_EQ(user.delete_tree(Hive::CurrentUser, "Software").error().code, kErrorAccessDenied);
  EXPECT_TRUE(user.open_key(Hive::CurrentUser, "Software\\Locked", Access::Read).has_value());
  EXPECT_TRUE(user.open_key(Hive::CurrentUser, "Software\\Locked\\Inner", Access::Write).has_value());
  ASSERT_TRUE(user.set_read_only(Hive::CurrentUser, "Software\\Locked", false).has_value());
  EXPECT_TRUE(user.open_key(Hive::CurrentUser, "Software\\Locked", Access::Write).has_value());
}

TEST_F(RegistryTest, CurrentUserIsPerAccount) {
  ASSERT_TRUE(
      person("1000").create_key(Hive::CurrentUser, kRun)->set_string("Corvantis", "mine").has_value());
  EXPECT_EQ(person("1001").open_key(Hive::CurrentUser, kRun, Access::Read).error().code, kErrorFileNotFound);
  // The account becomes a file name, as in users/1000.json, so "../x" would lead out of the users
  // folder. It is refused as an invalid parameter instead of being looked up and not found.
  EXPECT_EQ(person("../x").open_key(Hive::CurrentUser, kRun, Access::Read).error().code,
            kErrorInvalidParameter);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  // Each writer is a store of its own, as another process would be; the file
  // lock serialises their read-change-write cycles.
  constexpr int kWriters = 4, kEach = 25;
  // The key must exist before the threads start, since open_key does not create it.
  ASSERT_TRUE(person().create_key(Hive::CurrentUser, "Software\\Shared").has_value());
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop changes it while earlier threads are still
    // running.
    threads.emplace_back([this, w] {
      auto key = person().open_key(Hive::CurrentUser, "Software\\Shared", Access::Write);
      // A failed open or write is not reported here; it shows up as a missing value in the final
      // count.
      for (int i = 0; i < kEach && key; ++i) {
        (void)key->set_dword("w" + std::to_string(w) + "-" + std::to_string(i),
                             static_cast<std::uint32_t>(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto values = person().open_key(Hive::CurrentUser, "Software\\Shared", Access::Read)->values();
  ASSERT_TRUE(values.has_value());
  // The names run from w0-0 to w3-24 and are all different, so 4 × 25 = 100 values must remain.
  // Two writers starting from the same old content would overwrite each other's additions and
  // leave fewer.
  EXPECT_EQ(values->size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(RegistryTest, WritesReplaceTheHiveWhole) {
  Registry reg = person();
  ASSERT_TRUE(reg.create_key(Hive::CurrentUser, kRun)->set_string("Corvantis", "x").has_value());
  fs::path hive = temp_ / "users" / "1000.json";
  ASSERT_TRUE(fs::exists(hive));
  EXPECT_FALSE(fs::exists(temp_ / "users" / "1000.json.new"));
  // Masks out the owner's bits: the hive must give group and others no permission at all.
  EXPECT_EQ(fs::status(hive).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // A partial file left by a crash mid-write is never read, and the next write
  // replaces it.
  std::ofstream(temp_ / "users" / "1000.json.new") << "{\"format\":1,\"root\":{\"na";
  EXPECT_EQ(reg.open_key(Hive::CurrentUser, kRun, Access::Read)->read_string("Corvantis").value(), "x");
  ASSERT_TRUE(reg.open_key(Hive::CurrentUser, kRun, Access::Write)->set_string("Other", "y").has_value());
  EXPECT_FALSE(fs::exists(temp_ / "users" / "1000.json.new"));

  // A damaged hive is reported, never taken as empty and written over.
  std::ofstream(hive, std::ios::trunc) << "{\"format\":1,\"root\":{\"name\":\"\",\"values\":[],\"keys\":[";
  // The temporary ofstream closes at the end of its statement, so the cut-off JSON is on disk
  // before this open.
  auto broken = reg.open_key(Hive::CurrentUser, kRun, Access::Read);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, kErrorBadDb);
  // Creating a key has to read the hive first, so it fails with the same code, and the comparison
  // below finds the damaged text unchanged.
  EXPECT_EQ(reg.create_key(Hive::CurrentUser, "Software\\New").error().code, kErrorBadDb);
  std::ifstream in(hive);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"format\":1,\"root\":{\"name\":\"\",\"values\":[],\"keys\":[");
}

TEST_F(RegistryTest, AHiveThatIsNoRegularFileIsAClearErrorNotAWait) {
  // An administrator's store is used so that the refusals below come from the kind of file and not
  // from emulated access.
  Registry reg = admin();
  // Gives the symlink case a valid target that does contain kRun: if the link were followed, the
  // open would succeed.
  ASSERT_TRUE(reg.create_key(Hive::CurrentUser, kRun)->set_string("Corvantis", "x").has_value());
  const fs::path hive = temp_ / "local_machine.json";
  const fs::path other = temp_ / "users" / "1000.json";
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a fifo", [&] { ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0); }},
      {"a link to another hive", [&] { fs::create_symlink(other, hive); }},
      {"a folder", [&] { fs::create_directory(hive); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    // Clears what the previous case made. remove_all removes a link and not its target, so the
    // user's hive survives, and a path that does not exist is no error.
    fs::remove_all(hive);
    make();
    // A plain open of a fifo for reading blocks until a writer appears, so the call runs under a
    // time limit and having no answer fails the test. The lambda holds its own copy of the
    // Registry.
    const auto answered =
        test_support::answer_within([reg] { return reg.open_key(Hive::LocalMachine, kRun, Access::Read); });
    ASSERT_TRUE(answered);
    const auto& opened = *answered;
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, kErrorRegistryIoFailed);
    EXPECT_TRUE(opened.error().detail.starts_with("could not open " + hive.string()))
        << opened.error().detail;
    // Nor is it written through.
    EXPECT_FALSE(reg.create_key(Hive::LocalMachine, "Software\\New").has_value());
  }
  // A fifo left at the name of a write's temporary file fails the write at once.
  fs::remove_all(hive);
  // The hive itself has just been removed, so only the fifo at the temporary name can make this
  // write fail.
  ASSERT_EQ(::mkfifo((temp_ / "local_machine.json.new").c_str(), 0600), 0);
  EXPECT_EQ(test_support::answer_within(
                [reg] { return reg.create_key(Hive::LocalMachine, "Software\\New").has_value(); }),
            false);
}

TEST_F(RegistryTest, ProcessStoreFollowsThePlatformRoot) {
  Folders saved = folders();
  Folders mine = saved;
  mine.root = temp_;
  set_folders(mine);
  auto made = create_key(Hive::CurrentUser, kRun);
  bool opened = open_key(Hive::CurrentUser, kRun, Access::Read).has_value();
  // Restored before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would keep a root that TearDown deletes.
  set_folders(saved);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_TRUE(opened);
  // The process's store takes its folder from the current root, so it has already followed the
  // change back.
  EXPECT_EQ(Registry::for_this_process().options().folder, saved.root / "registry");
  EXPECT_TRUE(fs::exists(temp_ / "registry" / "users"));

  // A test can make the whole process a standard user.
  Registry::use_for_this_process(Options{temp_, "1000", false});
  // Under these options the given folder is used as it stands, without a "registry" level, which
  // is why the hive checked below is temp_/users/1000.json.
  auto denied = create_key(Hive::LocalMachine, "Software\\Corvantis");
  auto own = create_key(Hive::CurrentUser, kRun);
  Registry::use_for_this_process(std::nullopt);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().code, kErrorAccessDenied);
  EXPECT_TRUE(own.has_value());
  EXPECT_TRUE(fs::exists(temp_ / "users" / "1000.json"));
}

// A person's current-user hive lies in their own folder; the machine's hive,
// in a folder they may not enter, answers as Windows answers them.
TEST_F(RegistryTest, APersonsHiveIsTheirsAndTheMachinesDeniesThem) {
  const fs::path machine = temp_ / "machine";
  const fs::path own = temp_ / "person";
  ASSERT_TRUE(Registry(Options{machine, "0", true}).create_key(Hive::LocalMachine, "Software\\Corvantis"));
  fs::permissions(machine, fs::perms::owner_all);
  fs::create_directories(own);
  // Giving a folder to another account needs privilege on Linux; without it the test stops here.
  ASSERT_EQ(::chown(own.c_str(), test_support::kPersonUid, test_support::kPersonUid), 0);
  // The fourth option is the person's own folder: their hive goes to users/<uid>.json under it,
  // while the machine's hive stays under the first.
  const Options options{machine, std::to_string(test_support::kPersonUid), false, own};
  EXPECT_TRUE(test_support::passes_as(test_support::kPersonUid, [&] {
    const Registry registry(options);
    const auto run = registry.create_key(Hive::CurrentUser, kRun);
    const auto read = registry.open_key(Hive::LocalMachine, "Software\\Corvantis", Access::Read);
    // The key does exist, so the unreadable folder must be reported as access denied and not as a
    // missing key.
    return run && !read && read.error().code == kErrorAccessDenied;
  }));
  EXPECT_TRUE(fs::exists(own / "users" / (std::to_string(test_support::kPersonUid) + ".json")));
  EXPECT_FALSE(fs::exists(machine / "users"));
}

}  // namespace
}  // namespace app_lib::platform::registry
