#include "engine/vault/vault_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

namespace app_lib::engine::vault::pipeline {
namespace {

constexpr std::size_t kNoChunk = std::numeric_limits<std::size_t>::max();
// Inputs under the overlap size are read in chunks of this size.
constexpr std::size_t kSmallChunk = std::size_t{1} << 20;
// A chunk's progress is one bit per stage.
constexpr std::size_t kMostStages = 64;

void reset(Slot& slot) {
  slot.in_size = 0;
  slot.out_size = 0;
  slot.last = false;
}

Slot sized_slot(const Shape& shape) {
  Slot slot;
  slot.in.resize(shape.chunk_bytes);
  slot.out.resize(shape.chunk_bytes + shape.out_extra);
  return slot;
}

// Each chunk is read and then goes through the stages in their order.
std::expected<void, std::string> run_in_turn(const Shape& shape, const Fill& fill,
                                             std::span<const Stage> stages) {
  Slot slot = sized_slot(shape);
  for (;;) {
    reset(slot);
    if (auto filled = fill(slot); !filled) return filled;
    slot.last = slot.in_size == 0;
    for (const auto& stage : stages) {
      if (auto done = stage.step(slot); !done) return done;
    }
    if (slot.last) return {};
  }
}

// Where a run stops, or where it failed: a chunk and a place in it, 0 for
// the reading and k + 1 for stage k. Work is done only before it.
struct Place {
  std::size_t chunk = kNoChunk;
  std::size_t order = 0;
  bool operator<(const Place& other) const {
    return std::tie(chunk, order) < std::tie(other.chunk, other.order);
  }
};

// The chunks' buffers and where each one is. A slot is free, taken by the
// reading, or holds a chunk with the stages done with it so far.
class Ring {
 public:
  Ring(const Shape& shape, std::span<const Stage> stages)
      : all_done_(stages.size() == kMostStages ? ~std::uint64_t{0} : (std::uint64_t{1} << stages.size()) - 1),
        free_(shape.slots, true),
        chunk_(shape.slots, kNoChunk),
        done_(shape.slots, 0),
        followers_(stages.size() + 1),
        after_(stages.size()),
        stage_changed_(stages.size()) {
    slots_.reserve(shape.slots);
    for (std::size_t i = 0; i < shape.slots; ++i) slots_.push_back(sized_slot(shape));
    for (std::size_t k = 0; k < stages.size(); ++k) {
      after_[k] = stages[k].after ? *stages[k].after + 1 : 0;
      followers_[after_[k]].push_back(k);
    }
  }

  // Waits until chunk `chunk` may be filled; none once the run stops before it.
  Slot* to_fill(std::size_t chunk) {
    std::unique_lock lock(mutex_);
    const std::size_t i = chunk % slots_.size();
    fill_changed_.wait(lock, [&] { return !allowed(chunk, 0) || free_[i]; });
    if (!allowed(chunk, 0)) return nullptr;
    free_[i] = false;
    reset(slots_[i]);
    return &slots_[i];
  }
  // Waits until stage `stage` may work on chunk `chunk`; none once the run
  // stops before it.
  Slot* to_work(std::size_t chunk, std::size_t stage) {
    std::unique_lock lock(mutex_);
    const std::size_t i = chunk % slots_.size();
    stage_changed_[stage].wait(lock, [&] { return !allowed(chunk, stage + 1) || ready(i, chunk, stage); });
    if (!allowed(chunk, stage + 1)) return nullptr;
    return &slots_[i];
  }
  // The chunk is read.
  void filled(std::size_t chunk) {
    {
      std::lock_guard lock(mutex_);
      const std::size_t i = chunk % slots_.size();
      chunk_[i] = chunk;
      done_[i] = 0;
      if (all_done_ == 0) release(i);
    }
    tell(0);
  }
  // The stage is done with the chunk.
  void done(std::size_t chunk, std::size_t stage) {
    bool released = false;
    {
      std::lock_guard lock(mutex_);
      const std::size_t i = chunk % slots_.size();
      done_[i] |= std::uint64_t{1} << stage;
      if (done_[i] == all_done_) {
        release(i);
        released = true;
      }
    }
    tell(stage + 1);
    if (released) fill_changed_.notify_one();
  }
  // The chunk failed at the stage (none: its reading): nothing after that
  // place goes on.
  void failed(std::size_t chunk, std::optional<std::size_t> stage, std::string text) {
    {
      std::lock_guard lock(mutex_);
      const Place at{chunk, stage ? *stage + 1 : 0};
      if (at < stop_) stop_ = at;
      if (!failure_ || at < failure_->at) failure_ = Failure{at, std::move(text)};
    }
    fill_changed_.notify_one();
    for (auto& changed : stage_changed_) changed.notify_one();
  }
  void stop_all() { failed(0, std::nullopt, "the steps could not be started"); }

