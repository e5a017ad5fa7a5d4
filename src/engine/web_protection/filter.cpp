/*
 * Decides for each DNS query whether to answer it here or pass it on, and keeps what both paths
 * need. A question goes through `own_answer` (cut-off, canary name, then `decide` against the
 * tables), and `write_own` turns the outcome into bytes; what is to be forwarded runs through a
 * `Forwarding` with the servers known here. Workers carry a `Held` with their own references to
 * the tables, renewed by `refresh` when the generation moves. The recent stops, the upstream
 * servers, the preferred server and the failed servers each have their own lock.
 */
#include "engine/web_protection/filter.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <deque>
#include <random>

#include "base/log.h"
#include "engine/web_protection/forwarding.h"
#include "engine/web_protection/lookalike.h"
#include "engine/web_protection/names.h"

namespace app_lib::dns {

namespace filter_detail {

constexpr std::string_view kDnsTarget = "app_lib::engine::web_protection::dns";

// Folds ASCII letters alone; other bytes must match exactly. Question names arrive lower-cased,
// while the names of a cut-off list need not be.
bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string sign_debug(const web_protection::Sign& sign) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, web_protection::ScamWords>) {
          std::string words;
          for (const auto& w : s.words) words += (words.empty() ? "" : ", ") + fmt::format("\"{}\"", w);
          return "ScamWords { words: [" + words + "] }";
        } else if constexpr (std::is_same_v<S, web_protection::RiskyTld>) {
          return fmt::format("RiskyTld {{ tld: \"{}\" }}", s.tld);
        } else if constexpr (std::is_same_v<S, web_protection::LookAlikeLetters>) {
          return "LookAlikeLetters";
        } else {
          // Takes whatever alternative is not named above, so a new kind of sign needs its own
          // branch or it is written as "Misspelled".
          return "Misspelled";
        }
      },
      sign.value);
}

}  // namespace filter_detail

std::uint16_t random_id() {
  // Each thread's IDs come from the system's generator a few hundred at a
  // time: asked for two bytes per question, its call cost more than the
  // rest of the question's sending. The threads that draw them are the
  // filter's own (a process this one starts runs another program and draws
  // none), so no two askers are given the same bytes.
  struct Pool {
    std::uint8_t bytes[512];
    std::size_t left = 0;
  };
  thread_local Pool pool;
  if (pool.left < 2) {
    if (RAND_bytes(pool.bytes, sizeof pool.bytes) != 1) {
      thread_local std::mt19937 fallback{std::random_device{}()};
      return static_cast<std::uint16_t>(fallback());
    }
    pool.left = sizeof pool.bytes;
  }
  // Bytes are drawn from the end of the pool and used once: the first ID after a filling comes
  // from bytes 510 and 511.
  pool.left -= 2;
  return static_cast<std::uint16_t>((pool.bytes[pool.left] << 8) | pool.bytes[pool.left + 1]);
}

std::string reason_debug(const web_protection::Reason& reason) {
  std::string out;
  append_reason_debug(out, reason);
  return out;
}

// Appends, so that a caller writing many reasons can keep one string's room; `reason_debug` is the
// same for a single one.
void append_reason_debug(std::string& out, const web_protection::Reason& reason) {
  std::visit(
      [&out](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, web_protection::Listed>) {
          // Most listed names carry neither: their text in one piece.
          if (r.listing.category.empty() && r.listing.source.empty()) {
            out += "Listed { listing: Listing { category: \"\", source: \"\" } }";
            return;
          }
          out += "Listed { listing: Listing { category: \"";
          out += r.listing.category;
          out += "\", source: \"";
          out += r.listing.source;
          out += "\" } }";
        } else if constexpr (std::is_same_v<R, web_protection::LookAlike>) {
          fmt::format_to(std::back_inserter(out), "LookAlike {{ brand: \"{}\", category: {}, sign: {} }}", r.brand,
                         codec::word_of(r.category), filter_detail::sign_debug(r.sign));
        } else {
          out += "Test";
        }
      },
      reason.value);
}

