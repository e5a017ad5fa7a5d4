/*
 * Records a SHA-256 digest for watched files and reports those whose content differs from it or
 * cannot be read. An IntegrityMonitor holds a list of monitored paths and a baseline that maps
 * path texts to digests. At start-up the baseline file is read, paths from the settings and the
 * caller join the list, and the digests are taken again if the baseline is empty or belongs to a
 * different version. Adding, removing or restoring entries writes the baseline file first and
 * changes the one in memory only after that succeeds.
 */
#include "engine/integrity/integrity.h"

#include <algorithm>
#include <array>
#include <functional>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "base/shared.h"
#include "engine/hasher.h"
#include "platform/fs/fs.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::engine::integrity {

namespace fs = platform::fs;

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// A path text taken apart: how many separators lead it (0, 1, or 2 for two
// or more) and its non-empty components.
struct PathKey {
  int leading = 0;
  std::vector<std::string_view> components;
  bool operator==(const PathKey&) const = default;
};

// The components are views into `text`, which must outlive the key. "C:\a\\b/" gives no leading
// separators and the components "C:", "a" and "b"; a trailing separator leaves no trace.
PathKey key_of(std::string_view text) {
  PathKey key;
  std::size_t i = 0;
  while (i < text.size() && is_separator(text[i])) ++i;
  // Two or more leading separators count alike, so "\\srv\x" and "///srv/x" have equal keys, while
  // "\srv\x" differs from both.
  key.leading = static_cast<int>(std::min<std::size_t>(i, 2));
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    key.components.push_back(text.substr(start, i - start));
    while (i < text.size() && is_separator(text[i])) ++i;
  }
  return key;
}

}  // namespace

// Only separators are evened out: letter case counts, and "." or ".." components are compared as
// they stand.
bool same_monitored_path(std::string_view a, std::string_view b) {
  return key_of(a) == key_of(b);
}

std::expected<std::string, std::string> hash_monitored_file(const std::filesystem::path& path) {
  auto fail = [&](const IoError& error) {
    return std::unexpected(fmt::format("Read {}: {}", text::from_path(path), error.display()));
  };
  // Only stored data is watched: a device, a pipe or a file of the system's
  // own state (/proc, /sys) is refused with the reason.
  auto file = fs::ReadFile::open_stored(path);
  if (!file) return fail(file.error());
  // Fed piece by piece: the digest is that of the whole content without
  // holding the whole file in memory.
  std::vector<std::uint8_t> buffer(hasher::kFileChunkBytes);
  hasher::Sha256 digest;
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    // Only the first `*got` bytes belong to this read; the rest of the buffer may still hold an
    // earlier chunk.
    digest.update(std::span<const std::uint8_t>(buffer.data(), *got));
  }
  return digest.finish_hex();
}

IntegrityMonitor::IntegrityMonitor(std::filesystem::path baseline_file, Baseline baseline)
    : baseline_file_(std::move(baseline_file)), baseline_(std::move(baseline)) {}

// Answers false when the path is already listed in some spelling, and the first spelling stays. No
// digest is taken here; that is left to rebuild_baseline and add_monitored_file.
bool IntegrityMonitor::monitor_file(const std::filesystem::path& path) {
  const std::string wanted = text::from_path(path);
  const bool listed = std::any_of(monitored_.begin(), monitored_.end(), [&](const std::filesystem::path& p) {
    return same_monitored_path(text::from_path(p), wanted);
  });
  if (listed) return false;
  monitored_.push_back(path);
  return true;
}

// Takes the baseline as an argument rather than using the member, so that callers can write a
// changed copy before they adopt it.
std::expected<void, std::string> IntegrityMonitor::write_baseline(const Baseline& baseline) const {
  // The codec's text writer has no failure of its own; "Serialize baseline: {}"
  // has no cause here.
  const std::string text = codec::to_pretty_text(baseline, 2);
  if (auto written = fs::replace_file(baseline_file_, text); !written) {
    return std::unexpected(fmt::format("Write baseline: {}", written.error().display()));
  }
  return {};
}

