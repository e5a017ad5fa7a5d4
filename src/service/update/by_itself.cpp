#include "service/update/by_itself.h"

#include <thread>

#include <fmt/format.h>

#include "base/uuid.h"
#include "base/version.h"
#include "engine/updates/auto_tries.h"
#include "net/api/app_updates.h"
#include "net/error_report/store.h"
#include "platform/packages/package.h"
#include "platform/service/service_log.h"
#include "service/update/files.h"
#include "service/update/state.h"

namespace app_lib::update_service::by_itself {
namespace {

namespace fs = std::filesystem;
using Kind = ByItselfOutcome::Kind;

ByItselfOutcome not_now(std::string reason) { return {Kind::NotNow, std::move(reason)}; }

std::string not_kept(const std::string& error) { return "nothing can be remembered here (" + error + ")"; }

DateTime now_of(ServiceSide& side) { return side.now ? side.now() : DateTime::now(); }

void log_to(ServiceSide& side, std::string_view line) {
  if (side.log) {
    side.log(line);
  } else {
    log_line(line);
  }
}

void report(ServiceSide& side, Problem problem) {
  if (side.report) {
    side.report(std::move(problem));
  } else {
    error_report::record_problem(std::move(problem));
  }
}

std::string download_reason(const api::app_updates::DownloadFailure& failure) {
  using F = api::app_updates::DownloadFailure::Kind;
  switch (failure.kind) {
    case F::TimedOut:
      return "the download took too long";
    case F::NoAnswer:
      return failure.detail.empty() ? std::string("no answer") : failure.detail;
    case F::Status:
      return fmt::format("the download answered {}", failure.status);
    case F::TooLarge:
      return fmt::format("an installer of {} bytes", failure.bytes);
    case F::Stalled:
      return fmt::format("the download stopped after {} bytes", failure.bytes);
    case F::ReadError:
      return failure.detail;
  }
  return failure.detail;
}

}  // namespace

std::string outcome_text(const ByItselfOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::UpToDate:
      return "up to date";
    case Kind::BeingInstalled:
      return outcome.text + " was offered and is being installed";
    case Kind::NotNow:
      return "not now: " + outcome.text;
    case Kind::ServerNotAsked:
      return "the update server could not be asked: " + outcome.text;
    case Kind::NotFetched:
      return "could not be fetched: " + outcome.text;
    case Kind::NotInstalled:
      return "not installed: " + outcome.text;
  }
  return outcome.text;
}

Pacer::Pacer(build::UpdateTimings timings, std::function<double()> random)
    : timings_(timings), random_(std::move(random)) {
  if (!random_) {
    random_ = [engine = std::make_shared<std::mt19937_64>(std::random_device{}())]() {
      return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    };
  }
}

bool Pacer::ready(int activity, bool app_open, bool wanted, const DateTime& now) {
  if (last_tick_ && now.seconds - last_tick_->seconds > kGap.count()) {
    ready_at_.reset();
    busy_since_.reset();
  }
  last_tick_ = now;
  if (app_open || !wanted) {
    ready_at_.reset();
    busy_since_.reset();
    return false;
  }
  if (!ready_at_) {
    const auto extra = static_cast<std::int64_t>(random_() * static_cast<double>(timings_.jitter.count()));
    ready_at_ = DateTime::from_unix(now.seconds + timings_.settle.count() + extra, now.nanos);
  }
  if (now < *ready_at_) return false;
  if (activity == 0) return true;
  if (activity == 1) return false;
  if (!busy_since_) busy_since_ = now;
  return now.seconds - busy_since_->seconds >= kBusyLimit.count();
}

void Pacer::after_attempt(std::chrono::seconds wait, const DateTime& now) {
  ready_at_ = DateTime::from_unix(now.seconds + wait.count(), now.nanos);
  last_tick_ = now;
  busy_since_.reset();
}

bool lost_lately(const UpdateServiceState& state, const DateTime& now) {
  if (!state.lost_at) return false;
  const auto at = DateTime::parse_rfc3339(*state.lost_at);
  if (!at) return false;
  const std::int64_t apart = now.seconds - at->seconds;
  return apart < kLongWait.count() && apart > -kLongWait.count();
}

