/*
 * Keeps the server's software advisories up to date and decides when a software check should run.
 * ask_advisories loops while the app lives and calls run_cycle, which asks the server when the
 * last ask is old enough, stores what came, and then weighs the stored check times and the
 * fingerprint. The settings are the memory between cycles and restarts, so the order in which they
 * are written matters. The request side knows nothing of them: it turns one reply into a list,
 * NotModified or an error text.
 */
#include "engine/advisories/advisories.h"

#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "base/json/reader.h"
#include "base/log.h"
#include "base/managed_state.h"
#include "base/records/api_replies.h"
#include "base/records/record.h"
#include "base/records/software_check.h"
#include "net/api/client.h"
#include "net/api/http.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "engine/software/update_list.h"

namespace app_lib::api::software {

namespace advisories_fetch_impl {

// An entity tag is kept only when it is visible ASCII and tabs.
std::optional<std::string> usable_etag(const std::optional<std::string>& header) {
  // A tag that fails the test is dropped, not repaired; the list is still kept, and the next
  // request goes without If-None-Match.
  if (!header) return std::nullopt;
  for (unsigned char c : *header)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return header;
}

}  // namespace advisories_fetch_impl

std::expected<AdvisoriesAnswer, std::string> read_advisories_reply(const Response& response) {
  // Must come before the success test, since 304 is not a 2xx status and would be reported as a
  // failure.
  if (response.status.code == 304) return NotModified{};
  if (!response.status.is_success()) return std::unexpected(fmt::format("the server answered {}", response.status.display()));
  const auto too_large = fmt::format("the list is larger than {} MB", kAdvisoriesMaxBytes / (1024 * 1024));
  // An early answer from the declared length. A value that is not wholly a number, or does not fit
  // 64 bits, is passed over and the body tests below decide.
  if (auto length = response.header("Content-Length")) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (ec == std::errc() && end == length->data() + length->size() && n > kAdvisoriesMaxBytes)
      return std::unexpected(too_large);
  }
  if (response.body_too_large) return std::unexpected(too_large);
  if (response.body_error) return std::unexpected("the list did not arrive whole: " + response.body_error->display());
  // Catches a body of exactly one byte over the limit, which the request allows to arrive.
  if (response.body.size() > kAdvisoriesMaxBytes) return std::unexpected(too_large);
  auto read = codec::from_text<Envelope<std::optional<app_lib::software::AdvisoryList>>>(response.body);
  if (!read) return std::unexpected("the list could not be read: " + read.error().display());
  // A list with a version but no advisories is accepted; one without a version is not.
  if (!read->data || read->data->version.empty()) return std::unexpected(std::string("the server's answer held no list"));
  auto list = std::move(*read->data);
  // The tag travels inside the stored list, so tag and content are always saved and read together.
  list.etag = advisories_fetch_impl::usable_etag(response.header("ETag"));
  return list;
}

std::expected<AdvisoriesAnswer, std::string> advisories(const ApiClient& client,
                                                        const std::optional<std::string>& etag) {
  auto request = Request::get(client.url(kAdvisoriesPath));
  request.header("Accept", "application/json");
  if (etag) request.header("If-None-Match", *etag);
  // One byte over the limit tells a list that is too large from one that fits.
  request.max_body_bytes = kAdvisoriesMaxBytes + 1;
  auto response = client.send(request);
  if (!response) return std::unexpected("the server could not be reached: " + response.error().display());
  return read_advisories_reply(*response);
}

}  // namespace app_lib::api::software

namespace app_lib::software_checks {

namespace advisories_task_impl {

constexpr std::string_view kTarget = "app_lib::software_checks";

std::optional<DateTime> time_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  auto t = DateTime::parse_rfc3339(*text);
  if (!t) return std::nullopt;
  return *t;
}

// now - then in whole seconds (negative when then lies ahead).
std::int64_t seconds_since(DateTime then, DateTime now) {
  // Rounds down: from 10.9 s to 12.1 s is 2 - 1 = 1 second, and from 10.9 s back to 10.1 s is 0 -
  // 1 = -1.
  return now.seconds - then.seconds - (now.nanos < then.nanos ? 1 : 0);
}

}  // namespace advisories_task_impl

