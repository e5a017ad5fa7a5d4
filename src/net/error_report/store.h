// The problem store: one per process, created on first use and never
// destroyed. It holds the `Queue` of problems behind the store lock and the
// path of "error-reports.json" behind the path lock (lock order: store, then
// path). Until `load_store` has run it keeps problems in memory only; after
// that every change rewrites the file, in full, through "error-reports.json.new"
// renamed over the old file, so a crash never leaves a cut-off file.
//
// A batch that the sender has taken stays in the file, under the member
// "sending", until the sender gives its outcome with `put_back`; a process
// that dies during an upload therefore finds the batch again at its next
// start. The file then reads
// {"problems":[...],"suppressed":0,"sending":{"problems":[...],"suppressed":0}};
// without a batch in flight it is exactly {"problems":[...],"suppressed":0}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/problem.h"

namespace app_lib::error_report {

inline constexpr std::size_t kMaxProblems = 30;
inline constexpr std::int64_t kKeepSeconds = 604800;         // seven days
inline constexpr std::int64_t kLeftFromUpdateSeconds = 300;  // see is_left_from_update
inline constexpr std::string_view kStoreFileName = "error-reports.json";

// The merge key's message: each run that starts with a decimal digit, with the
// digits and the letters a-f and A-F that follow it, becomes one "#".
std::string fold_message(std::string_view message);

// What makes two problems the same one: equal kind, folded message, screen
// and written_by (an absent screen or written_by equals only an absent one).
struct MergeKey {
  std::string kind;
  std::string pattern;  // the message folded
  std::optional<std::string> screen;
  std::optional<std::string> written_by;
  bool operator==(const MergeKey&) const = default;
};
MergeKey merge_key(const Problem& problem);

// Merges one problem into the queue: into the first entry that is the same
// problem (counts added, held at 4294967295; newest message, last_at, and
// detail, reference and context entries when the new one has them), else
// appended; with 30 entries already, its count goes to `suppressed` (held at
// 18446744073709551615). Texts that exceed their field's length are cut to it
// and made valid UTF-8, and a count of 0 counts as 1, whatever built them.
void merge_problem(Queue& queue, Problem problem);

// A "service did not answer" problem that an update of the program left
// behind: written by another (or no) version, 0 to 300 seconds before `now`.
bool is_left_from_update(const Problem& problem, std::int64_t now_seconds);

// Merges one problem into the store and saves the file. Never fails towards
// the caller; a store lock left broken by a failure is taken over.
void record_problem(Problem problem);
// The same for several problems at once, merged in order and saved once.
void record_problems(std::vector<Problem> problems);

// Records only when the store lock is free at once and not broken; false when
// the problem was dropped. For callers that must never wait (the panic hook).
bool try_record_problem(Problem problem);

// Reads "error-reports.json" in the data folder (a missing or unreadable file
// counts as an empty list), drops problems older than seven days or left from
// an update, sets the path, folds in what was recorded before (and a batch
// that was in flight when the last process ended) and saves.
void load_store(const std::filesystem::path& data_folder);

// The problems of one version (that of the oldest problem; the running
// version when only a suppressed count is stored) and the suppressed count,
// taken out of the list; nothing when the store holds nothing. The batch is
// kept in the file as the batch in flight until `put_back`.
std::optional<ProblemBatch> take_batch();

// Ends the batch in flight and merges the returned problems in front of what
// is stored (those that no longer fit add their counts to `suppressed`), adds
// the returned suppressed count, and saves, all in one write. The sender
// returns the whole batch after a failed upload, and only what it split off
// (possibly nothing) after a delivered or refused one.
void put_back(Queue queue);

// A copy of the stored list (without a batch in flight).
Queue stored_problems();
// A copy of the batch in flight, if any.
std::optional<Queue> batch_in_flight();

// The content of a store file: the list and the batch in flight.
struct StoreFile {
  std::vector<Problem> problems;
  std::uint64_t suppressed = 0;
  std::optional<Queue> sending;
  bool operator==(const StoreFile&) const = default;
};
// Reads a store file's text: nothing when it is not a valid store file (any
// JSON or record error, a context value that is an array or an object, over
// 16 MiB).
std::optional<StoreFile> read_store_file(std::string_view text);
std::string store_file_text(const StoreFile& file);

// For tests: empties the store and forgets its path, as at a process's start.
void reset_store();
// For tests: runs `body` while holding the store lock. An exception from the
// body leaves the lock broken and is passed on.
void while_store_locked(const std::function<void()>& body);

}  // namespace app_lib::error_report
