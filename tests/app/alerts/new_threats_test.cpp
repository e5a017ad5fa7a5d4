/*
 * Checks how rows of the threat log become at most one notice per call, and how a stored marker
 * keeps a row from being told twice. The wording is tested first on single rows, then the
 * selection on a real call with a database and a fixed clock. Each call reads the marker, picks
 * the rows newer than it and moves it forward, so the calls within a test depend on the database
 * state left by the ones before. Times are compared as moments, not as text, since rows may carry
 * other offsets and fractions.
 */
#include "app/alerts/new_threats.h"

#include <gtest/gtest.h>

#include "app/alerts/alerts_test_support.h"

namespace app_lib::alerts {
namespace {

using testing::AlertDatabase;

// The defaults describe a plain malware row that counts as a threat and was only reported, so each
// test spells out just the fields it is about. An empty detected_at is fine for the wording tests,
// which never select by time.
db::ThreatLogEntry row(std::string id, std::string detected_at, std::string name = "Trojan.Generic",
                       std::string threat_type = "malware", std::string action = "reported",
                       std::string severity = "high",
                       std::string path = "C:\\Users\\amy\\Downloads\\setup.exe") {
  return db::ThreatLogEntry{
      std::move(id),          std::move(name),        std::move(path),   std::move(severity),
      std::move(threat_type), std::move(detected_at), std::move(action), std::nullopt};
}

// A trailing separator or a "." at the end is skipped, so "Documents\." gives "Documents". A path
// with no usable last name, such as a drive root or one ending in "..", comes back whole rather
// than empty.
TEST(AlertsFileWord, IsTheLastComponentOrTheWholePath) {
  struct Case {
    std::string_view path;
    std::string_view word;
  };
  const Case cases[] = {
      {"C:\\Users\\amy\\Downloads\\setup.exe", "setup.exe"},
      {"/home/amy/run.sh", "run.sh"},
      {"C:\\Users\\amy\\Documents\\", "Documents"},
      {"C:\\Users\\amy\\Documents\\.", "Documents"},
      {"setup.exe", "setup.exe"},
      {"C:\\", "C:\\"},
      {"C:\\Temp\\..", "C:\\Temp\\.."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_word(c.path), c.word) << c.path;
}

// An action of blocked_by_windows wins over the ransomware type (a1), and the two special types
// win over the name (a2, a3). After those, the name decides: PUA or pup in either case means
// unwanted, while "PU" alone does not (b5). Matching of action and severity is exact, so
// "Quarantined" still asks the person to decide (b4), and "Low" reads as dangerous where "medium"
// reads as suspicious (b3, b2).
TEST(AlertsOneThreat, WordsFollowTheRowsActionTypeNameAndSeverity) {
  struct Case {
    db::ThreatLogEntry entry;
    std::string_view title;
    std::string_view body;
  };
  const std::string_view found = "Threat found — Corvantis";
  const Case cases[] = {
      {row("a1", "", "Trojan.Generic", "ransomware", "blocked_by_windows"),
       "Windows blocked a threat — Corvantis",
       "setup.exe: Windows Security or another antivirus stopped it before Corvantis read it. Windows "
       "Security "
       "shows what it did."},
      {row("a2", "", "Ransomware.Burst", "ransomware", "alerted", "critical", "C:\\Users\\amy\\Pictures"),
       found, "Many files changed at once in Pictures, as ransomware does. Click to see it."},
      {row("a3", "", "Tool.Mimi", "Suspicious Process", "alerted", "high", "C:\\Temp\\m.exe"), found,
       "An attack tool is running: m.exe. Click to see it."},
      // Only the exact type words pick those texts.
      {row("a4", "", "Tool.Mimi", "suspicious process", "alerted"), found,
       "setup.exe is a dangerous file. Click to see it and decide what to do with it."},
      {row("a5", "", "PUA.Toolbar", "malware", "quarantined"), found,
       "setup.exe is an unwanted program. Corvantis moved it to quarantine."},
      {row("a6", "", "pup.bundler"), found,
       "setup.exe is an unwanted program. Click to see it and decide what to do with it."},
      {row("a7", "", "Heuristic.Packed"), found,
       "setup.exe is a suspicious file. Click to see it and decide what to do with it."},
      {row("a8", "", "YARA.Dropper"), found,
       "setup.exe is a suspicious file. Click to see it and decide what to do with it."},
      {row("a9", "", "AI.Score"), found,
       "setup.exe is a suspicious file. Click to see it and decide what to do with it."},
      {row("b1", "", "Looks.Suspicious.Macro"), found,
       "setup.exe is a suspicious file. Click to see it and decide what to do with it."},
      {row("b2", "", "Trojan.Agent", "malware", "reported", "medium"), found,
       "setup.exe is a suspicious file. Click to see it and decide what to do with it."},
      {row("b3", "", "Trojan.Agent", "malware", "reported", "Low"), found,
       "setup.exe is a dangerous file. Click to see it and decide what to do with it."},
      {row("b4", "", "Trojan.Agent", "malware", "Quarantined", "critical"), found,
       "setup.exe is a dangerous file. Click to see it and decide what to do with it."},
      {row("b5", "", "PU", "malware", "quarantined"), found,
       "setup.exe is a dangerous file. Corvantis moved it to quarantine."},
  };
  for (const auto& c : cases) {
    const auto notice = one_threat_notice(c.entry);
    EXPECT_EQ(notice.title, c.title) << c.entry.id;
    EXPECT_EQ(notice.body, c.body) << c.entry.id;
    // The row id goes into the page, so clicking the notice opens that very threat.
    EXPECT_EQ(notice.page, "/threat/" + c.entry.id);
  }
}

// The clock is passed in as a fixed time, which lets the tests state the expected marker to the
// second.
class AlertsNotifyNew : public ::testing::Test {
 protected:
  // 2025-03-01T12:00:00Z
  const DateTime now_ = DateTime::from_civil(2025, 3, 1, 12, 0, 0);
  AlertDatabase database_;
};

// With no marker the start is now less five minutes, 12:00:00 to 11:55:00. The row at 11:54:59
// misses it by one second, and the start itself is stored so that the next call has something to
// compare with.
TEST_F(AlertsNotifyNew, FirstRunLooksBackFiveMinutesAndWritesTheMarker) {
  const std::vector rows = {row("old", "2025-03-01T11:54:59Z")};
  EXPECT_EQ(notify_new(*database_, rows, now_), std::nullopt);
  EXPECT_EQ(database_.get(kAlertsLastSeenKey), "2025-03-01T11:55:00+00:00");

  // The same old row comes along again, but only the one at 11:58:00 is past the stored 11:55:00,
  // so the notice is for a single threat.
  const std::vector newer = {row("new", "2025-03-01T11:58:00Z"), row("old", "2025-03-01T11:54:59Z")};
  const auto notice = notify_new(*database_, newer, now_);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->page, "/threat/new");
  EXPECT_EQ(database_.get(kAlertsLastSeenKey), "2025-03-01T11:58:00+00:00");
}

// Each of the first four rows fails for one reason: equal to the marker, of the Privacy type,
// allowed, or with a time that can't be read. An unreadable time drops its own row and does not
// stop the others from being told.
TEST_F(AlertsNotifyNew, OnlyRowsStrictlyNewerThatAreNeitherPrivacyNorAllowedCount) {
  database_.set(kAlertsLastSeenKey, "2025-03-01T11:00:00+00:00");
  const std::vector rows = {
      row("same", "2025-03-01T11:00:00Z"),
      row("cam", "2025-03-01T11:10:00Z", "Webcam", "Privacy", "alerted"),
      row("ok", "2025-03-01T11:20:00Z", "Trojan.Agent", "malware", "allowed"),
      row("bad", "not a time"),
      row("late", "2025-03-01 12:30:00.250+01:00"),  // 11:30:00.25 in UTC
  };
  const auto notice = notify_new(*database_, rows, now_);
  ASSERT_TRUE(notice);
  // A page for one threat also proves the count was one; with two rows counted it would be
  // "/quarantine".
  EXPECT_EQ(notice->page, "/threat/late");
  // The marker takes the newest readable time of all rows, with its fraction.
  EXPECT_EQ(database_.get(kAlertsLastSeenKey), "2025-03-01T11:30:00.250+00:00");
  // Told once: the same rows again give nothing.
  EXPECT_EQ(notify_new(*database_, rows, now_), std::nullopt);
}

// All three rows are past 11:00, so the text gives only their number. A row that Windows blocked
// is counted with the rest and does not bring its own title.
TEST_F(AlertsNotifyNew, SeveralNewRowsGiveTheCountWhateverTheirKinds) {
  database_.set(kAlertsLastSeenKey, "2025-03-01T11:00:00+00:00");
  const std::vector rows = {row("r1", "2025-03-01T11:40:00Z", "Ransom", "ransomware", "alerted"),
                            row("r2", "2025-03-01T11:30:00Z", "PUA.X", "malware", "blocked_by_windows"),
                            row("r3", "2025-03-01T11:20:00Z")};
  EXPECT_EQ(notify_new(*database_, rows, now_),
            (Notice{"3 threats found — Corvantis", "Click to see what was found and what was done.",
                    "/quarantine"}));
}

// The setting silences the notice but not the bookkeeping. If the marker stood still while notices
// are off, turning them on would release everything found in the meantime.
TEST_F(AlertsNotifyNew, TurnedOffNoticesStillMoveTheMarker) {
  database_.set(kAlertsLastSeenKey, "2025-03-01T11:00:00+00:00");
  database_.set(kNotifyThreatsKey, "false");
  const std::vector rows = {row("r1", "2025-03-01T11:40:00Z")};
  EXPECT_EQ(notify_new(*database_, rows, now_), std::nullopt);
  EXPECT_EQ(database_.get(kAlertsLastSeenKey), "2025-03-01T11:40:00+00:00");

  // Turned on again, the rows of the time it was off are not told.
  database_.set(kNotifyThreatsKey, "true");
  // The marker is now 11:40:00, and the row at that same time is not strictly newer.
  EXPECT_EQ(notify_new(*database_, rows, now_), std::nullopt);
}

// The text "yesterday" is replaced by the first-run start of 11:55:00. The row at 11:40 lies
// before that and is not told, although no readable marker ever covered it.
TEST_F(AlertsNotifyNew, AnUnreadableMarkerCountsAsNone) {
  database_.set(kAlertsLastSeenKey, "yesterday");
  const std::vector rows = {row("r1", "2025-03-01T11:40:00Z")};
  EXPECT_EQ(notify_new(*database_, rows, now_), std::nullopt);
  EXPECT_EQ(database_.get(kAlertsLastSeenKey), "2025-03-01T11:55:00+00:00");
}

}  // namespace
}  // namespace app_lib::alerts
