/*
 * Checks how a profile path from the system becomes a usable folder, and how signed-in people are
 * found from sessions and their processes. The path cases use fixed text. The session cases read
 * the computer the tests run on, so they compare one live reading with another instead of
 * expecting set names or numbers.
 */
#include "service/protection/requests_software_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process/session_processes.h"
#include "platform/service/user_sessions.h"

namespace app_lib::protection_service::host {
namespace requests_software_profiles_test {

TEST(SoftwareProfileFolders, SystemDriveIsPutInAndOtherVariablesLeaveTheEntryOut) {
  EXPECT_EQ(expand_profile_path("%SystemDrive%\\Users\\ana", std::string("D:")), "D:\\Users\\ana");
  // Without a known drive the variable becomes C:, so the entry is still usable.
  EXPECT_EQ(expand_profile_path("%systemdrive%\\Users\\ana", std::nullopt), "C:\\Users\\ana");
  // All capitals is not taken for the variable even with a drive given, so the match does not
  // simply ignore case.
  EXPECT_EQ(expand_profile_path("%SYSTEMDRIVE%\\Users\\ana", std::string("D:")), std::nullopt);
  EXPECT_EQ(expand_profile_path("%USERPROFILE%\\x", std::nullopt), std::nullopt);
  EXPECT_EQ(expand_profile_path("C:\\Windows\\ServiceProfiles\\LocalService", std::nullopt),
            "C:\\Windows\\ServiceProfiles\\LocalService");
  // An empty path comes back as an empty path, which differs from nullopt, the sign that an entry
  // is left out.
  EXPECT_EQ(expand_profile_path("", std::nullopt), "");
}

TEST(SoftwareSessionUsers, EachSessionGivesThePersonSignedInAndOthersNothing) {
  // A session that holds no process has no one signed in to it.
  EXPECT_FALSE(session_user_sid(4000000000u));
  const auto system_sid = platform::processes::sid_for_account(0);
  const auto ids = platform::sessions::session_ids();
  for (const auto& user : session_user_sids()) {
    EXPECT_NE(user.sid, system_sid);
    EXPECT_NE(std::find(ids.begin(), ids.end(), user.id), ids.end()) << user.id;
    // The person's identifier is the owner of a process of that session.
    bool owns = false;
    for (const auto& p : platform::processes::list())
      owns = owns || (p.session == user.id && p.user_sid == user.sid);
    EXPECT_TRUE(owns) << user.id << " " << user.sid;
  }
}

TEST(SoftwareSessionUsers, ATokenIsClosedOnceWhateverHappens) {
  const auto me = platform::processes::self();
  ASSERT_TRUE(me);
  // A process without a session has no token to ask for, so the rest cannot be tried.
  if (!me->session) GTEST_SKIP() << "this process belongs to no session";
  auto token = platform::sessions::session_user_token(*me->session);
  if (!token) GTEST_SKIP() << token.error();
  ASSERT_TRUE(platform::sessions::token_user_sid(*token));
  token->close();
  EXPECT_EQ(token->handle(), -1);
  EXPECT_FALSE(platform::sessions::token_user_sid(*token));
  token->close();  // a second close does nothing
}

}  // namespace requests_software_profiles_test
}  // namespace app_lib::protection_service::host
