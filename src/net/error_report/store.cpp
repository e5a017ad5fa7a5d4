/*
 * Keeps the program's problems in one process-wide list, merges repeats into counted entries and
 * mirrors the list to a file. Recording, `take_batch` and `put_back` follow one path: take the
 * store lock, change `Content` through `merge_problem`, then call `save_store` before the lock is
 * released. A batch moves from `queue` to `sending` in `take_batch` and ends in `put_back`;
 * another `take_batch` before that returns it to the list first. `load_store` gives the store its
 * path, and until then `save_store` returns without writing.
 */
#include "net/error_report/store.h"

#include <array>
#include <limits>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "net/error_report/problem.h"
#include "net/error_report/scrub.h"
#include "platform/fs/fs.h"

template <>
struct app_lib::codec::RecordInfo<app_lib::error_report::StoreFile> {
  using T = app_lib::error_report::StoreFile;
  static constexpr std::string_view name = "Queue";
  static constexpr auto fields =
      std::tuple{field("problems", &T::problems), field("suppressed", &T::suppressed),
                 field("sending", &T::sending, kOmitEmpty)};
};

namespace app_lib::error_report {

namespace {

constexpr std::size_t kMaxFileBytes = 16u << 20;

struct Content {
  Queue queue;
  std::optional<Queue> sending;
};

// `mutex` guards `broken` and `content`, `path_mutex` guards `path_broken` and `path`. Code that
// needs both takes `mutex` first, as `save_store` and `reset_store` do; the opposite order could
// deadlock against them.
struct Store {
  std::mutex mutex;
  bool broken = false;  // a failure unwound through the store lock
  Content content;

  std::mutex path_mutex;
  bool path_broken = false;
  std::optional<std::filesystem::path> path;
};

Store& the_store() {
  // Never destroyed: problems may be recorded while the process ends.
  static Store* store = new Store();
  return *store;
}

// The store lock, taken over when broken; a failure that unwinds through it
// marks it broken.
class StoreLock {
 public:
  explicit StoreLock(Store& s) : lock_(s.mutex), poison_(s.broken) {}
  StoreLock(Store& s, std::try_to_lock_t) : lock_(s.mutex, std::try_to_lock), poison_(s.broken) {}
  bool owns() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  // Declared after `lock_`, so it is destroyed first, while the mutex is still held; swapping the
  // two members would let the flag be written after the unlock.
  detail::PoisonOnUnwind poison_;
};

std::int64_t now_seconds() {
  return DateTime::now().seconds;
}

std::optional<std::int64_t> seconds_of(const std::string& text) {
  return time::rfc3339_seconds(text);
}

// A time that cannot be parsed counts as stale, so an entry without a usable `last_at` does not
// stay for good. An entry exactly 604800 seconds old is still kept.
bool is_stale(const Problem& p, std::int64_t now) {
  const auto at = DateTime::parse_rfc3339(p.last_at);
  if (!at) return true;
  return *at < DateTime::from_unix(now - kKeepSeconds);
}

void drop_stale(std::vector<Problem>& problems, std::int64_t now) {
  std::erase_if(problems, [now](const Problem& p) { return is_stale(p, now); });
}

std::uint64_t add_held(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::string valid_text(std::string_view text, std::size_t chars) {
  return first_chars(text, chars);
}

// Brings a problem inside the record's limits, whoever built it.
void fit(Problem& p) {
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  p.kind = clean_kind(p.kind);
  p.message = valid_text(p.message, kMessageChars);
  if (p.detail) p.detail = valid_text(*p.detail, kDetailChars);
  if (p.screen) p.screen = valid_text(*p.screen, kScreenChars);
  if (p.reference) p.reference = valid_text(*p.reference, kNoLimit);
  if (p.written_by) p.written_by = valid_text(*p.written_by, kNoLimit);
  p.last_at = valid_text(p.last_at, kNoLimit);
  if (p.count == 0) p.count = 1;
  // Nested values are dropped here because `read_store_file` refuses a whole file for one of them,
  // which would cost every stored problem at the next start. The map is rebuilt since cleaning can
  // change a key; if two keys become equal, the first one stays.
  std::map<std::string, json::Value> context;
  for (auto& [key, value] : p.context) {
    if (value.is_array() || value.is_object()) continue;
    if (value.is_string()) value = valid_text(value.get_ref<const std::string&>(), kNoLimit);
    context.emplace(valid_text(key, kNoLimit), std::move(value));
  }
  p.context = std::move(context);
}

// The whole file: written with the store lock held (so saves never
// interleave), under the path lock.
void save_store(Store& s) {
  std::lock_guard path_lock(s.path_mutex);
  if (s.path_broken || !s.path) return;
  detail::PoisonOnUnwind poison(s.path_broken);
  StoreFile file{s.content.queue.problems, s.content.queue.suppressed, s.content.sending};
  // A failed write is ignored: the list in memory stays right and the next
  // save tries again.
  (void)platform::fs::replace_file(*s.path, store_file_text(file));
}

// Merges the returned queue in front of the stored one.
void merge_in_front(Content& c, Queue returned) {
  // The list is emptied first so that the returned, older problems get the front places. When
  // places run out the stored ones give way: with 30 returned and one different stored problem of
  // count 4, `suppressed` grows by 4.
  Queue taken = std::exchange(c.queue, Queue{});
  for (auto& p : returned.problems) merge_problem(c.queue, std::move(p));
  for (auto& p : taken.problems) merge_problem(c.queue, std::move(p));
  c.queue.suppressed = add_held(c.queue.suppressed, add_held(taken.suppressed, returned.suppressed));
}

std::optional<std::string> read_limited(const std::filesystem::path& path) {
  auto text = platform::fs::read_text_up_to(path, kMaxFileBytes);
  if (!text || text->size() > kMaxFileBytes) return std::nullopt;
  return std::move(*text);
}

bool only_plain_context(std::span<const Problem> problems) {
  for (const auto& p : problems) {
    for (const auto& [key, value] : p.context) {
      if (value.is_array() || value.is_object()) return false;
    }
  }
  return true;
}

}  // namespace

// "error 0x7ffe at 12:30" becomes "error #x# at #:#": `x` ends the run begun by 0, and `ffe` is
// swallowed after 7. A letter ahead of the first digit stays, so "a12" gives "a#" and "12a" gives
// "#".
std::string fold_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  bool in_run = false;
  for (char c : message) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (digit) {
      if (!in_run) out += '#';
      in_run = true;
    } else if (in_run && hex_letter) {
      // swallowed into the run
    } else {
      in_run = false;
      out += c;
    }
  }
  return out;
}

