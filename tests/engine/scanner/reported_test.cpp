// The cloud batch of a scan (what becomes a finding, what closes an earlier
// finding, what counts as not looked up) and the handling of each finding
// (reported, reviewable, recorded in the scan state and the scan's own list).
#include "engine/scanner/reported.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>

#include "base/json/reader.h"
#include "engine/scanner/scoped_env.h"
#include "net/api/client.h"
#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/threat_log.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::engine::scanner {
namespace {

using test_support::ApiStub;
using test_support::StubReply;
using test_support::StubRequest;
using test_support::TempFolder;
using testing::ScopedEnv;

// The tests run in two halves. The first sends batches of pending entries through cloud_verdict,
// using a real client pointed at a local stub that answers by hash, and then reads what the call
// changed: the emptied batch, the unchecked counter and the RecheckBook, which carries open,
// reported and closing paths from one batch to the next. The second half hands ready-made findings
// to persist_reported_threat and compares three places that must agree: the database rows, the
// shared scan state and the scan's own list.
constexpr std::string_view kLookupPath = "/api/v1/desktop/threat/lookup";

// Makes a hash recognisable by its one repeated character. Some tests pass letters such as 'k' and
// 'm' that are no hex digits, so the result serves only as a lookup key.
std::string hex_of(char c, std::size_t n) {
  return std::string(n, c);
}

// The 64-character SHA-256 comes first, then the 32-character MD5. Both repeat the same character,
// so the length of a key in an answer table decides which of the two hashes the stub knows.
FileHashes hashes(char c) {
  return FileHashes{hex_of(c, 64), hex_of(c, 32)};
}

// A failed creation is recorded with EXPECT and yields null, because gtest's ASSERT macros cannot
// be used in a function that returns a value.
std::shared_ptr<api::ApiClient> client_at(const std::string& base_url) {
  auto client = api::ApiClient::create(std::nullopt, false, {.base_url = base_url});
  EXPECT_TRUE(client.has_value());
  return client ? *client : nullptr;
}

// Answers the look-up from a table of hash -> answer object; every other hash
// comes back unknown.
void serve_answers(ApiStub& stub, std::map<std::string, json::Value> answers) {
  // The table is captured by value because the handler runs on later requests, after this function
  // has returned.
  stub.on("POST", std::string(kLookupPath), [answers](const StubRequest& request) {
    auto body = json::parse(request.body);
    json::Value out = json::Value::array();
    for (const auto& hash : (*body)["hashes"]) {
      const std::string text = hash.get<std::string>();
      auto it = answers.find(text);
      if (it == answers.end()) {
        out.push_back({{"hash", text}, {"known", false}});
      } else {
        // Works on a copy of the table's entry and stamps the asked hash on it. An empty object in
        // the table thus becomes an answer that says "known" and nothing more.
        json::Value answer = it->second;
        answer["hash"] = text;
        answer["known"] = true;
        out.push_back(answer);
      }
    }
    return StubReply::json(200, out.dump());
  });
}

TEST(CloudVerdict, AnUnreachableCloudCountsTheWholeFilesOnly) {
  auto client = client_at("http://127.0.0.1:" + std::to_string(ApiStub::closed_port()));
  // An entry whose third field is set is an archive member, and the field holds the archive's own
  // SHA-256. Here three entries are whole files and two are members of c.zip.
  std::vector<PendingLookup> pending = {
      {"/d/a.exe", hashes('a'), std::nullopt},    {"/d/b.exe", hashes('b'), std::nullopt},
      {"/d/c.zip", hashes('c'), std::nullopt},    {"/d/c.zip", hashes('d'), hex_of('c', 64)},
      {"/d/c.zip", hashes('e'), hex_of('c', 64)},
  };
  // Starting at 7 shows that the batch adds to the counter instead of setting it: 7 + 3 whole
  // files = 10.
  std::atomic<std::uint64_t> unchecked{7};
  RecheckBook book;
  // One asked path has an earlier finding open, so the check for an empty closing list has
  // something it could catch.
  book.open.emplace("/d/a.exe", "/d/a.exe");
  db::testing::LogCapture log("app_lib::engine::scanner");

  const auto found = cloud_verdict(*client, pending, unchecked, book);
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(unchecked.load(), 10u) << "3 whole files added, archive members not counted";
  EXPECT_TRUE(book.closing.empty()) << "nothing is closed without an answer";
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(Cloud lookup unavailable \(.+\); 3 file\(s\) were checked locally only)")))
      << lines[0];

  // An empty batch asks nothing.
  EXPECT_TRUE(cloud_verdict(*client, pending, unchecked, book).empty());
  // The first call emptied pending, so the second one gets an empty batch and the counter stays at
  // 10.
  EXPECT_EQ(unchecked.load(), 10u);
}

TEST(CloudVerdict, KnownEntriesBecomeSuspiciousFindingsOnePerPath) {
  ApiStub stub;
  serve_answers(
      stub, {
                // Asked by MD5 first.
                {hex_of('a', 32), {{"threat_name", "Trojan.A"}, {"severity", "High"}, {"family", "Agent"}}},
                // Known by its SHA-256 only, nothing else said.
                {hex_of('b', 64), json::Value::object()},
                // Two members of one zip.
                {hex_of('d', 32), {{"threat_name", "Worm.D"}, {"severity", "critical"}}},
                {hex_of('e', 64), {{"threat_name", "Worm.E"}, {"severity", "low"}}},
            });
  auto client = client_at(stub.base_url());
  std::vector<PendingLookup> pending = {
      {"/d/a.exe", hashes('a'), std::nullopt},    {"/d/b.exe", hashes('b'), std::nullopt},
      {"/d/c.zip", hashes('c'), std::nullopt},    {"/d/c.zip", hashes('d'), hex_of('c', 64)},
      {"/d/c.zip", hashes('e'), hex_of('c', 64)},
  };
  std::atomic<std::uint64_t> unchecked{0};
  RecheckBook book;

  const auto found = cloud_verdict(*client, pending, unchecked, book);
  // Five entries give three findings: a.exe, b.exe and one for c.zip, whose own hashes are unknown
  // but whose two members are both known. ASSERT stops here on a wrong count, since the loop below
  // indexes found by position.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(unchecked.load(), 0u);
  const auto requests = stub.requests_to(kLookupPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto sent = (*json::parse(requests[0].body))["hashes"];
  // Five entries with two hashes each travel in a single request.
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[0], hex_of('a', 32)) << "each entry's MD5, then its SHA-256";
  EXPECT_EQ(sent[1], hex_of('a', 64));

  struct Want {
    std::string path, name, severity, type, expected;
  };
  // The answer for b.exe carries no details, so its row shows the fallback name, severity and
  // type. For c.zip the first known member wins: Worm.D with "critical", not Worm.E with "low".
  const std::vector<Want> wants = {
      {"/d/a.exe", "Trojan.A", "high", "Agent", hex_of('a', 64)},
      {"/d/b.exe", "Cloud.Known.Signature", "high", "Cloud", hex_of('b', 64)},
      {"/d/c.zip", "Worm.D", "critical", "Cloud", hex_of('c', 64)},
  };
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const auto& f = found[i];
    EXPECT_EQ(f.threat.path, wants[i].path);
    EXPECT_EQ(f.threat.name, wants[i].name) << i;
    EXPECT_EQ(f.threat.severity, wants[i].severity) << i;
    EXPECT_EQ(f.threat.threat_type, wants[i].type) << i;
    // The verdict stays suspicious whatever the severity, even for the critical c.zip.
    EXPECT_EQ(f.threat.verdict, "suspicious");
    EXPECT_EQ(f.verdict, Verdict::Suspicious);
    EXPECT_EQ(f.expected_sha256, wants[i].expected) << "a member's finding expects the archive's hash";
    EXPECT_TRUE(std::regex_match(f.threat.id, uuid)) << f.threat.id;
    EXPECT_TRUE(f.threat.detected_at.ends_with("+00:00")) << f.threat.detected_at;
  }
  EXPECT_EQ(book.reported, (std::set<std::string>{"/d/a.exe", "/d/b.exe", "/d/c.zip"}));
}

