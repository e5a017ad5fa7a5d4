#include "service/update/pipe_server_loop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/process/thread.h"

namespace app_lib::update_service {

using Stream = std::unique_ptr<platform::local_pipe::ServedStream>;

struct LoopCounts {
  struct Account {
    std::size_t held = 0;     // accepted and not ended, waiting ones among them
    std::size_t reading = 0;  // served and still reading their request
    // Accepted while the account's readers were at their share; each is
    // served, in turn, when one of them has read its request or ended.
    std::deque<Stream> waiting;
  };

  LoopCounts(PlaceLimits limits, std::string thread_name, ConnectionLoop::Serve serve,
             ConnectionLoop::Failed failed)
      : limits(limits),
        serve(std::move(serve)),
        failed(std::move(failed)),
        threads(std::move(thread_name), limits.most + kEndedEarlyMost) {}

  const PlaceLimits limits;
  const ConnectionLoop::Serve serve;
  const ConnectionLoop::Failed failed;
  // The connections' threads: kept for the next caller rather than made and
  // ended for each, never more than the places and the threads of places
  // ended early (`Place::release`) whose work still goes on: those never
  // keep a later caller from a thread.
  static constexpr std::size_t kEndedEarlyMost = 4096;
  platform::thread::Pool threads;

  std::mutex mutex;
  std::condition_variable freed;
  std::size_t serving = 0;
  std::size_t reading = 0;
  // By account; a caller the system does not name counts under no account.
  std::map<std::optional<std::uint32_t>, Account> accounts;
  bool stopping = false;
  // Accepting turns started on the pool's threads and not yet ended.
  std::size_t acceptors = 0;
  // Threads waiting in the listener's accept, each with a place kept for
  // the caller it takes.
  std::size_t in_accept = 0;
  // The most accepting turns that a thread done with its connection goes
  // back to: with two, one still waits for the next caller while the other
  // serves, so that a caller seldom waits for a thread to be woken to
  // accept it.
  static constexpr std::size_t kAcceptorsKept = 2;

  // Whether another caller may be accepted: besides the places kept for
  // the threads already waiting in accept, a place is free, and one that
  // callers still reading may take. Under `mutex`.
  bool room() const {
    return serving + in_accept < limits.most && reading + in_accept < limits.most_reading();
  }