MergeKey merge_key(const Problem& problem) {
  return {problem.kind, fold_message(problem.message), problem.screen, problem.written_by};
}

void merge_problem(Queue& queue, Problem problem) {
  // Fitting comes before the key is made: stored entries were already cut, so an overlong message
  // would otherwise not match its own stored copy and would take a new place at each repeat.
  fit(problem);
  const MergeKey key = merge_key(problem);
  for (auto& entry : queue.problems) {
    if (merge_key(entry) != key) continue;
    const std::uint64_t sum = std::uint64_t{entry.count} + problem.count;
    entry.count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    // The new message folds to the same pattern, so the entry's key does not change. Nothing
    // compares the times here: callers merge older problems first so that the newest text wins.
    entry.message = std::move(problem.message);
    entry.last_at = std::move(problem.last_at);
    if (problem.detail) entry.detail = std::move(problem.detail);
    if (problem.reference) entry.reference = std::move(problem.reference);
    for (auto& [key, value] : problem.context) entry.context[key] = std::move(value);
    return;
  }
  // Reached when no entry matches, so a full list still counts repeats of what it holds. A new
  // problem of count 7 adds 7 to `suppressed`, not 1.
  if (queue.problems.size() >= kMaxProblems) {
    queue.suppressed = add_held(queue.suppressed, problem.count);
    return;
  }
  queue.problems.push_back(std::move(problem));
}

bool is_left_from_update(const Problem& problem, std::int64_t now) {
  if (problem.kind != "service_no_answer") return false;
  if (problem.written_by && *problem.written_by == running_version()) return false;
  const auto at = seconds_of(problem.last_at);
  if (!at) return false;
  // An age of 240 seconds counts as left from the update, 301 does not. A negative age, as after a
  // clock was set back, keeps the problem.
  const std::int64_t age = now - *at;
  return age >= 0 && age <= kLeftFromUpdateSeconds;
}

void record_problem(Problem problem) {
  std::vector<Problem> one;
  one.push_back(std::move(problem));
  record_problems(std::move(one));
}

void record_problems(std::vector<Problem> problems) {
  if (problems.empty()) return;
  try {
    Store& s = the_store();
    StoreLock lock(s);
    for (auto& problem : problems) merge_problem(s.content.queue, std::move(problem));
    save_store(s);
  } catch (...) {
    // Never fails towards the caller; the lock is left broken when the
    // failure came while it was held.
  }
}

