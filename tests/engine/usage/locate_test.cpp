/*
 * Checks how this computer's position is read, limited, waited for and told to the person. Raw
 * readings go through within_limits, which rounds them or turns them into a failure. read_now
 * takes its answer from a location file under the test's platform root and from a registry policy,
 * and read_within puts a time limit on a reading that may hang. The last test runs the whole path
 * for a console question, down to the line in recent activity.
 */
#include "engine/usage/locate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include "app/commands/command_test_support.h"
#include "app/usage/locate_watch.h"
#include "engine/device_health/probe.h"
#include "platform/devices/device.h"
#include "platform/system/paths.h"
#include "platform/registry/registry.h"
#include "store/db/activity.h"
#include "store/db/db_test_support.h"
#include "support/platform_root_test.h"

namespace app_lib::usage_locate {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Reading reading(double lat, double lon, std::optional<double> accuracy, std::string source = "wifi",
                std::optional<std::string> at = std::nullopt) {
  return Reading{std::move(at), lat, lon, accuracy, std::move(source)};
}

TEST(LocateReading, RoundedAndCheckedAgainstItsRanges) {
  // Coordinates keep six decimals, so 48.12345678 becomes 48.123457 and 11.0000004 becomes 11. The
  // accuracy is rounded to whole metres, 12.6 to 13, and the time is moved to UTC without its
  // fraction.
  const auto r = within_limits(reading(48.12345678, 11.0000004, 12.6, "ip", "2025-03-01T10:05:00.75+01:00"));
  ASSERT_TRUE(std::holds_alternative<Reading>(r.value));
  const auto& kept = std::get<Reading>(r.value);
  EXPECT_DOUBLE_EQ(kept.lat, 48.123457);
  EXPECT_DOUBLE_EQ(kept.lon, 11.0);
  EXPECT_EQ(kept.accuracy_m, 13.0);
  EXPECT_EQ(kept.at, "2025-03-01T09:05:00Z");
  EXPECT_EQ(kept.source, "ip");
  struct Case {
    Reading in;
    std::optional<double> accuracy;
    std::string source;
  };
  // A bad accuracy or source does not cost the position: too large a value is cut to the upper
  // limit, a negative one or NaN is left out, and a source that is not known becomes "unknown".
  for (const auto& c : std::vector<Case>{{reading(1, 2, 250'000'000), 100'000'000, "wifi"},
                                         {reading(1, 2, -1), std::nullopt, "wifi"},
                                         {reading(1, 2, NAN, "radio"), std::nullopt, "unknown"}}) {
    const auto out = std::get<Reading>(within_limits(c.in).value);
    EXPECT_EQ(out.accuracy_m, c.accuracy);
    EXPECT_EQ(out.source, c.source);
  }
  // A time that cannot be read is dropped and the position kept. A space in place of the T is
  // still read as a time, as the third check shows.
  EXPECT_EQ(std::get<Reading>(within_limits(reading(1, 2, 3, "wifi", "yesterday")).value).at, std::nullopt);
  EXPECT_EQ(std::get<Reading>(within_limits(reading(1, 2, 3, "wifi", std::string(41, '1'))).value).at, std::nullopt);
  EXPECT_EQ(std::get<Reading>(within_limits(reading(1, 2, 3, "wifi", "2024-05-01 10:20:30.75+02:00")).value).at,
            "2024-05-01T08:20:30Z");
  // Coordinates are treated more strictly than the other fields: one value out of range or NaN
  // makes the whole reading a failure, with nothing clamped.
  for (auto [lat, lon] : std::vector<std::pair<double, double>>{{91, 0}, {0, -180.5}, {NAN, 0}}) {
    EXPECT_EQ(within_limits(reading(lat, lon, 1)), Outcome{Failure::NoFix}) << lat << " " << lon;
  }
}

class LocateFixture : public test_support::PlatformRootTest {
 protected:
  void service(std::string_view json) {
    const auto file = platform::device::fixture_folder() / "location.json";
    fs::create_directories(file.parent_path());
    // Opening the stream truncates the file, so each call replaces the service's whole answer. The
    // temporary closes at the end of the statement, which writes the text out before read_now
    // looks for it.
    std::ofstream(file) << json;
  }
};

TEST_F(LocateFixture, ConsentOnGivesThePositionAndConsentOffSaysWhy) {
  EXPECT_EQ(read_now(), Outcome{Failure::NotSupported}) << "no location service on this computer";
  // file_time counts steps of 100 nanoseconds since 1601. 133852935000000000 is 13385293500
  // seconds, and less the 11644473600 seconds up to 1970 that leaves 1740819900, which is 09:05:00
  // UTC on 1 March 2025.
  service(R"({"access":"allowed","status":"ready",
              "position":{"lat":52.52,"lon":13.405,"accuracy":30,"source":2,"file_time":133852935000000000}})");
  const auto located = read_now();
  ASSERT_TRUE(std::holds_alternative<Reading>(located.value));
  EXPECT_EQ(std::get<Reading>(located.value), reading(52.52, 13.405, 30, "wifi", "2025-03-01T09:05:00Z"));