Filter::Filter(Tables tables, Allowed allowed, std::function<network::ServerGroups()> reader, Asker asker,
               std::chrono::milliseconds time_out)
    : asker_(std::move(asker)), time_out_(time_out) {
  // Gives this filter a version no other filter has had. A thread's cached preference is matched
  // by address and version, so a filter built where an earlier one stood does not take over its
  // entry.
  preferred_changed();
  // Null tables or a null allowed set become empty ones, because `decide` dereferences both
  // without a test.
  tables_.store(tables ? std::move(tables) : std::make_shared<const web_protection::ListTables>());
  allowed_.store(allowed ? std::move(allowed) : std::make_shared<const web_protection::NameSet>());
  upstreams_.reader = std::move(reader);
}

std::shared_ptr<OnlyNames> cutoff_names() {
  // Made at the first call and shared by the whole process, so a cut-off set here reaches every
  // filter that was given this object.
  static const std::shared_ptr<OnlyNames> names = std::make_shared<OnlyNames>();
  return names;
}

void set_cutoff_names(std::optional<std::vector<std::string>> names) {
  // An empty list is a cut-off that lets no name through.
  cutoff_names()->set(std::move(names));
}

// The first object attached stays and later ones are ignored. The pointer is written without a
// lock while `refuses` reads it, so it has to be attached before questions are served. The same
// holds for `attach_on_stops`.
void Filter::attach_only_names(std::shared_ptr<OnlyNames> names) {
  if (!only_names_) only_names_ = std::move(names);
}

void Filter::attach_on_stops(OnStops hook) {
  if (!on_stops_) on_stops_ = std::move(hook);
}

bool Filter::refuses(const std::optional<Question>& question) const {
  return refuses(question ? &*question : nullptr);
}

bool Filter::refuses(const Question* question) const {
  // The flag is read before the lock, so questions do not contend for it while no cut-off is
  // active. `names` is tested again under the lock, since the cut-off may end in between.
  if (!only_names_ || !only_names_->active.load()) return false;
  std::shared_lock held(only_names_->lock);
  if (!only_names_->names) return false;
  // During a cut-off a question that cannot be read is refused too, as it cannot be matched to a
  // name let through.
  if (!question) return true;
  for (const auto& name : *only_names_->names)
    if (filter_detail::same_ascii(name, question->name)) return false;
  return true;
}

void Filter::refresh(Held& held) const {
  // The counter moves after a table is stored: a worker that sees the new
  // count also loads the new table.
  const std::uint64_t now = generation_.load();
  if (now == held.generation) return;
  held.tables = tables_.load();
  held.allowed = allowed_.load();
  // Stores the count read before the tables were loaded. A table swapped in between is then loaded
  // once more at the next call and not missed.
  held.generation = now;
}

// Looks up a whole batch in one pass over the tables. Results stay at their question's index in
// `looked.ones`, and the generation is noted so that `decide` can tell whether they still apply.
void Filter::look_up_all(std::span<const Question> questions, std::span<const bool> read, const Held& held,
                         Looked& looked) const {
  const std::size_t count = std::min(questions.size(), read.size());
  // Grows and does not shrink, which keeps the strings' room. Entries past `count` may be left
  // from an earlier batch, so an index must belong to the present one.
  if (looked.ones.size() < count) looked.ones.resize(count);
  looked.hosts.clear();
  looked.generation = held.generation;
  for (std::size_t i = 0; i < count; ++i) {
    auto& one = looked.ones[i];
    one.made = read[i] && web_protection::public_host_into(questions[i].name, one.host);
    // `hosts` is packed: questions without a public host take no place in it.
    if (one.made) looked.hosts.push_back(one.host);
  }
  looked.found.resize(looked.hosts.size());
  if (held.tables) held.tables->listed.most_specific_all(looked.hosts, looked.found);
  // `k` moves on just for questions that have a host. With hosts for questions 0 and 2, `found[0]`
  // goes to 0 and `found[1]` to 2.
  for (std::size_t i = 0, k = 0; i < count; ++i) {
    auto& one = looked.ones[i];
    one.listed = one.made ? looked.found[k++] : std::nullopt;
  }
}

