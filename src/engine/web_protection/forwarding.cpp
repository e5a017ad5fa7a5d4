#include "engine/web_protection/forwarding.h"

#include <algorithm>
#include <list>
#include <queue>
#include <map>
#include <unordered_map>
#include <system_error>

#include "base/log.h"
#include "platform/net/dns_sockets.h"

namespace app_lib::dns {

namespace forwarding_detail {

constexpr std::chrono::milliseconds kLongestWait{250};
constexpr std::chrono::milliseconds kWideningTime{1000};

}  // namespace forwarding_detail

Forwarding::Forwarding(Filter& filter, Bytes query, std::optional<Question> question)
    : filter_(&filter), query_(std::move(query)), question_(std::move(question)) {}

std::vector<Forwarding::Ask> Forwarding::start() {
  if (query_.size() < kHeaderSize) {
    finish(std::nullopt);
    return {};
  }
  groups_ = filter_->upstream_view();
  servers_ = filter_->servers_in_order(*groups_);
  return next_server();
}

Forwarding::Ask Forwarding::ask(const Endpoint& server, std::chrono::milliseconds time_out) {
  // The question goes out under an ID of its own, so an answer forged
  // without seeing it is not taken; the client gets its own ID back.
  Slot slot{server, random_id(), true};
  Bytes bytes = query_;
  set_message_id(bytes, slot.id);
  slots_.push_back(slot);
  return Ask{slots_.size() - 1, server, std::move(bytes), time_out};
}

std::vector<Forwarding::Ask> Forwarding::next_server() {
  if (next_ >= servers_.size()) {
    finish(refusal_);
    return {};
  }
  return {ask(servers_[next_++], filter_->time_out_)};
}

std::optional<Bytes> Forwarding::valid_reply(const Slot& slot, std::span<const std::uint8_t> reply) const {
  if (reply.size() < kHeaderSize || message_id(reply) != slot.id || !is_response(reply)) return std::nullopt;
  if (question_ && !answers_question(reply, query_, *question_)) return std::nullopt;
  Bytes answer(reply.begin(), reply.end());
  set_message_id(answer, message_id(query_));
  return answer;
}

void Forwarding::finish(std::optional<Bytes> answer) {
  done_ = true;
  final_ = std::move(answer);
  for (auto& slot : slots_) slot.open = false;
}

std::vector<Forwarding::Ask> Forwarding::on_reply(std::size_t slot_at, std::span<const std::uint8_t> reply) {
  if (done_ || slot_at >= slots_.size() || !slots_[slot_at].open) return {};
  Slot& slot = slots_[slot_at];
  slot.open = false;
  auto answer = valid_reply(slot, reply);
  if (widening_) {
    --widening_left_;
    if (!answer) {
      filter_->mark_failed(slot.server);
    } else if (result_code(*answer) == 0 && answer_count(*answer) != 0) {
      finish(std::move(answer));
      return {};
    }
    if (widening_left_ == 0) finish(no_such_name_);
    return {};
  }
  if (!answer) return next_server();
  if (result_code(*answer) == kRefused) {
    if (!refusal_) refusal_ = std::move(answer);
    return next_server();
  }
  filter_->mark_preferred(slot.server);
  if (result_code(*answer) == kNxDomain && groups_->size() >= 2) {
    // "No such name" from one adapter's server may be that network's own
    // view: the other adapters' servers are asked at once, briefly.
    const auto others = filter_->widening_servers(*groups_, slot.server);
    if (!others.empty()) {
      widening_ = true;
      widening_left_ = others.size();
      no_such_name_ = std::move(answer);
      std::vector<Ask> asks;
      const auto time_out = std::min(filter_->time_out_, forwarding_detail::kWideningTime);
      for (const auto& server : others) asks.push_back(ask(server, time_out));
      return asks;
    }
  }
  finish(std::move(answer));
  return {};
}

std::vector<Forwarding::Ask> Forwarding::on_time_out(std::size_t slot_at) {
  if (done_ || slot_at >= slots_.size() || !slots_[slot_at].open) return {};
  Slot& slot = slots_[slot_at];
  slot.open = false;
  if (!widening_) return next_server();
  filter_->mark_failed(slot.server);
  if (--widening_left_ == 0) finish(no_such_name_);
  return {};
}

std::optional<Bytes> Forwarding::answer() const {
  if (final_) return final_;
  if (question_) return answer_with_code(query_, *question_, kServFail);
  return std::nullopt;
}

namespace forwarding_detail {

static_assert(AskSet::kListenerReady == platform::dns_sockets::UpstreamAsks::kListenerReady);

class SystemAsks final : public AskSet {
 public:
  explicit SystemAsks(std::unique_ptr<platform::dns_sockets::UpstreamAsks> asks) : asks_(std::move(asks)) {}
  std::optional<AskId> send(const Endpoint& server, std::span<const std::uint8_t> bytes,
                            std::chrono::milliseconds) override {
    return asks_->send(server, bytes);
  }
  void send_held() override { asks_->send_held(); }
  std::vector<std::pair<AskId, Bytes>> wait(std::chrono::steady_clock::time_point until) override {
    return asks_->wait(until);
  }
  void close(AskId id) override { asks_->close(id); }
  void close_idle() override { asks_->close_idle(); }
  void wake() override { asks_->wake(); }
  bool watch(const platform::dns_sockets::UdpListener& listener) override {
    asks_->watch(listener);
    return true;
  }

