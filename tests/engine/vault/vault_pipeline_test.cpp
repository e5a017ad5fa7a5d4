// The overlapped steps give what one chunk at a time gives: every byte in
// order, the last chunk seen once by every step, whatever the size against
// the chunk; and the first failure in that order is the one told. Steps that
// follow the same one see each chunk as those before them left it.
#include "engine/vault/vault_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::engine::vault::pipeline {
namespace {

constexpr std::size_t kChunk = 16;

const Shape kShapes[] = {{kChunk, 3, true}, {kChunk, 1, false}};

// The steps as stages, each following the one before it.
std::vector<Stage> in_a_row(std::span<const Step> steps) {
  std::vector<Stage> stages;
  for (std::size_t k = 0; k < steps.size(); ++k)
    stages.push_back({steps[k], k == 0 ? std::nullopt : std::optional<std::size_t>(k - 1)});
  return stages;
}

Fill fill_from(const std::string& input, std::size_t& at) {
  return [&input, &at](Slot& slot) -> std::expected<void, std::string> {
    const std::size_t n = std::min(slot.in.size(), input.size() - at);
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, slot.in.begin());
    at += n;
    slot.in_size = n;
    return {};
  };
}

TEST(VaultPipeline, EveryByteGoesThroughEveryStepInOrderAndTheLastChunkOnce) {
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 3 * kChunk - 1, 3 * kChunk, 3 * kChunk + 1, 9 * kChunk + 5};
  for (const auto& shape : kShapes) {
    for (const std::size_t size : sizes) {
      std::string input(size, '\0');
      for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<char>('a' + i % 26);
      std::size_t at = 0;
      std::string made;
      int lasts[3] = {0, 0, 0};
      const Step steps[] = {
          [&](Slot& slot) -> std::expected<void, std::string> {
            lasts[0] += slot.last;
            for (std::size_t i = 0; i < slot.in_size; ++i)
              slot.out[i] = static_cast<std::uint8_t>(slot.in[i] ^ 0x20);
            slot.out_size = slot.in_size;
            return {};
          },
          [&](Slot& slot) -> std::expected<void, std::string> {
            lasts[1] += slot.last;
            // Reading what the step before made, as the vault's digest does.
            if (slot.made_bytes().size() != slot.read_bytes().size())
              return std::unexpected(std::string("short"));
            return {};
          },
          [&](Slot& slot) -> std::expected<void, std::string> {
            lasts[2] += slot.last;
            made.append(slot.made_bytes().begin(), slot.made_bytes().end());
            return {};
          },
      };
      auto ran = run(shape, fill_from(input, at), in_a_row(steps));
      ASSERT_TRUE(ran) << ran.error();
      std::string expected = input;
      for (auto& c : expected) c = static_cast<char>(c ^ 0x20);
      EXPECT_EQ(made, expected) << size << (shape.overlapped ? " overlapped" : " in turn");
      EXPECT_EQ(lasts[0] + lasts[1] + lasts[2], 3) << size;
    }
  }
}

TEST(VaultPipeline, TheFirstFailureInChunkThenStepOrderIsTheOneTold) {
  struct Case {
    std::size_t fill_fails_at;  // the chunk whose reading fails (none: 99)
    std::size_t step_fails[3];  // the chunk each step fails at (none: 99)
    std::string told;
  };
  const Case cases[] = {
      {4, {99, 2, 99}, "step 1 at 2"}, {2, {99, 99, 5}, "reading 2"}, {99, {3, 3, 1}, "step 2 at 1"},
      {99, {99, 2, 2}, "step 1 at 2"}, {3, {99, 99, 3}, "reading 3"},
  };
  for (const auto& shape : kShapes) {
    for (const auto& c : cases) {
      const std::string input(10 * kChunk, 'x');
      std::size_t at = 0;
      std::size_t chunk = 0;
      const Fill base = fill_from(input, at);
      const Fill fill = [&](Slot& slot) -> std::expected<void, std::string> {
        if (chunk++ == c.fill_fails_at) return std::unexpected("reading " + std::to_string(c.fill_fails_at));
        return base(slot);
      };
      std::size_t written = 0;
      auto step = [&](std::size_t index) {
        return [&, index, n = std::size_t{0}](Slot& slot) mutable -> std::expected<void, std::string> {
          if (n == c.step_fails[index])
            return std::unexpected("step " + std::to_string(index) + " at " + std::to_string(n));
          ++n;
          if (index == 2) written += slot.read_bytes().size();
          return {};
        };
      };
      const Step steps[] = {step(0), step(1), step(2)};
      auto ran = run(shape, fill, in_a_row(steps));
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error(), c.told) << (shape.overlapped ? "overlapped" : "in turn");
      // The last step never gets to a chunk any step or the reading failed at.
      const std::size_t first_failed =
          std::min({c.fill_fails_at, c.step_fails[0], c.step_fails[1], c.step_fails[2]});
      EXPECT_LE(written, first_failed * kChunk) << c.told;
    }
  }
}