// Gives the verdict that stops a name, or none when it may be forwarded. `held` must have been
// through `refresh`. The order of the tests decides which reason is reported, and the allowed
// names come first, so they override every later test. `host` is filled just when the batch has no
// usable result for this question.
std::optional<web_protection::Verdict> Filter::decide(std::string_view name, const Held& held, std::string& host,
                                                      const Looked* looked, std::size_t index) const {
  // What the batch's look-up made counts only for the tables it looked in.
  const Looked::One* one = looked && looked->generation == held.generation && index < looked->ones.size()
                               ? &looked->ones[index]
                               : nullptr;
  // The batch already found that the name has no public host, so it is forwarded without being
  // parsed again.
  if (one && !one->made) return std::nullopt;
  if (!one && !web_protection::public_host_into(name, host)) return std::nullopt;
  const std::string& made = one ? one->host : host;
  const auto& tables = held.tables;
  if (web_protection::allowed_covers(*held.allowed, made)) return std::nullopt;
  if (web_protection::at_or_below(made, web_protection::kTestName))
    return web_protection::Verdict{made, {web_protection::TestName{}}};
  if (const auto* listing = one ? tables->listing_of(one->listed) : tables->listed_for(made))
    return web_protection::Verdict{made, {web_protection::Listed{*listing}}};
  // Asked after the listings, so a listed name that also resembles a brand is reported as listed.
  if (auto match = web_protection::lookalike::check(made)) {
    return web_protection::Verdict{
        made, {web_protection::LookAlike{std::string(match->brand->name), match->brand->category,
                                               std::move(match->reason)}}};
  }
  // The feeds come last: their reason is given when neither a listing nor the look-alike test
  // matched.
  if (const auto* group = tables->feed_group_for(made))
    return web_protection::Verdict{made,
                                   {web_protection::Listed{{group->category, group->source}}}};
  return std::nullopt;
}

// Counts the stops, drops quick repeats, puts the rest in the ring and reports them. The work is
// split so that the lock covers the ring alone, with neither the clearing of repeats nor the
// reporting under it.
void Filter::record_stops(std::span<const web_protection::Verdict> verdicts) {
  if (verdicts.empty()) return;
  // Repeats are counted as well, so the total can be higher than the number of entries reported.
  stops_.fetch_add(verdicts.size());
  // The entries kept, their rooms reused by the worker from one batch to the
  // next: the first `used` of them are this batch's.
  thread_local std::vector<web_protection::BlockedLookup> kept;
  std::size_t used = 0;
  const DateTime now = clock_();
  // Whether `host` was stopped last, within 4 seconds before now.
  const auto again = [&](const web_protection::BlockedLookup& newest, const std::string& host) {
    if (newest.verdict.host != host) return false;
    // Age in whole seconds, rounded down: from 10.9 to 15.2 the seconds differ by 5, the smaller
    // nanoseconds take one off, and 4 still makes a repeat.
    std::int64_t age = now.seconds - newest.at.seconds;
    if (now.nanos < newest.at.nanos) --age;
    return age <= 4;
  };
  // The batch's own repeats are left out before the lock is taken.
  for (const auto& verdict : verdicts) {
    // Compares with the entry kept just before, so a, a, b is kept as a, b, while a, b, a stays
    // three entries.
    if (used > 0 && again(kept[used - 1], verdict.host)) continue;
    if (used == kept.size()) kept.emplace_back();
    kept[used].at = now;
    kept[used].verdict = verdict;
    ++used;
  }
  std::size_t first = 0;
  {
    std::lock_guard held(recent_lock_);
    // The ring gets its full size at the first stop. `recent_next_` is the slot written next, so
    // the newest entry lies one before it; adding `kRecentStops` before subtracting keeps the
    // index from wrapping below zero.
    if (recent_.empty()) recent_.resize(kRecentStops);
    // The first against the newest entry the ring holds.
    if (used > 0 && recent_count_ > 0 &&
        again(recent_[(recent_next_ + kRecentStops - 1) % kRecentStops], kept[0].verdict.host))
      first = 1;
    // Only the newest `kRecentStops` reach the ring, each written over the
    // oldest entry: the others would be written over within this batch.
    for (std::size_t k = std::max(first, used > kRecentStops ? used - kRecentStops : 0); k < used; ++k) {
      recent_[recent_next_] = kept[k];
      recent_next_ = (recent_next_ + 1) % kRecentStops;
    }
    recent_count_ = std::min(recent_count_ + (used - first), kRecentStops);
  }
  // The batch's one remaining entry repeated the newest in the ring, so there is nothing new to
  // report.
  if (used == first) return;
  // Points into this thread's `kept`, which the next batch writes over: a hook must copy what it
  // wants to keep.
  const std::span<const web_protection::BlockedLookup> batch(kept.data() + first, used - first);
  // Runs after the ring's lock is released, so a hook may call `recent_snapshot`. With a hook
  // attached the log lines below are not written.
  if (on_stops_) return on_stops_(batch);
  for (const auto& entry : batch) {
    log::logger(filter_detail::kDnsTarget)
        ->info("Web Protection: blocked {} ({})", entry.verdict.host, reason_debug(entry.verdict.reason));
  }
}