  service(R"({"access":"allowed","status":"ready","position":{"lat":1,"lon":2,"source":5}})");
  EXPECT_EQ(read_now(), Outcome{Failure::NoFix}) << "only the default location is known";
  service(R"({"access":"allowed","status":"not_available"})");
  EXPECT_EQ(read_now(), Outcome{Failure::NotSupported});

  service(R"({"access":"denied","status":"ready"})");
  EXPECT_EQ(read_now(), Outcome{Failure::Denied});
  namespace reg = platform::registry;
  // The service file still says "denied" while the policy is set. The result changes from Denied
  // to LocationOff, so the policy for the whole computer takes precedence over the person's own
  // consent.
  auto policy =
      reg::create_key(reg::Hive::LocalMachine, "SOFTWARE\\Policies\\Microsoft\\Windows\\LocationAndSensors");
  ASSERT_TRUE(policy);
  ASSERT_TRUE(policy->set_dword("DisableLocation", 1));
  EXPECT_EQ(read_now(), Outcome{Failure::LocationOff}) << "switched off for the whole computer";
  service(R"({"access":"allowed","status":"disabled"})");
  EXPECT_EQ(read_now(), Outcome{Failure::LocationOff});
}

TEST(LocateWait, AReadingThatHangsKeepsOneThreadAndAnswersNoFix) {
  std::latch release(1);
  std::atomic<int> started = 0;
  // Blocks until the latch is released and then answers Denied, so a result taken from this
  // reading could not be mistaken for the NoFix of the time limit.
  auto hanging = [&]() -> Outcome {
    ++started;
    release.wait();
    return Outcome{Failure::Denied};
  };
  EXPECT_EQ(read_within(50ms, hanging), Outcome{Failure::NoFix});
  // The limit of five seconds plays no part here. A reading still under way blocks a new one,
  // which keeps repeated questions from piling up threads; the count of one start confirms it.
  EXPECT_EQ(read_within(5s, hanging), Outcome{Failure::NoFix})
      << "refused at once while the first still runs";
  EXPECT_EQ(started.load(), 1);
  release.count_down();
  // The reading ends on its own thread some time after the release. Asking again before its guard
  // is free would be refused with NoFix, so this waits up to 500 times 10 ms.
  for (int i = 0; i < 500 && engine::device_health::probe_guard::running("locate"); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_within(5s, [] { return Outcome{Failure::Denied}; }), Outcome{Failure::Denied});
}

TEST(LocateTelling, TheNotificationSaysWhoAskedAndWhatCameOfIt) {
  EXPECT_EQ(told_text("Acme", Outcome{reading(1, 2, 3)}, "9:05").body, "Acme located this computer at 9:05.");
  const auto off = told_text("Acme", Outcome{Failure::LocationOff}, "9:05");
  EXPECT_EQ(off.title, "Asked where this computer is");
  EXPECT_EQ(off.body,
            "Acme asked where this computer is at 9:05. Location services are off on this computer, so it was not read.");
  // NoAnswer has no wording of its own here: the person reads the sentence about the location
  // service.
  EXPECT_EQ(told_text("Acme", Outcome{Failure::NoAnswer}, "9:05").body,
            "Acme asked where this computer is at 9:05. The system's location service could not work out where it is.");
}

TEST_F(LocateFixture, TheConsoleAnswerTellsThePersonInRecentActivity) {
  auto app = std::make_shared<App>(std::make_shared<Runtime>(1, 1),
                                   std::make_shared<commands::testing::QuietShell>());
  auto database = db::testing::open_or_fail(temp_.path() / "data");
  ASSERT_TRUE(database);
  // The managed database is where the activity line lands that is read back below.
  app->manage(database);
  service(R"({"access":"denied","status":"ready"})");
  EXPECT_EQ(locate_for_console(*app, "Acme"), Outcome{Failure::Denied});
  auto lines = db::activity::list(*database, 10);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  // A refused question is recorded under the same kind as a successful one; status and done tell
  // them apart.
  EXPECT_EQ((*lines)[0].kind, "location.located");
  EXPECT_EQ((*lines)[0].status, "denied");
  EXPECT_FALSE((*lines)[0].done);
  // Only the start is compared, because the text goes on with the current time of day.
  EXPECT_TRUE((*lines)[0].message.starts_with("Acme asked where this computer is at "));
}

}  // namespace
}  // namespace app_lib::usage_locate