namespace ati = advisories_task_impl;

std::optional<app_lib::software::AdvisoryList> load_advisories(const SettingsAccess& settings) {
  if (!settings.get) return std::nullopt;
  auto text = settings.get(kAdvisoriesKey);
  if (!text || text->empty()) return std::nullopt;
  auto list = codec::from_text<app_lib::software::AdvisoryList>(*text);
  // An unreadable stored list counts as none, so the next request carries no tag and the shorter
  // ask interval applies.
  if (!list) return std::nullopt;
  return std::move(*list);
}

std::optional<DateTime> checked_at_of(const std::optional<std::string>& stored_check) {
  if (!stored_check || stored_check->empty()) return std::nullopt;
  auto value = json::parse(*stored_check);
  if (!value || !value->is_object()) return std::nullopt;
  // Only this field is read, so the rest of the stored check can change shape without affecting
  // the timing.
  auto it = value->find("checked_at");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return ati::time_of(it->get<std::string>());
}

bool should_check(const std::optional<DateTime>& good_checked_at, const std::optional<DateTime>& failed_checked_at,
                  const std::optional<std::string>& seen, std::string_view fingerprint, DateTime now) {
  // Tested first, so the rest after a failure holds even when there has never been a good check. A
  // failure 30 minutes ago gives false; one 2 hours ago with a good check 5 hours ago gives true
  // only if the fingerprint changed.
  if (failed_checked_at && ati::seconds_since(*failed_checked_at, now) < kFailedCheckRest) return false;
  if (!good_checked_at) return true;
  if (seen && seen->size() == fingerprint.size() && ati::seconds_since(*good_checked_at, now) < kGoodCheckAge)
    return *seen != fingerprint;
  return true;
}

bool ask_due(const std::optional<std::string>& asked_text, bool list_stored, DateTime now) {
  const auto asked = ati::time_of(asked_text);
  if (!asked) return true;
  return ati::seconds_since(*asked, now) >= (list_stored ? kAskEvery : kAskHourly);
}

bool same_list(const app_lib::software::AdvisoryList& a, const app_lib::software::AdvisoryList& b) {
  // The entity tag is left out because a new tag on the same content would otherwise force a
  // software check.
  return a.version == b.version && a.advisories == b.advisories;
}

