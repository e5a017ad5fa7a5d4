/*
 * Finishes jobs in a slot that is empty, held or poisoned by an exception, and reads each result
 * back as a snapshot; an outcome lands only where a job is held.
 */
#include "service/protection/job_slot.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app_lib::software_updates {
namespace {

using namespace engine::software;

TEST(JobSlot, FinishingRecordsTheOutcomeOfTheHeldJobOnly) {
  JobSlot slot;
  finish_job(slot, Updated{"1.0", "2.0", false});
  EXPECT_EQ(job_snapshot(slot), std::nullopt) << "no job was ever started";

  (void)slot.with([](auto& job) { job = SoftwareUpdateJob{{"Maker.App", "2.0", true}, "t0", {}, {}}; });
  const auto running = job_snapshot(slot);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->outcome, std::nullopt);
  EXPECT_EQ(running->finished_at, std::nullopt);

  finish_job(slot, Updated{"1.0", "2.0", false}, DateTime::from_civil(2026, 12, 31, 6, 1, 0));
  // A second finish is not turned away: it replaces outcome and time together, so 06:02 stands and
  // 06:01 is gone.
  finish_job(slot, Failed{Reason::Busy, "Busy.", std::nullopt, true},
             DateTime::from_civil(2026, 12, 31, 6, 2, 0));
  const auto done = job_snapshot(slot);
  EXPECT_EQ(done->outcome, Outcome(Failed{Reason::Busy, "Busy.", std::nullopt, true}))
      << "the second outcome";
  EXPECT_EQ(done->finished_at, "2026-12-31T06:02:00+00:00");

  // A poisoned slot holds nothing as far as both operations go.
  try {
    (void)slot.with([](auto&) { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(job_snapshot(slot), std::nullopt);
  // With nothing held there is no place for the outcome, so the call must simply return; an
  // exception here would fail the test.
  finish_job(slot, AlreadyCurrent{});
}

}  // namespace
}  // namespace app_lib::software_updates