// Takes the digests of the monitored files from their present content. A file that exists but
// fails to hash ends the rebuild before anything is written, so the baseline file keeps its
// earlier content.
std::expected<std::uint64_t, std::string> IntegrityMonitor::rebuild_baseline() {
  baseline_.clear();
  for (const std::filesystem::path& path : monitored_) {
    // A path whose facts cannot be had gets no entry and is no error. It stays on the monitored
    // list, so a later rebuild can pick it up.
    if (!fs::facts_of(path)) continue;
    auto digest = hash_monitored_file(path);
    if (!digest) return std::unexpected(digest.error());
    baseline_[text::from_path(path)] = std::move(*digest);
  }
  if (auto written = write_baseline(baseline_); !written) return std::unexpected(written.error());
  return baseline_.size();
}

// Walks the baseline, not the monitored list: a listed path without a recorded digest is not
// checked.
IntegrityReport IntegrityMonitor::verify_baseline() const {
  IntegrityReport report;
  report.checks.reserve(baseline_.size());
  for (const auto& [path_text, expected] : baseline_) {
    // Missing is the starting status and stays, with an empty actual hash, when the file is absent
    // or its content cannot be read.
    IntegrityFile check{path_text, expected, {}, IntegrityStatus::Missing};
    const std::filesystem::path path(path_text);
    if (fs::facts_of(path)) {
      if (auto digest = hash_monitored_file(path)) {
        // The comparison has to come before the next line moves the digest away.
        check.status = *digest == expected ? IntegrityStatus::Ok : IntegrityStatus::Modified;
        check.actual_hash = std::move(*digest);
      }
    }
    if (check.status == IntegrityStatus::Ok) {
      report.passed += 1;
    } else {
      report.failed += 1;
    }
    report.checks.push_back(std::move(check));
  }
  report.total = report.checks.size();
  report.baseline_damaged = damaged_;
  // With three entries, two Ok and one Modified, passed is 2, failed is 1, total is 3 and the
  // report is tampered. A damaged baseline is enough by itself, even when no check failed.
  report.tampered = report.failed > 0 || !report.suspicious_processes.empty() || damaged_;
  return report;
}

// Puts earlier digests back over freshly taken ones, so that a rebuild does not hide a change. If
// `before` holds 11 for a path and the rebuild took 22, the entry returns to 11 and the next
// verification reports the file as Modified. Paths found only in `before` are not added.
std::expected<void, std::string> IntegrityMonitor::keep_changed_digests(const Baseline& before) {
  Baseline kept = baseline_;
  bool changed = false;
  for (auto& [path, digest] : kept) {
    auto earlier = std::find_if(before.begin(), before.end(),
                                [&](const auto& entry) { return same_monitored_path(entry.first, path); });
    if (earlier != before.end() && earlier->second != digest) {
      digest = earlier->second;
      changed = true;
    }
  }
  if (!changed) return {};
  if (auto written = write_baseline(kept); !written) return written;
  baseline_ = std::move(kept);
  return {};
}

// Hashes the file before anything else, so an unreadable file changes nothing. Adding a file that
// is already recorded replaces its digest with that of its present content.
std::expected<void, std::string> IntegrityMonitor::add_monitored_file(const std::filesystem::path& path) {
  auto digest = hash_monitored_file(path);
  if (!digest) return std::unexpected(digest.error());

  const std::string given = text::from_path(path);
  auto same = [&](const std::string& other) { return same_monitored_path(other, given); };
  // The spelling in the baseline wins, then the one on the monitored list, then the given one.
  // Without this, another spelling of a recorded path would become a second entry.
  std::string key = given;
  if (auto recorded =
          std::find_if(baseline_.begin(), baseline_.end(), [&](const auto& e) { return same(e.first); });
      recorded != baseline_.end()) {
    key = recorded->first;
  } else if (auto listed =
                 std::find_if(monitored_.begin(), monitored_.end(),
                              [&](const std::filesystem::path& p) { return same(text::from_path(p)); });
             listed != monitored_.end()) {
    key = text::from_path(*listed);
  }

  Baseline updated = baseline_;
  // A baseline file written elsewhere may spell one path twice; it is kept once.
  std::erase_if(updated, [&](const auto& entry) { return entry.first != key && same(entry.first); });
  updated[key] = std::move(*digest);
  if (auto written = write_baseline(updated); !written) return std::unexpected(written.error());
  baseline_ = std::move(updated);
  // Has no effect when the path is already listed.
  monitor_file(path);
  return {};
}