TEST(CloudVerdict, SeveritiesOtherThanTheThreeExactWordsAreHigh) {
  // Matching is case-sensitive. "High" gives "high" only through the fallback, which "CRITICAL"
  // makes visible by also ending as "high".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"low", "low"},   {"medium", "medium"}, {"critical", "critical"}, {"high", "high"},
      {"High", "high"}, {"CRITICAL", "high"}, {"severe", "high"},       {std::nullopt, "high"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(cloud_severity(given), want) << given.value_or("(none)");
}

TEST(CloudVerdict, OpenFindingsWithoutAnAnswerAreClosedOnceAndKnownOnesNever) {
  ApiStub stub;
  serve_answers(stub, {{hex_of('k', 64), {{"threat_name", "Known.K"}}}});
  auto client = client_at(stub.base_url());
  RecheckBook book;
  // later.exe is open but absent from the first batch, so it must not be closed until the second
  // one asks about it.
  for (const char* path : {"/d/clean.exe", "/d/known.zip", "/d/mixed.zip", "/d/later.exe"}) {
    book.open.emplace(path, path);
  }
  std::vector<PendingLookup> pending = {
      {"/d/clean.exe", hashes('1'), std::nullopt},
      {"/d/clean.exe", hashes('2'), std::nullopt},  // the same path twice: closed once
      {"/d/known.zip", hashes('k'), std::nullopt},
      // An archive whose first member is unknown and second known is a finding.
      {"/d/mixed.zip", hashes('3'), hex_of('m', 64)},
      {"/d/mixed.zip", hashes('k'), hex_of('m', 64)},
      {"/d/never.exe", hashes('4'), std::nullopt},  // no earlier finding: nothing to close
  };
  std::atomic<std::uint64_t> unchecked{0};
  auto found = cloud_verdict(*client, pending, unchecked, book);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].threat.path, "/d/known.zip");
  EXPECT_EQ(found[1].threat.path, "/d/mixed.zip");
  // mixed.zip is missing here although its first member came back unknown: the known second member
  // outweighs it.
  EXPECT_EQ(book.closing, std::vector<std::string>{"/d/clean.exe"});
  EXPECT_FALSE(book.open.contains("/d/known.zip"));
  EXPECT_FALSE(book.open.contains("/d/mixed.zip"));

  // A later batch: a reported path is neither reported again nor closed.
  pending = {{"/d/known.zip", hashes('k'), std::nullopt},
             {"/d/known.zip", hashes('5'), std::nullopt},
             {"/d/later.exe", hashes('6'), std::nullopt}};
  // The same book is passed again, so known.zip is remembered as reported: its known hash gives no
  // second finding and its unknown one does not close it. The closing list grows across batches,
  // with later.exe placed after clean.exe.
  found = cloud_verdict(*client, pending, unchecked, book);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(book.closing, (std::vector<std::string>{"/d/clean.exe", "/d/later.exe"}));
}

