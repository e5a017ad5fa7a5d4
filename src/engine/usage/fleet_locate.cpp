#include "engine/usage/fleet_locate.h"

#include <algorithm>

#include "base/log.h"
#include "base/records/record.h"
#include "base/shared.h"
#include "engine/usage/locate.h"
#include "engine/usage/sharing.h"
#include "store/db/settings.h"

namespace app_lib::fleet::locate {

namespace fleet_locate_parts {

auto locate_log() {
  return log::logger("app_lib::fleet::locate");
}

std::string failure_sentence(Failure failure) {
  switch (failure) {
    case Failure::LocationOff:
      return "Location services are off on this computer.";
    case Failure::Denied:
      return "the system's location service (GeoClue) did not let Corvantis read where it is.";
    case Failure::NobodySignedIn:
      return "the person who joined was not signed in.";
    case Failure::NoFix:
      return "the system's location service could not work out where it is.";
    case Failure::NoAnswer:
      return "Corvantis on the computer did not answer in time.";
    case Failure::NotSupported:
      return "GeoClue (the system's location service) is not running on this computer.";
  }
  return "the system's location service could not work out where it is.";
}

Location location_of(const std::string& action, const Outcome& outcome) {
  if (const auto* reading = std::get_if<Reading>(&outcome.value)) {
    Location out;
    out.action = action;
    out.at = reading->at;
    out.lat = reading->lat;
    out.lon = reading->lon;
    out.accuracy_m = reading->accuracy_m;
    out.source = reading->source;
    return out;
  }
  return failed_location(action, std::get<Failure>(outcome.value));
}

std::optional<Location> stored_location(db::Database& database) {
  auto stored = db::sqlite::get_setting(database, kLocationKey);
  if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
  auto read = codec::from_text<Location>(**stored);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The company's name as the person reads it.
std::string company_name(db::Database& database) {
  auto stored = db::sqlite::get_setting(database, kOrgNameKey);
  if (stored && *stored && !text::trim_ascii(**stored).empty()) return **stored;
  return "Your company";
}

// Steps through the person's sessions: the outcome when the question cannot
// be left for an app there.
std::optional<Failure> reach_person(const SessionsLocator& sessions, const std::string& person) {
  std::vector<std::uint32_t> theirs;
  if (sessions.signed_in) {
    for (const auto& [id, sid] : sessions.signed_in())
      if (sid == person) theirs.push_back(id);
  }
  if (theirs.empty()) return Failure::NobodySignedIn;
  const auto running = sessions.app_sessions ? sessions.app_sessions() : std::vector<std::uint32_t>{};
  for (const auto id : theirs)
    if (std::find(running.begin(), running.end(), id) != running.end()) return std::nullopt;
  for (const auto id : theirs) {
    if (!sessions.open_app) break;
    auto opened = sessions.open_app(id);
    if (opened) return std::nullopt;
    locate_log()->warn("Locate: could not open the app in session {}: {}", id, opened.error());
  }
  return Failure::NoAnswer;
}

}  // namespace fleet_locate_parts

LocateSlot::Outcome LocateSlot::ask(const LocateAsked& asked, const std::string& person,
                                    Clock::time_point deadline) {
  std::unique_lock held(lock_);
  state_ = State::Waiting;
  asked_ = asked;
  person_ = person;
  handed_ = false;
  handed_to_ = 0;
  outcome_.reset();
  for (;;) {
    if (state_ == State::Empty || asked_.action != asked.action) return Outcome{Failure::NoAnswer};
    if (state_ == State::Answered) {
      auto taken = std::move(*outcome_);
      outcome_.reset();
      state_ = State::Empty;
      return taken;
    }
    if (Clock::now() >= deadline) {
      state_ = State::Empty;
      outcome_.reset();
      return Outcome{Failure::NoAnswer};
    }
    changed_.wait_until(held, deadline);
  }
}

std::optional<LocateAsked> LocateSlot::waiting_for(std::string_view sid, std::uint32_t session) {
  std::lock_guard held(lock_);
  if (state_ != State::Waiting || person_ != sid) return std::nullopt;
  if (handed_ && handed_to_ != session) return std::nullopt;
  handed_ = true;
  handed_to_ = session;
  return asked_;
}

bool LocateSlot::answer(std::string_view sid, std::uint32_t session, std::string_view action, Outcome outcome) {
  if (const auto* failure = std::get_if<Failure>(&outcome.value)) {
    if (*failure == Failure::NobodySignedIn || *failure == Failure::NoAnswer) outcome = Outcome{Failure::NoFix};
  } else {
    outcome = usage_locate::within_limits(std::get<Reading>(outcome.value));
  }
  {
    std::lock_guard held(lock_);
    if (state_ != State::Waiting || person_ != sid || !handed_ || handed_to_ != session || asked_.action != action)
      return false;
    state_ = State::Answered;
    outcome_ = std::move(outcome);
  }
  changed_.notify_all();
  return true;
}

std::chrono::seconds LocateSlot::wait() const {
  std::lock_guard held(lock_);
  return wait_;
}

void LocateSlot::set_wait(std::chrono::seconds wait) {
  std::lock_guard held(lock_);
  wait_ = wait;
}

std::string sentence(const Outcome& outcome) {
  if (std::holds_alternative<Reading>(outcome.value)) return "Located.";
  return "Not located: " + fleet_locate_parts::failure_sentence(std::get<Failure>(outcome.value));
}

std::expected<std::string, std::string> locate(db::Database& database, LocateSlot& slot, const Locator& locator,
                                               const std::string& action) {
  namespace parts = fleet_locate_parts;
  using usage_company::SharingState;
  const auto states = usage_company::states(database);
  if (states.location == SharingState::CompanyOff)
    return std::unexpected(std::string(
        "Not located: Location was off on this computer. It takes the workspace's setting with its next report."));
  if (states.location == SharingState::NotTold)
    return std::unexpected(
        std::string("Not located: the person who joined has not been told yet that the company can see where it is."));
  const auto person = usage_company::told_person(database);
  if (!person) return std::unexpected(std::string("Not located: Corvantis cannot read where this computer is."));

  const LocateAsked asked{action, parts::company_name(database)};
  Outcome outcome{Failure::NoAnswer};
  if (const auto* in_app = std::get_if<InAppLocator>(&locator)) {
    if (person->empty() && in_app->locate) outcome = in_app->locate(asked.company);
  } else if (const auto* sessions = std::get_if<SessionsLocator>(&locator)) {
    if (auto refused = parts::reach_person(*sessions, *person)) {
      outcome = Outcome{*refused};
    } else {
      outcome = slot.ask(asked, *person, LocateSlot::Clock::now() + slot.wait());
    }
  }
  parts::locate_log()->info("Locate {}: {}", action, usage_locate::outcome_word(outcome));
  // The console still gets its sentence when the answer cannot be kept.
  (void)db::sqlite::set_setting(database, kLocationKey, codec::to_text(parts::location_of(action, outcome)));
  auto said = sentence(outcome);
  if (std::holds_alternative<Reading>(outcome.value)) return said;
  return std::unexpected(std::move(said));
}

std::optional<Location> location_for_report(db::Database& database) {
  auto stored = fleet_locate_parts::stored_location(database);
  if (!stored) return std::nullopt;
  if (usage_company::states(database).location != usage_company::SharingState::Shared) {
    (void)db::sqlite::set_setting(database, kLocationKey, "");
    return std::nullopt;
  }
  return stored;
}

void clear_sent_location(db::Database& database, const std::optional<Location>& sent) {
  auto stored = fleet_locate_parts::stored_location(database);
  if (stored && sent && stored->action == sent->action) (void)db::sqlite::set_setting(database, kLocationKey, "");
}

}  // namespace app_lib::fleet::locate
