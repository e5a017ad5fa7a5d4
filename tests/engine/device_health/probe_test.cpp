#include "engine/device_health/probe.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace app_lib::engine::device_health {
namespace {

using namespace std::chrono_literals;

// A probe's reading arrives over its channel; a probe that fails inside ends
// the wait at once with nothing; while a probe of a kind still runs, another
// of that kind starts nothing; a reading that comes after the waiter gave up
// is dropped, not kept.
TEST(DeviceHealthProbe, SendsOneReadingOrNothing) {
  auto reading = start_probe<int>("probe-test-one", [] { return 42; });
  EXPECT_EQ(reading.wait_for(30s), 42);

  auto failed = start_probe<int>("probe-test-two", []() -> int { throw std::runtime_error("no"); });
  const auto before = Clock::now();
  EXPECT_EQ(failed.wait_for(30s), std::nullopt);
  EXPECT_LT(Clock::now() - before, 25s) << "the wait ended when the probe did";

  std::promise<void> go;
  auto released = std::make_shared<std::promise<void>>();
  auto dropped = released->get_future();
  {
    auto late = start_probe<std::shared_ptr<int>>(
        "probe-test-late", [gate = go.get_future().share(), released]() mutable {
          gate.wait();
          return std::shared_ptr<int>(new int(1), [released](int* value) {
            delete value;
            released->set_value();
          });
        });
    EXPECT_EQ(late.wait_for(1ms), std::nullopt);
    EXPECT_TRUE(probe_guard::running("probe-test-late"));
    auto again =
        start_probe<std::shared_ptr<int>>("probe-test-late", [] { return std::make_shared<int>(2); });
    const auto asked = Clock::now();
    EXPECT_EQ(again.wait_for(30s), std::nullopt) << "the kind is still busy";
    EXPECT_LT(Clock::now() - asked, 25s);
  }  // the waiter gives up and drops its end
  go.set_value();
  EXPECT_EQ(dropped.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace app_lib::engine::device_health