std::vector<web_protection::BlockedLookup> Filter::recent_snapshot() const {
  std::lock_guard held(recent_lock_);
  std::vector<web_protection::BlockedLookup> newest_first;
  newest_first.reserve(recent_count_);
  // Steps back from the newest: with `recent_next_` at 2 and three entries it reads slots 1, 0 and
  // `kRecentStops` - 1.
  for (std::size_t k = 1; k <= recent_count_; ++k)
    newest_first.push_back(recent_[(recent_next_ + kRecentStops - k) % kRecentStops]);
  return newest_first;
}

network::ServerGroups Filter::refresh_upstreams() { return *upstream_view(); }

// Returns the upstream servers, read again once they are 5 seconds old. One thread does the
// reading while others go on with the old view; they wait just when there is no view at all yet.
std::shared_ptr<const network::ServerGroups> Filter::upstream_view() {
  using namespace std::chrono;
  const auto stamp = [] { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); };
  const auto fresh = [&](std::int64_t now) {
    const auto read = upstreams_.read_at.load(std::memory_order_acquire);
    return read != 0 && now - read < duration_cast<nanoseconds>(seconds(5)).count();
  };
  auto view = upstreams_.groups.load();
  if (view && fresh(stamp())) return view;
  std::unique_lock held(upstreams_.lock, std::try_to_lock);
  // Another question reads them again now: the old ones serve meanwhile.
  if (!held && view) return view;
  if (!held) held.lock();
  view = upstreams_.groups.load();
  // Tested again under the lock, as another thread may have finished a reading since the first
  // test.
  if (view && fresh(stamp())) return view;
  auto read = std::make_shared<const network::ServerGroups>(upstreams_.reader ? upstreams_.reader()
                                                                              : network::ServerGroups{});
  // With other servers the preference and the failure marks no longer apply and are dropped. An
  // unchanged reading keeps both.
  if (!view || *read != *view) {
    {
      std::lock_guard p(preferred_lock_);
      preferred_.reset();
      preferred_changed();
    }
    std::lock_guard f(failed_lock_);
    failed_.clear();
  }
  // Stored before the time stamp, so the stamp does not announce groups that are not there yet.
  // The stamp is taken after the reading, and a slow reader does not use up the 5 seconds.
  upstreams_.groups.store(read);
  // A stamp of 0 means never read.
  upstreams_.read_at.store(std::max<std::int64_t>(stamp(), 1), std::memory_order_release);
  return read;
}

Filter::LocalAnswer Filter::answer_locally(std::span<const std::uint8_t> query) {
  Held held;
  return answer_locally(query, held);
}

Filter::LocalAnswer Filter::answer_locally(std::span<const std::uint8_t> query, Held& held) {
  std::vector<web_protection::Verdict> stops;
  auto local = answer_locally(query, held, stops);
  for (const auto& stop : stops) record_stop(stop);
  return local;
}

// Picks the kind of answer without writing it. The cut-off goes first and the canary name second,
// so neither the tables nor the allowed names can change those two. Stops are added to `stops` and
// not recorded here; that is left to the caller, which can do it for a whole batch.
Filter::Own Filter::own_answer(const Question* question, Held& held, std::vector<web_protection::Verdict>& stops,
                               const Looked* looked, std::size_t index) {
  if (refuses(question)) return question ? Own::Refused : Own::Nothing;
  if (question) {
    if (question->name == web_protection::kCanaryName) return Own::NoSuchName;
    refresh(held);
    // The host's room, kept by each thread from one question to the next.
    thread_local std::string host;
    if (auto verdict = decide(question->name, held, host, looked, index)) {
      // The self-test's names get the null answer like other stops but stay out of the count and
      // the recent list. The verdict is moved from here, so nothing may read it afterwards.
      if (!web_protection::is_self_test_name(verdict->host)) stops.push_back(std::move(*verdict));
      return Own::Null;
    }
  }
  return Own::Forward;
}