 private:
  std::unique_ptr<platform::dns_sockets::UpstreamAsks> asks_;
};

class AskerAsks final : public AskSet {
 public:
  explicit AskerAsks(Asker asker) : asker_(std::move(asker)) {}
  std::optional<AskId> send(const Endpoint& server, std::span<const std::uint8_t> bytes,
                            std::chrono::milliseconds time_out) override {
    auto reply = asker_ ? asker_(server, bytes, Transport::Udp, time_out) : std::nullopt;
    std::lock_guard held(lock_);
    const AskId id = next_++;
    ready_.emplace_back(id, reply ? std::move(*reply) : Bytes{});
    return id;
  }
  std::vector<std::pair<AskId, Bytes>> wait(std::chrono::steady_clock::time_point until) override {
    std::unique_lock held(lock_);
    woken_.wait_until(held, until, [&] { return !ready_.empty() || wake_; });
    wake_ = false;
    return std::exchange(ready_, {});
  }
  void close(AskId id) override {
    std::lock_guard held(lock_);
    std::erase_if(ready_, [&](const auto& r) { return r.first == id; });
  }
  void wake() override {
    {
      std::lock_guard held(lock_);
      wake_ = true;
    }
    woken_.notify_all();
  }

 private:
  Asker asker_;
  std::mutex lock_;
  std::condition_variable woken_;
  std::vector<std::pair<AskId, Bytes>> ready_;
  AskId next_ = 1;
  bool wake_ = false;
};

}  // namespace forwarding_detail

std::expected<std::unique_ptr<AskSet>, std::string> AskSet::system() {
  auto asks = platform::dns_sockets::UpstreamAsks::open();
  if (!asks) return std::unexpected(asks.error());
  return std::make_unique<forwarding_detail::SystemAsks>(std::move(*asks));
}

std::unique_ptr<AskSet> AskSet::over(Asker asker) { return std::make_unique<forwarding_detail::AskerAsks>(std::move(asker)); }

std::unique_ptr<AskSet> system_ask_set() {
  if (auto asks = AskSet::system()) return std::move(*asks);
  return AskSet::over([](const Endpoint& server, std::span<const std::uint8_t> query, Transport,
                         std::chrono::milliseconds time_out) {
    return platform::dns_sockets::ask_udp(server, query, time_out);
  });
}

struct Forwarder::Flight {
  using Clock = std::chrono::steady_clock;
  struct Live {
    Forwarding forwarding;
    Endpoint from;
    Reply reply;
    Clock::time_point since;
    // The open asks: slot → (ask, deadline).
    std::map<std::size_t, std::pair<AskSet::AskId, Clock::time_point>> open;
    // Its own place in `live`, and whether it waits in `done` for its answer.
    std::list<Live>::iterator at;
    bool done = false;
  };
  Forwarder::Clock now = [] { return Clock::now(); };
  // In the order they came.
  std::list<Live> live;
  std::unordered_map<AskSet::AskId, std::pair<Live*, std::size_t>> by_ask;
  // The open asks' deadlines, the earliest on top. An entry whose ask has
  // ended is passed over when it comes up, and all such are cleared out once
  // they outnumber the open asks: a turn then finds the late asks without
  // reading every question in flight.
  using Deadline = std::pair<Clock::time_point, AskSet::AskId>;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
  // The questions whose course is done, to be answered at the round's end.
  std::vector<Live*> done;
  // The places each client (the address and port a question came from)
  // holds in `live`.
  std::map<Endpoint, std::size_t> places;
  std::atomic<std::uint64_t> given_up{0};
  // Written by the thread that runs the asks, read by any.
  std::atomic<std::uint64_t> unanswered{0};
  std::atomic<std::uint64_t> asks_timed_out{0};