bool try_record_problem(Problem problem) {
  try {
    Store& s = the_store();
    StoreLock lock(s, std::try_to_lock);
    // `broken` may be read only once the mutex is owned, hence the order of the two tests.
    // `record_problem` goes on with a broken store, while this function drops the problem.
    if (!lock.owns() || s.broken) return false;
    merge_problem(s.content.queue, std::move(problem));
    save_store(s);
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<StoreFile> read_store_file(std::string_view text) {
  auto file = codec::from_text<StoreFile>(text, json::Limits{.max_bytes = kMaxFileBytes});
  if (!file) return std::nullopt;
  if (!only_plain_context(file->problems)) return std::nullopt;
  if (file->sending && !only_plain_context(file->sending->problems)) return std::nullopt;
  return std::move(*file);
}

std::string store_file_text(const StoreFile& file) {
  return codec::to_text(file);
}

void load_store(const std::filesystem::path& data_folder) {
  try {
    const auto path = data_folder / kStoreFileName;
    StoreFile loaded;
    if (auto text = read_limited(path)) {
      if (auto file = read_store_file(*text)) loaded = std::move(*file);
    }
    const std::int64_t now = now_seconds();
    auto keep = [now](std::vector<Problem>& problems) {
      drop_stale(problems, now);
      std::erase_if(problems, [now](const Problem& p) { return is_left_from_update(p, now); });
    };
    keep(loaded.problems);
    if (loaded.sending) keep(loaded.sending->problems);

    Store& s = the_store();
    {
      // The path lock is released before the store lock is taken; holding it across would reverse
      // the lock order that `save_store` uses.
      std::lock_guard path_lock(s.path_mutex);
      if (!s.path_broken) s.path = path;
    }

    StoreLock lock(s);
    // What was recorded before the load is set aside and merged last, giving the order file batch,
    // file list, memory batch, memory list. That order decides whose message stays and which
    // problems lose their place when the list is full.
    Content taken = std::exchange(s.content, Content{});
    Queue& q = s.content.queue;
    // A batch that was in flight when the last process ended came from the
    // front of the list: it goes first again.
    if (loaded.sending) {
      for (auto& p : loaded.sending->problems) merge_problem(q, std::move(p));
    }
    for (auto& p : loaded.problems) merge_problem(q, std::move(p));
    if (taken.sending) {
      for (auto& p : taken.sending->problems) merge_problem(q, std::move(p));
    }
    for (auto& p : taken.queue.problems) merge_problem(q, std::move(p));
    q.suppressed = add_held(q.suppressed, taken.queue.suppressed);
    q.suppressed = add_held(q.suppressed, loaded.suppressed);
    if (taken.sending) q.suppressed = add_held(q.suppressed, taken.sending->suppressed);
    if (loaded.sending) q.suppressed = add_held(q.suppressed, loaded.sending->suppressed);
    save_store(s);
  } catch (...) {
  }
}

std::optional<ProblemBatch> take_batch() {
  try {
    Store& s = the_store();
    StoreLock lock(s);
    Content& c = s.content;
    // A batch still in flight (its outcome never came) goes back first.
    if (c.sending) merge_in_front(c, *std::exchange(c.sending, std::nullopt));
    drop_stale(c.queue.problems, now_seconds());
    if (c.queue.problems.empty() && c.queue.suppressed == 0) return std::nullopt;

    ProblemBatch batch;
    // With problems of versions A, B, A the batch gets both A entries and B waits for a later
    // call. The whole suppressed count leaves with the first batch.
    batch.version = c.queue.problems.empty() ? std::optional<std::string>(std::string(running_version()))
                                             : c.queue.problems.front().written_by;
    std::vector<Problem> rest;
    for (auto& p : c.queue.problems) {
      if (p.written_by == batch.version) {
        batch.queue.problems.push_back(std::move(p));
      } else {
        rest.push_back(std::move(p));
      }
    }
    c.queue.problems = std::move(rest);
    batch.queue.suppressed = std::exchange(c.queue.suppressed, 0);
    c.sending = batch.queue;
    save_store(s);
    return batch;
  } catch (...) {
    return std::nullopt;
  }
}

void put_back(Queue queue) {
  try {
    Store& s = the_store();
    StoreLock lock(s);
    // Clearing the batch and merging what came back share one save; a save in between would leave
    // a file without the returned problems if the process ended there.
    s.content.sending.reset();
    merge_in_front(s.content, std::move(queue));
    save_store(s);
  } catch (...) {
  }
}

Queue stored_problems() {
  Store& s = the_store();
  StoreLock lock(s);
  return s.content.queue;
}

std::optional<Queue> batch_in_flight() {
  Store& s = the_store();
  StoreLock lock(s);
  return s.content.sending;
}

void reset_store() {
  Store& s = the_store();
  std::lock_guard lock(s.mutex);
  std::lock_guard path_lock(s.path_mutex);
  s.content = Content{};
  s.broken = false;
  s.path.reset();
  s.path_broken = false;
}

void while_store_locked(const std::function<void()>& body) {
  Store& s = the_store();
  StoreLock lock(s);
  // `body` must not call, on the same thread, a function that takes the store lock: `std::mutex`
  // is not recursive.
  body();
}

}  // namespace app_lib::error_report