class PersistFinding : public ::testing::Test {
 protected:
  PersistFinding() { database_ = db::testing::open_or_fail(temp_ / "data"); }

  ReportedFinding finding(std::string id, std::string path, Verdict verdict,
                          std::optional<std::string> expected) {
    // Only id, path, verdict and expected hash vary between findings. The verdict text is derived
    // from the enum value so that the two cannot disagree.
    ThreatInfo t{std::move(id),
                 "Some.Threat",
                 std::move(path),
                 "high",
                 "Malware",
                 "2025-03-01T08:15:00+00:00",
                 std::string(verdict_word(verdict))};
    return ReportedFinding{std::move(t), verdict, std::move(expected)};
  }

  // Keyed by id so that a test can look up each finding whatever order the query returns. A failed
  // query is recorded as a test failure and gives an empty map.
  std::map<std::string, db::ThreatLogEntry> log_rows() {
    auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 100);
    EXPECT_TRUE(rows.has_value());
    std::map<std::string, db::ThreatLogEntry> out;
    for (auto& row : rows.value_or(std::vector<db::ThreatLogEntry>{})) out.emplace(row.id, row);
    return out;
  }

  // Declared before the database so that the folder outlives it: members are destroyed in reverse
  // order, which releases this handle before the folder goes.
  TempFolder temp_;
  std::shared_ptr<db::Database> database_;
  Guarded<ScanState> state_;
  Guarded<std::vector<ThreatInfo>> run_threats_;
  std::atomic<std::uint64_t> quarantined_{0};
};

