// The update status's changes: each one changes only its fields, hands the
// copy to the sink after letting go of the lock, and an inconsistent lock gives
// the empty record. And the not-installed record that a finished check clears
// or keeps.
#include "app/updates/state.h"

#include <gtest/gtest.h>

#include <map>

namespace app_lib::updates {
namespace {

// The date and the notes are fixed, so two of these differ only by their version and can be
// compared whole.
AvailableUpdate offered(std::string version) {
  return AvailableUpdate{std::move(version), "2026-12-28T09:30:00Z", "Faster scans"};
}

// Sets a version and a switch that differ from the empty record, so the tests can tell a kept
// status from a lost one.
UpdateStatus first() {
  UpdateStatus s;
  s.current_version = "1.2.3";
  s.auto_check = true;
  return s;
}

// One long walk through the phases: each step starts from the status the step before it left, so
// the order of the calls matters. The switch comes last, and the version is still 1.2.3 after all
// the changes.
TEST(UpdateTransitions, EachChangesOnlyItsFieldsAndTellsTheSinkACopy) {
  UpdatesState state(first());
  std::vector<UpdateStatus> told;
  const StatusSink sink = [&](const UpdateStatus& s) {
    // The lock was let go before the sink is told.
    EXPECT_TRUE(state.status.lock().has_value());
    told.push_back(s);
  };

  auto s = transition::begin_check(state, sink);
  EXPECT_EQ(s.phase, UpdatePhase::Checking);
  s = transition::offer_found(state, sink, offered("1.3.0"), "2027-01-01T10:00:00+00:00", false);
  EXPECT_EQ(s.phase, UpdatePhase::Available);
  EXPECT_EQ(s.available, offered("1.3.0"));
  EXPECT_EQ(s.last_checked_at, "2027-01-01T10:00:00+00:00");
  s = transition::check_failed(state, sink, "Could not check.", "2027-01-01T11:00:00+00:00");
  EXPECT_EQ(s.phase, UpdatePhase::Error);
  EXPECT_EQ(s.available, offered("1.3.0")) << "a failed check keeps the offer";
  s = transition::begin_check(state, sink);
  // A new check takes away the error of the last one, so an old message does not stand beside a
  // check under way.
  EXPECT_EQ(s.error, std::nullopt);
  // Brings the phase back to Available, where the failed download below must return to.
  s = transition::offer_found(state, sink, offered("1.3.0"), "t", false);
  s = transition::begin_download(state, sink);
  EXPECT_EQ(s.progress, 0);
  s = transition::progress(state, sink, 40);
  EXPECT_EQ(s.phase, UpdatePhase::Downloading);
  EXPECT_EQ(s.progress, 40);
  s = transition::download_failed(state, sink, "The update did not download.");
  EXPECT_EQ(s.phase, UpdatePhase::Available);
  EXPECT_EQ(s.progress, std::nullopt);
  EXPECT_EQ(s.available, offered("1.3.0")) << "the download may be tried again";
  // Plays a report of progress that arrives after its download has failed. Taking it at its word
  // would put the status back to Downloading with nothing left to end it.
  s = transition::progress(state, sink, 55);
  EXPECT_EQ(s.phase, UpdatePhase::Available) << "a late progress leaves the phase as it is";
  s = transition::begin_download(state, sink);
  s = transition::download_done(state, sink);
  EXPECT_EQ(s.phase, UpdatePhase::Ready);
  EXPECT_EQ(s.progress, 100);
  // Only the message is added; the phase stays Ready because the downloaded version can still be
  // installed.
  s = transition::not_installed(state, sink, "Version 1.3.0 was not installed.");
  EXPECT_EQ(s.phase, UpdatePhase::Ready);
  EXPECT_EQ(s.not_installed, "Version 1.3.0 was not installed.");
  // No offer any more: the phase, the offer and the not-installed message, which spoke of that
  // offer, change in one step.
  s = transition::offer_rechecked(state, sink, std::nullopt, true);
  EXPECT_EQ(s.phase, UpdatePhase::UpToDate);
  EXPECT_EQ(s.available, std::nullopt);
  EXPECT_EQ(s.not_installed, std::nullopt);
  // This transition is given no time, unlike offer_found and nothing_offered, yet the time of the
  // last check must still be there.
  EXPECT_TRUE(s.last_checked_at.has_value());
  s = transition::nothing_offered(state, sink, "t2", false);
  EXPECT_EQ(s.available, std::nullopt);
  s = transition::auto_check_switched(state, sink, false);
  EXPECT_FALSE(s.auto_check);
  EXPECT_EQ(s.current_version, "1.2.3");
  ASSERT_FALSE(told.empty());
  // The copy handed to the sink, the value returned and the stored status must be the same, so a
  // caller may use whichever it has.
  EXPECT_EQ(told.back(), s);
  EXPECT_EQ(status_snapshot(state), s);
}

// An exception thrown while the lock is held may leave the status half changed, so from then on it
// is not read: the 1.2.3 of first() is gone and the version is empty.
TEST(UpdateTransitions, AnInconsistentLockGivesTheEmptyRecord) {
  UpdatesState state(first());
  try {
    (void)state.status.with([](UpdateStatus&) -> int { throw std::runtime_error("inside"); });
  } catch (const std::runtime_error&) {
  }
  std::vector<UpdateStatus> told;
  const auto s = transition::begin_check(state, [&](const UpdateStatus& t) { told.push_back(t); });
  EXPECT_EQ(s, empty_status());
  EXPECT_EQ(s.phase, UpdatePhase::Idle);
  EXPECT_EQ(s.current_version, "");
  // The sink is told even then, so whoever listens gets the empty record and does not go on
  // showing the old status.
  ASSERT_EQ(told.size(), 1u);
  // The lock stays inconsistent after a transition, so later reads give the empty record too.
  EXPECT_EQ(status_snapshot(state), empty_status());
}

// The date is passed on as text: the half second and the +01:00 offset are neither rounded nor
// turned into another zone. Notes of only spaces, line breaks and tabs become none.
TEST(UpdateSummary, TheDateStaysAsWrittenAndBlankNotesAreNone) {
  api::app_updates::AppOffer offer{"1.3.0", "2026-12-28T09:30:00.5+01:00", " \n\t ", "u", "s", "{}"};
  EXPECT_EQ(summary_of(offer), (AvailableUpdate{"1.3.0", "2026-12-28T09:30:00.5+01:00", std::nullopt}));
  offer.notes = "Faster";
  offer.date.reset();
  EXPECT_EQ(summary_of(offer), (AvailableUpdate{"1.3.0", std::nullopt, "Faster"}));
}

// Settings without a database (no reader, no writer) read nothing, write
// nothing and take every switch as on.
TEST(UpdateSettings, WithoutAWayToReadOrWriteNothingIsKeptAndSwitchesAreOn) {
  const Settings none;
  EXPECT_EQ(none.get("updates_auto_check"), std::nullopt);
  none.put("updates_auto_check", "false");
  EXPECT_TRUE(none.switched_on("updates_auto_check"));
  // False, since there is no record to read and so none to clear.
  EXPECT_FALSE(clear_stale_not_installed(none, "1.3.0"));
}

// A record is cleared only if it can be read, names a version as text, and that version is not the
// one offered. A record of 1.3.0 stays while 1.3.0 is offered, and goes when 1.3.1 or nothing is.
TEST(NotInstalledRecord, AFinishedCheckClearsItUnlessItStillNamesTheOffer) {
  std::map<std::string, std::string, std::less<>> stored;
  const Settings settings{
      [&](std::string_view key) -> std::optional<std::string> {
        auto it = stored.find(key);
        if (it == stored.end()) return std::nullopt;
        return it->second;
      },
      [&](std::string_view key, std::string_view value) { stored[std::string(key)] = std::string(value); }};
  not_installed(settings, "1.3.0", "Version 1.3.0 was not installed.");
  EXPECT_EQ(stored["updates_not_installed"], R"({"message":"Version 1.3.0 was not installed.","version":"1.3.0"})");
  // The cases use the record just as not_installed wrote it, so the writer and the reader are
  // tested against each other.
  const std::string record = stored["updates_not_installed"];
  struct Case {
    std::optional<std::string> held;
    std::optional<std::string> offered;
    bool cleared;
  };
  // The rows without a usable version (none, a number, no JSON, an empty text) must give false and
  // leave the stored text untouched.
  const Case cases[] = {
      {record, "1.3.0", false},
      {record, "1.3.1", true},
      {record, std::nullopt, true},
      {R"({"message":"x"})", std::nullopt, false},
      {R"({"message":"x","version":5})", "1.3.1", false},
      {"not json", std::nullopt, false},
      {"", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held.value_or("(none)") + " / " + c.offered.value_or("(none)"));
    stored.clear();
    // With no held value the key stays out of the map, which is another case than an empty text.
    if (c.held) stored["updates_not_installed"] = *c.held;
    EXPECT_EQ(clear_stale_not_installed(settings, c.offered), c.cleared);
    if (c.cleared) {
      EXPECT_EQ(stored["updates_not_installed"], "");
    } else if (c.held) {
      EXPECT_EQ(stored["updates_not_installed"], *c.held);
    }
  }
}

}  // namespace
}  // namespace app_lib::updates
