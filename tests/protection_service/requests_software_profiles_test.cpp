/*
 * Checks how a profile path from the system is expanded: a leading system drive variable is
 * replaced by the given drive, or by C: when none is given. A path with another variable yields
 * nullopt, while one without variables comes back unchanged.
 */
#include "protection_service/requests_software_profiles.h"

#include <gtest/gtest.h>

namespace app_lib::protection_service::host {
namespace requests_software_profiles_test {

TEST(SoftwareProfileFolders, SystemDriveIsPutInAndOtherVariablesLeaveTheEntryOut) {
  EXPECT_EQ(expand_profile_path("%SystemDrive%\\Users\\ana", std::string("D:")), "D:\\Users\\ana");
  EXPECT_EQ(expand_profile_path("%systemdrive%\\Users\\ana", std::nullopt), "C:\\Users\\ana");
  // The match is not free of letter case: the two spellings above are replaced, but this one
  // counts as an unknown variable.
  EXPECT_EQ(expand_profile_path("%SYSTEMDRIVE%\\Users\\ana", std::string("D:")), std::nullopt);
  EXPECT_EQ(expand_profile_path("%USERPROFILE%\\x", std::nullopt), std::nullopt);
  EXPECT_EQ(expand_profile_path("C:\\Windows\\ServiceProfiles\\LocalService", std::nullopt),
            "C:\\Windows\\ServiceProfiles\\LocalService");
  EXPECT_EQ(expand_profile_path("", std::nullopt), "");
}

}  // namespace requests_software_profiles_test
}  // namespace app_lib::protection_service::host
