// Quarantine of a fresh finding: the scanner, the real-time watcher and the
// drive guard hand a malicious file here to move it into the quarantine vault.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/scan.h"

namespace app_lib::db {
class Database;
}
namespace app_lib::engine::vault {
class Vault;
}

namespace app_lib::commands::quarantine {

// Moves the finding's file into the vault (checking that it still has the
// expected SHA-256 when one is given) and, on success, writes the quarantine
// row and the threat-log row with `source` itself. True when the file is now
// in the vault; false when it refused or failed, each logged. Without a vault
// the file stays where it is and the answer is false, so the caller reports
// the finding instead.
bool quarantine_finding(const engine::scanner::ThreatInfo& finding,
                        const std::optional<std::string>& expected_sha256, db::Database& database,
                        engine::vault::Vault* vault, std::string_view source);

}  // namespace app_lib::commands::quarantine
