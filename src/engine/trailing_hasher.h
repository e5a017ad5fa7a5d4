// A SHA-256 of pieces handed over in order and hashed on a thread of its own,
// so that whoever hands them over goes on with the next piece meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/hasher.h"

namespace app_lib::engine::hasher {

// The digest trails the pieces added by at most `kWaiting` pieces waiting
// and the one being hashed: `add` waits for room beyond that, so the memory
// held stays bounded. Each piece's buffer goes to `done_with` once hashed,
// for the caller to use again. Destroying it stops and joins the thread;
// pieces not yet hashed are dropped.
// Whether hashing behind pays on the processors the calling thread may run
// on: from four on. A lone large upload runs four threads then (reading, the
// app's digest, writing, the service's digest); on fewer processors they
// take turns, and each piece's hand-over costs more than the overlap gains.
bool hashing_behind_pays();

class TrailingSha256 {
 public:
  static constexpr std::size_t kWaiting = 3;
  using DoneWith = std::function<void(std::vector<std::uint8_t>)>;

  // Starts the thread; throws std::system_error when none can be started.
  explicit TrailingSha256(DoneWith done_with = {});
  TrailingSha256(const TrailingSha256&) = delete;
  TrailingSha256& operator=(const TrailingSha256&) = delete;
  ~TrailingSha256();

  // The next piece; waits while `kWaiting` pieces wait already.
  void add(std::vector<std::uint8_t> piece);
  // Waits until every piece added is hashed, then the digest of them all in
  // lower-case hex. Nothing is added after it.
  std::string finish_hex();

  // How many of these have a thread running, in the whole process.
  static std::size_t running();

 private:
  void run();

  DoneWith done_with_;
  Sha256 sha_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> waiting_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace app_lib::engine::hasher
