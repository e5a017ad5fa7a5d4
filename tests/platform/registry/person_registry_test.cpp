// The registry for one person named by SID: the person's own hive is found
// through the computer's profile list, as Windows finds it, in either form of
// this system's SIDs; a SID that names nobody here is refused.
#include "platform/registry/person_registry.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace app_lib::platform::registry::person_registry_test {

TEST(PersonRegistry, ThePersonsHiveIsFoundThroughTheProfileList) {
  test_support::TempFolder temp;
  const auto home = temp.path() / "home" / "kim";
  std::filesystem::create_directories(home);
  const Options machine{temp.path() / "machine", "0", true, {}};
  Registry::use_for_this_process(machine);
  {
    const Registry registry(machine);
    auto listed = registry.create_key(
        Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-22-1-4000000");
    ASSERT_TRUE(listed.has_value());
    ASSERT_TRUE(listed->set_string("ProfileImagePath", home.string()));
    const Registry kims(
        Options{machine.folder, "4000000", true, home / ".config" / "corvantis" / "platform" / "registry"});
    auto own = kims.create_key(Hive::CurrentUser, "Software\\Kim");
    ASSERT_TRUE(own.has_value());
    ASSERT_TRUE(own->set_string("Mine", "yes"));
  }
  for (const std::string_view sid : {"S-1-22-1-4000000", "S-1-5-21-0-0-0-4000000"}) {
    auto registry = for_person(sid);
    ASSERT_TRUE(registry.has_value()) << sid << ": " << registry.error();
    auto key = registry->open_key(Hive::CurrentUser, "Software\\Kim", Access::Read);
    ASSERT_TRUE(key.has_value()) << sid;
    EXPECT_EQ(key->read_string("Mine").value_or(""), "yes");
  }
  for (const std::string_view sid : {"S-1-22-1-4000001", "S-1-1-0", "S-1-22-1-12x", ""}) {
    auto registry = for_person(sid);
    ASSERT_FALSE(registry.has_value()) << sid;
    EXPECT_EQ(registry.error(), "No mapping between account names and security IDs was done.");
  }
  Registry::use_for_this_process(std::nullopt);
}

}  // namespace app_lib::platform::registry::person_registry_test
