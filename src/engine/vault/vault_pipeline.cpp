#include "engine/vault/vault_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

namespace app_lib::engine::vault::pipeline {
namespace {

constexpr std::size_t kNoChunk = std::numeric_limits<std::size_t>::max();
// Inputs under the overlap size are read in chunks of this size.
constexpr std::size_t kSmallChunk = std::size_t{1} << 20;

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

std::expected<void, std::string> run_in_turn(const Shape& shape, const Fill& fill,
                                             std::span<const Step> steps) {
  Slot slot = sized_slot(shape);
  for (;;) {
    reset(slot);
    if (auto filled = fill(slot); !filled) return filled;
    slot.last = slot.in_size == 0;
    for (const auto& step : steps) {
      if (auto done = step(slot); !done) return done;
    }
    if (slot.last) return {};
  }
}

// The chunks' buffers and where each one is: a slot's phase is 0 while it
// is free to be filled, and k + 1 while it waits for step k.
class Ring {
 public:
  Ring(const Shape& shape, std::size_t steps)
      : steps_(steps), phase_(shape.slots, 0), chunk_(shape.slots, kNoChunk) {
    slots_.reserve(shape.slots);
    for (std::size_t i = 0; i < shape.slots; ++i) slots_.push_back(sized_slot(shape));
  }

  // Waits until chunk `chunk` may be filled; false once the run stops before it.
  Slot* to_fill(std::size_t chunk) {
    std::unique_lock lock(mutex_);
    const std::size_t i = chunk % slots_.size();
    changed_.wait(lock, [&] { return chunk >= stop_at_ || phase_[i] == 0; });
    if (chunk >= stop_at_) return nullptr;
    reset(slots_[i]);
    return &slots_[i];
  }
  // Waits until step `step` may work on chunk `chunk`; none once the run stops before it.
  Slot* to_work(std::size_t chunk, std::size_t step) {
    std::unique_lock lock(mutex_);
    const std::size_t i = chunk % slots_.size();
    changed_.wait(lock, [&] { return chunk >= stop_at_ || (phase_[i] == step + 1 && chunk_[i] == chunk); });
    if (chunk >= stop_at_) return nullptr;
    return &slots_[i];
  }
  // The chunk is filled (`step` none) or went through the step.
  void done(std::size_t chunk, std::optional<std::size_t> step) {
    {
      std::lock_guard lock(mutex_);
      const std::size_t i = chunk % slots_.size();
      if (!step) {
        chunk_[i] = chunk;
        phase_[i] = 1;
      } else {
        phase_[i] = *step + 1 == steps_ ? 0 : *step + 2;
      }
    }
    changed_.notify_all();
  }
  // The chunk failed at the step (none: its reading): no later chunk goes on.
  void failed(std::size_t chunk, std::optional<std::size_t> step, std::string text) {
    {
      std::lock_guard lock(mutex_);
      stop_at_ = std::min(stop_at_, chunk);
      const std::size_t order = step ? *step + 1 : 0;
      if (!failure_ || std::tie(chunk, order) < std::tie(failure_->chunk, failure_->order))
        failure_ = Failure{chunk, order, std::move(text)};
    }
    changed_.notify_all();
  }
  void stop_all() { failed(0, std::nullopt, "the steps could not be started"); }

  std::expected<void, std::string> outcome() {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(failure_->text);
    return {};
  }

 private:
  struct Failure {
    std::size_t chunk = 0;
    std::size_t order = 0;
    std::string text;
  };
  const std::size_t steps_;
  std::vector<Slot> slots_;
  std::vector<std::size_t> phase_;
  std::vector<std::size_t> chunk_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t stop_at_ = kNoChunk;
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

std::expected<void, std::string> run(const Shape& shape, const Fill& fill, std::span<const Step> steps) {
  if (!shape.overlapped || steps.empty() || shape.slots < 2) return run_in_turn(shape, fill, steps);
  Ring ring(shape, steps.size());
  std::vector<std::thread> threads;
  threads.reserve(steps.size());
  try {
    for (std::size_t i = 0; i < steps.size(); ++i)
      threads.emplace_back([&ring, &steps, i] { work(ring, steps[i], i); });
  } catch (const std::system_error&) {
    // Nothing was read yet: the steps that started end, and the chunks go
    // through the steps one at a time on this thread instead.
    ring.stop_all();
    for (auto& t : threads) t.join();
    return run_in_turn(shape, fill, steps);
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
    ring.done(chunk, std::nullopt);
    if (last) break;
  }
  for (auto& t : threads) t.join();
  return ring.outcome();
}

}  // namespace app_lib::engine::vault::pipeline
