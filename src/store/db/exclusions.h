// The exclusions table (single files by their content hash, whole folders by
// path) and the in-memory exclusion index that every handle keeps beside it,
// rebuilt from the whole table after each change made through that handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/exclusion.h"
#include "store/db/database.h"

namespace app_lib::db::exclusions {

inline constexpr std::string_view kWholeDriveRefused =
    "A whole drive cannot be excluded. Choose a folder on it.";

// A row with the person it belongs to: the owner is kept in the table only,
// never in the exclusion's own record. None: it counts for everyone (given by
// an administrator, or a row of an older release).
struct OwnedExclusion : quarantine::Exclusion {
  std::optional<std::string> owner_sid;
  bool operator==(const OwnedExclusion&) const = default;
};

// Adds a row of any kind (the hash stored as given, or NULL) owned by
// `owner_sid`, and refreshes the index. A failed refresh fails the call
// although the row stays.
DbResult<quarantine::Exclusion> add(Database& database, std::string_view kind, std::string_view path,
                                    std::optional<std::string> sha256,
                                    const std::optional<std::string>& owner_sid = {});
// A file exclusion; the hash is stored lower-cased.
DbResult<quarantine::Exclusion> add_file(Database& database, std::string_view path, std::string_view sha256,
                                         const std::optional<std::string>& owner_sid = {});
// The folder as a folder exclusion keeps it: an absolute path with the links
// along it followed (a folder chosen through a link is the folder it leads
// to, as scans meet its files); any other text as given.
std::string resolved_folder(std::string_view path);
// A folder exclusion of the resolved folder; a whole drive (or the root) is
// refused with the configuration error kWholeDriveRefused and nothing is
// written.
DbResult<quarantine::Exclusion> add_folder(Database& database, std::string_view path);
// Every row, newest `added_at` first. A row that cannot be read is left out;
// a failure while stepping fails the list.
DbResult<std::vector<OwnedExclusion>> list_with_owners(Database& database);
// The same rows as records.
DbResult<std::vector<quarantine::Exclusion>> list(Database& database);
// Deletes the row (a missing id is no error) and refreshes the index.
DbResult<void> remove(Database& database, std::string_view id);
// Rebuilds the handle's index from the whole table. A poisoned index lock
// leaves the index as it was and succeeds.
DbResult<void> refresh_index(Database& database);

// True when the path names a whole drive: with "/" read as "\", lower-cased,
// a leading "\\?\" removed and every trailing "\" stripped, nothing is left
// (the root) or exactly a letter and ":".
bool is_whole_drive(std::string_view path);

}  // namespace app_lib::db::exclusions
