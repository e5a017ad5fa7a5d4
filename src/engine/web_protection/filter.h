// The local DNS filter's state and its answer to one query: the refusals of a
// network cut-off, the browsers' secure-DNS canary, the decision for a name
// (allowed, the test name, the block list, the look-alike test, the feed),
// the record of stops, and the forwarding of everything else to the network's
// own DNS servers. The sockets are not here: the listeners hand each query to
// `answer_query`, and forwarding asks through the `Asker` given at creation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/web_filter.h"
#include "engine/web_protection/dns_message.h"
#include "engine/web_protection/list_files.h"
#include "engine/web_protection/name_set.h"
#include "engine/web_protection/upstreams.h"

namespace app_lib::dns {

using Endpoint = asio::ip::udp::endpoint;
enum class Transport { Udp, Tcp };

// Asks one upstream server: the answer when it came within the time-out from
// that server, carries the query's ID and has QR set; none otherwise.
using Asker = std::function<std::optional<Bytes>(const Endpoint& server, std::span<const std::uint8_t> query,
                                                 Transport transport, std::chrono::milliseconds time_out)>;

class AskSet;
class Forwarding;

// The names a network cut-off still lets through; none while there is no cut-off.
struct OnlyNames {
  mutable std::shared_mutex lock;
  std::optional<std::vector<std::string>> names;
  // Whether `names` holds a list, set with it under the lock: while there is
  // no cut-off a question is decided without taking the lock.
  std::atomic<bool> active{false};
  // Replaces the names (none: no cut-off).
  void set(std::optional<std::vector<std::string>> replaced) {
    std::unique_lock held(lock);
    active.store(replaced.has_value());
    names = std::move(replaced);
  }
};

// The process's list of names a network cut-off lets through, shared by every
// filter this process runs; the cut-off sets it and clears it.
std::shared_ptr<OnlyNames> cutoff_names();
// Sets the cut-off's names (none: no cut-off; an empty list: every name refused).
void set_cutoff_names(std::optional<std::vector<std::string>> names);

// The upstream servers, read again at most every 5 seconds. Questions take
// the servers read last without a lock; the one that finds them stale reads
// them again under `lock` while the others go on with the old ones.
struct Upstreams {
  std::mutex lock;
  std::atomic<std::shared_ptr<const network::ServerGroups>> groups;
  // When they were read, in nanoseconds of the steady clock.
  std::atomic<std::int64_t> read_at{0};
  std::function<network::ServerGroups()> reader;
};

inline constexpr std::size_t kRecentStops = 50;
inline constexpr std::chrono::seconds kPreferredFor{900};
inline constexpr std::chrono::seconds kFailedFor{300};

class Filter : public std::enable_shared_from_this<Filter> {
 public:
  using OnStops = std::function<void(std::span<const web_protection::BlockedLookup>)>;
  using Clock = std::function<DateTime()>;
  using Tables = std::shared_ptr<const web_protection::ListTables>;
  using Allowed = std::shared_ptr<const web_protection::NameSet>;

  Filter(Tables tables, Allowed allowed, std::function<network::ServerGroups()> reader, Asker asker,
         std::chrono::milliseconds time_out = std::chrono::seconds(2));

  // Set once, before the listeners start.
  void attach_only_names(std::shared_ptr<OnlyNames> names);
  // The stops recorded together handed over at once; the hook writes their log
  // lines itself (the filter then writes none), so no answering worker formats
  // a line or waits on the log. Set once, before the listeners start.
  void attach_on_stops(OnStops hook);
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // Each replaced whole; a question decided meanwhile sees old or new.
  void set_tables(Tables tables) {
    tables_.store(std::move(tables));
    generation_.fetch_add(1);
  }
  void set_allowed(Allowed allowed) {
    allowed_.store(std::move(allowed));
    generation_.fetch_add(1);
  }
  Tables tables() const { return tables_.load(); }
  // How long one upstream server is waited for.
  std::chrono::milliseconds time_out() const { return time_out_; }

  // The tables one worker thread decides with, taken again only when they
  // were replaced: a worker then reads one counter per question instead of
  // taking shared references that every worker contends for.
  struct Held {
    std::uint64_t generation = ~std::uint64_t{0};
    Tables tables;
    Allowed allowed;
  };
  void refresh(Held& held) const;

  bool refuses(const std::optional<Question>& question) const;

  // The block list's look-ups for a batch of questions, made together before
  // the questions are answered one by one (see `NameSet::most_specific_all`):
  // per question its public host as `decide` makes it, and the listed set's
  // number for it. Its rooms are kept by the worker from one batch to the next.
  struct Looked {
    struct One {
      std::string host;
      bool made = false;  // the question has a public host
      std::optional<std::uint32_t> listed;
    };
    std::uint64_t generation = ~std::uint64_t{0};  // of the tables looked in
    std::vector<One> ones;
    std::vector<std::string_view> hosts;
    std::vector<std::optional<std::uint32_t>> found;
  };
  // `questions[i]` is looked up when `read[i]`.
  void look_up_all(std::span<const Question> questions, std::span<const bool> read, const Held& held,
                   Looked& looked) const;

  // The verdict on a looked-up name with the tables a worker holds, the name's
  // public host made in `host`, whose room the worker keeps from one question
  // to the next; with `looked`, the host and number made there with the same
  // tables serve instead (and `host` is left as it was).
  std::optional<web_protection::Verdict> decide(std::string_view name, const Held& held, std::string& host,
                                                const Looked* looked = nullptr, std::size_t index = 0) const;
  // One stop, counted and recorded: the stops of one question's answer.
  void record_stop(const web_protection::Verdict& verdict) { record_stops({&verdict, 1}); }
  // The stops of one batch of questions: counted at once, one clock reading
  // and one lock for all; each kept by the same rule as one by one (a host
  // stopped again within 4 seconds of the newest entry is not added again).
  void record_stops(std::span<const web_protection::Verdict> verdicts);
  std::vector<web_protection::BlockedLookup> recent_snapshot() const;
  std::uint64_t stop_count() const { return stops_.load(); }