namespace {
std::optional<Baseline> baseline_from(std::string_view text) {
  json::Limits limits;
  limits.max_bytes = kMaxBaselineBytes;
  auto read = codec::from_text<Baseline>(text, limits);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The longest leading object of a damaged text that reads: cut after each
// closing brace, from the last one back, a few at most.
Baseline salvage(std::string_view text) {
  constexpr int kTries = 16;
  std::size_t end = text.size();
  for (int tries = 0; tries < kTries; ++tries) {
    // The search starts just before the brace tried last. For {"a":"1"}x} the first cut ends at
    // index 10 and takes in the whole text; the second ends at index 8 and drops the "x}".
    const std::size_t brace = text.rfind('}', end == 0 ? 0 : end - 1);
    // After a brace at index 0 has been tried, `end` is 0 and rfind would find that same brace
    // again; the second test ends the loop.
    if (brace == std::string_view::npos || end == 0) break;
    if (auto read = baseline_from(text.substr(0, brace + 1))) return std::move(*read);
    end = brace;
  }
  return {};
}
}  // namespace

BaselineFile inspect_baseline_file(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone counts as present and
  // goes on to the read below.
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) return {};
  BaselineFile found;
  // Whatever exists counts as damaged until it has been read and parsed whole. If the read itself
  // fails, the result stays Damaged with nothing salvaged.
  found.state = BaselineFile::State::Damaged;
  auto text = fs::read_text_up_to(file, kMaxBaselineBytes);
  if (!text) return found;
  if (text->size() <= kMaxBaselineBytes) {
    if (auto read = baseline_from(*text)) {
      found.state = BaselineFile::State::Read;
      found.entries = std::move(*read);
      return found;
    }
  }
  found.salvaged = salvage(*text);
  return found;
}

std::expected<void, std::string> IntegrityMonitor::remove_monitored_file(const std::filesystem::path& path) {
  const std::string given = text::from_path(path);
  auto same = [&](const std::string& other) { return same_monitored_path(other, given); };
  const bool listed = std::any_of(monitored_.begin(), monitored_.end(),
                                  [&](const std::filesystem::path& p) { return same(text::from_path(p)); });
  Baseline updated = baseline_;
  const auto recorded = std::erase_if(updated, [&](const auto& entry) { return same(entry.first); });
  // Being on the list or in the baseline is enough to count as watched; only a path found in
  // neither is refused.
  if (!listed && recorded == 0) return std::unexpected(fmt::format("{} is not watched.", given));
  // A path that was listed but never recorded leaves the baseline as it was, so the file needs no
  // write.
  if (recorded != 0) {
    if (auto written = write_baseline(updated); !written) return std::unexpected(written.error());
  }
  baseline_ = std::move(updated);
  std::erase_if(monitored_, [&](const std::filesystem::path& p) { return same(text::from_path(p)); });
  return {};
}

namespace {
// Changes the person's kept list under its setting's lock: `edit` answers
// whether it changed the list. A list that did not read whole is kept aside.
std::expected<void, std::string> edit_watched_files(db::Database& database,
                                                    const std::function<bool(std::vector<std::string>&)>& edit) {
  auto stored = db::sqlite::update_list_setting(
      database, kWatchedFilesKey, [&](const std::optional<std::string>& value) -> db::sqlite::ListChange {
        auto list = db::sqlite::read_stored_list<std::string>(value);
        // `edit` stands first so that it runs in either case. An empty change is returned only if
        // it altered nothing and the stored list read whole; an unreadable list is written anew
        // even without an edit.
        if (!edit(list.items) && !list.unreadable) return {};
        return {db::sqlite::string_list_text(list.items), list.unreadable};
      });
  if (!stored) return std::unexpected(stored.error().display());
  return {};
}
}  // namespace

// Forgetting a path that is not on the kept list succeeds and changes nothing.
std::expected<void, std::string> forget_watched_file(db::Database& database, const std::filesystem::path& path) {
  const std::string text = text::from_path(path);
  return edit_watched_files(database, [&](std::vector<std::string>& items) {
    return std::erase_if(items, [&](const std::string& p) { return same_monitored_path(p, text); }) != 0;
  });
}

