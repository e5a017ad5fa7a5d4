// The commands behind the pages that list what was found and what became of
// it: the threat log, the findings, marking a detection reviewed, and deleting
// a reported file to the desktop's trash (the detection history itself is the
// quarantine module's). With the protection service up they ask it and mix in
// what the app holds; otherwise they answer from the app's own database.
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

#include "app/ipc.h"
#include "app/router.h"
#include "base/records/datetime.h"
#include "base/records/findings.h"
#include "store/db/classify.h"

namespace app_lib::db {
class Database;
}
namespace app_lib::commands::settings {
class ProtectionLink;
}

namespace app_lib::commands::history {

inline constexpr std::uint32_t kDefaultThreatLogLimit = 50;
inline constexpr std::uint32_t kDefaultFindingsLimit = 20;
inline constexpr std::uint32_t kMostRows = 500;

inline constexpr std::string_view kNotInHistory = "That detection is not in the history.";
inline constexpr std::string_view kNotMarkable =
    "Only an alert, or a known threat that left without being quarantined, is marked reviewed.";
inline constexpr std::string_view kNotWaiting =
    "Only a file left where it was found, waiting for a decision, is deleted from here.";
inline constexpr std::string_view kNotOwnDrive =
    "Only a file on this computer's own drives is deleted from here.";
// The system's own files have their own answer (commands::scan::kSystemFile);
// the others the guard keeps can be quarantined.
inline constexpr std::string_view kProtectedFile =
    "Files in the system's folders, its settings and Corvantis's own folders are not deleted from here. "
    "Quarantine it instead.";
inline constexpr std::string_view kGone = "It is no longer there.";
inline constexpr std::string_view kNotAFile =
    "Only a file is deleted from here: not a folder, and not a link.";
inline constexpr std::string_view kUnknownTime =
    "When it was found is not known, so it is not deleted from here.";
inline constexpr std::string_view kChangedSince =
    "It changed after it was found, so it may not be the file that was found. Scan it again first.";

using db::ThreatLogEntry;

// Moves a file to the trash; the refusal text when it does not.
using Trash = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// The checks and the move of `delete_detection_file` for one detection, in
// order; the first refusal is the answer.
std::expected<void, std::string> delete_detected_file(const ThreatLogEntry& row, const Trash& trash);

ipc::Answer get_threat_log(ipc::Invoke& call);
ipc::Answer get_findings(ipc::Invoke& call);
ipc::Answer mark_detection_reviewed(ipc::Invoke& call);
ipc::Answer delete_detection_file(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::history