Filter::LocalAnswer Filter::answer_locally(std::span<const std::uint8_t> query, Held& held,
                                           std::vector<web_protection::Verdict>& stops) {
  // Answered in a copy of the query with room for the longest own answer.
  Bytes slot(query.begin(), query.end());
  // 12 + 16 bytes is the AAAA record, the longest one written here, so the null answer fits behind
  // the question.
  slot.resize(query.size() + 12 + 16);
  Question question;
  auto own = answer_in_place(slot, query.size(), held, stops, question);
  LocalAnswer local;
  local.forward = own.forward;
  // The question is handed on just when it was read; forwarding otherwise gets none.
  if (own.read) local.question = std::move(question);
  if (own.answer) {
    local.answer = std::move(own.answer);
  } else if (own.length > 0) {
    slot.resize(own.length);
    local.answer = std::move(slot);
  }
  return local;
}

// `size` is the query's length and `slot` the whole buffer, whose spare room may take the answer.
// The answer replaces the query, so anything still needed from the query must be taken out before
// this call.
Filter::InPlace Filter::answer_in_place(std::span<std::uint8_t> slot, std::size_t size, Held& held,
                                        std::vector<web_protection::Verdict>& stops, Question& question) {
  size = std::min(size, slot.size());
  const bool read = read_question_into(slot.first(size), question);
  auto own = write_own(slot, size, question, own_answer(read ? &question : nullptr, held, stops));
  own.read = read;
  return own;
}

// For a question already read and looked up in a batch. With a question read, its `end` serves as
// the size, as an answer built here copies nothing beyond it.
Filter::InPlace Filter::answer_read(std::span<std::uint8_t> slot, bool read, const Question& question, Held& held,
                                    std::vector<web_protection::Verdict>& stops, const Looked& looked,
                                    std::size_t index) {
  auto own = write_own(slot, read ? question.end : slot.size(), question,
                       own_answer(read ? &question : nullptr, held, stops, &looked, index));
  own.read = read;
  return own;
}

Filter::InPlace Filter::write_own(std::span<std::uint8_t> slot, std::size_t size, const Question& question,
                                  Own answer) {
  InPlace own;
  switch (answer) {
    case Own::Refused:
      own.length = write_code_answer(slot, question, kRefused);
      break;
    case Own::NoSuchName:
      own.length = write_code_answer(slot, question, kNxDomain);
      break;
    case Own::Null:
      own.length = write_null_answer(slot, question);
      // Too long for the buffer: the same answer in one of its own.
      if (own.length == 0) own.answer = null_answer(slot.first(size), question);
      break;
    case Own::Forward:
      own.forward = true;
      break;
    // No length, no bytes and no forwarding: the asker gets no reply.
    case Own::Nothing:
      break;
  }
  return own;
}

std::optional<Bytes> Filter::answer_query(std::span<const std::uint8_t> query, Transport transport) {
  auto local = answer_locally(query);
  if (!local.forward) return std::move(local.answer);
  return answer_forwarded(query, local.question, transport);
}

// Drives a `Forwarding` on the calling thread, one ask after another in the order they were made.
// A reply or a time-out may add further asks, and the loop ends when the forwarding is done or no
// ask is left.
std::optional<Bytes> Filter::answer_forwarded(std::span<const std::uint8_t> query,
                                              const std::optional<Question>& question, Transport transport) {
  Forwarding forwarding(*this, Bytes(query.begin(), query.end()), question);
  std::deque<Forwarding::Ask> asks;
  for (auto& ask : forwarding.start()) asks.push_back(std::move(ask));
  while (!asks.empty() && !forwarding.done()) {
    const auto ask = std::move(asks.front());
    asks.pop_front();
    // Without an asker each ask counts as timed out, so the forwarding still comes to an end.
    auto reply = asker_ ? asker_(ask.server, ask.bytes, transport, ask.time_out) : std::nullopt;
    for (auto& next : reply ? forwarding.on_reply(ask.slot, *reply) : forwarding.on_time_out(ask.slot))
      asks.push_back(std::move(next));
  }
  auto answer = forwarding.answer();
  // Cut to what the sender of this query offered; an answer over TCP is returned whole.
  if (answer && transport == Transport::Udp) fit_udp_answer(*answer, udp_room(query));
  return answer;
}

