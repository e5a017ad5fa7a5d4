// The bookkeeping of each start: the what's-new hint after an update, none
// after a first start or a downgrade, an install that was begun and did not
// take, a not-installed record that no longer stands, and the first status.
#include "app/updates/startup.h"

#include <gtest/gtest.h>

#include <map>

namespace app_lib::updates {
namespace {

using Stored = std::map<std::string, std::string, std::less<>>;

// Settings kept in a map, so a test can read what was written straight from it. Both functions
// hold a reference to `stored`, which must outlive the Settings. A missing key reads as nullopt
// and an empty text as itself, a difference the switch test relies on.
Settings over(Stored& stored) {
  return Settings{[&](std::string_view key) -> std::optional<std::string> {
                    // Looks up by string_view without building a string, which works because
                    // Stored compares with std::less<>.
                    auto it = stored.find(key);
                    if (it == stored.end()) return std::nullopt;
                    return it->second;
                  },
                  [&](std::string_view key, std::string_view value) { stored[std::string(key)] = std::string(value); }};
}

// Takes the version first, while InstalledNotes takes the notes first.
std::string notes_of(std::string version, std::string notes) {
  return codec::to_text(InstalledNotes{std::move(notes), std::move(version)});
}

// The hint needs an older version to come from. With 1.2.3 as the last run and 1.3.0 now, the hint
// is 1.2.3; with 1.3.0 as the last run and 1.2.3 now, there is none. Notes are shown only when
// they name the current version and hold more than white space, and the hint stands without them.
TEST(StartBookkeeping, TheWhatsNewHintFollowsTheVersionThatRan) {
  struct Case {
    std::string what;
    Stored before;
    std::string current;
    std::optional<std::string> from;
    std::optional<std::string> notes;
  };
  const Case cases[] = {
      {"first start ever", {}, "1.2.3", std::nullopt, std::nullopt},
      {"after an update", {{"updates_last_run_version", "1.2.3"}, {"updates_installed_notes", notes_of("1.3.0", "New")}},
       "1.3.0", "1.2.3", "New"},
      {"a later start of the same version keeps it",
       {{"updates_last_run_version", "1.3.0"}, {"updates_whats_new_from", "1.2.3"}}, "1.3.0", "1.2.3", std::nullopt},
      {"after a downgrade", {{"updates_last_run_version", "1.3.0"}}, "1.2.3", std::nullopt, std::nullopt},
      {"a hint no longer older than the version", {{"updates_last_run_version", "1.3.0"}, {"updates_whats_new_from", "1.3.0"}},
       "1.3.0", std::nullopt, std::nullopt},
      {"notes of only white space", {{"updates_last_run_version", "1.2.3"}, {"updates_installed_notes", notes_of("1.3.0", " \n ")}},
       "1.3.0", "1.2.3", std::nullopt},
      {"notes of another version", {{"updates_last_run_version", "1.2.3"}, {"updates_installed_notes", notes_of("1.2.9", "Old")}},
       "1.3.0", "1.2.3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because startup_status writes to the settings and the cases are const.
    Stored stored = c.before;
    // The braces hold the current version, whether a store manages the app, and whether the update
    // service is there.
    const auto status = startup_status(over(stored), {c.current, false, true});
    EXPECT_EQ(status.phase, UpdatePhase::Idle);
    EXPECT_EQ(status.current_version, c.current);
    EXPECT_EQ(status.whats_new_from, c.from);
    EXPECT_EQ(status.whats_new_notes, c.notes);
    // What this start writes is the "before" of the next one; without it the same update would
    // look new at each start.
    EXPECT_EQ(stored["updates_last_run_version"], c.current);
    // Reading with [] gives an empty text for a missing key, so a hint never written and a hint
    // emptied both pass.
    EXPECT_EQ(stored["updates_whats_new_from"], c.from.value_or(""));
    EXPECT_TRUE(status.service_updates);
  }
}

TEST(StartBookkeeping, AnInstallThatDidNotTakeIsRecordedAndAStaleRecordCleared) {
  // Notes kept for 1.3.0 while 1.2.3 still runs are the trace of an install that was begun and did
  // not take.
  Stored begun{{"updates_last_run_version", "1.2.3"}, {"updates_installed_notes", notes_of("1.3.0", "New")}};
  const auto status = startup_status(over(begun), {"1.2.3", false, true});
  ASSERT_TRUE(status.not_installed);
  EXPECT_TRUE(status.not_installed->starts_with(
      "Version 1.3.0 did not install the last time it was tried. Try again from here. If it still does not "
      "install, write to support@corvantis.com. Reference "))
      << *status.not_installed;
  EXPECT_EQ(begun["updates_not_installed"],
            codec::to_text(NotInstalled{*status.not_installed, "1.3.0"}));
  // The version that ran last and the one that runs now are both 1.2.3, so there is nothing new to
  // tell.
  EXPECT_EQ(status.whats_new_from, std::nullopt);

  // The record still stands at the next start of the old version.
  const auto again = startup_status(over(begun), {"1.2.3", false, true});
  // Equal to the last character, with what follows "Reference ", so the kept record is read back
  // and not worded anew.
  EXPECT_EQ(again.not_installed, status.not_installed);

  // Once that version runs, the record goes.
  const auto installed = startup_status(over(begun), {"1.3.0", false, true});
  EXPECT_EQ(installed.not_installed, std::nullopt);
  EXPECT_EQ(begun["updates_not_installed"], "");
  // The two failed starts left 1.2.3 as the last version run, so the hint starts from there.
  EXPECT_EQ(installed.whats_new_from, "1.2.3");

  // A start empties a record it cannot read. clear_stale_not_installed, which runs after a check,
  // leaves such a record as it is.
  Stored unreadable{{"updates_not_installed", "not json"}, {"updates_last_run_version", "1.2.3"}};
  EXPECT_EQ(startup_status(over(unreadable), {"1.2.3", false, true}).not_installed, std::nullopt);
  EXPECT_EQ(unreadable["updates_not_installed"], "");
}

TEST(StartBookkeeping, TheSwitchTheServiceAndTheStore) {
  // Only the exact text "false" turns the switch off. No value, an empty one and "False" all leave
  // it on.
  const std::pair<std::optional<std::string>, bool> switches[] = {
      {std::nullopt, true}, {"true", true}, {"false", false}, {"False", true}, {"", true}};
  for (const auto& [stored_value, on] : switches) {
    Stored stored;
    if (stored_value) stored["updates_auto_check"] = *stored_value;
    EXPECT_EQ(startup_status(over(stored), {"1.2.3", false, false}).auto_check, on) << stored_value.value_or("(none)");
  }
  Stored stored;
  const auto plain = startup_status(over(stored), {"1.2.3", false, false});
  EXPECT_FALSE(plain.service_updates);
  // The store wins over the service: the last argument says the service is there, yet
  // service_updates stays false.
  const auto store = startup_status(over(stored), {"1.2.3", true, true});
  EXPECT_EQ(store.phase, UpdatePhase::ManagedByStore);
  EXPECT_FALSE(store.service_updates);
}

}  // namespace
}  // namespace app_lib::updates
