// The ransomware shield: watches the person's document folders for the shape
// of an encryption attack (many files of one folder changed or renamed within
// seconds, or files given a known ransom extension), confirms a burst by
// measuring whether the changed files now look encrypted, and raises a
// critical alert in the threat log. It only alerts: nothing is blocked,
// restored or moved.
//
// The rules are pure (`ShieldRules`, the clock handed in) so that tests drive
// them with events; `start_shield` wires them to a change subscription over
// the shield's folder list that the folder commands share.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/realtime/shield_folders.h"
#include "platform/fs/change_watch.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::engine::realtime {

using ShieldClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kShieldWindow{10};
inline constexpr std::size_t kChangeBurst = 20;
inline constexpr std::size_t kRenameBurst = 10;
inline constexpr std::size_t kRansomNames = 3;
inline constexpr std::size_t kVerifiedFiles = 12;
inline constexpr std::chrono::seconds kQuietAfterCheck{30};
inline constexpr std::chrono::seconds kRemovalLink{2};
inline constexpr std::string_view kRansomwareAlertName = "Ransomware Behavior Detected";

// The folders the shield protects by default: Documents, Pictures, Desktop,
// Videos and Music below USERPROFILE when it is set, else the person's own
// user folders of those kinds.
std::vector<std::filesystem::path> protected_folders();

// Whether the folder lies in a development or cache folder (below the
// protected folder that holds it, or anywhere when none does): changes there
// count only for documents, or right after a removal.
bool is_skipped_dir(const std::filesystem::path& folder, std::span<const std::filesystem::path> roots);
bool is_ransom_extension(const std::filesystem::path& file);
// Whether any piece of the name after its first dot is a document extension.
bool has_document_extension(const std::filesystem::path& file);

// Yes, no, or unknown (none) when the file cannot be read or is under 1 KiB.
std::optional<bool> looks_encrypted(const std::filesystem::path& file);
// Judged files at least 4 and two thirds or more of them encrypted.
bool burst_confirmed(std::span<const std::filesystem::path> files);

// Records the ransomware alert for the folder (logged at error level).
void ransomware_alert(db::Database* database, const std::filesystem::path& folder);

struct ShieldOutcome {
  enum class Kind { Nothing, Urgent, Candidate } kind = Kind::Nothing;
  std::filesystem::path folder;
  std::vector<std::filesystem::path> files;  // newest first, for a candidate
};

class ShieldRules {
 public:
  explicit ShieldRules(std::vector<std::filesystem::path> protected_list);
  ShieldOutcome on_event(const platform::change_watch::ChangeEvent& event, ShieldClock::time_point now);
  // The end of a folder's verification: counting starts again, after a quiet
  // time when the burst was not confirmed.
  void finish(const std::filesystem::path& folder, bool confirmed, ShieldClock::time_point now);
  bool is_checking(const std::filesystem::path& folder) const { return checking_.contains(folder); }

 private:
  using Window = std::map<std::filesystem::path, ShieldClock::time_point>;
  std::size_t record(std::map<std::filesystem::path, Window>& windows, const std::filesystem::path& folder,
                     const std::filesystem::path& file, ShieldClock::time_point now);
  bool counted(const std::filesystem::path& folder, const std::filesystem::path& file,
               ShieldClock::time_point now) const;
  ShieldOutcome candidate(std::map<std::filesystem::path, Window>& windows,
                          const std::filesystem::path& folder);
  // A counted change of the file: a candidate once 20 files of the folder
  // changed within the window.
  ShieldOutcome on_change(const std::filesystem::path& folder, const std::filesystem::path& file,
                          ShieldClock::time_point now);
  // A rename, or a new file with a ransom extension: urgent at 3 ransom
  // names, else a candidate once 10 counted files were renamed.
  ShieldOutcome on_rename(const std::filesystem::path& folder, const std::filesystem::path& file,
                          ShieldClock::time_point now);

  std::vector<std::filesystem::path> protected_;
  std::optional<ShieldClock::time_point> last_removal_;
  std::map<std::filesystem::path, Window> changes_, renames_, ransom_names_;
  std::set<std::filesystem::path> checking_;
  std::map<std::filesystem::path, ShieldClock::time_point> quiet_;
};

struct ShieldOptions {
  platform::change_watch::Factory open_watch;  // the per-folder back end when empty
  std::chrono::milliseconds verify_delay{1000};
  // After each alert (tests, the page's recent events).
  std::function<void(const std::filesystem::path& folder)> on_alert;
};

// Starts the shield over its folder list (success at once while it runs);
// a subscription that cannot be made leaves it stopped with "Failed to create
// ransomware watcher: {error}". Called with the shield's lock held.
std::expected<void, std::string> start_shield(commands::ransomware_folders::RansomwareShield& shield,
                                              std::shared_ptr<db::Database> database, ShieldOptions options = {});
void stop_shield(commands::ransomware_folders::RansomwareShield& shield);

}  // namespace app_lib::engine::realtime
