// Passing questions on to the network's DNS servers without waiting on any
// one of them. `Forwarding` is the course of one question: the servers in
// turn (the preferred one first), a refusal kept while another is asked, and
// a "no such name" checked with the other adapters' servers at once; it says
// what to send and takes what came, and never waits itself. Two drivers run
// it: `Filter::answer_forwarded` asks in turn through the filter's `Asker`
// (TCP questions, the self-test), and `Forwarder`, one per UDP worker (run in
// the worker's own thread, else a thread of its own), keeps every UDP
// question in flight at once over an `AskSet` and answers each as its reply
// comes, matched by the number of its ask.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/web_protection/filter.h"

namespace app_lib::platform::dns_sockets {
class UdpListener;
}

namespace app_lib::dns {

class Forwarding {
 public:
  // One question to send: to `server`, under an ID of its own, answered
  // within `time_out` or given up.
  struct Ask {
    std::size_t slot = 0;
    Endpoint server;
    Bytes bytes;
    std::chrono::milliseconds time_out{0};
  };

  Forwarding(Filter& filter, Bytes query, std::optional<Question> question);

  // The first ask (none when there is no server: then it is done).
  std::vector<Ask> start();
  // What an ask's server sent back (no bytes: its socket failed); the asks
  // to send next.
  std::vector<Ask> on_reply(std::size_t slot, std::span<const std::uint8_t> reply);
  // An ask that got nothing in its time; the asks to send next.
  std::vector<Ask> on_time_out(std::size_t slot);

  bool done() const { return done_; }
  const Bytes& query() const { return query_; }
  // Once done: the server's answer under the client's ID, a refusal when
  // every server refused, SERVFAIL when none answered; none when the
  // question could not be read (nothing is sent back).
  std::optional<Bytes> answer() const;

 private:
  struct Slot {
    Endpoint server;
    std::uint16_t id = 0;
    bool open = false;
  };
  Ask ask(const Endpoint& server, std::chrono::milliseconds time_out);
  std::vector<Ask> next_server();
  // The reply under the client's ID when it answers this question from that
  // ask; none otherwise.
  std::optional<Bytes> valid_reply(const Slot& slot, std::span<const std::uint8_t> reply) const;
  void finish(std::optional<Bytes> answer);

  Filter* filter_;
  Bytes query_;
  std::optional<Question> question_;
  std::shared_ptr<const network::ServerGroups> groups_ = std::make_shared<const network::ServerGroups>();
  std::vector<Endpoint> servers_;
  std::size_t next_ = 0;
  std::vector<Slot> slots_;
  std::optional<Bytes> refusal_;
  bool widening_ = false;
  std::size_t widening_left_ = 0;
  std::optional<Bytes> no_such_name_;
  bool done_ = false;
  std::optional<Bytes> final_;
};

// Asks in flight, each answered by its first datagram, waited on together.
// Used by one thread; `wake` may be called from any.
class AskSet {
 public:
  using AskId = std::uint64_t;
  // What `wait` gives, with no bytes, when questions wait on the listener
  // being watched; no ask has it.
  static constexpr AskId kListenerReady = ~AskId{0};
  virtual ~AskSet() = default;
  // Also ends a `wait` when questions wait on the listener (which outlives
  // the set); false where this set cannot wait on one.
  virtual bool watch(const platform::dns_sockets::UdpListener&) { return false; }
  // Sends the question, or holds it for `send_held`; none when it could not
  // be sent.
  virtual std::optional<AskId> send(const Endpoint& server, std::span<const std::uint8_t> bytes,
                                    std::chrono::milliseconds time_out) = 0;
  // Sends the questions held (a set that sends at once holds none); `wait`
  // sends them too.
  virtual void send_held() {}
  // What came until `until` or a wake (no bytes: that ask failed).
  virtual std::vector<std::pair<AskId, Bytes>> wait(std::chrono::steady_clock::time_point until) = 0;
  virtual void close(AskId id) = 0;
  // Closes what the set keeps for later asks (sockets, say).
  virtual void close_idle() {}
  virtual void wake() = 0;

