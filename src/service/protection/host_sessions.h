// How the protection host reaches the people signed in to this computer: their
// sessions, the sessions in which the desktop app already runs, the user
// profiles, and starting the app in a session as the person signed in there.
// The host holds one shared object of this kind; tests hand it a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "service/protection/path_scope.h"

namespace app_lib::protection_service::host {

// A session with a person signed in: its id (never 0) and the person's SID.
struct SignedInSession {
  std::uint32_t id = 0;
  std::string sid;
  bool operator==(const SignedInSession&) const = default;
};

class UserSessions {
 public:
  virtual ~UserSessions() = default;
  // The sessions with a person signed in, in the system's order; empty when
  // they cannot be listed.
  virtual std::vector<SignedInSession> signed_in_sessions() = 0;
  // The people signed in now, one entry per SID, in the order of their first
  // session.
  virtual std::vector<std::string> signed_in_users();
  // The sessions in which a process of this program's own executable runs as
  // the session's person (an app root started there is not theirs).
  virtual std::vector<std::uint32_t> app_sessions() = 0;
  // The computer's user profiles (SID and profile folder); empty when they
  // cannot be read.
  virtual std::vector<UserProfile> user_profiles() = 0;
  // Starts this program with "--minimized" in the session, as its person.
  virtual std::expected<void, std::string> open_app_in_session(std::uint32_t session) = 0;
  // "DOMAIN\user" for a SID.
  virtual std::expected<std::string, std::string> account_name(const std::string& sid) = 0;
  // The quick-scan folders of every person signed in now, each folder once.
  virtual std::vector<std::string> quick_scan_folders();
};

// Whether a session's quick-scan folders take the person's temporary places.
enum class TempPlaces {
  // None: the schedule's and an administrator's scans walk the profiles only.
  LeftOut,
  // The person's own temporary folder and only the entries the person owns
  // of the shared ones (platform::quick_scan_places_of with their account),
  // for the scan a person asks for.
  PersonsOwn,
};

// The quick-scan folders of the person signed in to the session: the folders
// of their profile that a quick scan walks, with their temporary places as
// `temp` says; none when no one is signed in there or their profile is not
// listed.
std::vector<std::string> session_quick_folders(UserSessions& sessions, std::uint32_t session,
                                               TempPlaces temp = TempPlaces::LeftOut);
// A quick scan's folders with the system's start-up places added after them,
// each once.
std::vector<std::string> with_system_places(std::vector<std::string> folders);

// The session services of this computer: sessions and the app's sessions from
// the process list (processes of root and of no session left out), profiles
// from the profile list in the registry, starts through the platform's
// session start.
std::shared_ptr<UserSessions> system_sessions();

}  // namespace app_lib::protection_service::host