std::expected<void, std::string> keep_watched_file(db::Database& database,
                                                   const std::filesystem::path& path) {
  const std::string text = text::from_path(path);
  return edit_watched_files(database, [&](std::vector<std::string>& items) {
    if (std::any_of(items.begin(), items.end(), [&](const std::string& p) { return same_monitored_path(p, text); }))
      return false;
    items.push_back(text);
    return true;
  });
}

std::vector<std::filesystem::path> kept_watched_files(db::Database& database) {
  std::vector<std::filesystem::path> out;
  for (auto& text : db::sqlite::read_string_list(database, kWatchedFilesKey))
    out.emplace_back(std::move(text));
  return out;
}

// The entries serve as the baseline and also fill the monitored list, so a later rebuild covers
// the same files. Two spellings of one path are listed once.
IntegrityMonitor monitor_of(const std::filesystem::path& file, const Baseline& entries) {
  IntegrityMonitor monitor(file, entries);
  for (const auto& [path_text, digest] : entries) monitor.monitor_file(std::filesystem::path(path_text));
  return monitor;
}

namespace {
// Renames a damaged baseline file aside, so what it held can still be looked
// at; answers the new name, or the old one when the rename failed.
std::filesystem::path set_aside(const std::filesystem::path& file) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::filesystem::path aside = file;
  // += extends the file name itself, whereas /= would name a child of it. The renamed file
  // therefore stays in the same folder.
  aside += fmt::format(".damaged-{}", seconds);
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  return ec ? file : aside;
}
}  // namespace

std::shared_ptr<SharedIntegrityMonitor> build_at_startup(const std::filesystem::path& data_folder,
                                                         db::Database& database, std::string_view version,
                                                         const std::vector<std::filesystem::path>& watched) {
  const std::filesystem::path file = data_folder / kBaselineFileName;
  const BaselineFile found = inspect_baseline_file(file);
  IntegrityMonitor monitor = monitor_of(file, found.entries);
  if (found.state == BaselineFile::State::Damaged) {
    // This has to happen before the rebuild, which writes to the same path and would replace the
    // damaged content.
    const auto aside = set_aside(file);
    log::logger("app_lib")->warn(
        "The integrity baseline {} was damaged; it is kept as {} and built again from the watched files",
        text::from_path(file), text::from_path(aside));
    monitor.mark_damaged();
    // Salvaged entries supply only paths here. Their digests stay out of the baseline, which is
    // still empty and so forces the rebuild below; keep_changed_digests uses them afterwards.
    for (const auto& [path_text, digest] : found.salvaged)
      monitor.monitor_file(std::filesystem::path(path_text));
  }
  // Order decides the spelling: monitor_file ignores a path listed earlier, so entries from the
  // baseline file come before kept ones, and those before the caller's.
  for (const std::filesystem::path& path : kept_watched_files(database)) monitor.monitor_file(path);
  for (const std::filesystem::path& path : watched) monitor.monitor_file(path);

  bool current = false;
  if (!monitor.baseline().empty()) {
    auto stored = db::sqlite::get_setting(database, kBaselineVersionKey);
    // `stored` is a result that wraps an optional, hence the double dereference. A setting that is
    // absent or cannot be read counts as not current and leads to a rebuild.
    current = stored && stored->has_value() && **stored == version;
  }
  if (!current) {
    // The version is stored only after a successful rebuild, so a failed one is tried again at the
    // next start. When nothing was salvaged, keep_changed_digests returns without writing.
    if (auto rebuilt = monitor.rebuild_baseline()) {
      if (auto kept = monitor.keep_changed_digests(found.salvaged); !kept)
        log::logger("app_lib")->warn("Integrity baseline not built: {}", kept.error());
      // A failed write only makes the next start rebuild again.
      (void)db::sqlite::set_setting(database, kBaselineVersionKey, version);
    } else {
      log::logger("app_lib")->warn("Integrity baseline not built: {}", rebuilt.error());
    }
  }
  return std::make_shared<SharedIntegrityMonitor>(std::move(monitor));
}

}  // namespace app_lib::engine::integrity
