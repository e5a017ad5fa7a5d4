#include "engine/integrity/integrity.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "engine/hasher.h"
#include "lib/log.h"
#include "lib/shared.h"
#include "platform/fs.h"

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

PathKey key_of(std::string_view text) {
  PathKey key;
  std::size_t i = 0;
  while (i < text.size() && is_separator(text[i])) ++i;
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

bool same_monitored_path(std::string_view a, std::string_view b) {
  return key_of(a) == key_of(b);
}

std::expected<std::string, std::string> hash_monitored_file(const std::filesystem::path& path) {
  auto fail = [&](const IoError& error) {
    return std::unexpected(fmt::format("Read {}: {}", text::from_path(path), error.display()));
  };
  auto file = fs::ReadFile::open(path);
  if (!file) return fail(file.error());
  // Fed piece by piece: the digest is that of the whole content without
  // holding the whole file in memory.
  std::vector<std::uint8_t> buffer(hasher::kFileChunkBytes);
  hasher::Sha256 digest;
  for (;;) {
    auto got = file->read(buffer);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.data(), *got));
  }
  return digest.finish_hex();
}

IntegrityMonitor::IntegrityMonitor(std::filesystem::path baseline_file, Baseline baseline)
    : baseline_file_(std::move(baseline_file)), baseline_(std::move(baseline)) {}

bool IntegrityMonitor::monitor_file(const std::filesystem::path& path) {
  const std::string wanted = text::from_path(path);
  const bool listed = std::any_of(monitored_.begin(), monitored_.end(), [&](const std::filesystem::path& p) {
    return same_monitored_path(text::from_path(p), wanted);
  });
  if (listed) return false;
  monitored_.push_back(path);
  return true;
}

std::expected<void, std::string> IntegrityMonitor::write_baseline(const Baseline& baseline) const {
  // The codec's text writer has no failure of its own; "Serialize baseline: {}"
  // has no cause here.
  const std::string text = codec::to_pretty_text(baseline, 2);
  if (auto written = fs::replace_file(baseline_file_, text); !written) {
    return std::unexpected(fmt::format("Write baseline: {}", written.error().display()));
  }
  return {};
}

std::expected<std::uint64_t, std::string> IntegrityMonitor::rebuild_baseline() {
  baseline_.clear();
  for (const std::filesystem::path& path : monitored_) {
    if (!fs::facts_of(path)) continue;
    auto digest = hash_monitored_file(path);
    if (!digest) return std::unexpected(digest.error());
    baseline_[text::from_path(path)] = std::move(*digest);
  }
  if (auto written = write_baseline(baseline_); !written) return std::unexpected(written.error());
  return baseline_.size();
}

IntegrityReport IntegrityMonitor::verify_baseline() const {
  IntegrityReport report;
  report.checks.reserve(baseline_.size());
  for (const auto& [path_text, expected] : baseline_) {
    IntegrityFile check{path_text, expected, {}, IntegrityStatus::Missing};
    const std::filesystem::path path(path_text);
    if (fs::facts_of(path)) {
      if (auto digest = hash_monitored_file(path)) {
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
  report.tampered = report.failed > 0 || !report.suspicious_processes.empty();
  return report;
}

std::expected<void, std::string> IntegrityMonitor::add_monitored_file(const std::filesystem::path& path) {
  auto digest = hash_monitored_file(path);
  if (!digest) return std::unexpected(digest.error());

  const std::string given = text::from_path(path);
  auto same = [&](const std::string& other) { return same_monitored_path(other, given); };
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
  monitor_file(path);
  return {};
}

Baseline read_baseline_file(const std::filesystem::path& file) {
  auto text = fs::read_text_up_to(file, kMaxBaselineBytes);
  if (!text) return {};
  json::Limits limits;
  limits.max_bytes = kMaxBaselineBytes;
  auto read = codec::from_text<Baseline>(*text, limits);
  if (!read) return {};
  return std::move(*read);
}

IntegrityMonitor load_integrity_baseline(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = data_folder / kBaselineFileName;
  IntegrityMonitor monitor(file, read_baseline_file(file));
  for (const auto& [path_text, digest] : monitor.baseline())
    monitor.monitor_file(std::filesystem::path(path_text));
  return monitor;
}

std::shared_ptr<SharedIntegrityMonitor> build_at_startup(const std::filesystem::path& data_folder,
                                                         db::Database& database, std::string_view version,
                                                         const std::vector<std::filesystem::path>& watched) {
  IntegrityMonitor monitor = load_integrity_baseline(data_folder);
  for (const std::filesystem::path& path : watched) monitor.monitor_file(path);

  bool current = false;
  if (!monitor.baseline().empty()) {
    auto stored = db::sqlite::get_setting(database, kBaselineVersionKey);
    current = stored && stored->has_value() && **stored == version;
  }
  if (!current) {
    if (auto rebuilt = monitor.rebuild_baseline()) {
      // A failed write only makes the next start rebuild again.
      (void)db::sqlite::set_setting(database, kBaselineVersionKey, version);
    } else {
      log::logger("app_lib")->warn("Integrity baseline not built: {}", rebuilt.error());
    }
  }
  return std::make_shared<SharedIntegrityMonitor>(std::move(monitor));
}

}  // namespace app_lib::engine::integrity
