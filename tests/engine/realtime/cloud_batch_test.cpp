/*
 * Checks how hashes of risky files with no finding are gathered, sent to the cloud lookup in
 * batches and turned into verdicts. handle_answer either applies an answer already kept in
 * CloudState or queues the file's hashes there; send_batch later asks about the queued ones and
 * keeps what comes back. A file the service knows goes back into the WatchQueue, and its next pass
 * through handle_answer finds the kept answer and becomes a threat. The time is an argument of
 * both calls, so the cases move it by hand and never sleep.
 */
#include "engine/realtime/cloud_batch.h"

#include <gtest/gtest.h>

#include "engine/realtime/watch_queue.h"

namespace app_lib::engine::realtime {
namespace cloud_batch_test {

using namespace std::chrono_literals;

// The verdict keeps its default, which is what makes handle_answer consider the file for the
// cloud; a result already set to Suspicious is not queued.
scanner::FileCheckResult clean_result(std::string sha, std::string md5) {
  scanner::FileCheckResult r;
  r.hashes = FileHashes{std::move(sha), std::move(md5)};
  return r;
}

// Plays the lookup service. Each request is noted before the failure is decided, so failed
// requests are in `asked` too.
struct Recorder {
  std::vector<std::vector<std::string>> asked;
  bool fail = false;
  cloud::LookupResult known;
  HashLookup fn() {
    // The function refers back to this Recorder, so a change to `fail` or `known` counts from the
    // next request on, and the Recorder must outlive the function.
    return [this](std::span<const std::string> hashes) -> std::expected<cloud::LookupResult, std::string> {
      // Copied, since the span only views hashes that belong to the caller.
      asked.emplace_back(hashes.begin(), hashes.end());
      if (fail) return std::unexpected(std::string("offline"));
      return known;
    };
  }
};

TEST(RealtimeCloudBatch, FilesCheckedTogetherGoInOneRequestAfterTheShortWait) {
  CloudState state;
  WatchQueue queue;
  Recorder rec;
  const auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i)
    (void)handle_answer(state, "/d/f" + std::to_string(i) + ".exe",
                        clean_result("s" + std::to_string(i), "m" + std::to_string(i)), t0 + i * 10ms);
  EXPECT_FALSE(send_batch(state, rec.fn(), queue, false, t0 + 100ms)) << "before 150 ms";
  // The 150 ms run from the oldest entry: the third file was queued at 20 ms and has waited only
  // 130 ms, yet it goes along.
  EXPECT_TRUE(send_batch(state, rec.fn(), queue, false, t0 + 150ms));
  ASSERT_EQ(rec.asked.size(), 1u);
  // Every file adds two hashes, SHA first and then MD5, in the order the files were queued.
  EXPECT_EQ(rec.asked[0], (std::vector<std::string>{"s0", "m0", "s1", "m1", "s2", "m2"}));
  // An answer that knew nothing is kept: the same hash is not asked again.
  (void)handle_answer(state, "/d/f0.exe", clean_result("s0", "m0"), t0 + 1s);
  EXPECT_TRUE(state.queue.empty());
}

TEST(RealtimeCloudBatch, LocalChecksGoFirstUnlessTheBatchIsFull) {
  CloudState state;
  WatchQueue queue;
  Recorder rec;
  const auto t0 = Clock::now();
  (void)handle_answer(state, "/d/a.exe", clean_result("s", "m"), t0);
  EXPECT_FALSE(send_batch(state, rec.fn(), queue, true, t0 + 1s)) << "risky files still wait locally";
  // Waiting local work holds a small batch back only for so long: not sent after 1 s, sent after 2
  // s.
  EXPECT_TRUE(send_batch(state, rec.fn(), queue, true, t0 + 2s));

  CloudState big;
  for (int i = 0; i < 300; ++i)
    (void)handle_answer(big, "/d/" + std::to_string(i) + ".exe", clean_result("s" + std::to_string(i), "m"), t0);
  EXPECT_TRUE(send_batch(big, rec.fn(), queue, true, t0));
  // 500 hashes are 250 files with two each, which leaves 50 of the 300. The MD5 "m" is the same
  // for all of them and is still sent each time. A full batch needs no wait, hence the send at t0
  // itself.
  EXPECT_EQ(rec.asked.back().size(), 500u);
  EXPECT_EQ(big.queue.size(), 50u);
  EXPECT_FALSE(send_batch(big, rec.fn(), queue, false, t0 + 100ms));
  EXPECT_TRUE(send_batch(big, rec.fn(), queue, false, t0 + 150ms));
  EXPECT_TRUE(big.queue.empty());
}

TEST(RealtimeCloudBatch, AFailingServiceBacksOffWithoutLosingAnything) {
  CloudState state;
  WatchQueue queue;
  Recorder rec;
  rec.fail = true;
  auto now = Clock::now();
  (void)handle_answer(state, "/d/a.exe", clean_result("s", "m"), now);
  // The back-off doubles from 60 s and stops at 600 s, where a fifth doubling step would have
  // given 960.
  const std::array<int, 6> delays = {60, 120, 240, 480, 600, 600};
  for (int delay : delays) {
    now += 1h;  // past any earlier back-off and the request window
    ASSERT_TRUE(send_batch(state, rec.fn(), queue, false, now));
    // The failed batch is still queued, so the file is asked about again once the back-off is
    // over.
    EXPECT_EQ(state.queue.size(), 1u);
    ASSERT_TRUE(state.retry_after);
    EXPECT_EQ(*state.retry_after - now, std::chrono::seconds(delay));
    EXPECT_FALSE(send_batch(state, rec.fn(), queue, false, now + std::chrono::seconds(delay) - 1s));
  }
  rec.fail = false;
  // A hit with neither name, severity nor family, which makes handle_answer fall back to its own
  // name and to Malicious.
  rec.known["s"] = api::ThreatLookupResult{"s", true, std::nullopt, std::nullopt, std::nullopt};
  now += 1h;
  ASSERT_TRUE(send_batch(state, rec.fn(), queue, false, now));
  EXPECT_EQ(state.failures, 0u);
  EXPECT_EQ(queue.size(), 1u) << "a known file is checked again at once";
  auto again = handle_answer(state, "/d/a.exe", clean_result("s", "m"), now);
  ASSERT_TRUE(again.threat);
  EXPECT_EQ(again.threat->name, "Cloud.Known.Signature");
  EXPECT_EQ(again.verdict, scanner::Verdict::Malicious);
}

TEST(RealtimeCloudBatch, TheAnswerDecidesTheVerdictAndSeverity) {
  struct Case {
    std::optional<std::string> name, severity, family;
    scanner::Verdict verdict;
    std::string shown_severity;
  };
  // A medium severity, or "pua" in the name or the family in either letter case, lowers the
  // verdict to Suspicious. The severity is passed on unchanged even then, as with PUA.Bundler and
  // "critical"; a missing one is shown as "high".
  const std::vector<Case> cases = {
      {std::nullopt, "high", std::nullopt, scanner::Verdict::Malicious, "high"},
      {std::nullopt, "medium", std::nullopt, scanner::Verdict::Suspicious, "medium"},
      {"pua.Toolbar", std::nullopt, std::nullopt, scanner::Verdict::Suspicious, "high"},
      {"Trojan.X", "critical", "PUA.Bundler", scanner::Verdict::Suspicious, "critical"},
      {"Trojan.X", "critical", "Trojan", scanner::Verdict::Malicious, "critical"},
  };
  for (const auto& c : cases) {
    CloudState state;
    // Put straight into the kept answers, so the verdict is reached without any request.
    state.answers["s"] = CachedAnswer{Clock::now(), api::ThreatLookupResult{"s", true, c.name, c.severity, c.family}};
    auto r = handle_answer(state, "/d/a.exe", clean_result("s", "m"), Clock::now());
    ASSERT_TRUE(r.threat);
    EXPECT_EQ(r.verdict, c.verdict) << c.name.value_or("-");
    EXPECT_EQ(r.threat->severity, c.shown_severity);
    EXPECT_EQ(r.threat->threat_type, c.family.value_or("Cloud"));
  }
}

TEST(RealtimeCloudBatch, AFullQueueRefusesFurtherFiles) {
  CloudState state;
  for (std::size_t i = 0; i < kCloudQueueMax; ++i)
    state.queue.push_back({"/x", "h" + std::to_string(i), "m", Clock::now()});
  (void)handle_answer(state, "/d/new.exe", clean_result("new", "m"), Clock::now());
  EXPECT_EQ(state.queue.size(), kCloudQueueMax);
  // A refused file must not be marked as waiting either, as no request will carry its hash.
  EXPECT_TRUE(state.waiting.empty());
  // Files that are not risky, or already judged, are never asked about.
  CloudState other;
  (void)handle_answer(other, "/d/notes.txt", clean_result("t", "m"), Clock::now());
  auto judged = clean_result("j", "m");
  judged.verdict = scanner::Verdict::Suspicious;
  (void)handle_answer(other, "/d/j.exe", judged, Clock::now());
  EXPECT_TRUE(other.queue.empty());
}

}  // namespace cloud_batch_test
}  // namespace app_lib::engine::realtime
