// What happens to a flagged file: it goes into the quarantine vault and is
// recorded (automatically for a fresh malicious finding, or at the person's
// request for one the last scan only reported), is restored to where it was
// found and trusted from then on, or is deleted for good; and the rows of the
// detection history.
//
// The operations take the database, the vault and (for the service's
// restore) the writer that puts a file back with the asking person's rights,
// so the service runs the same steps on its own store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/datetime.h"
#include "base/records/findings.h"
#include "base/records/quarantine.h"
#include "base/records/scan.h"
#include "engine/scanner/scan_state.h"
#include "store/db/classify.h"

namespace app_lib::platform::user_access {
struct Identity;
struct FileOrigin;
}

namespace app_lib::db {
class Database;
}

namespace app_lib::engine::vault {
class Vault;
}

namespace app_lib::commands::settings {
class ProtectionLink;
}

namespace app_lib::commands::quarantine {

using app_lib::quarantine::QuarantineItem;
using engine::scanner::ThreatInfo;

inline constexpr std::string_view kNoLongerThere = "The file is no longer there.";
inline constexpr std::string_view kOnlyOrdinaryFile = "Only an ordinary file can be quarantined.";
inline constexpr std::string_view kCopyMissing =
    "The quarantined copy of this file is missing, so nothing was restored.";

// The person on whose request the service restores a file.
struct Asker {
  std::uint32_t session = 0;
  std::string account;  // the account's identity (its SID text)
  // Whose trust the restored content becomes; none: everyone's (an
  // administrator's restore).
  std::optional<std::string> truster;
};

// Writes a restored file (the service hands it in): as the account that owned
// the file, with its group, mode and modification time, where the origin
// names an owner; else with the asker's own rights.
using Writer = std::function<std::expected<void, std::string>(
    std::uint32_t session, const std::string& account, const std::filesystem::path& path,
    std::span<const std::uint8_t> bytes, const platform::user_access::FileOrigin& origin)>;

// Moves the finding's file into the vault and, on success, writes the
// quarantine row and the threat-log row with `source`. The service's vault
// refuses a finding without an expected SHA-256 and checks the file against
// it; the app's takes the file as it is. True when the file is now in the
// vault; otherwise why (also logged): the file stayed and nothing was
// written, so the caller reports the finding instead. For a person's request
// (`person`) the service's vault takes only what the person could remove.
std::expected<void, std::string> quarantine_finding(const ThreatInfo& finding,
                                                    const std::optional<std::string>& expected_sha256,
                                                    db::Database& database, engine::vault::Vault* vault,
                                                    std::string_view source,
                                                    const platform::user_access::Identity* person = nullptr);

// The quarantine row and threat-log row of a file the vault took in; failures
// are logged and the item is given all the same. `origin` is the file's owner,
// group, mode and modification time as taken (each none when not read).
QuarantineItem persist_item(const ThreatInfo& finding, std::uint64_t size, db::Database& database,
                            std::string_view source, const platform::user_access::FileOrigin& origin);

// What the item's row kept of the file as it was taken.
platform::user_access::FileOrigin origin_of(const QuarantineItem& item);

// Quarantines a finding of the last scan that was only reported, at the
// person's request; refuses in plain sentences.
std::expected<QuarantineItem, std::string> quarantine_reported(
    std::string_view id, Guarded<engine::scanner::ScanState>& scan, Guarded<engine::scanner::AppStats>& stats,
    db::Database& database, engine::vault::Vault& vault,
    const platform::user_access::Identity* person = nullptr);

// Restores an item: the service's form writes through `writer` for the
// asker with what the row kept of the file, the desktop app's writes the
// file itself as the person running it, with the permission bits and
// modification time its row kept.
std::expected<void, std::string> restore(std::string_view id, db::Database& database,
                                         engine::vault::Vault& vault, const Writer& writer,
                                         const Asker& asker, const platform::user_access::FileOrigin& origin);
std::expected<void, std::string> restore_here(std::string_view id, db::Database& database,
                                              engine::vault::Vault& vault);
// Deletes the vault copy (when held) and the row.
std::expected<void, std::string> delete_permanently(std::string_view id, db::Database& database,
                                                    engine::vault::Vault& vault);
// After the service restored an item: the app's own copy and row go.
void discard_app_copy(std::string_view id, db::Database& database, engine::vault::Vault& vault);
// The quarantine list: the app's rows, or with the link up the service's items
// with the app's own items that the service does not have and whose copy the
// app's vault holds; newest first.
std::expected<std::vector<QuarantineItem>, std::string> list_items(db::Database& database,
                                                                   engine::vault::Vault& vault,
                                                                   settings::ProtectionLink& link);

// ---- Detection history ----

inline constexpr std::uint32_t kDefaultHistoryRows = 100;
inline constexpr std::uint32_t kMostHistoryRows = 500;
inline constexpr std::uint32_t kServiceScanHistoryRows = 200;

// Whether the file of a reported detection is still there: a file that cannot
// be found is not; one that cannot be read, a folder or a link is; a file
// counts as gone (changed) only when it was written more than 120 seconds
// after `detected_at` and not more than 120 seconds after `now`.
bool file_still_there(const std::filesystem::path& path, std::string_view detected_at, const DateTime& now);

// One entry per row, in order: `reviewed` when the row's id is reviewed;
// `in_console` for a monitor alert whose short id waits for the company
// console; `still_there` for a "reported" row; `review` as
// `db::sqlite::review_kind` gives it, asked for "check" only for a "reported"
// row whose file is gone and that is the first row of its path in the list
// (rows of alerts do not count as a path's first).
std::vector<db::DetectionHistoryEntry> collect_review_rows(std::span<const db::ThreatLogEntry> rows,
                                                           const db::sqlite::IdSet& reviewed,
                                                           const db::sqlite::IdSet& waiting,
                                                           const std::optional<DateTime>& last_full_scan,
                                                           const DateTime& now);

// The service's rows and the app's own whose ids the service did not send,
// newest `detected_at` first (equal times keep service rows first, each side
// in the order received), cut to `limit`.
std::vector<db::ThreatLogEntry> merged_detections(std::vector<db::ThreatLogEntry> service,
                                                  std::span<const db::ThreatLogEntry> app,
                                                  std::uint32_t limit);

// The ids reviewed in the app that the service lists among its detections
// but not among its reviews.
std::vector<std::string> reviews_to_resend(const db::sqlite::IdSet& app_reviewed,
                                           std::span<const db::ThreatLogEntry> service_rows,
                                           const db::ReviewsSeen& service);

}  // namespace app_lib::commands::quarantine
