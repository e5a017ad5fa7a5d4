// The accept loop that the service's pipes share: threads of the loop's pool
// (threads are kept for the next connection) accept connections, up to two
// waiting in accept at once, each with a place kept for the caller it takes.
// A thread serves the connection it accepted itself while another still
// waits in accept, or once another thread of the pool has taken over
// accepting, or else hands it to one; done, it goes back to accepting while
// fewer than two do. Never more than a bound are served at once (the next
// caller waits in the queue until one ends).
//
// No account can hold the pipe for the others: each account has a share of
// the places, and of the places of callers that have not yet sent their
// whole request; and some places are kept for callers that have (while
// callers still reading hold all the others, the next one waits in the
// queue, at most until a reader's time for its request is up). A caller of
// an account whose readers are at their share waits, without a thread, for
// one of them; a caller past its account's share of places is refused at
// once on the accepting thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "net/pipe/pipe_settings.h"
#include "platform/service/local_pipe.h"

namespace app_lib::update_service {

struct PlaceLimits {
  // Connections served at once, as Windows gives a pipe at most 255 instances.
  std::size_t most = 255;
  // Of them, the most one account holds.
  std::size_t per_account = 16;
  // Of an account's, the most that are still reading their request.
  std::size_t reading_per_account = 4;
  // Places that only callers who have sent their whole request may take
  // (fewer when `most` is small: at most a quarter of it).
  std::size_t kept_for_answering = 64;

  // The most places that callers still reading their request hold together.
  std::size_t most_reading() const;
};

// What the accepting thread and the connections share; they may outlive the loop.
struct LoopCounts;

// One served connection's place, held by its thread until it ends: first as
// a caller still reading its request, then, after `line_received`, as one
// being answered, and after `answered` as one that only waits for the caller
// to hang up. A place counts toward the loop's bound until it ends, but
// toward its account's share only until its answer is written: a caller that
// asks again as soon as it has read its answer is not refused for the place
// its last connection still holds while it drains (which has a time limit of
// its own).
class Place {
 public:
  Place(std::shared_ptr<LoopCounts> counts, std::optional<std::uint32_t> uid);
  ~Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // The whole request has come; safe to call more than once.
  void line_received();
  bool has_line() const { return !reading_; }
  // The answer has been written: the account's share is given back. Safe to
  // call more than once.
  void answered();
  // Ends the place before its connection's thread does: its caller has been
  // answered and let go while that thread still works. Safe to call more than
  // once; the place then ends with nothing more.
  void release();

 private:
  std::shared_ptr<LoopCounts> counts_;
  std::optional<std::uint32_t> uid_;
  bool reading_ = true;
  bool of_account_ = true;
  bool released_ = false;
};

class ConnectionLoop {
 public:
  using Serve = std::function<void(std::unique_ptr<platform::local_pipe::ServedStream> stream, Place& place)>;
  // Answers a caller past its account's share and lets it go; runs on the
  // accepting thread, so it must not wait.
  using Refuse =
      std::function<void(std::unique_ptr<platform::local_pipe::ServedStream> stream, std::optional<std::uint32_t> uid)>;
  // Told when a connection could not be accepted or given a thread; the loop goes on.
  using Failed = std::function<void(const std::string& error)>;

  // Starts accepting on `listener`. `serve` runs on the connection's thread
  // and may outlive the loop, so it must own what it uses.
  ConnectionLoop(std::unique_ptr<platform::local_pipe::Server> listener, PlaceLimits limits, std::string thread_name,
                 Serve serve, Refuse refuse, Failed failed);
  // Stops accepting and joins the accepting thread.
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Stops accepting; true only for the call that stopped it. Safe from any thread.
  bool stop();

 private:
  // A connection this thread has taken to serve itself, and its account.
  using Accepted = std::pair<std::unique_ptr<platform::local_pipe::ServedStream>, std::optional<std::uint32_t>>;
  // Accepts until stopped (nothing), or until it has handed accepting over
  // to a thread of the pool: then the connection accepted last is this
  // thread's to serve when `serves_itself`, else handed to the pool too.
  std::optional<Accepted> accept_loop(bool serves_itself);
  bool hand_over_accepting();

  std::unique_ptr<platform::local_pipe::Server> listener_;
  Refuse refuse_;
  Failed failed_;
  std::shared_ptr<LoopCounts> counts_;
  std::thread accepting_;
};

// How long a thread that comes to accept while no connection is served looks
// for the next caller before it sleeps.
inline constexpr std::chrono::microseconds kLookForNextCaller{100};

// The reason a caller past its account's share is given.
inline constexpr std::string_view kTooManyFromAccount = protection_service::pipe::kTooManyFromAccount;

// The pieces the drain reads what a client still sends in: the update pipe's,
// and the protection pipe's, whose drain reads into a buffer of its own.
inline constexpr std::size_t kUpdateDrainPiece = 65536;
inline constexpr std::size_t kProtectionDrainPiece = 1024;

// The two halves of a connection's end (see `end_connection`). The first
// writes the answer under `write_limit` and says whether it went out.
// `place`, when given, gives its account's share back as the answer goes
// out: an answer the connection's buffer takes
// whole at once does so as it is handed over, so that a caller that asks
// again as soon as it has read its answer never finds its account's place
// still held by this connection; a larger one once it is written.
bool write_answer(platform::local_pipe::Stream& stream, std::span<const std::uint8_t> answer,
                  std::chrono::milliseconds write_limit, Place* place = nullptr);
// The second throws away whatever the client still sends, in pieces of at
// most `piece` bytes, until it hangs up (at most `drain_limit`), so that an
// early close does not cut the answer off.
void drain(platform::local_pipe::Stream& stream, std::chrono::milliseconds drain_limit, std::size_t piece);

// The largest answer a new connection's buffer takes whole at once.
inline constexpr std::size_t kAnswerTakenAtOnce = 32 * 1024;

// The end of a connection refused before its request was read: the answer
// written under `write_limit` and the connection closed, with no drain.
void answer_and_close(platform::local_pipe::Stream& stream, std::span<const std::uint8_t> answer,
                      std::chrono::milliseconds write_limit);

// The write limit of a refusal on the accepting thread: a new connection's
// buffer takes a short answer at once, so only a broken one waits this long.
inline constexpr std::chrono::milliseconds kRefuseNowWrite{100};

// The limits of a served connection's end.
struct EndLimits {
  // For writing the answer to a caller that does not read it.
  std::chrono::milliseconds write;
  // For writing a refusal given before the whole request came.
  std::chrono::milliseconds refusal_write;
  // For the caller to hang up after its answer, whatever it still sends.
  std::chrono::milliseconds drain;
  std::size_t piece = kUpdateDrainPiece;
};

// The end of one served connection, the same for every pipe: a caller
// refused before its whole request came (`request_read` false) gets its
// answer and is closed at once. Any other gets its answer under the write's
// limit, giving its account's share back as the answer goes out (`place`,
// when given); the answer is then let go, so that a caller that never hangs
// up holds no answer, and the drain follows. `Bytes` is a container of
// bytes or characters that owns the answer.
template <class Bytes>
void end_connection(platform::local_pipe::Stream& stream, Bytes answer, bool request_read,
                    const EndLimits& limits, Place* place) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
  if (!request_read) {
    answer_and_close(stream, bytes, limits.refusal_write);
    return;
  }
  if (!write_answer(stream, bytes, limits.write, place)) return;
  Bytes().swap(answer);
  drain(stream, limits.drain, limits.piece);
}

}  // namespace app_lib::update_service
