// The file integrity monitor: the SHA-256 digest of each watched file is kept
// in a baseline file, `integrity_baseline.json` in the data folder, and a
// verification tells which watched files still match it, which changed and
// which are gone. The desktop app builds one monitor at set-up and keeps it
// behind a mutex for the integrity commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/integrity.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::engine::integrity {

inline constexpr std::string_view kBaselineFileName = "integrity_baseline.json";
// The settings key holding the program's version of the last good rebuild.
inline constexpr std::string_view kBaselineVersionKey = "integrity_baseline_version";
// The settings key holding the files the person asked to watch, as a JSON
// array of path texts: the list is kept apart from the baseline file, so a
// damaged baseline never loses it.
inline constexpr std::string_view kWatchedFilesKey = "integrity_watched_files";
// A baseline file larger than this is not read (the baseline is then empty).
inline constexpr std::size_t kMaxBaselineBytes = 16u << 20;

// Path text to its digest (64 lower-case hexadecimal digits).
using Baseline = std::map<std::string, std::string>;

// Whether two path texts name the same path: compared component by component,
// with "\" and "/" both separators, repeated and trailing separators ignored,
// letter case kept. A rooted path ("\x", "/x") differs from a relative one, and
// a path that begins with two separators (a share) from both.
bool same_monitored_path(std::string_view a, std::string_view b);

// The SHA-256 of the file's whole content as lower-case hexadecimal, or
// "Read {path}: {system error}". A link in the last component is not followed.
std::expected<std::string, std::string> hash_monitored_file(const std::filesystem::path& path);

class IntegrityMonitor {
 public:
  IntegrityMonitor() = default;
  IntegrityMonitor(std::filesystem::path baseline_file, Baseline baseline);

  const std::filesystem::path& baseline_file() const { return baseline_file_; }
  // The paths a rebuild records, in the order they were added.
  const std::vector<std::filesystem::path>& monitored() const { return monitored_; }
  const Baseline& baseline() const { return baseline_; }

  // Appends the path to the monitored list unless an equal path (see
  // `same_monitored_path`) is listed; true when it was appended.
  bool monitor_file(const std::filesystem::path& path);

  // Records the digest of every monitored file that exists, in list order, and
  // writes the baseline file. Answers the number of entries, or the first
  // "Read {}: {}" failure (the baseline then holds what was recorded so far and
  // the file is not written), or "Write baseline: {}".
  std::expected<std::uint64_t, std::string> rebuild_baseline();

  // Checks every baseline entry against the file as it is now; writes nothing.
  // While the baseline is marked damaged the report says so and counts as
  // tampered.
  IntegrityReport verify_baseline() const;

  // Marks the baseline as found damaged at start (see `build_at_startup`).
  void mark_damaged() { damaged_ = true; }
  bool damaged() const { return damaged_; }
  // Puts back the digests that a damaged baseline file still held for files
  // that read differently now, and rewrites the baseline file: a file changed
  // before the damage was found shows as changed, not as a fresh record.
  std::expected<void, std::string> keep_changed_digests(const Baseline& before);

  // Watches a file from now on: hashes it at once, lists it, records its digest
  // in the baseline (under the text of an equal path already recorded, if any)
  // and rewrites the baseline file. On "Read {}: {}" or "Write baseline: {}"
  // nothing changes.
  std::expected<void, std::string> add_monitored_file(const std::filesystem::path& path);

  // Stops watching a file: drops it (every spelling of it) from the list and
  // the baseline and rewrites the baseline file. "{path} is not watched." when
  // it is not listed; on "Write baseline: {}" nothing changes.
  std::expected<void, std::string> remove_monitored_file(const std::filesystem::path& path);

 private:
  std::expected<void, std::string> write_baseline(const Baseline& baseline) const;

  std::filesystem::path baseline_file_;
  std::vector<std::filesystem::path> monitored_;
  Baseline baseline_;
  bool damaged_ = false;
};

// The monitor as the commands find it in the managed state.
using SharedIntegrityMonitor = Guarded<IntegrityMonitor>;

// The baseline file (`integrity_baseline.json` in the data folder) as
// start-up finds it: missing, read, or there but damaged. It reads when it is
// a JSON object whose values are all texts, nothing but white space after it;
// any other content, an unreadable file, or one over `kMaxBaselineBytes` is
// damaged. Of a damaged file, the entries of the longest leading JSON object
// that still reads (a file with bytes added after its end still gives all of
// them).
struct BaselineFile {
  enum class State { Missing, Read, Damaged } state = State::Missing;
  Baseline entries;   // what was read; empty unless Read
  Baseline salvaged;  // of a damaged file
};
BaselineFile inspect_baseline_file(const std::filesystem::path& file);

// Adds the path text to the person's kept list (`kWatchedFilesKey`) unless an
// equal path is listed; the database's error text when it cannot be stored.
std::expected<void, std::string> keep_watched_file(db::Database& database, const std::filesystem::path& path);
// The person's kept list; empty when none is stored or it cannot be read.
std::vector<std::filesystem::path> kept_watched_files(db::Database& database);
// Takes the file (in any spelling) off the person's kept list.
std::expected<void, std::string> forget_watched_file(db::Database& database, const std::filesystem::path& path);
// A monitor of the baseline file over these entries, with their paths on the
// monitored list, so a later rebuild records them again.
IntegrityMonitor monitor_of(const std::filesystem::path& file, const Baseline& entries);

// The start-up steps of the desktop app: loads the baseline, puts the
// person's kept list and `watched` on the monitored list, and unless the
// baseline has entries and the setting `integrity_baseline_version` equals
// `version`, rebuilds it (on success the version is stored; a failure is
// logged as "Integrity baseline not built: {}" under "app_lib"). The caller
// keeps the result as managed state.
//
// A baseline file that is there but damaged is renamed aside
// ("integrity_baseline.json.damaged-{seconds}"), a warning is logged, the
// monitor is marked damaged, the files it still names are watched again, and
// after the rebuild the digests it still held for files that changed are put
// back (`keep_changed_digests`).
std::shared_ptr<SharedIntegrityMonitor> build_at_startup(
    const std::filesystem::path& data_folder, db::Database& database, std::string_view version,
    const std::vector<std::filesystem::path>& watched = {});

}  // namespace app_lib::engine::integrity
