// Acting as the person signed in to a session, for one file operation at a
// time. The service runs with root's rights and serves every person signed
// in; a file that belongs to one of them is read or written only with that
// person's own rights, and only when the request's owner is the person signed
// in to the caller's session.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vault/vault.h"
#include "engine/watching/system.h"
#include "platform/fs/user_access.h"
#include "platform/service/user_sessions.h"
#include "service/protection/pipe_server.h"

namespace app_lib::protection_service::host {

inline constexpr std::string_view kWhoUnreadable = "could not read who is signed in there";
inline constexpr std::string_view kNotThisPerson =
    "the file belongs to a user who is not the one signed in here";

// The most bytes of one file read for another vault's item: 1 GiB.
inline constexpr std::uint64_t kImportReadLimit = 1073741824;

// What acting as a person needs of the system; tests give their own.
struct PersonAccess {
  // The user id of the person signed in to the session, or an error text.
  std::function<std::expected<std::uint32_t, std::string>(std::uint32_t session)> session_person =
      [](std::uint32_t session) { return platform::sessions::session_person(session); };
  // The account's groups.
  std::function<platform::user_access::Identity(std::uint32_t uid)> identity =
      platform::user_access::identity_of;
  platform::user_access::Limits limits;
};

class ActAsUser {
 public:
  explicit ActAsUser(PersonAccess access = {}) : access_(std::move(access)) {}

  // The whole file, read as the session's person, when `owner_sid` is that
  // person's (ASCII case ignored). At most `largest` bytes are ever read:
  // more gives "{path} is over {largest} bytes", however large the file said
  // it was. Other failures: the session's error text, kWhoUnreadable,
  // kNotThisPerson, "could not act as the user: {}", "could not read {}: {}".
  std::expected<std::vector<std::uint8_t>, std::string> read_user_file(std::uint32_t session,
                                                                       std::string_view owner_sid,
                                                                       const std::string& path,
                                                                       std::uint64_t largest) const;

  // Writes the bytes to the file as the session's person, replacing it, with
  // missing folders above it made as that person. Failures as for reading,
  // and "could not make {}: {}", "could not write {}: {}".
  std::expected<void, std::string> write_user_file(std::uint32_t session, std::string_view owner_sid,
                                                   const std::string& path,
                                                   std::span<const std::uint8_t> bytes) const;

  // Puts a quarantined file back: as the account that owned it, with its
  // group, mode and modification time, where the origin names that owner;
  // else as the session's person, as `write_user_file` checks them, with the
  // mode and time the origin kept, and whatever stands at the path is
  // replaced; an origin that kept nothing is `write_user_file`.
  std::expected<void, std::string> restore_user_file(std::uint32_t session, std::string_view asker_sid,
                                                     const std::string& path, std::span<const std::uint8_t> bytes,
                                                     const platform::user_access::FileOrigin& origin) const;

  // Reads files of a folder by name as the caller (`kImportReadLimit` each):
  // the reader through which another vault's items are taken over.
  engine::vault::ReadOp folder_reader(std::uint32_t session, std::string caller_sid,
                                      std::string folder) const;

 private:
  std::expected<platform::user_access::Identity, std::string> person_for(std::uint32_t session,
                                                                         std::string_view owner_sid) const;
  PersonAccess access_;
};

// The person context of a user SID given in a request, for the watching reads
// and removals done for that person: "S-1-" and one or more "-"-separated
// parts of 1 to 10 digits, 4 to 184 bytes in all; else "That is not a Windows
// user on this computer.".
std::expected<engine::watching::PersonContext, std::string> person_from_sid(std::string_view sid);

}  // namespace app_lib::protection_service::host