TEST_F(PersistFinding, FindingsAreReportedAndThoseWithAHashOutsideWindowsStayReviewable) {
  // Points the Windows folder into the temporary folder, so the in-Windows cases do not depend on
  // the machine running the test.
  ScopedEnv windows("SystemRoot", (temp_ / "Windows").string());
  const std::string in_windows = (temp_ / "Windows" / "System32" / "x.dll").string();
  const std::string elsewhere = (temp_ / "Tools" / "y.exe").string();
  struct Case {
    ReportedFinding finding;
    bool reviewable;
  };
  // Being reviewable takes both an expected hash and a path outside Windows. The pairs s1/m1 and
  // s2/m2 show that the verdict makes no difference, and s3 fails for lack of a hash alone.
  const std::vector<Case> cases = {
      {finding("s1", elsewhere, Verdict::Suspicious, hex_of('a', 64)), true},
      // No vault in this build: a malicious finding stays where it is and is reported.
      {finding("m1", elsewhere, Verdict::Malicious, hex_of('b', 64)), true},
      {finding("m2", in_windows, Verdict::Malicious, hex_of('c', 64)), false},
      {finding("s2", in_windows, Verdict::Suspicious, hex_of('d', 64)), false},
      {finding("s3", elsewhere, Verdict::Suspicious, std::nullopt), false},
  };
  db::testing::LogCapture log("app_lib::engine::scanner");
  for (const auto& c : cases) {
    persist_reported_threat(c.finding, state_, run_threats_, quarantined_, database_.get(), nullptr,
                            "scan:quick");
  }
  EXPECT_EQ(quarantined_.load(), 0u);
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), cases.size());
  // Copies the state out, so the checks below work on a snapshot.
  const auto state = *state_.with([](ScanState& s) { return s; });
  std::vector<ThreatInfo> all;
  for (const auto& c : cases) {
    const auto& id = c.finding.threat.id;
    ASSERT_TRUE(rows.contains(id)) << id;
    EXPECT_EQ(rows.at(id).action, "reported") << id;
    EXPECT_EQ(rows.at(id).source, "scan:quick") << id;
    EXPECT_EQ(state.reviewable_ids.contains(id), c.reviewable) << id;
    all.push_back(c.finding.threat);
  }
  // The map keeps the expected hash under the finding's id, not just the id.
  EXPECT_EQ(state.reviewable_ids.at("s1"), hex_of('a', 64));
  EXPECT_TRUE(state.quarantined_ids.empty());
  EXPECT_EQ(state.threats, all) << "every finding in the state's list, in order";
  EXPECT_EQ(*run_threats_.with([](std::vector<ThreatInfo>& l) { return l; }), all);
  EXPECT_EQ(log.count_starting("Reported without quarantine (malicious): Some.Threat at "), 2u);
  EXPECT_EQ(log.count_starting("Reported without quarantine (suspicious): Some.Threat at "), 3u);
}

TEST_F(PersistFinding, AFailedThreatLogWriteIsLoggedAndTheFindingStillShows) {
  // The trigger makes every insert into threat_log fail with the message "full", the text the log
  // line must then carry.
  db::testing::exec_on_file(
      database_->file(),
      "CREATE TRIGGER refuse BEFORE INSERT ON threat_log BEGIN SELECT RAISE(ABORT, 'full'); END;");
  db::testing::LogCapture log("app_lib::engine::scanner");
  persist_reported_threat(finding("s1", "/x/y.exe", Verdict::Suspicious, hex_of('a', 64)), state_,
                          run_threats_, quarantined_, database_.get(), nullptr, "scan:full");
  EXPECT_EQ(log.count_starting("Failed to persist reported threat: Database error: full"), 1u);
  // No row was written, yet the state's list, the reviewable map and the scan's list each hold the
  // finding: a failed write must not cut the remaining steps short.
  EXPECT_TRUE(log_rows().empty());
  EXPECT_EQ(state_.with([](ScanState& s) { return s.threats.size(); }).value(), 1u);
  EXPECT_EQ(state_.with([](ScanState& s) { return s.reviewable_ids.size(); }).value(), 1u);
  EXPECT_EQ(run_threats_.with([](std::vector<ThreatInfo>& l) { return l.size(); }).value(), 1u);
}

}  // namespace
}  // namespace app_lib::engine::scanner