  // Sends the asks a question's course gave; one that cannot be sent counts
  // as one that got nothing, which may give the next. A course done is
  // kept for its answer.
  void launch(AskSet& asks, Live& question, std::vector<Forwarding::Ask> next_asks) {
    while (!next_asks.empty()) {
      std::vector<Forwarding::Ask> next;
      for (auto& ask : next_asks) {
        const auto id = asks.send(ask.server, ask.bytes, ask.time_out);
        if (!id) {
          auto more = question.forwarding.on_time_out(ask.slot);
          next.insert(next.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
          continue;
        }
        by_ask[*id] = {&question, ask.slot};
        const auto deadline = now() + ask.time_out;
        question.open[ask.slot] = {*id, deadline};
        deadlines.emplace(deadline, *id);
      }
      next_asks = std::move(next);
    }
    if (question.forwarding.done() && !question.done) {
      question.done = true;
      done.push_back(&question);
    }
  }

  void close_asks(AskSet& asks, Live& question) {
    for (const auto& [slot, ask] : question.open) {
      asks.close(ask.first);
      by_ask.erase(ask.first);
    }
    question.open.clear();
  }

  // Answers the questions done and lets them go; how many.
  std::size_t finish_done(AskSet& asks, std::size_t own_share, std::atomic<std::size_t>& shared) {
    const std::size_t finished = done.size();
    for (Live* question : std::exchange(done, {})) {
      close_asks(asks, *question);
      answer(*question);
      let_go(question->at, own_share, shared);
    }
    if (deadlines.size() > 2 * by_ask.size() + 1024) {
      std::vector<Deadline> open;
      open.reserve(by_ask.size());
      while (!deadlines.empty()) {
        if (by_ask.contains(deadlines.top().second)) open.push_back(deadlines.top());
        deadlines.pop();
      }
      deadlines = decltype(deadlines)(std::greater<>(), std::move(open));
    }
    return finished;
  }

  // Sends what the question's course has (its answer, else SERVFAIL when it
  // was read), cut to what a UDP asker takes.
  void answer(Live& question) {
    if (auto answer = question.forwarding.answer()) {
      fit_udp_answer(*answer, udp_room(question.forwarding.query()));
      question.reply(*answer, question.from);
    } else {
      unanswered.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Lets a question's place go: a shared one when it held more than its own
  // share.
  void let_go(std::list<Live>::iterator it, std::size_t own_share, std::atomic<std::size_t>& shared) {
    if (live.size() > own_share) shared.fetch_sub(1);
    if (auto held = places.find(it->from); held != places.end() && --held->second == 0) places.erase(held);
    live.erase(it);
  }

  // Gives up the question whose place a new one from `from` takes (see
  // `Forwarder::kWaitedRate`); false when none may be given up. The place
  // goes to the new question: the count stays as it was.
  bool give_up_one_for(AskSet& asks, const Endpoint& from) {
    if (live.empty()) return false;
    auto heaviest = places.begin();
    for (auto it = places.begin(); it != places.end(); ++it)
      if (it->second > heaviest->second) heaviest = it;
    const auto own = places.find(from);
    const std::size_t own_places = own == places.end() ? 0 : own->second;
    // Only a client holding two places more than the new question's gives
    // one up for it: a swap between two that hold as many would only change
    // which of them goes unanswered.
    const bool fairer = heaviest->second > own_places + 1;
    const Endpoint victim_of = fairer ? heaviest->first : from;
    const auto oldest_allowed = now() - Forwarder::kLeastWaitGivenUp;
    for (auto it = live.begin(); it != live.end(); ++it) {
      // One done is answered at the round's end in any case.
      if (it->from != victim_of || it->done) continue;
      if (!fairer && it->since > oldest_allowed) return false;
      close_asks(asks, *it);
      answer(*it);
      if (auto held = places.find(it->from); held != places.end() && --held->second == 0) places.erase(held);
      live.erase(it);
      given_up.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    return false;
  }

  // The next deadline of an open ask, the ended ones before it let go.
  std::optional<Clock::time_point> next_deadline() {
    while (!deadlines.empty() && !by_ask.contains(deadlines.top().second)) deadlines.pop();
    if (deadlines.empty()) return std::nullopt;
    return deadlines.top().first;
  }

  // Waits for the first reply, time-out or wake and takes what came and
  // what is late; true when the watched listener has questions.
  bool turn(AskSet& asks) {
    auto until = now() + forwarding_detail::kLongestWait;
    if (const auto next = next_deadline()) until = std::min(until, *next);
    bool listener_ready = false;
    for (auto& [id, bytes] : asks.wait(until)) {
      if (id == AskSet::kListenerReady) {
        listener_ready = true;
        continue;
      }
      const auto found = by_ask.find(id);
      if (found == by_ask.end()) continue;
      auto [question, slot] = found->second;
      by_ask.erase(found);
      question->open.erase(slot);
      launch(asks, *question, question->forwarding.on_reply(slot, bytes));
    }
    const auto at = now();
    std::uint64_t late = 0;
    while (const auto next = next_deadline()) {
      if (*next > at) break;
      const auto id = deadlines.top().second;
      deadlines.pop();
      auto [question, slot] = by_ask.at(id);
      asks.close(id);
      by_ask.erase(id);
      question->open.erase(slot);
      ++late;
      launch(asks, *question, question->forwarding.on_time_out(slot));
    }
    if (late != 0) asks_timed_out.fetch_add(late, std::memory_order_relaxed);
    return listener_ready;
  }

  // Closes every open ask and drops the questions; the shared places they
  // held.
  std::size_t close_all(AskSet& asks, std::size_t own_share) {
    for (const auto& [id, ask] : by_ask) asks.close(id);
    by_ask.clear();
    places.clear();
    done.clear();
    deadlines = {};
    const std::size_t shared = live.size() > own_share ? live.size() - own_share : 0;
    live.clear();
    return shared;
  }
};

std::size_t Forwarder::bound_for(std::chrono::milliseconds time_out) {
  const auto waited =
      static_cast<std::size_t>(std::max<std::int64_t>(time_out.count(), 0)) * kWaitedRate / 1000;
  return std::max<std::size_t>(waited, 256);
}

Forwarder::Forwarder(std::shared_ptr<Filter> filter, std::unique_ptr<AskSet> asks, std::size_t most,
                     RoundEnd round_end, InFlight in_flight, const platform::dns_sockets::UdpListener* listener,
                     std::size_t own_share)
    : filter_(std::move(filter)),
      asks_(std::move(asks)),
      most_(most),
      own_share_(own_share),
      round_end_(std::move(round_end)),
      in_flight_(in_flight ? std::move(in_flight) : std::make_shared<std::atomic<std::size_t>>(0)),
      flight_(std::make_unique<Flight>()) {
  // The listener's worker runs the asks itself where it can wait for them
  // and its questions at once: no hand-over, no second thread to wake.
  if (listener && asks_ && asks_->watch(*listener)) {
    in_caller_ = true;
    return;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    log::logger("app_lib::engine::web_protection::dns")
        ->warn("Web Protection: the forwarding thread could not be started: {}", e.what());
  }
}

Forwarder::~Forwarder() { stop(); }

bool Forwarder::take_room(const Endpoint* from) {
  if (from && flight_->live.size() < own_share()) return true;
  // Taken first and given back when past the bound: another forwarder
  // sharing the count may take room at the same moment.
  if (in_flight_->fetch_add(1) < most_) return true;
  in_flight_->fetch_sub(1);
  // The place of one given up.
  if (from && flight_->give_up_one_for(*asks_, *from)) return true;
  past_bound_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void Forwarder::set_clock(Clock now) {
  flight_->now = std::move(now);
}

void Forwarder::start(Job job) {
  auto& question = flight_->live.emplace_back(
      Flight::Live{Forwarding(*filter_, std::move(job.query), std::move(job.question)),
                   job.from,
                   std::move(job.reply),
                   flight_->now(),
                   {},
                   {},
                   false});
  question.at = std::prev(flight_->live.end());
  ++flight_->places[job.from];
  flight_->launch(*asks_, question, question.forwarding.start());
}

void Forwarder::finish_done() {
  flight_->finish_done(*asks_, own_share(), *in_flight_);
}

void Forwarder::end_round() {
  // The round's questions leave together before its answers are given.
  if (asks_) asks_->send_held();
  finish_done();
  if (round_end_) round_end_();
}

bool Forwarder::submit(Bytes query, std::optional<Question> question, Endpoint from, Reply reply, bool wake_now) {
  if (in_caller_) {
    if (stopping_ || !take_room(&from)) return false;
    start(Job{std::move(query), std::move(question), from, std::move(reply)});
    if (wake_now) end_round();
    return true;
  }
  {
    // Handed to a thread of its own, whose questions in flight this thread
    // cannot reach: within the bound only.
    std::lock_guard held(lock_);
    if (stopping_ || !running() || !take_room(nullptr)) return false;
    jobs_.push_back(Job{std::move(query), std::move(question), from, std::move(reply)});
  }
  if (wake_now) asks_->wake();
  return true;
}

void Forwarder::wake() {
  if (in_caller_) {
    if (!stopping_) end_round();
    return;
  }
  if (asks_) asks_->wake();
}

bool Forwarder::turn() {
  if (!in_caller_ || stopping_) return false;
  const bool listener_ready = flight_->turn(*asks_);
  end_round();
  return listener_ready;
}

bool Forwarder::idle() const { return flight_->live.empty(); }

void Forwarder::stop() {
  if (in_caller_) {
    // Called once the worker has ended: its asks' sockets close now.
    if (!stopping_) {
      stopping_ = true;
      let_go();
    }
    return;
  }
  {
    std::lock_guard held(lock_);
    stopping_ = true;
  }
  if (asks_) asks_->wake();
  if (thread_.joinable()) thread_.join();
}

void Forwarder::let_go() {
  if (round_end_) round_end_();
  // The questions still in flight, and those handed over and never started,
  // count no more.
  const std::size_t dropped = flight_->live.size();
  in_flight_->fetch_sub(flight_->close_all(*asks_, own_share()));
  asks_->close_idle();
  std::lock_guard held(lock_);
  in_flight_->fetch_sub(jobs_.size());
  dropped_at_stop_.fetch_add(dropped + jobs_.size(), std::memory_order_relaxed);
  jobs_.clear();
}

Forwarder::Counts Forwarder::counts() const {
  return Counts{past_bound_.load(std::memory_order_relaxed), flight_->given_up.load(std::memory_order_relaxed),
                flight_->unanswered.load(std::memory_order_relaxed),
                dropped_at_stop_.load(std::memory_order_relaxed),
                flight_->asks_timed_out.load(std::memory_order_relaxed)};
}

void Forwarder::run() {
  for (;;) {
    std::vector<Job> jobs;
    {
      std::lock_guard held(lock_);
      if (stopping_) break;
      jobs = std::exchange(jobs_, {});
    }
    for (auto& job : jobs) start(std::move(job));
    end_round();
    flight_->turn(*asks_);
    finish_done();
  }
  let_go();
}

}  // namespace app_lib::dns