ByItselfOutcome check_and_download(const fs::path& state_path, std::string_view current, ServiceSide& side,
                                   const api::ApiClient& client) {
  const DateTime now = now_of(side);
  // 1. What was remembered.
  UpdateServiceState state;
  auto read = read_state(state_path);
  if (std::holds_alternative<Unreadable>(read)) {
    UpdateServiceState fresh;
    fresh.lost_at = outcome_time(now);
    if (auto written = write_state(state_path, fresh); !written) return not_now(not_kept(written.error()));
    return not_now("what was remembered could not be read, and is begun again");
  }
  if (auto* held = std::get_if<UpdateServiceState>(&read)) state = *held;

  // 2. The install id: the app's, the remembered one, or a new one.
  std::optional<std::string> id = side.install_id ? side.install_id() : std::nullopt;
  if (!id) id = state.install_id;
  if (!id) {
    id = new_uuid();
    state.install_id = id;
    if (auto written = write_state(state_path, state); !written) return not_now(not_kept(written.error()));
  }

  // 3. The update server.
  auto path = api::app_updates::update_path(platform::package::kTarget, platform::package::kArch, current,
                                            platform::package::kBundleType);
  if (!path) return {Kind::ServerNotAsked, path.error()};
  auto request = api::Request::get(client.url(*path));
  request.header("X-Install-Id", *id);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kAnswer);
  auto answer = client.send(request);
  if (!answer) return {Kind::ServerNotAsked, answer.error().display()};
  if (answer->status.code == 204) return {Kind::UpToDate, {}};
  if (answer->status.code != 200)
    return {Kind::ServerNotAsked, fmt::format("the update server answered {}", answer->status.code)};
  auto body = answer->bytes();
  if (!body) return {Kind::ServerNotAsked, body.error().display()};
  auto offer = codec::from_text<api::app_updates::Offer>(*body);
  if (!offer) return {Kind::ServerNotAsked, offer.error().display()};

  // 4. Only a newer version counts.
  if (!newer_than(offer->version, current)) return {Kind::UpToDate, {}};
  const std::string& version = offer->version;

  // 5, 6. Whether it may be tried now.
  if (lost_lately(state, now)) return not_now("whether " + version + " was tried is not known, so it waits");
  switch (updates::may_try(state.tries, version, now)) {
    case updates::MayTry::GivenUp:
      return not_now(version + " did not install, so it waits for a person");
    case updates::MayTry::TriedLately:
      return not_now(version + " was tried lately");
    case updates::MayTry::Allowed:
      break;
  }
  // 7. A try is made only when it can be counted.
  if (auto written = write_state(state_path, state); !written) return not_now(not_kept(written.error()));

  // 8. The download.
  api::app_updates::DownloadLimits limits;
  limits.answer = kAnswer;
  limits.piece_gap = kAnswer;
  limits.whole = kDownloadLimit;
  limits.max_bytes = kInstallerMost;
  auto installer = api::app_updates::download(client, offer->url, limits, {});
  if (!installer) return {Kind::NotFetched, version + ": " + download_reason(installer.error())};

  // 9. The computer again.
  const std::string in_use = version + " is downloaded, and the computer is in use";
  if (!side.conditions) return not_now(in_use);
  auto conditions = side.conditions();
  if (!conditions || conditions->activity == 1 || conditions->app_open || conditions->choice == false)
    return not_now(in_use);

  // 10. The try is counted before it is made.
  state.tries = updates::save_install_state(state.tries, version, now_of(side));
  if (auto written = write_state(state_path, state); !written) return not_now(not_kept(written.error()));

  // 11. The hand-over.
  if (!side.install) return {Kind::NotInstalled, version + ": starting the install panicked"};
  update_pipe::Reply reply;
  try {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(installer->data()),
                                              installer->size());
    reply = side.install(version, offer->signature, bytes);
  } catch (...) {
    return {Kind::NotInstalled, version + ": starting the install panicked"};
  }
  if (reply.accepted) return {Kind::BeingInstalled, version};
  if (reply.busy) return not_now("another update is being installed");
  return {Kind::NotInstalled, version + ": " + update_pipe::refusal_reason(reply)};
}

