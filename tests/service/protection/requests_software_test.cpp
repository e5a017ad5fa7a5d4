#include "service/protection/requests_software.h"

#include <gtest/gtest.h>

#include <future>

#include "engine/software/outcome.h"

namespace app_lib::software_updates {
namespace requests_software_test {

using engine::software::Outcome;
using engine::software::Reason;
using engine::software::SoftwareUpdateRequest;
using engine::software::Updated;

TEST(SoftwareServiceJob, OneJobAtATimeAndItsOutcomeIsKept) {
  auto slot = std::make_shared<JobSlot>();
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be waited on by more than one copy of the run, and a later job finds it
  // already open.
  std::shared_future<void> gate = release->get_future().share();
  RunForEveryone run = [gate](const SoftwareUpdateRequest& r) {
    gate.wait();
    EXPECT_FALSE(r.for_this_user);
    return Outcome(Updated{"1", r.to, false});
  };
  EXPECT_EQ(start_service_job(slot, {"NoDot", "1", false}, run).error(), Reason::BadRequest);
  EXPECT_EQ(start_service_job(slot, {"Some.App", "1", false}, run).error(), Reason::NotReviewed);
  // The request asks for this user alone, yet the job must run and be recorded with for_this_user
  // false.
  ASSERT_TRUE(start_service_job(slot, {"VideoLAN.VLC", "3.0.21", true}, run));
  EXPECT_EQ(start_service_job(slot, {"Mozilla.Firefox", "128.0", false}, run).error(), Reason::Busy);
  auto job = job_snapshot(*slot);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->request.for_this_user);
  EXPECT_FALSE(job->outcome);
  release->set_value();
  // Waits at most 500 times 10 ms, about five seconds, for the job to end.
  for (int i = 0; i < 500 && !(job_snapshot(*slot) && job_snapshot(*slot)->outcome); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  job = job_snapshot(*slot);
  ASSERT_TRUE(job && job->outcome);
  EXPECT_EQ(*job->outcome, Outcome(Updated{"1", "3.0.21", false}));
  EXPECT_TRUE(job->finished_at);
  // A finished job is replaced by the next one.
  ASSERT_TRUE(start_service_job(slot, {"Mozilla.Firefox", "128.0", false}, run));
  EXPECT_EQ(job_snapshot(*slot)->request.package, "Mozilla.Firefox");
}

}  // namespace requests_software_test
}  // namespace app_lib::software_updates
