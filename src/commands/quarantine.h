// What happens to a flagged file: it goes into the quarantine vault and is
// recorded (automatically for a fresh malicious finding, or at the person's
// request for one the last scan only reported), is restored to where it was
// found and trusted from then on, or is deleted for good; and the front end's
// quarantine commands, which ask the protection service while the link is up
// and use the app's own vault and database otherwise.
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

#include "engine/scanner/scan_state.h"
#include "lib/guarded.h"
#include "lib/ipc.h"
#include "lib/router.h"
#include "records/quarantine.h"
#include "records/scan.h"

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

inline constexpr std::string_view kWindowsFile = "Windows system files are never quarantined.";
inline constexpr std::string_view kNoLongerThere = "The file is no longer there.";
inline constexpr std::string_view kOnlyOrdinaryFile = "Only an ordinary file can be quarantined.";
inline constexpr std::string_view kCopyMissing =
    "The quarantined copy of this file is missing, so nothing was restored.";

// The person on whose request the service restores a file.
struct Asker {
  std::uint32_t session = 0;
  std::string account;  // the account's identity (its SID text)
};

// Writes a restored file with the asker's own rights (the service hands it in).
using Writer = std::function<std::expected<void, std::string>(
    std::uint32_t session, const std::string& account, const std::filesystem::path& path,
    std::span<const std::uint8_t> bytes)>;

// Moves the finding's file into the vault and, on success, writes the
// quarantine row and the threat-log row with `source`. The service's vault
// refuses a finding without an expected SHA-256 and checks the file against
// it; the app's takes the file as it is. True when the file is now in the
// vault; false when it stayed, each reason logged.
bool quarantine_finding(const ThreatInfo& finding, const std::optional<std::string>& expected_sha256,
                        db::Database& database, engine::vault::Vault* vault, std::string_view source);

// The quarantine row and threat-log row of a file the vault took in; failures
// are logged and the item is given all the same.
QuarantineItem persist_item(const ThreatInfo& finding, std::uint64_t size, db::Database& database,
                            std::string_view source);

// Quarantines a finding of the last scan that was only reported, at the
// person's request; refuses in plain sentences.
std::expected<QuarantineItem, std::string> quarantine_reported(std::string_view id,
                                                               Guarded<engine::scanner::ScanState>& scan,
                                                               Guarded<engine::scanner::AppStats>& stats,
                                                               db::Database& database,
                                                               engine::vault::Vault& vault);

// Restores an item: the service's form writes through `writer` for the
// asker, the desktop app's writes the file itself as the person running it.
std::expected<void, std::string> restore(std::string_view id, db::Database& database,
                                         engine::vault::Vault& vault, const Writer& writer,
                                         const Asker& asker);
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

ipc::Answer quarantine_reported_threat(ipc::Invoke& call);
ipc::Answer restore_quarantine_item(ipc::Invoke& call);
ipc::Answer delete_quarantine_item(ipc::Invoke& call);
ipc::Answer get_quarantine_items(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::quarantine