  std::expected<void, std::string> outcome() {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(failure_->text);
    return {};
  }

 private:
  struct Failure {
    Place at;
    std::string text;
  };
  bool allowed(std::size_t chunk, std::size_t order) const { return Place{chunk, order} < stop_; }
  bool ready(std::size_t i, std::size_t chunk, std::size_t stage) const {
    if (chunk_[i] != chunk) return false;
    const std::size_t after = after_[stage];
    return after == 0 || (done_[i] >> (after - 1) & 1) != 0;
  }
  void release(std::size_t i) {
    free_[i] = true;
    chunk_[i] = kNoChunk;
  }
  // Wakes the stages that follow `order` (0: the reading).
  void tell(std::size_t order) {
    for (const std::size_t k : followers_[order]) stage_changed_[k].notify_one();
  }

  const std::uint64_t all_done_;
  std::vector<Slot> slots_;
  std::vector<bool> free_;
  std::vector<std::size_t> chunk_;
  std::vector<std::uint64_t> done_;
  std::vector<std::vector<std::size_t>> followers_;
  std::vector<std::size_t> after_;
  std::mutex mutex_;
  std::condition_variable fill_changed_;
  // One per stage, each waited on by that stage's thread alone.
  std::vector<std::condition_variable> stage_changed_;
  Place stop_;
  std::optional<Failure> failure_;
};

void work(Ring& ring, const Step& step, std::size_t index) {
  for (std::size_t chunk = 0;; ++chunk) {
    Slot* slot = ring.to_work(chunk, index);
    if (slot == nullptr) return;
    const bool last = slot->last;
    auto done = step(*slot);
    if (!done) {
      ring.failed(chunk, index, std::move(done.error()));
      return;
    }
    ring.done(chunk, index);
    if (last) return;
  }
}

bool well_formed(std::span<const Stage> stages) {
  for (std::size_t k = 0; k < stages.size(); ++k) {
    if (stages[k].after && *stages[k].after >= k) return false;
  }
  return stages.size() <= kMostStages;
}

}  // namespace

Shape shape_for(std::uint64_t size) {
  Shape shape;
  if (size < kOverlapFrom) {
    shape.overlapped = false;
    shape.slots = 1;
    shape.chunk_bytes = kSmallChunk;
  }
  return shape;
}

std::expected<void, std::string> run(const Shape& shape, const Fill& fill, std::span<const Stage> stages) {
  if (!well_formed(stages)) return std::unexpected(std::string("the steps are not in order"));
  if (!shape.overlapped || stages.empty() || shape.slots < 2) return run_in_turn(shape, fill, stages);
  Ring ring(shape, stages);
  std::vector<std::thread> threads;
  threads.reserve(stages.size());
  try {
    for (std::size_t i = 0; i < stages.size(); ++i)
      threads.emplace_back([&ring, &stages, i] { work(ring, stages[i].step, i); });
  } catch (const std::system_error&) {
    // Nothing was read yet: the stages that started end, and the chunks go
    // through the stages one at a time on this thread instead.
    ring.stop_all();
    for (auto& t : threads) t.join();
    return run_in_turn(shape, fill, stages);
  }
  for (std::size_t chunk = 0;; ++chunk) {
    Slot* slot = ring.to_fill(chunk);
    if (slot == nullptr) break;
    auto filled = fill(*slot);
    if (!filled) {
      ring.failed(chunk, std::nullopt, std::move(filled.error()));
      break;
    }
    const bool last = slot->in_size == 0;
    slot->last = last;
    ring.filled(chunk);
    if (last) break;
  }
  for (auto& t : threads) t.join();
  return ring.outcome();
}

}  // namespace app_lib::engine::vault::pipeline
