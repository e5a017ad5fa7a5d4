/*
 * Holds back cloud questions about files and sends them in batches, with the answers reaching a
 * file only on its next check. handle_answer uses a stored answer or queues the hash; send_batch
 * later asks about the queue's oldest entries, stores every answer, and puts files with a known
 * one back in the watch queue, where the next check finds it stored. The current time is always
 * passed in, and the calls share one CloudState without locks, so they must stay on one thread.
 */
#include "engine/realtime/cloud_batch.h"

#include <algorithm>

#include "base/shared.h"
#include "engine/realtime/realtime_log.h"
#include "engine/realtime/watch_queue.h"
#include "engine/scanner/paths.h"
#include "engine/scanner/reported.h"

namespace app_lib::engine::realtime {
namespace {

// Missing or shorter text is no match; case is ignored, so "PUA.Toolbar" and "pua.x" both count.
bool starts_with_pua(const std::optional<std::string>& text) {
  return text && text->size() >= 3 && text::lower_case(text->substr(0, 3)) == "pua";
}

scanner::Verdict cloud_verdict_of(const api::ThreatLookupResult& r) {
  // Only a severity that is given can be mild; a missing one leaves the decision to the names
  // below.
  const bool mild_severity = r.severity && *r.severity != "critical" && *r.severity != "high";
  if (mild_severity || starts_with_pua(r.threat_name)) return scanner::Verdict::Suspicious;
  if (!r.family) return scanner::Verdict::Malicious;
  return starts_with_pua(r.family) ? scanner::Verdict::Suspicious : scanner::Verdict::Malicious;
}

scanner::FileCheckResult with_cloud_finding(scanner::FileCheckResult outcome, const std::filesystem::path& path,
                                            const api::ThreatLookupResult& r) {
  const auto verdict = cloud_verdict_of(r);
  outcome.verdict = verdict;
  outcome.threat = scanner::make_finding(path, r.threat_name.value_or("Cloud.Known.Signature"),
                                         scanner::cloud_severity(r.severity), r.family.value_or("Cloud"), verdict);
  return outcome;
}

}  // namespace

scanner::FileCheckResult handle_answer(CloudState& state, const std::filesystem::path& path,
                                       scanner::FileCheckResult outcome, Clock::time_point now) {
  // An empty sha256 must not get further: it is the key of the stored answers, and unrelated files
  // would share one entry.
  if (outcome.verdict != scanner::Verdict::Clean || outcome.not_checked || !outcome.hashes ||
      outcome.hashes->sha256.empty() || !scanner::is_risky_extension(path))
    return outcome;
  // Runs before the look-ups below so that they see only answers under 21600 s (6 hours) old.
  // Empty answers expire too, which lets an unknown hash be asked about again.
  std::erase_if(state.answers, [&](const auto& entry) { return now - entry.second.answered_at >= kAnswerLife; });

  // Members come before the file's own hash, and the first known answer wins; the finding is still
  // reported on the outer file's path.
  std::vector<FileHashes> keys = outcome.members_to_ask;
  keys.push_back(*outcome.hashes);
  for (const auto& key : keys) {
    auto known = state.answers.find(key.sha256);
    if (known != state.answers.end() && known->second.result)
      return with_cloud_finding(std::move(outcome), path, *known->second.result);
  }
  for (const auto& key : keys) {
    // A stored answer without a result means the service didn't know the hash: no finding, but no
    // new question either.
    if (state.answers.contains(key.sha256)) continue;
    // The path is part of the key, so two files with the same content are both queued and both get
    // checked again.
    auto wait_key = std::make_pair(key.sha256, text::from_path(path));
    if (state.waiting.contains(wait_key)) continue;
    if (state.queue.size() >= kCloudQueueMax) {
      cloud_log()->warn("Real-time cloud lookup: {} files are waiting; {} is not added", kCloudQueueMax,
                        text::from_path(path));
      return outcome;
    }
    // The mark stays until an answer arrives, also through failed requests, and keeps repeated
    // checks of a file from queueing it twice.
    state.waiting.insert(std::move(wait_key));
    state.queue.push_back({path, key.sha256, key.md5, now});
  }
  return outcome;
}

std::optional<Clock::time_point> prune_recent(CloudState& state, Clock::time_point now) {
  while (!state.recent.empty() && now - state.recent.front() >= std::chrono::seconds(60)) state.recent.pop_front();
  std::optional<Clock::time_point> blocked;
  // Request times are added in order, so the front is the oldest. With 20 requests, the first at
  // 10 s, sending is blocked until 70 s.
  if (state.recent.size() >= kRequestsPerMinute) blocked = state.recent.front() + std::chrono::seconds(60);
  if (state.retry_after && *state.retry_after > now) blocked = std::max(blocked.value_or(*state.retry_after), *state.retry_after);
  return blocked;
}

std::optional<Clock::time_point> next_send_time(const CloudState& state) {
  if (state.queue.empty()) return std::nullopt;
  // Counts the request times as they stand, so prune_recent should run first, as in send_batch.
  // Four recent requests give a wait of 150 ms, five give 4 s.
  const auto wait = state.recent.size() < kBusyRequests ? Clock::duration(kQuietWait) : Clock::duration(kBusyWait);
  auto at = state.queue.front().queued_at + wait;
  if (!state.recent.empty()) at = std::max(at, state.recent.back() + wait);
  return at;
}

bool send_batch(CloudState& state, const HashLookup& lookup, WatchQueue& watch_queue, bool priority_waiting,
                Clock::time_point now) {
  if (state.queue.empty() || prune_recent(state, now)) return false;
  // A full batch of 250 skips both waits below, but not the block checked above.
  if (state.queue.size() < kCloudBatchFiles) {
    const auto at = next_send_time(state);
    if (!at || now < *at) return false;
    // Waiting priority work holds back a small batch only until its oldest entry is 2 seconds old.
    if (priority_waiting && now - state.queue.front().queued_at < kLocalFirst) return false;
  }
  // Noted before the outcome is known, so failed requests count towards the minute's limit as
  // well.
  state.recent.push_back(now);
  const std::size_t take = std::min(kCloudBatchFiles, state.queue.size());
  std::vector<PendingHashLookup> batch(std::make_move_iterator(state.queue.begin()),
                                       std::make_move_iterator(state.queue.begin() + static_cast<std::ptrdiff_t>(take)));
  state.queue.erase(state.queue.begin(), state.queue.begin() + static_cast<std::ptrdiff_t>(take));
  std::vector<std::string> hashes;
  hashes.reserve(batch.size() * 2);
  for (const auto& entry : batch) {
    hashes.push_back(entry.sha256);
    hashes.push_back(entry.md5);
  }
  auto answer = lookup ? lookup(hashes) : std::unexpected(std::string("no cloud client"));
  if (!answer) {
    // Back to the front in the old order, with queue times and waiting marks unchanged, so nothing
    // is lost or overtaken.
    state.queue.insert(state.queue.begin(), std::make_move_iterator(batch.begin()),
                       std::make_move_iterator(batch.end()));
    const std::uint32_t shift = std::min<std::uint32_t>(state.failures, 8);
    // Delays run 60, 120, 240, 480 and then 600 seconds; the capped shift keeps the value in range
    // however many failures there were.
    const auto delay = std::min<std::int64_t>(60LL << shift, 600);
    state.retry_after = now + std::chrono::seconds(delay);
    // Stops at the maximum, since wrapping to 0 would bring back the shortest delay.
    if (state.failures != UINT32_MAX) ++state.failures;
    return true;
  }
  state.failures = 0;
  state.retry_after.reset();
  for (const auto& entry : batch) {
    state.waiting.erase({entry.sha256, text::from_path(entry.path)});
    auto result = cloud::result_for(*answer, entry.md5);
    if (!result) result = cloud::result_for(*answer, entry.sha256);
    // Stored under the sha256 even if the md5 matched, because handle_answer searches by sha256,
    // and stored before the file is queued for its new check.
    state.answers[entry.sha256] = CachedAnswer{now, result};
    if (result) watch_queue.push_front(entry.path);
  }
  return true;
}

}  // namespace app_lib::engine::realtime
