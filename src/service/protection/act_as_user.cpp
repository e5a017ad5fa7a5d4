/*
 * Reads, writes and restores single files with the rights of the person concerned instead of the
 * service's own. Reads and plain writes go through person_for, which matches the account signed in
 * to the session against the request's SID and yields the identity the platform call takes on. A
 * restore prefers the owner recorded with the file. Platform failures carry the step that broke,
 * and file_failure_text turns that step into the sentence returned to the caller.
 */
#include "service/protection/act_as_user.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/shared.h"
#include "platform/process/session_processes.h"

namespace app_lib::protection_service::host {
namespace {

namespace ua = platform::user_access;

// The text of a failure of the person's own file operation.
std::string file_failure_text(const ua::Failure& failure, const std::string& path, std::uint64_t largest) {
  // Open and Read leave the switch for the last return. MakeFolder names the parent, since that is
  // what could not be made: for "/home/a/b/c.txt" the text says "/home/a/b".
  switch (failure.step) {
    case ua::Step::Helper:
    case ua::Step::Drop:
      return fmt::format("could not act as the user: {}", failure.text);
    case ua::Step::TooLarge:
      return fmt::format("{} is over {} bytes", path, largest);
    case ua::Step::MakeFolder:
      return fmt::format("could not make {}: {}", std::filesystem::path(path).parent_path().string(),
                         failure.text);
    case ua::Step::Write:
      return fmt::format("could not write {}: {}", path, failure.text);
    case ua::Step::Open:
    case ua::Step::Read:
      break;
  }
  return fmt::format("could not read {}: {}", path, failure.text);
}

}  // namespace

std::expected<ua::Identity, std::string> ActAsUser::person_for(std::uint32_t session,
                                                               std::string_view owner_sid) const {
  auto uid = access_.session_person(session);
  if (!uid) return std::unexpected(uid.error());
  const std::string sid = platform::processes::sid_for_account(*uid);
  // Has to come before the comparison: an empty SID would have the same length as an empty
  // owner_sid.
  if (sid.empty()) return std::unexpected(std::string(kWhoUnreadable));
  // Equal length is part of the match, so "S-1-5-21-7" does not pass for "S-1-5-21-70".
  if (sid.size() != owner_sid.size() || !text::equal_ignoring_ascii_case(sid, owner_sid))
    return std::unexpected(std::string(kNotThisPerson));
  return access_.identity(*uid);
}

std::expected<std::vector<std::uint8_t>, std::string> ActAsUser::read_user_file(std::uint32_t session,
                                                                                std::string_view owner_sid,
                                                                                const std::string& path,
                                                                                std::uint64_t largest) const {
  auto who = person_for(session, owner_sid);
  if (!who) return std::unexpected(who.error());
  auto bytes = ua::read_file_as(*who, path, largest, access_.limits);
  if (!bytes) return std::unexpected(file_failure_text(bytes.error(), path, largest));
  return std::move(*bytes);
}

std::expected<void, std::string> ActAsUser::write_user_file(std::uint32_t session, std::string_view owner_sid,
                                                            const std::string& path,
                                                            std::span<const std::uint8_t> bytes) const {
  auto who = person_for(session, owner_sid);
  if (!who) return std::unexpected(who.error());
  auto written = ua::write_file_as(*who, path, bytes, access_.limits);
  // The 0 stands in for a size limit, which writing does not have; the text uses it for TooLarge
  // alone.
  if (!written) return std::unexpected(file_failure_text(written.error(), path, 0));
  return {};
}

std::expected<void, std::string> ActAsUser::restore_user_file(std::uint32_t session, std::string_view asker_sid,
                                                              const std::string& path,
                                                              std::span<const std::uint8_t> bytes,
                                                              const ua::FileOrigin& origin) const {
  // A row of an older release kept nothing of the file.
  if (origin == ua::FileOrigin{}) return write_user_file(session, asker_sid, path, bytes);
  // With an owner in the origin, neither session nor asker_sid is looked at here, so the caller
  // must have settled the asker's right to the file before calling. Without one, person_for makes
  // that check.
  std::expected<ua::Identity, std::string> who =
      origin.owner ? std::expected<ua::Identity, std::string>(access_.identity(*origin.owner))
                   : person_for(session, asker_sid);
  if (!who) return std::unexpected(who.error());
  auto written = ua::restore_file_as(*who, path, bytes, origin, access_.limits);
  // Where the owner may not write (a folder that another account may write
  // to held their file), root puts it back as theirs, never over a name that
  // stands; the check that the asker may have it back was made before.
  const bool refused_to_owner =
      !written && origin.owner && *origin.owner != 0 && written.error().text.find("(os error 13)") != std::string::npos;
  // The second result replaces the first, so if root fails too, the text below tells root's error.
  // An owner of 0 gets no second try, being root already.
  if (refused_to_owner) written = ua::restore_file_as(ua::Identity{0, 0, {}}, path, bytes, origin, access_.limits);
  if (!written) return std::unexpected(file_failure_text(written.error(), path, 0));
  return {};
}

engine::vault::ReadOp ActAsUser::folder_reader(std::uint32_t session, std::string caller_sid,
                                               std::string folder) const {
  // The closure owns its SID and folder but holds a bare this, so the ActAsUser must outlive the
  // reader. The session is checked again for each file: if someone else signs in between two
  // reads, the second fails with kNotThisPerson.
  return [this, session, sid = std::move(caller_sid), folder = std::move(folder)](
             const std::string& name) -> std::expected<engine::vault::Bytes, std::string> {
    // Only a plain file name of the folder: the vault names its own files.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return std::unexpected(fmt::format("could not read {}: not a file name of the vault", name));
    std::string path = folder;
    // "/data/vault" and "/data/vault/" both lead to "/data/vault/x" for the name "x".
    if (!path.ends_with('/')) path += '/';
    path += name;
    return read_user_file(session, sid, path, kImportReadLimit);
  };
}

std::expected<engine::watching::PersonContext, std::string> person_from_sid(std::string_view sid) {
  return engine::watching::person_context(sid);
}

}  // namespace app_lib::protection_service::host