  // The upstream groups now (the cache of 5 seconds).
  network::ServerGroups refresh_upstreams();
  // The same, shared rather than copied.
  std::shared_ptr<const network::ServerGroups> upstream_view();

  // The answer for one query, or none (nothing is sent back).
  std::optional<Bytes> answer_query(std::span<const std::uint8_t> query, Transport transport);

  // The first half of `answer_query`, which never waits on the network: the
  // filter's own answer (a refusal, the canary's, a stop's), nothing to send,
  // or `forward` with the question read, for `answer_forwarded`.
  struct LocalAnswer {
    std::optional<Bytes> answer;
    bool forward = false;
    std::optional<Question> question;
  };
  LocalAnswer answer_locally(std::span<const std::uint8_t> query);
  LocalAnswer answer_locally(std::span<const std::uint8_t> query, Held& held);
  // The same, the stop (if any) added to `stops` for `record_stops` instead of
  // recorded now, so a worker records its whole batch's stops at once.
  LocalAnswer answer_locally(std::span<const std::uint8_t> query, Held& held,
                             std::vector<web_protection::Verdict>& stops);
  // The same for a datagram in its own buffer (`slot`, its first `size`
  // bytes the datagram): the filter's own answer written over it (`length`),
  // or one that would not fit there in `answer`, or `forward`, the question
  // read into `question` (`read` says whether there was one), whose room the
  // worker keeps from one datagram to the next.
  struct InPlace {
    std::size_t length = 0;
    std::optional<Bytes> answer;
    bool forward = false;
    bool read = false;
  };
  InPlace answer_in_place(std::span<std::uint8_t> slot, std::size_t size, Held& held,
                          std::vector<web_protection::Verdict>& stops, Question& question);
  // The same for a datagram whose question was read already (`read` says
  // whether there was one) and looked up with its batch in `looked` at
  // `index`.
  InPlace answer_read(std::span<std::uint8_t> slot, bool read, const Question& question, Held& held,
                      std::vector<web_protection::Verdict>& stops, const Looked& looked, std::size_t index);
  // The second half: the upstream servers' answer, or the SERVFAIL answer
  // when none came (nothing when the question could not be read). Asks
  // through the `Asker` one server after another, waiting on each.
  std::optional<Bytes> answer_forwarded(std::span<const std::uint8_t> query, const std::optional<Question>& question,
                                        Transport transport);

  // What a listener forwarding many questions at once asks through: the one
  // given here, else one over the `Asker`.
  void attach_ask_set(std::function<std::unique_ptr<AskSet>()> make) { make_ask_set_ = std::move(make); }
  std::unique_ptr<AskSet> make_ask_set() const;

 private:
  friend class Forwarding;
  // What the filter answers a question with itself (none: no question read).
  enum class Own { Nothing, Refused, NoSuchName, Null, Forward };
  Own own_answer(const Question* question, Held& held, std::vector<web_protection::Verdict>& stops,
                 const Looked* looked = nullptr, std::size_t index = 0);
  InPlace write_own(std::span<std::uint8_t> slot, std::size_t size, const Question& question, Own own);
  bool refuses(const Question* question) const;
  // The servers of the groups in turn, the preferred one first.
  std::vector<Endpoint> servers_in_order(const network::ServerGroups& groups);
  void mark_preferred(const Endpoint& server);
  void mark_failed(const Endpoint& server);
  // One server of each other group that did not fail lately.
  std::vector<Endpoint> widening_servers(const network::ServerGroups& groups, const Endpoint& answered);

  std::atomic<Tables> tables_;
  std::atomic<Allowed> allowed_;
  std::atomic<std::uint64_t> generation_{0};
  Upstreams upstreams_;
  Asker asker_;
  std::function<std::unique_ptr<AskSet>()> make_ask_set_;
  std::chrono::milliseconds time_out_;
  std::shared_ptr<OnlyNames> only_names_;
  OnStops on_stops_;
  Clock clock_ = [] { return DateTime::now(); };

  mutable std::mutex recent_lock_;
  // The newest stops in a ring of `kRecentStops` entries, each written over
  // in place (its room reused): the next goes at `recent_next_`.
  std::vector<web_protection::BlockedLookup> recent_;
  std::size_t recent_next_ = 0;
  std::size_t recent_count_ = 0;
  std::atomic<std::uint64_t> stops_{0};

  using Preferred = std::optional<std::pair<Endpoint, std::chrono::steady_clock::time_point>>;
  // The preferred server as this thread saw it last, taken again under the
  // lock only when it changed: most questions take no lock for it.
  const Preferred& preferred_seen();
  // Under `preferred_lock_`: `preferred_` changed.
  void preferred_changed();
  std::mutex preferred_lock_;
  Preferred preferred_;
  // Moves with every change; unique over all filters, so a thread's copy is
  // never taken for another filter's.
  std::atomic<std::uint64_t> preferred_version_;
  std::mutex failed_lock_;
  std::map<Endpoint, std::chrono::steady_clock::time_point> failed_;
};

// The verdict in its debug form, for the stop's log line.
std::string reason_debug(const web_protection::Reason& reason);
// The same, appended to `out`.
void append_reason_debug(std::string& out, const web_protection::Reason& reason);

// A random 16-bit message ID from the system's secure generator.
std::uint16_t random_id();

}  // namespace app_lib::dns