  // What becomes of a new caller of this account. Under `mutex`.
  enum class Taken { Refused, Serve, Wait };
  Taken take(std::optional<std::uint32_t> uid) {
    auto& account = accounts[uid];
    if (account.held >= limits.per_account) {
      if (account.held == 0) accounts.erase(uid);
      return Taken::Refused;
    }
    ++serving;
    ++account.held;
    if (account.reading >= limits.reading_per_account) return Taken::Wait;
    ++reading;
    ++account.reading;
    return Taken::Serve;
  }
  // One of the account's callers is no longer reading; the next one waiting,
  // if any, now reads in its place and is handed back to be served. Under `mutex`.
  Stream stop_reading(std::optional<std::uint32_t> uid) {
    auto& account = accounts[uid];
    --reading;
    --account.reading;
    if (account.waiting.empty()) return nullptr;
    Stream next = std::move(account.waiting.front());
    account.waiting.pop_front();
    ++reading;
    ++account.reading;
    return next;
  }
  // Under `mutex`.
  void release_of_account(std::optional<std::uint32_t> uid) {
    auto found = accounts.find(uid);
    if (found != accounts.end() && --found->second.held == 0) accounts.erase(found);
  }
};

namespace {

// Serves the connection on a thread of the loop's pool, which holds its place.
void start_serving(const std::shared_ptr<LoopCounts>& counts, Stream stream, std::optional<std::uint32_t> uid) {
  auto place = std::make_shared<Place>(counts, uid);
  auto connection = std::make_shared<Stream>(std::move(stream));
  auto started = counts->threads.run([counts, place, connection]() mutable {
    counts->serve(std::move(*connection), *place);
    place.reset();
  });
  if (!started && counts->failed) counts->failed("no thread for a connection: " + started.error().display());
}

}  // namespace

std::size_t PlaceLimits::most_reading() const {
  const std::size_t kept = most > 2 * kept_for_answering ? kept_for_answering : most / 4;
  return std::max<std::size_t>(1, most - kept);
}

Place::Place(std::shared_ptr<LoopCounts> counts, std::optional<std::uint32_t> uid)
    : counts_(std::move(counts)), uid_(uid) {}

Place::~Place() { release(); }

void Place::release() {
  if (released_) return;
  line_received();
  released_ = true;
  {
    std::lock_guard lock(counts_->mutex);
    if (of_account_) counts_->release_of_account(uid_);
    of_account_ = false;
    --counts_->serving;
  }
  counts_->freed.notify_all();
}

void Place::answered() {
  if (!of_account_) return;
  line_received();
  of_account_ = false;
  std::lock_guard lock(counts_->mutex);
  counts_->release_of_account(uid_);
}

void Place::line_received() {
  if (!reading_) return;
  reading_ = false;
  Stream next;
  {
    std::lock_guard lock(counts_->mutex);
    next = counts_->stop_reading(uid_);
  }
  if (next) {
    start_serving(counts_, std::move(next), uid_);
  } else {
    counts_->freed.notify_all();
  }
}

ConnectionLoop::ConnectionLoop(std::unique_ptr<platform::local_pipe::Server> listener, PlaceLimits limits,
                               std::string thread_name, Serve serve, Refuse refuse, Failed failed)
    : listener_(std::move(listener)), refuse_(std::move(refuse)), failed_(failed) {
  limits.most = std::max<std::size_t>(1, limits.most);
  limits.per_account = std::max<std::size_t>(1, limits.per_account);
  limits.reading_per_account = std::max<std::size_t>(1, limits.reading_per_account);
  counts_ = std::make_shared<LoopCounts>(limits, std::move(thread_name), std::move(serve), std::move(failed));
  // The first thread to accept never serves, so that joining it waits for
  // no connection.
  accepting_ = std::thread([this] { (void)accept_loop(false); });
}

ConnectionLoop::~ConnectionLoop() {
  stop();
  if (accepting_.joinable()) accepting_.join();
  // Accepting may have moved to a thread of the pool: it ends at the stop.
  std::unique_lock lock(counts_->mutex);
  counts_->freed.wait(lock, [&] { return counts_->acceptors == 0; });
}

bool ConnectionLoop::hand_over_accepting() {
  {
    std::lock_guard lock(counts_->mutex);
    if (counts_->stopping) return false;
    ++counts_->acceptors;
  }
  const bool started = counts_->threads.run_at_once([this, counts = counts_] {
    for (;;) {
      auto mine = accept_loop(true);
      // Past this the loop may be gone (it waits for no connection being
      // served): only the shared counts are used.
      {
        std::lock_guard lock(counts->mutex);
        --counts->acceptors;
      }
      counts->freed.notify_all();
      if (!mine) return;
      {
        Place place(counts, mine->second);
        counts->serve(std::move(mine->first), place);
      }
      // Back to accepting while fewer turns than kept accept: the loop has
      // not stopped then, and it waits for this turn before it is gone.
      std::lock_guard lock(counts->mutex);
      if (counts->stopping || counts->acceptors >= LoopCounts::kAcceptorsKept) return;
      ++counts->acceptors;
    }
  });
  if (!started) {
    std::lock_guard lock(counts_->mutex);
    --counts_->acceptors;
  }
  return started;
}

bool ConnectionLoop::stop() {
  {
    std::lock_guard lock(counts_->mutex);
    if (counts_->stopping) return false;
    counts_->stopping = true;
  }
  counts_->freed.notify_all();
  listener_->stop();
  return true;
}

std::optional<ConnectionLoop::Accepted> ConnectionLoop::accept_loop(bool serves_itself) {
  for (;;) {
    bool none_served = false;
    {
      std::unique_lock lock(counts_->mutex);
      counts_->freed.wait(lock, [&] { return counts_->stopping || counts_->room(); });
      if (counts_->stopping) return std::nullopt;
      ++counts_->in_accept;
      none_served = counts_->serving == 0;
    }
    // With no connection served, a caller that has just had its answer
    // often asks again at once: it is looked for a little while before the
    // thread sleeps, as a sleeping thread takes far longer to be woken on
    // another processor than such a caller takes to ask. While others are
    // served, their threads and callers need the processors more.
    if (none_served) listener_->look_for_caller(kLookForNextCaller);
    auto stream = listener_->accept();
    if (!stream) {
      {
        std::lock_guard lock(counts_->mutex);
        --counts_->in_accept;
        if (counts_->stopping) return std::nullopt;
      }
      counts_->freed.notify_all();
      if (failed_) failed_(stream.error().display());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    const auto uid = (*stream)->peer_uid();
    LoopCounts::Taken taken;
    bool another_accepts = false;
    {
      std::lock_guard lock(counts_->mutex);
      --counts_->in_accept;
      taken = counts_->take(uid);
      if (taken == LoopCounts::Taken::Wait) counts_->accounts[uid].waiting.push_back(std::move(*stream));
      another_accepts = counts_->in_accept > 0;
    }
    if (taken == LoopCounts::Taken::Refused) {
      // The place kept for it is free for another accepting thread.
      counts_->freed.notify_all();
      if (refuse_) refuse_(std::move(*stream), uid);
    } else if (taken == LoopCounts::Taken::Serve) {
      // While another thread waits in accept, this one serves the
      // connection itself at once.
      if (serves_itself && another_accepts) return Accepted{std::move(*stream), uid};
      // Else it serves it once another has taken over accepting, so that
      // the connection waits for no thread to wake.
      if (!hand_over_accepting()) {
        start_serving(counts_, std::move(*stream), uid);
        continue;
      }
      if (serves_itself) return Accepted{std::move(*stream), uid};
      start_serving(counts_, std::move(*stream), uid);
      return std::nullopt;
    }
  }
}

bool write_answer(platform::local_pipe::Stream& stream, std::span<const std::uint8_t> answer,
                  std::chrono::milliseconds write_limit, Place* place) {
  if (place && answer.size() <= kAnswerTakenAtOnce) place->answered();
  stream.set_time_limit(write_limit);
  const bool written = stream.write_all(answer).has_value();
  if (place && written) place->answered();
  return written;
}

void drain(platform::local_pipe::Stream& stream, std::chrono::milliseconds drain_limit, std::size_t piece) {
  stream.set_time_limit(drain_limit);
  // A small piece is read into the step's own buffer, with no allocation.
  std::array<std::uint8_t, kProtectionDrainPiece> small{};
  std::vector<std::uint8_t> large;
  std::span<std::uint8_t> rest(small);
  if (piece > small.size()) {
    large.resize(piece);
    rest = large;
  } else {
    rest = rest.first(std::max<std::size_t>(piece, 1));
  }
  for (;;) {
    auto n = stream.read_some(rest);
    if (!n || *n == 0) return;
  }
}

void answer_and_close(platform::local_pipe::Stream& stream, std::span<const std::uint8_t> answer,
                      std::chrono::milliseconds write_limit) {
  stream.set_time_limit(write_limit);
  (void)stream.write_all(answer);
  stream.finish_writing();
}

}  // namespace app_lib::update_service