void look_at_outcome(const fs::path& outcome_path, std::string_view current, bool has_protection,
                     std::optional<UpdateOutcome>& last_reported, ServiceSide& side) {
  auto read = read_outcome(outcome_path);
  if (std::holds_alternative<Absent>(read)) return;
  if (!std::holds_alternative<UpdateOutcome>(read)) {
    (void)remove_outcome(outcome_path);
    return;
  }
  const UpdateOutcome record = std::get<UpdateOutcome>(read);
  const DateTime now = now_of(side);
  const auto at = DateTime::parse_rfc3339(record.at);
  const bool recent = at && now.seconds - at->seconds <= kRecentOutcome.count();
  const bool took_effect = record.version == current || newer_than(current, record.version);
  std::string failure;
  if (!record.how) {
    if (recent) return;
    if (took_effect) {
      (void)remove_outcome(outcome_path);
      return;
    }
    failure = "it began, and nothing more was heard of it";
  } else if (*record.how == "put off: an app had been opened" || took_effect) {
    (void)remove_outcome(outcome_path);
    return;
  } else if (*record.how == "installed") {
    failure = "the installer said it was done, and the old version is still here";
  } else {
    failure = *record.how;
  }
  if (!has_protection) return;
  if (last_reported && *last_reported == record) return;
  log_to(side, fmt::format("{} did not install over {}: {}", record.version, record.from, failure));
  report(side, Problem::create(ProblemLevel::Error, "update_failed", "An update did not install: " + failure)
                   .with_text("to", record.version)
                   .with_text("from", record.from)
                   .with_flag("by_itself", record.by_itself));
  last_reported = record;
  (void)remove_outcome(outcome_path);
}

void run(const fs::path& service_folder, std::string_view current_view, ServiceSide side, const StopSignal& stop,
         build::UpdateTimings timings) {
  const std::string current(current_view);
  const fs::path state_path = service_folder / kStateFileName;
  const fs::path outcome_path = service_folder / kOutcomeFileName;
  Pacer pacer(timings);
  std::string last_logged;
  std::optional<bool> last_choice;
  int not_fetched_in_a_row = 0;
  std::optional<UpdateOutcome> last_reported;
  while (!stop.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(timings.by_itself_tick))) {
    // B1. The computer.
    if (!side.conditions) continue;
    auto conditions = side.conditions();
    if (!conditions) continue;
    const bool has_protection = side.has_protection && side.has_protection();
    // B2. A left-over outcome.
    look_at_outcome(outcome_path, current, has_protection, last_reported, side);
    // B3. What is wanted.
    bool wanted = true;
    if (!conditions->choice) {
      auto read = read_state(state_path);
      if (std::holds_alternative<Unreadable>(read)) {
        wanted = false;
      } else if (auto* state = std::get_if<UpdateServiceState>(&read)) {
        wanted = state->wanted.value_or(true);
      }
    } else {
      wanted = *conditions->choice;
      if (last_choice != conditions->choice) {
        remember_choice(state_path, wanted);
        last_choice = conditions->choice;
      }
    }
    // B4. Whether now is the time.
    const DateTime now = now_of(side);
    if (!pacer.ready(conditions->activity, conditions->app_open, wanted, now)) continue;
    // B5. A client through this computer's proxy.
    if (!side.api_client) continue;
    auto client = side.api_client();
    ByItselfOutcome outcome;
    if (!client) {
      outcome = {ByItselfOutcome::Kind::ServerNotAsked, client.error()};
    } else {
      outcome = check_and_download(state_path, current, side, **client);
    }
    if (stop.sent()) return;
    // E. After the attempt.
    const bool fetched = outcome.kind != ByItselfOutcome::Kind::NotFetched;
    not_fetched_in_a_row = fetched ? 0 : not_fetched_in_a_row + 1;
    std::chrono::seconds wait = kLongWait;
    switch (outcome.kind) {
      case ByItselfOutcome::Kind::NotNow:
      case ByItselfOutcome::Kind::ServerNotAsked:
        wait = kShortWait;
        break;
      case ByItselfOutcome::Kind::NotFetched:
        wait = not_fetched_in_a_row >= 3 ? kLongWait : kShortWait;
        break;
      default:
        break;
    }
    pacer.after_attempt(wait, now_of(side));
    const std::string status = outcome_text(outcome);
    if (status != last_logged) {
      log_to(side, "no app is open: " + status);
      last_logged = status;
    }
    if (outcome.kind == ByItselfOutcome::Kind::NotFetched && not_fetched_in_a_row == 3)
      report(side, Problem::create(ProblemLevel::Warning, "update_not_fetched",
                                   "The service could not fetch an update: " + outcome.text));
    if (outcome.kind == ByItselfOutcome::Kind::NotInstalled)
      report(side, Problem::create(ProblemLevel::Error, "update_not_installed",
                                   "An update did not install: " + outcome.text)
                       .with_flag("by_itself", true)
                       .with_text("by", "service"));
  }
}

}  // namespace app_lib::update_service::by_itself