std::unique_ptr<AskSet> Filter::make_ask_set() const {
  if (make_ask_set_) return make_ask_set_();
  return AskSet::over(asker_);
}

void Filter::preferred_changed() {
  // Shared by all filters and raised by one before use, so no filter ever has version 0, the value
  // an unused `Seen` starts with.
  static std::atomic<std::uint64_t> versions{0};
  preferred_version_.store(versions.fetch_add(1) + 1, std::memory_order_release);
}

// This thread's copy of the preferred server, which spares the lock while nothing has changed. The
// reference is to thread-local storage, and a later call on the same thread may write over what it
// refers to.
const Filter::Preferred& Filter::preferred_seen() {
  struct Seen {
    const Filter* filter = nullptr;
    std::uint64_t version = 0;
    Preferred preferred;
  };
  thread_local Seen seen;
  if (seen.filter != this || seen.version != preferred_version_.load(std::memory_order_acquire)) {
    std::lock_guard held(preferred_lock_);
    seen.filter = this;
    // Read again under the lock, so that version and copy belong together; the one compared above
    // may be out of date by now.
    seen.version = preferred_version_.load();
    seen.preferred = preferred_;
  }
  return seen.preferred;
}

std::vector<Endpoint> Filter::servers_in_order(const network::ServerGroups& groups) {
  std::vector<Endpoint> flat;
  for (const auto& g : groups) flat.insert(flat.end(), g.begin(), g.end());
  const auto now = std::chrono::steady_clock::now();
  const auto& preferred = preferred_seen();
  if (preferred && now - preferred->second < kPreferredFor) {
    auto at = std::find(flat.begin(), flat.end(), preferred->first);
    // Moves the preferred server to the front and keeps the others in order: A, B, C with C
    // preferred becomes C, A, B. One that is no longer among the servers changes nothing.
    if (at != flat.end()) std::rotate(flat.begin(), at, at + 1);
  }
  return flat;
}

// The stamp is not renewed while the preference lasts, so it runs out after `kPreferredFor` even
// for a server that keeps answering; the next answer then sets it anew.
void Filter::mark_preferred(const Endpoint& server) {
  const auto stamp = std::chrono::steady_clock::now();
  const auto stays = [&](const Preferred& preferred) {
    return preferred && preferred->first == server && stamp - preferred->second < kPreferredFor;
  };
  // Most answers come from the server preferred already.
  if (stays(preferred_seen())) return;
  std::lock_guard held(preferred_lock_);
  // Another thread may have stored the same server since the first test. Storing it again would
  // raise the version and make every thread copy it anew.
  if (stays(preferred_)) return;
  preferred_ = std::make_pair(server, stamp);
  preferred_changed();
}

void Filter::mark_failed(const Endpoint& server) {
  std::lock_guard held(failed_lock_);
  failed_[server] = std::chrono::steady_clock::now();
}

// Picks one server from each group the answering server is not in, the first without a recent
// failure. With groups {A, B} and {C, D}, A answering and C just failed, the result is D. A group
// whose servers have all failed lately gives none.
std::vector<Endpoint> Filter::widening_servers(const network::ServerGroups& groups, const Endpoint& answered) {
  std::vector<Endpoint> chosen;
  std::lock_guard held(failed_lock_);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& group : groups) {
    if (group.empty() || std::find(group.begin(), group.end(), answered) != group.end()) continue;
    for (const auto& server : group) {
      const auto mark = failed_.find(server);
      // A mark older than `kFailedFor` no longer counts, though it stays in the map until a new
      // failure or a change of servers.
      if (mark == failed_.end() || now - mark->second >= kFailedFor) {
        chosen.push_back(server);
        break;
      }
    }
  }
  return chosen;
}

}  // namespace app_lib::dns
