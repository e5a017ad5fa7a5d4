/*
 * Turns the computer's sessions, processes and profile lists into what the protection host asks
 * about people, above all the folders a quick scan walks. SystemSessions fetches the lists; the
 * UserSessions methods below it and the free functions combine what the virtual methods give, so
 * they work over any implementation. A quick scan's path runs from session id to SID, from SID to
 * profile, and from the profile's real folder to its quick-scan places. No list is kept here
 * between calls, so two calls can answer differently when someone signs in or out.
 */
#include "service/protection/host_sessions.h"

#include <algorithm>

#include "base/shared.h"
#include "engine/scanner/paths.h"
#include "platform/system/paths.h"
#include "platform/process/program_start.h"
#include "platform/registry/registry.h"
#include "platform/process/session_processes.h"
#include "platform/service/user_sessions.h"
#include "platform/fs/user_access.h"
#include "service/protection/requests_software_profiles.h"

namespace app_lib::protection_service::host {
namespace {

namespace processes = platform::processes;
namespace reg = platform::registry;

constexpr std::string_view kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

class SystemSessions final : public UserSessions {
 public:
  std::vector<SignedInSession> signed_in_sessions() override {
    // Session 0 is the services' own.
    auto out = session_user_sids();
    std::erase_if(out, [](const SignedInSession& s) { return s.id == 0; });
    return out;
  }

  std::vector<std::uint32_t> app_sessions() override {
    std::vector<std::uint32_t> out;
    const auto own = platform::executable_path();
    if (!own) return out;
    const auto own_text = own->string();
    for (const auto& p : processes::list()) {
      if (!p.session || *p.session == 0 || p.path != own_text) continue;
      // Tested before the account lookups, so further processes in a session already listed cost
      // none.
      if (std::find(out.begin(), out.end(), *p.session) != out.end()) continue;
      const auto person = platform::sessions::session_person(*p.session);
      // A process of another account is passed over without ruling the session out: a later one
      // run by the session's person still adds it.
      if (person && p.user_sid == processes::sid_for_account(*person)) out.push_back(*p.session);
    }
    return out;
  }

  std::vector<UserProfile> user_profiles() override {
    std::vector<UserProfile> out;
    auto list = reg::open_key(reg::Hive::LocalMachine, kProfileList, reg::Access::Read);
    std::vector<std::string> sids;
    // When the key cannot be opened `sids` stays empty, so the loop below never dereferences
    // `list`.
    if (list) {
      if (auto listed = list->sub_keys()) sids = std::move(*listed);
    }
    for (const auto& sid : sids) {
      auto profile = profile_folder_of(*list, sid);
      // A profile without a folder is left out; PathScope::for_caller would make its folder "\", a
      // prefix of every rooted path.
      if (profile && !profile->folder.empty()) out.push_back(std::move(*profile));
    }
    // The system's own accounts count as profiles too, so that one person's
    // home folder is out of another's scope even where no profile list was
    // written.
    for (const auto& account : platform::user_access::account_homes()) {
      const std::string sid = processes::sid_for_account(account.uid);
      // Accounts added earlier in this loop are compared too, so two accounts with one uid give
      // one entry, and an entry from the registry goes before both.
      const bool listed = std::any_of(out.begin(), out.end(), [&](const UserProfile& p) {
        return text::equal_ignoring_ascii_case(p.sid, sid);
      });
      if (!listed) out.push_back({sid, account.home});
    }
    return out;
  }

  std::expected<void, std::string> open_app_in_session(std::uint32_t session) override {
    return entry::relaunch_in_session(session);
  }

  std::expected<std::string, std::string> account_name(const std::string& sid) override {
    return entry::account_name(sid);
  }
};

}  // namespace

std::vector<std::string> UserSessions::signed_in_users() {
  std::vector<std::string> out;
  for (const auto& session : signed_in_sessions()) {
    // A person in sessions 2 and 5 is listed once, at the place of session 2.
    if (std::find(out.begin(), out.end(), session.sid) == out.end()) out.push_back(session.sid);
  }
  return out;
}

std::vector<std::string> UserSessions::quick_scan_folders() {
  std::vector<std::string> all;
  for (const auto& session : signed_in_sessions()) {
    for (auto& folder : session_quick_folders(*this, session.id)) {
      if (std::find(all.begin(), all.end(), folder) == all.end()) all.push_back(std::move(folder));
    }
  }
  return all;
}

std::vector<std::string> session_quick_folders(UserSessions& sessions, std::uint32_t session, TempPlaces temp) {
  std::string sid;
  for (const auto& signed_in : sessions.signed_in_sessions()) {
    if (signed_in.id == session) sid = signed_in.sid;
  }
  // An empty SID must not reach the loop, where it would equal a profile entry whose SID is empty.
  if (sid.empty()) return {};
  for (const auto& profile : sessions.user_profiles()) {
    if (!text::equal_ignoring_ascii_case(profile.sid, sid) || profile.folder.empty()) continue;
    std::vector<std::string> folders;
    // The links on the home's own way are resolved first because the places below it are walked
    // without following any.
    const std::filesystem::path home = real_profile_folder(profile.folder);
    // Root's own entries of the shared folders are the system's, never a
    // person's temporary files.
    const auto account = temp == TempPlaces::PersonsOwn ? processes::account_of_sid(sid) : std::nullopt;
    // Each place is walked with no link on its way and with the person's own
    // rights (the scan's root rule).
    const auto places = account && *account != 0 ? platform::quick_scan_places_of(home, *account)
                                                  : platform::quick_scan_places_of(home);
    for (const auto& root : places.person) folders.push_back(root.path.string());
    return folders;
  }
  return {};
}


std::vector<std::string> with_system_places(std::vector<std::string> folders) {
  for (const auto& root : platform::quick_scan_places_of({}).system) {
    auto text = root.path.string();
    // The folders passed in keep their order; only the added places are tested for being there
    // already.
    if (std::find(folders.begin(), folders.end(), text) == folders.end()) folders.push_back(std::move(text));
  }
  return folders;
}

std::shared_ptr<UserSessions> system_sessions() {
  return std::make_shared<SystemSessions>();
}

}  // namespace app_lib::protection_service::host
