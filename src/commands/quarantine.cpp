#include "commands/quarantine.h"

#include "lib/log.h"

namespace app_lib::commands::quarantine {

bool quarantine_finding(const engine::scanner::ThreatInfo& finding,
                        const std::optional<std::string>& expected_sha256, db::Database& database,
                        engine::vault::Vault* vault, std::string_view source) {
  (void)expected_sha256;
  (void)database;
  (void)source;
  if (vault == nullptr) {
    log::logger("app_lib::commands::quarantine")
        ->error("No quarantine vault; {} left in place", finding.path);
    return false;
  }
  // This build's vault cannot hold files yet; the file stays and is reported.
  log::logger("app_lib::commands::quarantine")
      ->error("Failed to quarantine {}: {}", finding.path,
              "the quarantine vault is not available in this build");
  return false;
}

}  // namespace app_lib::commands::quarantine
