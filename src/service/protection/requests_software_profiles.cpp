/*
 * Turns what the system holds about accounts and sessions into records, skipping whatever cannot
 * be read. A profile-list entry goes through profile_folder_of, which has its stored path
 * completed by expand_profile_path. A session goes to its user token and on to the security
 * identifier in it. Nothing is shared between calls.
 */
#include "service/protection/requests_software_profiles.h"

#include "platform/system/paths.h"
#include "platform/service/user_sessions.h"

namespace app_lib::protection_service::host {

namespace {
void replace_every_profile_text(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that held the pattern itself
  // would not be expanded again without end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

// With "D:" given, "%SystemDrive%\Users\Ann" becomes "D:\Users\Ann". Two spellings of the variable
// are matched; another one at the start leaves the leading "%" and so gives none.
std::optional<std::string> expand_profile_path(std::string path,
                                               const std::optional<std::string>& system_drive) {
  const std::string drive = system_drive.value_or("C:");
  replace_every_profile_text(path, "%SystemDrive%", drive);
  replace_every_profile_text(path, "%systemdrive%", drive);
  if (!path.empty() && path.front() == '%') return std::nullopt;
  return path;
}

std::optional<UserProfile> profile_folder_of(const platform::registry::Key& list, const std::string& name) {
  auto key = list.open(name, platform::registry::Access::Read);
  if (!key) return std::nullopt;
  auto stored = key->read_string("ProfileImagePath");
  if (!stored) return std::nullopt;
  auto folder = expand_profile_path(std::move(*stored), platform::env("SystemDrive"));
  if (!folder) return std::nullopt;
  return UserProfile{name, std::move(*folder)};
}

std::optional<SignedInSession> session_user_sid(std::uint32_t session) {
  auto token = platform::sessions::session_user_token(session);
  if (!token) return std::nullopt;
  auto sid = platform::sessions::token_user_sid(*token);
  // Closed before the identifier is checked, so the token is released on both ways out.
  token->close();
  if (!sid) return std::nullopt;
  return SignedInSession{session, std::move(*sid)};
}

std::vector<SignedInSession> session_user_sids() {
  std::vector<SignedInSession> out;
  for (const auto id : platform::sessions::session_ids()) {
    if (auto user = session_user_sid(id)) out.push_back(std::move(*user));
  }
  return out;
}

}  // namespace app_lib::protection_service::host
