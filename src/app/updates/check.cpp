/*
 * Asks the update endpoint what is on offer and records the answer in the shared update state,
 * either as a first check or as a recheck of a ready download. Both build a fresh updater from the
 * app and run it under a time limit, with no lock taken here held during the wait. Since the state
 * can move on meanwhile, both look at it again before they write. A check also takes a generation
 * number, so that only the newest one records its answer.
 */
#include "app/updates/check.h"

#include "app/app.h"
#include "base/build_info.h"
#include "base/context.h"
#include "base/log.h"
#include "base/uuid.h"
#include "net/api/plain.h"
#include "platform/packages/package.h"

namespace app_lib::updates {

std::optional<std::string> install_id(const Settings& settings) {
  if (!settings.read || !settings.write) return std::nullopt;
  if (auto stored = settings.read(kInstallIdKey)) {
    if (is_hyphenated_uuid(*stored)) return stored;
  }
  // A stored value that is not a UUID is overwritten here as well. make_updater asks for the id
  // each time, so an id that was not really stored would differ from one request to the next; the
  // read back rules that out.
  const std::string made = new_uuid();
  settings.write(kInstallIdKey, made);
  const auto back = settings.read(kInstallIdKey);
  if (back && *back == made) return made;
  return std::nullopt;
}

std::string app_version(App& app) {
  if (auto context = app.state<AppContext>()) return context->version;
  return std::string(build::version());
}

std::string product_name(App& app) {
  if (auto context = app.state<AppContext>()) return context->product_name;
  return "Corvantis";
}

std::expected<Updater, std::string> make_updater(App& app) {
  auto client = app.state<api::ApiClient>();
  if (!client) return std::unexpected(std::string("the app has no client of the maker's API"));
  Updater updater;
  updater.client = std::move(client);
  updater.ask.target = std::string(platform::package::kTarget);
  updater.ask.arch = std::string(platform::package::kArch);
  updater.ask.bundle = std::string(platform::package::kBundleType);
  updater.ask.current_version = app_version(app);
  updater.ask.install_id = install_id(app_settings(app));
  return updater;
}

CheckOutcome run_check(const Updater& updater, std::chrono::seconds limit) {
  // The work gets its own copy of the updater, because after a time-out it goes on running on a
  // detached thread when the caller's updater may be gone.
  auto outcome = with_time_limit<CheckOutcome>(
      limit, [updater]() -> CheckOutcome { return api::app_updates::check(*updater.client, updater.ask); });
  // This outer error is a time-out or an exception, and `true` marks it plain: the person gets the
  // fixed sentence and the detail goes to the log. An error of the check itself sits in the inner
  // result and is passed on as it is.
  if (!outcome) return std::unexpected(api::app_updates::CheckFailure{outcome.error(), true});
  return std::move(*outcome);
}

std::string check_failure_text(const api::app_updates::CheckFailure& failure) {
  if (failure.plain) {
    log::logger(kLogTarget)->info("The update check did not get through: {}", failure.detail);
    return std::string(kCheckFailedText);
  }
  return api::plain::failure_text(kCheckFailedText, kCheckWhat, failure.detail);
}

UpdateStatus update_check(App& app, UpdatesState& state) {
  const auto sink = status_sink(app);
  const UpdateStatus before = status_snapshot(state);
  if (before.phase == UpdatePhase::Downloading || before.phase == UpdatePhase::Ready ||
      before.phase == UpdatePhase::ManagedByStore)
    return before;
  // Example: this check takes 1, a second one raises the counter to 2 while the first waits. The
  // first then finds 2 instead of 1 and returns the current status without touching it.
  const std::uint64_t mine = ++state.check_generation;
  transition::begin_check(state, sink);

  CheckOutcome outcome;
  if (auto updater = make_updater(app)) {
    outcome = run_check(*updater, kCheckSeconds);
  } else {
    outcome = std::unexpected(api::app_updates::CheckFailure{updater.error(), false});
  }
  std::string checked_at = now_text();

  // A newer check, or a download, owns the status now.
  if (state.check_generation.load() != mine || status_snapshot(state).phase != UpdatePhase::Checking)
    return status_snapshot(state);

  const Settings settings = app_settings(app);
  if (!outcome) return transition::check_failed(state, sink, check_failure_text(outcome.error()), std::move(checked_at));
  // No error but an empty answer: the endpoint was reached and offers nothing.
  if (!*outcome) {
    const bool cleared = clear_stale_not_installed(settings, std::nullopt);
    return transition::nothing_offered(state, sink, std::move(checked_at), cleared);
  }
  KeptOffer offer = std::move(**outcome);
  // Summary and version are read before the offer is moved into the state, and the offer is stored
  // before the status announces it, so a download started on that status finds it.
  const AvailableUpdate summary = summary_of(offer);
  const bool cleared = clear_stale_not_installed(settings, offer.version);
  if (auto kept = state.offer.lock()) **kept = std::move(offer);
  return transition::offer_found(state, sink, summary, std::move(checked_at), cleared);
}

std::string_view recheck_name(Recheck outcome) {
  switch (outcome) {
    case Recheck::Offered:
      return "Offered";
    case Recheck::Another:
      return "Another";
    case Recheck::Gone:
      return "Gone";
    case Recheck::NoAnswer:
      break;
  }
  return "NoAnswer";
}

// Each early return before an answer leaves the outcome at its default, NoAnswer.
Rechecked recheck_ready(App& app, UpdatesState& state, std::chrono::seconds limit) {
  Rechecked result;
  std::optional<std::string> stored;
  if (auto kept = state.offer.lock(); kept && **kept) stored = (**kept)->version;
  if (!stored) return result;
  result.stored_version = *stored;
  auto updater = make_updater(app);
  if (!updater) return result;
  auto outcome = run_check(*updater, limit);
  if (!outcome) return result;
  if (*outcome && (*outcome)->version == *stored) {
    result.outcome = Recheck::Offered;
    return result;
  }
  // The comparison is for equality only, so an older version offered in place of the stored one is
  // Another too.
  result.outcome = *outcome ? Recheck::Another : Recheck::Gone;
  if (*outcome) result.new_version = (*outcome)->version;
  // The wait may have let an install begin or the status change. The outcome is still told, but
  // `replaced` stays false and the state is left alone.
  if (state.installing.load() || status_snapshot(state).phase != UpdatePhase::Ready) return result;

  const std::string shown = [&] {
    const auto status = status_snapshot(state);
    return status.available ? status.available->version : std::string();
  }();
  log::logger(kLogTarget)->info("updates: {} is no longer what is offered ({})", shown, recheck_name(result.outcome));
  std::optional<AvailableUpdate> summary;
  if (*outcome) summary = summary_of(**outcome);
  const bool cleared = clear_stale_not_installed(app_settings(app), result.new_version);
  // The old installer goes before the new offer comes in, so the old bytes never stand beside an
  // offer they do not belong to.
  if (auto installer = state.installer.lock()) (*installer)->reset();
  if (auto kept = state.offer.lock()) **kept = std::move(*outcome);
  transition::offer_rechecked(state, status_sink(app), std::move(summary), cleared);
  result.replaced = true;
  return result;
}

}  // namespace app_lib::updates