  // Over the system's UDP sockets.
  static std::expected<std::unique_ptr<AskSet>, std::string> system();
  // Over a one-question asker, asked when the question is sent (a stand-in
  // network of a test): its answer, or its failure, is what comes next.
  static std::unique_ptr<AskSet> over(Asker asker);
};

// The system's ask set, else one over the system's one-question asks.
std::unique_ptr<AskSet> system_ask_set();

class Forwarder {
 public:
  // Questions in flight at once: each forwarder's `own_share`, and beyond
  // it places of the `most` that forwarders given the same count share (a
  // busy one takes the room the others leave). A listener sizes them for
  // `kWaitedRate` questions a second, each waiting its whole time-out
  // (`bound_for`): a waiting question costs a socket, a port and a few
  // hundred bytes, and an answer that comes within the time-out is given.
  // Only past the bound does a new question take the place of one already
  // in flight: the oldest of the client holding the most places, when the
  // new one's client holds at least two fewer (one client's flood leaves
  // the others their share); else the oldest of its own client's, once that
  // has waited `kLeastWaitGivenUp` (a name whose server is silent holds its
  // place for the whole time-out, one that is answered for milliseconds);
  // where the worker's own thread runs the asks. The question given up gets
  // SERVFAIL. With no such place the new one is dropped unanswered, as a
  // resolver under too much load does, and the client asks again.
  static constexpr std::size_t kWaitedRate = 4'000;
  static constexpr std::chrono::milliseconds kLeastWaitGivenUp{200};
  // The questions `kWaitedRate` a second hold when each waits `time_out`
  // (at least a few hundred).
  static std::size_t bound_for(std::chrono::milliseconds time_out);
  using Reply = std::function<void(std::span<const std::uint8_t> answer, const Endpoint& to)>;
  // Called after the replies of one round are given and before the next
  // wait: replies kept by a `Reply` go out then.
  using RoundEnd = std::function<void()>;
  // The count of shared places taken, that `most` bounds; forwarders given
  // the same one share them. The own share of each is its alone, so
  // questions that the system hands to one worker cannot starve the others
  // of every place, and all of them together hold at most their own shares
  // and `most`.
  using InFlight = std::shared_ptr<std::atomic<std::size_t>>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // With `listener` given and watched by the ask set, the forwarder has no
  // thread: the listener's worker sends the asks itself as it hands them
  // over and waits for its questions and their replies together in `turn`.
  // Otherwise a thread of its own takes what is handed over.
  Forwarder(std::shared_ptr<Filter> filter, std::unique_ptr<AskSet> asks, std::size_t most,
            RoundEnd round_end = {}, InFlight in_flight = {},
            const platform::dns_sockets::UdpListener* listener = nullptr, std::size_t own_share = 0);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // Whether its thread runs (it may not have been started: then the caller
  // forwards in its own thread).
  bool running() const { return thread_.joinable(); }
  // Whether the worker's own thread runs its asks (see the constructor).
  bool in_caller() const { return in_caller_; }
  // The time its questions and asks are measured by (the steady clock
  // unless set); set before the first question.
  void set_clock(Clock now);
  // Hands a question over and returns at once; false when it was dropped.
  // With `wake_now` false the thread is not woken for it: the caller hands
  // over a few and then calls `wake` once. In the caller's thread the asks
  // are sent now, and `wake` gives the answers of those already done.
  bool submit(Bytes query, std::optional<Question> question, Endpoint from, Reply reply,
              bool wake_now = true);
  void wake();
  // In the caller's thread: waits for the first reply or time-out of its
  // asks, or for a question on the listener, for at most a short while;
  // answers what is done and ends the round. True when questions wait on the
  // listener.
  bool turn();
  // Whether no question is in flight (nothing for `turn` to wait for but
  // the listener).
  bool idle() const;
  // Ends the thread (or the caller's asks); questions still in flight get no
  // answer and their asks are closed.
  void stop();

  // What became of the questions handed over that got no answer, and of the
  // asks that got no reply in their time (the question then goes to the next
  // server, or gets SERVFAIL once none is left).
  struct Counts {
    std::uint64_t past_bound = 0;       // refused: as many in flight as the bound lets
    std::uint64_t given_up = 0;         // answered SERVFAIL to make room for a newer one
    std::uint64_t unanswered = 0;       // done with nothing to send (no question read)
    std::uint64_t dropped_at_stop = 0;  // in flight, or handed over, when it stopped
    std::uint64_t asks_timed_out = 0;
  };
  Counts counts() const;

 private:
  struct Job {
    Bytes query;
    std::optional<Question> question;
    Endpoint from;
    Reply reply;
  };
  // The questions in flight and their open asks.
  struct Flight;
  void run();
  // A place for a question within the bound; in the caller's thread (with
  // `from`, the question's client) also the own share and a place given up
  // where needed (see `kWaitedRate`). False when there is none.
  bool take_room(const Endpoint* from);
  void start(Job job);
  void finish_done();
  void end_round();
  void let_go();
  // The own share where the worker's thread runs the asks (none otherwise:
  // the thread that hands over cannot see the questions in flight).
  std::size_t own_share() const { return in_caller_ ? own_share_ : 0; }

  std::shared_ptr<Filter> filter_;
  std::unique_ptr<AskSet> asks_;
  std::size_t most_;
  std::size_t own_share_;
  RoundEnd round_end_;
  std::mutex lock_;
  std::vector<Job> jobs_;
  bool stopping_ = false;
  bool in_caller_ = false;
  InFlight in_flight_;
  std::unique_ptr<Flight> flight_;
  // Counted where they happen, read from any thread.
  std::atomic<std::uint64_t> past_bound_{0};
  std::atomic<std::uint64_t> dropped_at_stop_{0};
  std::thread thread_;
};

}  // namespace app_lib::dns
