#include "engine/scanner/findings_marks.h"

#include <algorithm>
#include <fmt/format.h>
#include "base/args.h"
#include "base/shared.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/rules/engine.h"
#include "engine/scanner/driver.h"
#include "engine/scanner/paths.h"
#include "engine/state.h"
#include "engine/vault/vault.h"
#include "store/db/database.h"
#include "store/db/exclusions.h"
#include "store/db/findings.h"
#include "store/db/scan_history.h"
#include "store/db/threat_log.h"

namespace app_lib::commands::scan {

namespace {

using engine::scanner::ScanState;

// A current finding that the person may trust or exclude: a known malware
// signature can only be quarantined.
std::expected<CurrentResult, AppError> require_actionable_result(const ScanState& state,
                                                                 std::string_view id) {
  auto current = require_current_result(state, id);
  if (!current) return std::unexpected(current.error());
  if (current->threat.verdict == "malicious")
    return std::unexpected(AppError::scan(std::string(kKnownMalware)));
  return current;
}

}  // namespace

std::expected<CurrentResult, AppError> require_current_result(const ScanState& state, std::string_view id) {
  auto expected = state.reviewable_ids.find(std::string(id));
  if (expected == state.reviewable_ids.end()) {
    const auto found = std::find_if(state.threats.begin(), state.threats.end(),
                                    [&](const engine::scanner::ThreatInfo& t) { return t.id == id; });
    const bool system = found != state.threats.end() && engine::scanner::is_windows_path(found->path);
    return std::unexpected(AppError::scan(std::string(system ? kSystemFile : kNotCurrent)));
  }
  for (const auto& threat : state.threats) {
    if (threat.id == id) return CurrentResult{threat, expected->second};
  }
  return std::unexpected(AppError::scan(std::string(kNotCurrent)));
}

std::expected<app_lib::quarantine::Exclusion, AppError> mark_safe(std::string_view id,
                                                                  Guarded<ScanState>& state,
                                                                  db::Database& database,
                                                                  const std::optional<std::string>& truster) {
  auto guard = state.lock();
  if (!guard) return std::unexpected(AppError::scan(guard.error()));
  ScanState& s = **guard;
  auto current = require_actionable_result(s, id);
  if (!current) return std::unexpected(current.error());
  auto added = db::exclusions::add_file(database, current->threat.path,
                                        text::ascii_lower(current->expected_sha256), truster);
  if (!added) return std::unexpected(added.error());
  (void)db::sqlite::set_threat_action(database, id);
  s.reviewable_ids.erase(std::string(id));
  return std::move(*added);
}

std::optional<std::string> containing_folder(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string folder(path.substr(0, cut));
  // The root of a drive or of the file system keeps its separator.
  if (folder.empty()) return std::string(path.substr(0, 1));
  if (folder.size() == 2 && folder[1] == ':') return folder + path[cut];
  return folder;
}

std::expected<app_lib::quarantine::FolderExcluded, AppError> exclude_folder(std::string_view id,
                                                                            Guarded<ScanState>& state,
                                                                            db::Database& database) {
  auto guard = state.lock();
  if (!guard) return std::unexpected(AppError::scan(guard.error()));
  ScanState& s = **guard;
  auto current = require_actionable_result(s, id);
  if (!current) return std::unexpected(current.error());
  const auto folder = containing_folder(current->threat.path);
  if (!folder) return std::unexpected(AppError::scan(std::string(kNoFolder)));
  if (engine::scanner::is_windows_path(db::exclusions::resolved_folder(*folder)))
    return std::unexpected(AppError::scan(std::string(kSystemFolder)));
  if (db::exclusions::is_whole_drive(*folder)) {
    return std::unexpected(AppError::config(std::string(db::exclusions::kWholeDriveRefused)));
  }
  auto added = db::exclusions::add_folder(database, *folder);
  if (!added) return std::unexpected(added.error());

  app_lib::quarantine::FolderExcluded answer{std::move(*added), {}};
  {
    // The reloaded exclusions, read under their lock only while the ids are
    // collected. The finding itself is always covered by its own folder.
    auto index = database.exclusion_index().read();
    for (const auto& threat : s.threats) {
      if (threat.verdict == "malicious" || !s.reviewable_ids.contains(threat.id)) continue;
      const bool covered =
          threat.id == current->threat.id || (index && (*index)->folder_excludes_text(threat.path));
      if (!covered) continue;
      if (std::find(answer.cleared.begin(), answer.cleared.end(), threat.id) != answer.cleared.end())
        continue;
      answer.cleared.push_back(threat.id);
    }
  }
  for (const auto& cleared : answer.cleared) {
    (void)db::sqlite::set_threat_action(database, cleared);
    s.reviewable_ids.erase(cleared);
  }
  return answer;
}

}  // namespace app_lib::commands::scan
