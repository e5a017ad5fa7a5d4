// The vault's bytes in steps that overlap: a file is read in large chunks on
// the caller's thread while earlier chunks are hashed, encrypted, hashed
// again and written, each step on a thread of its own, chunk after chunk in
// order. A step follows the reading or one step before it; steps that follow
// the same one work on a chunk side by side (two digests of one chunk, or the
// digest and the writing of what the cipher made). A chunk's buffers are used
// again once every step is done with it, so only a few chunks are ever held.
// Small inputs run every step on the caller's thread, as a thread costs more
// than it saves there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::engine::vault::pipeline {

// One chunk on its way: what was read, and what a step made of it.
struct Slot {
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::size_t in_size = 0;
  std::size_t out_size = 0;
  // The chunk after the last bytes: every step sees it once, so that a step
  // can finish (the cipher's tag); nothing is read into it.
  bool last = false;

  std::span<const std::uint8_t> read_bytes() const { return {in.data(), in_size}; }
  std::span<const std::uint8_t> made_bytes() const { return {out.data(), out_size}; }
};

// Fills `slot.in` (its whole size, short only at the end) and sets
// `in_size`; 0 is the end of the input. It may also make `slot.out` of what
// it read. The error text stops the run.
using Fill = std::function<std::expected<void, std::string>(Slot& slot)>;
// One step over one chunk, the chunks in order. The error text stops the run.
using Step = std::function<std::expected<void, std::string>(Slot& slot)>;

// A step and the one it follows: none is the reading. Steps that follow the
// same one see a chunk at the same time, so none of them may change what
// another of them reads.
struct Stage {
  Step step;
  std::optional<std::size_t> after;
};

struct Shape {
  std::size_t chunk_bytes = std::size_t{256} << 10;
  std::size_t slots = 8;
  // Bytes a step may make past the chunk's own size (held bytes of the
  // chunk before, given out with this one).
  std::size_t out_extra = 0;
  // Whether the steps run on threads of their own.
  bool overlapped = true;
};

// Inputs from this size on are worth the threads.
inline constexpr std::uint64_t kOverlapFrom = std::uint64_t{8} << 20;

// The shape for an input of about `size` bytes (unknown: 0).
Shape shape_for(std::uint64_t size);

// Runs `fill` and then every stage over each chunk until the last; a stage
// sees a chunk once the stage it follows is done with it (or, following
// none, once it is read), so a chunk that failed goes no further, and
// nothing is read after a failure is known. The error is the one a run of
// one chunk at a time, its stages in their order, would have met first: of
// the earliest chunk, and of its earliest stage (reading counts before all
// of them). Each stage must follow none or a stage before it.
std::expected<void, std::string> run(const Shape& shape, const Fill& fill, std::span<const Stage> stages);

}  // namespace app_lib::engine::vault::pipeline