CycleOutcome run_cycle(const CycleParts& parts) {
  CycleOutcome outcome;
  const auto log = log::logger(ati::kTarget);
  const auto& settings = parts.settings;
  // Without settings the whole cycle is skipped, the wake-up at its end included.
  if (!settings.get || !settings.set) return outcome;
  if (parts.fetch) {
    const auto now = parts.now();
    auto stored = load_advisories(settings);
    if (ask_due(settings.get(kAdvisoriesAskedKey), stored.has_value(), now)) {
      outcome.asked = true;
      // The ask time is kept before the request goes, so a crash or hang
      // during it does not make every start ask again.
      settings.set(kAdvisoriesAskedKey, now.to_rfc3339_offset());
      stored = load_advisories(settings);
      // The tag comes only from a list that is really kept, so a 304 can be answered with the
      // stored copy.
      auto answer = parts.fetch(stored ? stored->etag : std::nullopt);
      // The ask time is set back by 86400 - 3600 = 82800 seconds. With a list kept, 3600 seconds
      // remain until the next ask; without one, 82800 is already past the 3600 limit and the next
      // cycle asks again.
      if (!answer) {
        // The next ask an hour after this one (at once with no list kept).
        settings.set(kAdvisoriesAskedKey,
                     DateTime::from_unix(now.seconds - kAskEvery + kAskHourly, now.nanos).to_rfc3339_offset());
        log->warn("Software advisories not received: {}", answer.error());
        outcome.failure = answer.error();
        // Kept for the page, which must not call the apps up to date.
        settings.set(software_updates::kAdvisoriesFailedKey,
                     codec::to_text(app_lib::software::AdvisoriesFailure{now.to_rfc3339_offset(), answer.error()}));
      } else {
        // Either good answer, a list or a 304, ends the failure. Empty text stands for "no
        // failure", as the settings offer no way to remove a key.
        if (auto failed = settings.get(software_updates::kAdvisoriesFailedKey); failed && !failed->empty())
          settings.set(software_updates::kAdvisoriesFailedKey, "");
        if (auto* list = std::get_if<app_lib::software::AdvisoryList>(&*answer)) {
          outcome.list_changed = !stored || !same_list(*stored, *list);
          // Saved even when the content is the same, so that a changed entity tag is kept for the
          // next request.
          settings.set(kAdvisoriesKey, codec::to_text(*list));
          log->info("Software advisories: {} entries (version {})", list->advisories.size(), list->version);
        }
      }
    }
  }
  const auto fingerprint = parts.fingerprint ? parts.fingerprint() : std::string();
  const auto seen = settings.get(kCheckSeenKey);
  // A changed list runs the check without asking should_check, so neither the rest after a failure
  // nor an unchanged fingerprint holds it back.
  bool run = outcome.list_changed;
  // Takes the time afresh, since the request may have lasted a while.
  if (!run)
    run = should_check(checked_at_of(settings.get(kCheckKey)), checked_at_of(settings.get(kCheckFailedKey)), seen,
                       fingerprint, parts.now());
  if (run && parts.run_software_check) {
    parts.run_software_check();
    // Says that the check was run, not that it succeeded.
    outcome.checked = true;
  }
  if (parts.wake_if_due) parts.wake_if_due();
  return outcome;
}

SettingsAccess settings_of(std::shared_ptr<db::Database> database) {
  SettingsAccess settings;
  if (!database) return settings;
  // Both functions hold the shared pointer, so the database lives at least as long as the settings
  // made from it.
  settings.get = [database](std::string_view key) -> std::optional<std::string> {
    auto value = db::sqlite::get_setting(*database, key);
    if (!value) return std::nullopt;
    return *value;
  };
  settings.set = [database](std::string_view key, std::string_view value) {
    (void)db::sqlite::set_setting(*database, key, value);
  };
  return settings;
}

void ask_advisories(std::weak_ptr<ManagedState> app, AdvisoryHooks hooks) {
  // Sleeps a second at a time, so the task ends soon after the app's state is gone instead of at
  // the end of a long wait.
  const auto pause = [&app](std::chrono::seconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (app.expired()) return false;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return !app.expired();
  };
  if (!pause(std::chrono::seconds(120))) return;
  for (;;) {
    if (auto a = app.lock()) {
      if (auto database = a->state<db::Database>()) {
        CycleParts parts;
        parts.settings = settings_of(database);
        // With no client `fetch` stays empty: the cycle asks nothing but still decides on a check.
        // With no database there is no cycle at all.
        if (auto client = a->state<api::ApiClient>()) {
          parts.fetch = [client](const std::optional<std::string>& etag) {
            return api::software::advisories(*client, etag);
          };
        }
        parts.fingerprint = hooks.fingerprint;
        parts.run_software_check = hooks.run_software_check;
        parts.wake_if_due = hooks.wake_if_due;
        // Lets go of the app's state before the cycle, which can last as long as a request and a
        // software check. Otherwise this task would keep the state alive and delay its end;
        // `parts` holds what the cycle needs.
        a.reset();
        (void)run_cycle(parts);
      }
    }
    if (!pause(std::chrono::seconds(600))) return;
  }
}

}  // namespace app_lib::software_checks