// Two digests of what was read beside the cipher, and a digest and the
// writing of what the cipher made, as the vault runs them.
TEST(VaultPipeline, StepsSideBySideEachSeeEveryChunkAsTheStepTheyFollowLeftIt) {
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 3 * kChunk - 1, 3 * kChunk, 3 * kChunk + 1, 9 * kChunk + 5};
  for (const auto& shape : kShapes) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + (shape.overlapped ? " overlapped" : " in turn"));
      std::string input(size, '\0');
      for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<char>('a' + i % 26);
      std::size_t at = 0;
      std::string seen[4];
      // Each stage counts on its own thread.
      int lasts[5] = {0, 0, 0, 0, 0};
      const auto keep = [&](std::size_t index, bool made) {
        return [&, index, made](Slot& slot) -> std::expected<void, std::string> {
          lasts[index + (index > 0)] += slot.last;
          const auto bytes = made ? slot.made_bytes() : slot.read_bytes();
          seen[index].append(bytes.begin(), bytes.end());
          return {};
        };
      };
      const Stage stages[] = {
          {keep(0, false), std::nullopt},
          {[&](Slot& slot) -> std::expected<void, std::string> {
             lasts[1] += slot.last;
             for (std::size_t i = 0; i < slot.in_size; ++i)
               slot.out[i] = static_cast<std::uint8_t>(slot.in[i] ^ 0x20);
             slot.out_size = slot.in_size;
             return {};
           },
           std::nullopt},
          {keep(1, false), std::nullopt},
          {keep(2, true), 1},
          {keep(3, true), 1},
      };
      auto ran = run(shape, fill_from(input, at), stages);
      ASSERT_TRUE(ran) << ran.error();
      std::string made = input;
      for (auto& c : made) c = static_cast<char>(c ^ 0x20);
      EXPECT_EQ(seen[0], input);
      EXPECT_EQ(seen[1], input);
      EXPECT_EQ(seen[2], made);
      EXPECT_EQ(seen[3], made);
      EXPECT_EQ(std::count(std::begin(lasts), std::end(lasts), 1), 5);
    }
  }
}

// Stage 2 follows stage 0; stages 0 and 1 follow the reading. The failure
// told is the first in chunk then stage order, and a stage never sees a
// chunk the stage it follows failed at.
TEST(VaultPipeline, SideBySideTheFirstFailureInChunkThenStageOrderIsTheOneTold) {
  struct Case {
    std::size_t stage_fails[3];  // the chunk each stage fails at (none: 99)
    std::string told;
  };
  const Case cases[] = {
      {{99, 2, 2}, "stage 1 at 2"}, {{2, 2, 99}, "stage 0 at 2"}, {{99, 3, 1}, "stage 2 at 1"},
      {{1, 99, 99}, "stage 0 at 1"}, {{99, 1, 4}, "stage 1 at 1"},
  };
  for (const auto& shape : kShapes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.told + (shape.overlapped ? " overlapped" : " in turn"));
      const std::string input(10 * kChunk, 'x');
      std::size_t at = 0;
      std::size_t last_seen_by_follower = 0;
      auto stage = [&](std::size_t index) {
        return [&, index, n = std::size_t{0}](Slot&) mutable -> std::expected<void, std::string> {
          if (index == 2) last_seen_by_follower = n;
          if (n == c.stage_fails[index])
            return std::unexpected("stage " + std::to_string(index) + " at " + std::to_string(n));
          ++n;
          return {};
        };
      };
      const Stage stages[] = {{stage(0), std::nullopt}, {stage(1), std::nullopt}, {stage(2), 0}};
      auto ran = run(shape, fill_from(input, at), stages);
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error(), c.told);
      if (c.stage_fails[0] != 99) {
        EXPECT_LT(last_seen_by_follower, c.stage_fails[0]);
      }
    }
  }
}

// A stage may follow only one before it.
TEST(VaultPipeline, AStageFollowingItselfOrALaterOneIsRefused) {
  std::size_t at = 0;
  const std::string input(3 * kChunk, 'x');
  const Step nothing = [](Slot&) -> std::expected<void, std::string> { return {}; };
  for (const std::size_t after : {std::size_t{1}, std::size_t{2}}) {
    const Stage stages[] = {{nothing, std::nullopt}, {nothing, after}};
    EXPECT_FALSE(run(kShapes[0], fill_from(input, at), stages));
  }
}

}  // namespace
}  // namespace app_lib::engine::vault::pipeline
