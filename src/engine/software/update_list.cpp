#include "engine/software/update_list.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/lenient_list.h"
#include "store/db/settings.h"

namespace app_lib::software_updates {

using engine::software::Outcome;
using software::App;
using software::AppStatus;
using software::Ignored;
using software::Record;
using software::SoftwareCheck;
using software::UpdateState;

namespace {

constexpr std::int64_t kRetryAfterSeconds = 3600;
constexpr std::int64_t kUpdatedKeptSeconds = 86400;
constexpr std::int64_t kUnreadableAge = 31'536'000;
constexpr std::uint32_t kMostAttempts = 3;

auto list_log() {
  return log::logger("app_lib::software_updates");
}

// A list as read for a change: the elements that read, and the former text
// when something of it did not read.
template <class T>
struct LoadedList {
  std::vector<T> items;
  std::optional<std::string> unreadable_text;
};

template <class T>
LoadedList<T> load_list(db::Database& database, std::string_view key) {
  LoadedList<T> out;
  auto stored = db::sqlite::get_setting(database, key);
  if (!stored) {
    list_log()->warn("The setting {} could not be read: {}", key, stored.error().display());
    return out;
  }
  if (!*stored || (*stored)->empty()) return out;
  auto read = codec::read_lenient_list<T>(**stored);
  if (!read) {
    out.unreadable_text = **stored;
    return out;
  }
  out.items = std::move(read->items);
  if (!read->complete()) out.unreadable_text = **stored;
  return out;
}

template <class T>
std::expected<void, std::string> save_list(db::Database& database, std::string_view key,
                                           const std::vector<T>& items,
                                           const std::optional<std::string>& unreadable_text) {
  if (unreadable_text) {
    const std::string side = fmt::format("{}.unreadable", key);
    list_log()->warn("Part of the setting {} did not read; its former text is kept under {}", key, side);
    if (auto kept = db::sqlite::set_setting(database, side, *unreadable_text); !kept)
      return std::unexpected(kept.error().display());
  }
  if (auto saved = db::sqlite::set_setting(database, key, codec::to_text(items)); !saved)
    return std::unexpected(saved.error().display());
  return {};
}

std::int64_t age_seconds(const std::string& at, const DateTime& now) {
  auto t = DateTime::parse_rfc3339(at);
  if (!t) return kUnreadableAge;
  return now.seconds - t->seconds - (now.nanos < t->nanos ? 1 : 0);
}

bool prune(std::vector<Record>& records, const DateTime& now) {
  const auto before = records.size();
  std::erase_if(records, [&](const Record& r) {
    return r.state == UpdateState::Updated && age_seconds(r.at, now) >= kUpdatedKeptSeconds;
  });
  return records.size() != before;
}

std::string time_text(const DateTime& now) {
  return now.to_rfc3339_offset();
}

// The row of the app; a row without an id (a package the manager knows only
// from its local sources) is no app that can be named.
const App* find_row(const SoftwareCheck& check, std::string_view package, bool for_this_user) {
  if (package.empty()) return nullptr;
  for (const auto& app : check.apps) {
    if (same_app(app.id, app.for_this_user, package, for_this_user)) return &app;
  }
  return nullptr;
}

// The last check that has rows to queue, or the "check first" text.
std::expected<SoftwareCheck, std::string> usable_check(db::Database& database) {
  auto check = stored_check(database, kCheckKey);
  if (!check || check->unavailable) return std::unexpected(std::string(kCheckFirst));
  return std::move(*check);
}

}  // namespace

bool same_app(std::string_view package_a, bool flag_a, std::string_view package_b, bool flag_b) {
  return flag_a == flag_b && text::equal_ignoring_ascii_case(package_a, package_b);
}

std::optional<std::string> version_to_ignore(const App& app) {
  if (app.offer) return app.offer->to;
  return app.available;
}

bool find_by_package(const std::vector<Ignored>& ignored, std::string_view package, bool for_this_user,
                     const std::optional<std::string>& version) {
  if (!version) return false;
  for (const auto& entry : ignored) {
    if (same_app(entry.package, entry.for_this_user, package, for_this_user) && entry.version == *version)
      return true;
  }
  return false;
}

void mark_ignored(SoftwareCheck& check, const std::vector<Ignored>& ignored) {
  for (auto& app : check.apps) {
    app.ignored =
        !app.id.empty() && find_by_package(ignored, app.id, app.for_this_user, version_to_ignore(app));
  }
}

std::vector<Record> load_records(db::Database& database) {
  return load_list<Record>(database, kRecordsKey).items;
}

std::vector<Ignored> load_ignored(db::Database& database) {
  return load_list<Ignored>(database, kIgnoredKey).items;
}

std::expected<void, std::string> save_records(db::Database& database, const std::vector<Record>& records,
                                              const std::optional<std::string>& unreadable_text) {
  return save_list(database, kRecordsKey, records, unreadable_text);
}

std::expected<void, std::string> save_ignored(db::Database& database, const std::vector<Ignored>& ignored,
                                              const std::optional<std::string>& unreadable_text) {
  return save_list(database, kIgnoredKey, ignored, unreadable_text);
}

std::optional<SoftwareCheck> stored_check(db::Database& database, std::string_view key) {
  auto stored = db::sqlite::get_setting(database, key);
  if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
  auto check = codec::from_text<SoftwareCheck>(**stored);
  if (!check) return std::nullopt;
  return std::move(*check);
}

bool is_due(const Record& record, const DateTime& now) {
  switch (record.state) {
    case UpdateState::Waiting:
    case UpdateState::WaitingToClose:
      return true;
    case UpdateState::RetryLater:
      return age_seconds(record.at, now) >= kRetryAfterSeconds;
    default:
      return false;
  }
}

software::UpdateCheckStatus current_status(db::Database* database, bool checking) {
  software::UpdateCheckStatus status;
  status.checking = checking;
  if (!database) return status;
  const auto ignored = load_ignored(*database);
  status.check = stored_check(*database, kCheckKey);
  if (status.check) mark_ignored(*status.check, ignored);
  status.failed = stored_check(*database, kCheckFailedKey);
  status.updates = load_records(*database);
  if (auto stored = db::sqlite::get_setting(*database, kAdvisoriesFailedKey); stored && *stored && !(*stored)->empty()) {
    if (auto failure = codec::from_text<software::AdvisoriesFailure>(**stored)) status.advisories_failed = failure->message;
  }
  return status;
}

std::expected<std::size_t, std::string> queue_updates(
    UpdateQueue* queue, db::Database* database, const std::vector<std::pair<std::string, bool>>& requests,
    bool all, const DateTime& now, const Announce& announce) {
  if (!database) return std::unexpected(std::string("no database"));
  auto check = usable_check(*database);
  if (!check) return std::unexpected(check.error());
  mark_ignored(*check, load_ignored(*database));

  std::vector<const App*> taken;
  for (const auto& [package, for_this_user] : requests) {
    const App* row = find_row(*check, package, for_this_user);
    std::optional<std::string_view> refusal;
    if (!row) {
      refusal = kNotListed;
    } else if (!row->offer) {
      refusal = kNoOffer;
    } else if (row->status == AppStatus::NewerFromPublisher || row->status == AppStatus::UpToDate ||
               row->status == AppStatus::NotKnown) {
      refusal = kNoUpdateInPlace;
    } else if (row->offer->new_major && (all || row->status != AppStatus::EndOfLife)) {
      refusal = kNewMajor;
    }
    if (refusal) {
      if (!all) return std::unexpected(std::string(*refusal));
      continue;
    }
    if (all && row->ignored) continue;
    taken.push_back(row);
  }

  std::size_t count = 0;
  if (queue) {
    auto guard = queue->records_lock.lock();
    if (!guard) return std::unexpected(guard.error());
    {
      auto loaded = load_list<Record>(*database, kRecordsKey);
      for (const App* row : taken) {
        Record fresh;
        fresh.package = row->id;
        fresh.for_this_user = row->for_this_user;
        fresh.name = row->name;
        fresh.from = row->installed;
        fresh.to = row->offer->to;
        fresh.state = UpdateState::Waiting;
        fresh.attempts = 0;
        fresh.at = time_text(now);
        bool matched = false;
        for (auto& record : loaded.items) {
          if (!same_app(record.package, record.for_this_user, row->id, row->for_this_user)) continue;
          matched = true;
          if (record.state == UpdateState::Running) break;
          fresh.package = record.package;
          fresh.for_this_user = record.for_this_user;
          record = fresh;
          ++count;
          break;
        }
        if (!matched) {
          loaded.items.push_back(fresh);
          ++count;
        }
      }
      if (auto saved = save_records(*database, loaded.items, loaded.unreadable_text); !saved)
        return std::unexpected(saved.error());
    }
  }
  if (announce) announce();
  if (queue) queue->wake.request();
  return count;
}

std::expected<void, std::string> set_ignored(UpdateQueue* queue, db::Database* database,
                                             const std::string& package, bool for_this_user, bool ignore) {
  if (!database) return std::unexpected(std::string("no database"));
  if (!queue) return std::unexpected(std::string("not ready"));
  auto guard = queue->records_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  auto loaded = load_list<Ignored>(*database, kIgnoredKey);
  std::erase_if(loaded.items, [&](const Ignored& e) {
    return same_app(e.package, e.for_this_user, package, for_this_user);
  });
  if (ignore) {
    auto check = usable_check(*database);
    if (!check) return std::unexpected(check.error());
    const App* row = find_row(*check, package, for_this_user);
    if (!row) return std::unexpected(std::string(kNotListed));
    auto version = version_to_ignore(*row);
    if (!version) return std::unexpected(std::string(kNothingToIgnore));
    loaded.items.push_back(Ignored{row->id, row->for_this_user, *version});
  }
  return save_ignored(*database, loaded.items, loaded.unreadable_text);
}

std::expected<void, std::string> cancel(UpdateQueue* queue, db::Database* database,
                                        const std::string& package, bool for_this_user,
                                        const Announce& announce) {
  std::expected<void, std::string> result;
  if (queue && database) {
    auto guard = queue->records_lock.lock();
    if (!guard) {
      result = std::unexpected(guard.error());
    } else {
      auto loaded = load_list<Record>(*database, kRecordsKey);
      std::erase_if(loaded.items, [&](const Record& r) {
        return r.state != UpdateState::Running &&
               same_app(r.package, r.for_this_user, package, for_this_user);
      });
      result = save_records(*database, loaded.items, loaded.unreadable_text);
    }
  }
  if (announce) announce();
  return result;
}

std::optional<Record> take_next(UpdateQueue* queue, db::Database* database, const DateTime& now,
                                const std::vector<std::pair<std::string, bool>>& taken) {
  if (!queue || !database) return std::nullopt;
  auto guard = queue->records_lock.lock();
  if (!guard) return std::nullopt;
  auto loaded = load_list<Record>(*database, kRecordsKey);
  std::optional<Record> out;
  for (auto& record : loaded.items) {
    if (!is_due(record, now)) continue;
    bool tried = false;
    for (const auto& [p, f] : taken) tried = tried || same_app(p, f, record.package, record.for_this_user);
    if (tried) continue;
    record.state = UpdateState::Running;
    record.at = time_text(now);
    out = record;
    break;
  }
  if (auto saved = save_records(*database, loaded.items, loaded.unreadable_text); !saved) {
    list_log()->warn("The software update records could not be saved: {}", saved.error());
    // A record that is not kept as running is not run: it would run again.
    return std::nullopt;
  }
  return out;
}

bool finish(UpdateQueue* queue, db::Database* database, const Outcome& outcome, const std::string& package,
            bool for_this_user, const DateTime& now) {
  if (!queue || !database) return false;
  auto guard = queue->records_lock.lock();
  if (!guard) return false;
  auto loaded = load_list<Record>(*database, kRecordsKey);
  for (auto& record : loaded.items) {
    if (!same_app(record.package, record.for_this_user, package, for_this_user)) continue;
    std::visit(
        [&](const auto& kind) {
          using K = std::remove_cvref_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, engine::software::Updated> ||
                        std::is_same_v<K, engine::software::AlreadyCurrent>) {
            record.state = UpdateState::Updated;
          } else if constexpr (std::is_same_v<K, engine::software::NeedsClose>) {
            record.state = UpdateState::WaitingToClose;
          } else {
            if (!kind.retry) {
              record.state = UpdateState::Refused;
            } else {
              ++record.attempts;
              record.state = record.attempts < kMostAttempts ? UpdateState::RetryLater : UpdateState::GaveUp;
            }
          }
        },
        outcome.value);
    record.last = outcome;
    record.at = time_text(now);
    break;
  }
  if (auto saved = save_records(*database, loaded.items, loaded.unreadable_text); !saved)
    list_log()->warn("The software update records could not be saved: {}", saved.error());
  return true;
}

