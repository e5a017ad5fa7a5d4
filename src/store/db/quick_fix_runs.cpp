#include "store/db/quick_fix_runs.h"

#include <algorithm>
#include <functional>

#include "base/log.h"
#include "base/records/lenient_list.h"
#include "base/records/record.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "platform/system/places.h"
#include "store/db/settings.h"

namespace app_lib::db::sqlite {

namespace {

constexpr std::int64_t kLatestAheadSeconds = 300;
constexpr std::int64_t kOldestBehindSeconds = 3'600;

// A UUID in one of its usual text forms: 32 hex digits, hyphenated in groups
// of 8-4-4-4-12, the hyphenated form in braces or after "urn:uuid:".
bool is_uuid(std::string_view text) {
  if (text.size() == 32)
    return std::all_of(text.begin(), text.end(), [](char c) { return text::hex_digit_value(c) >= 0; });
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 45 && text.starts_with("urn:uuid:")) text.remove_prefix(9);
  return is_hyphenated_uuid(text);
}

bool is_status_word(std::string_view status) {
  return !status.empty() && status.size() <= kLongestRunStatus &&
         std::all_of(status.begin(), status.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The kept list as it is stored now, and whether the stored text did not
// read whole (text that is no JSON array, or a run that does not read).
struct KeptRuns {
  std::vector<QuickFixRun> runs;
  bool unreadable = false;
};

KeptRuns kept_runs(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return {};
  auto list = codec::read_lenient_list<QuickFixRun>(*stored);
  if (!list) {
    sqlite_log()->warn("The saved {} is not a list of runs", kQuickFixRunsKey);
    return {{}, true};
  }
  for (const auto& bad : list->bad) {
    sqlite_log()->warn("The saved {} holds a run that does not read (element {}), left out: {}",
                       kQuickFixRunsKey, bad.index, bad.error);
  }
  return {std::move(list->items), !list->complete()};
}

// Changes the kept list in one transaction; what did not read is kept aside
// before the list is written again.
bool change_kept_runs(Database& database, std::string_view failure,
                      const std::function<void(std::vector<QuickFixRun>&)>& change) {
  auto stored = update_list_setting(database, kQuickFixRunsKey, [&](const std::optional<std::string>& text) {
    auto kept = kept_runs(text);
    change(kept.runs);
    return ListChange{codec::to_text(kept.runs), kept.unreadable};
  });
  if (!stored) {
    sqlite_log()->warn("{}: {}", failure, stored.error().display());
    return false;
  }
  return true;
}

}  // namespace

std::optional<QuickFixRun> quick_fix_run_new(std::string_view fix,
                                             const quick_fixes::QuickFixOutcome& outcome,
                                             std::optional<std::string> windows_user) {
  const auto name = fleet::quick_fix_name(fix, platform::places().desktop_shell);
  if (!name) return std::nullopt;
  return QuickFixRun{new_row_id(),
                     std::string(fix),
                     std::string(*name),
                     stored_time_now(),
                     std::string(text::utf8_prefix(outcome.status, kLongestRunStatus)),
                     outcome.done,
                     std::string(text::utf8_prefix(outcome.message, kLongestRunMessage)),
                     std::move(windows_user)};
}

std::optional<QuickFixRun> quick_fix_run_accept(const QuickFixRun& run, DateTime now) {
  const auto name = fleet::quick_fix_name(run.fix, platform::places().desktop_shell);
  if (!name || !is_uuid(run.id)) return std::nullopt;
  const auto at = DateTime::parse_rfc3339(run.at);
  if (!at) return std::nullopt;
  const DateTime latest{now.seconds + kLatestAheadSeconds, now.nanos};
  const DateTime oldest{now.seconds - kOldestBehindSeconds, now.nanos};
  if (*at > latest || *at < oldest) return std::nullopt;
  if (!is_status_word(run.status) || text::utf8_length(run.message) > kLongestRunMessage) {
    return std::nullopt;
  }
  QuickFixRun accepted = run;
  accepted.name = std::string(*name);
  accepted.windows_user.reset();
  return accepted;
}

std::vector<QuickFixRun> fleet_quick_fixes_load(Database& database) {
  auto stored = get_setting(database, kQuickFixRunsKey);
  if (!stored) return {};
  return kept_runs(*stored).runs;
}

bool fleet_quick_fixes_record(Database& database, const QuickFixRun& run, bool enrolled) {
  if (!enrolled) return false;
  return change_kept_runs(database, "Could not keep the quick fix run for the company's console",
                          [&](std::vector<QuickFixRun>& kept) {
                            std::erase_if(kept, [&](const QuickFixRun& k) { return k.id == run.id; });
                            kept.push_back(run);
                            if (kept.size() > kMostQuickFixRuns)
                              kept.erase(kept.begin(), kept.end() - kMostQuickFixRuns);
                          });
}

void fleet_quick_fixes_forget(Database& database, std::span<const QuickFixRun> sent) {
  if (sent.empty()) return;
  (void)change_kept_runs(
      database, "Could not forget the quick fix runs the console has", [&](std::vector<QuickFixRun>& kept) {
        std::erase_if(kept, [&](const QuickFixRun& k) {
          return std::any_of(sent.begin(), sent.end(), [&](const QuickFixRun& s) { return s.id == k.id; });
        });
      });
}

}  // namespace app_lib::db::sqlite
