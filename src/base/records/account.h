// The records of the signed-in account that the desktop app writes: the
// account as the front end sees it, and the body of the login log sent after
// a browser sign-in. Both are written compactly, keys in declaration order.
#pragma once

#include <string>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::auth {

// Who is signed in; every value is text (never null), empty when unknown.
struct UserProfile {
  std::string user_id;
  std::string name;
  std::string email;
  std::string avatar;  // an embedded picture ("data:image/...") or empty
  std::string provider;
  bool operator==(const UserProfile&) const = default;
};

// The body of the login log: which computer signed in, and how.
struct LoginLog {
  std::string device_name;
  std::string os_info;
  std::string platform = "desktop";
  std::string provider = "oauth";
  bool operator==(const LoginLog&) const = default;
};

}  // namespace app_lib::auth

namespace app_lib::codec {

template <>
struct RecordInfo<auth::UserProfile> {
  using T = auth::UserProfile;
  static constexpr std::string_view name = "UserProfile";
  static constexpr auto fields =
      std::tuple{field("user_id", &T::user_id), field("name", &T::name), field("email", &T::email),
                 field("avatar", &T::avatar), field("provider", &T::provider)};
};

template <>
struct RecordInfo<auth::LoginLog> {
  using T = auth::LoginLog;
  static constexpr std::string_view name = "LoginLog";
  static constexpr auto fields =
      std::tuple{field("device_name", &T::device_name), field("os_info", &T::os_info),
                 field("platform", &T::platform), field("provider", &T::provider)};
};

}  // namespace app_lib::codec