void recover_at_start(UpdateQueue* queue, db::Database* database, const DateTime& now) {
  if (!database) return;
  auto change = [&] {
    auto loaded = load_list<Record>(*database, kRecordsKey);
    prune(loaded.items, now);
    for (auto& record : loaded.items) {
      if (record.state != UpdateState::Running) continue;
      record.state = UpdateState::RetryLater;
      record.at = time_text(now);
    }
    if (auto saved = save_records(*database, loaded.items, loaded.unreadable_text); !saved)
      list_log()->warn("The software update records could not be saved: {}", saved.error());
  };
  if (queue) {
    if (auto guard = queue->records_lock.lock()) {
      change();
      return;
    }
  }
  change();
}

void prune_and_wake(UpdateQueue* queue, db::Database* database, const DateTime& now) {
  if (!queue || !database) return;
  auto guard = queue->records_lock.lock();
  if (!guard) return;
  auto loaded = load_list<Record>(*database, kRecordsKey);
  if (prune(loaded.items, now)) {
    if (auto saved = save_records(*database, loaded.items, loaded.unreadable_text); !saved)
      list_log()->warn("The software update records could not be saved: {}", saved.error());
  }
  for (const auto& record : loaded.items) {
    if (is_due(record, now)) {
      queue->wake.request();
      break;
    }
  }
}

void prune_ignored(db::Database& database, const SoftwareCheck& check) {
  if (check.unavailable) return;
  auto loaded = load_list<Ignored>(database, kIgnoredKey);
  const auto before = loaded.items.size();
  std::erase_if(loaded.items, [&](const Ignored& e) {
    const App* row = find_row(check, e.package, e.for_this_user);
    if (!row) return true;
    const auto version = version_to_ignore(*row);
    return !version || *version != e.version;
  });
  if (loaded.items.size() == before) return;
  if (auto saved = save_ignored(database, loaded.items, loaded.unreadable_text); !saved)
    list_log()->warn("The ignored software updates could not be saved: {}", saved.error());
}

JobAnswer job_outcome_for(const std::optional<engine::software::SoftwareUpdateJob>& job,
                          const engine::software::SoftwareUpdateRequest& request) {
  if (!job || !text::equal_ignoring_ascii_case(job->request.package, request.package) ||
      job->request.to != request.to)
    return JobNotThere{};
  if (!job->outcome) return JobStillRuns{};
  return *job->outcome;
}

}  // namespace app_lib::software_updates
