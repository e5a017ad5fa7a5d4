// The console's locate question on the computer's side: the refusals while
// location is not shared, the question handed only to the session of the
// person who joined, the answer taken from that session alone, the waits that
// end with no answer, and the answer kept for the company report.
#include "engine/usage/fleet_locate.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/usage/sharing.h"
#include "store/db/db_test_support.h"
#include "store/db/settings.h"
#include "support/temp_folder.h"

namespace app_lib::fleet::locate::fleet_locate_testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kJoiner = "S-1-22-1-1001";
constexpr std::string_view kOther = "S-1-22-1-1002";

Outcome located_at(double lat, double lon, double accuracy = 12.0) {
  return Outcome{Reading{"2025-03-01T09:05:00Z", lat, lon, accuracy, "wifi"}};
}

// The app of a session: asks every 10 ms until a question is handed to it,
// then answers it.
std::thread app_in_session(LocateSlot& slot, std::string sid, std::uint32_t session, Outcome outcome,
                           std::optional<LocateAsked>* handed = nullptr) {
  return std::thread([&slot, sid = std::move(sid), session, outcome = std::move(outcome), handed] {
    for (int i = 0; i < 500; ++i) {
      if (auto asked = slot.waiting_for(sid, session)) {
        if (handed) *handed = asked;
        (void)slot.answer(sid, session, asked->action, outcome);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
}

class FleetLocateTest : public ::testing::Test {
 protected:
  FleetLocateTest() { database = db::testing::open_or_fail(temp.path() / "data"); }

  void share_location(bool told = true) {
    usage_company::store_answer(*database, std::nullopt, true, 1'700'000'000, 0);
    if (told) {
      ASSERT_TRUE(db::sqlite::set_setting(*database, usage_company::kJoinedByKey,
                                          "[\"" + std::string(kJoiner) + "\"]"));
      usage_company::mark_told(*database, std::string(kJoiner));
    }
  }
  std::optional<std::string> stored() {
    auto value = db::sqlite::get_setting(*database, kLocationKey);
    return value ? *value : std::nullopt;
  }
  // The joiner signed in to session 3; the app runs in `running`.
  SessionsLocator sessions(std::vector<std::uint32_t> running) {
    SessionsLocator out;
    out.signed_in = [] {
      return std::vector<std::pair<std::uint32_t, std::string>>{{2, std::string(kOther)}, {3, std::string(kJoiner)}};
    };
    out.app_sessions = [running] { return running; };
    out.open_app = [this](std::uint32_t session) -> std::expected<void, std::string> {
      opened.push_back(session);
      return {};
    };
    return out;
  }

  test_support::TempFolder temp;
  std::shared_ptr<db::Database> database;
  LocateSlot slot;
  std::vector<std::uint32_t> opened;
};

TEST_F(FleetLocateTest, RefusedWhileLocationIsNotSharedAndNothingIsKept) {
  ASSERT_TRUE(db::sqlite::set_setting(*database, kLocationKey, "before"));
  EXPECT_EQ(locate(*database, slot, sessions({3}), "a1").error(),
            "Not located: Location was off on this computer. It takes the workspace's setting with its next report.");
  share_location(/*told=*/false);
  EXPECT_EQ(locate(*database, slot, sessions({3}), "a1").error(),
            "Not located: the person who joined has not been told yet that the company can see where it is.");
  EXPECT_EQ(stored(), "before");
}

TEST_F(FleetLocateTest, TheJoinersAppIsOpenedAnswersAndTheAnswerIsKept) {
  share_location();
  ASSERT_TRUE(db::sqlite::set_setting(*database, kOrgNameKey, "   "));
  std::optional<LocateAsked> handed;
  auto app = app_in_session(slot, std::string(kJoiner), 3, located_at(48.1234567, 11.5, 12.4), &handed);
  EXPECT_EQ(locate(*database, slot, sessions({2}), "a7").value(), "Located.");
  app.join();
  EXPECT_EQ(opened, std::vector<std::uint32_t>{3});
  ASSERT_TRUE(handed);
  EXPECT_EQ(*handed, (LocateAsked{"a7", "Your company"}));
  const auto kept = location_for_report(*database);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->action, "a7");
  EXPECT_EQ(kept->lat, 48.123457);  // rounded again by the service
  EXPECT_EQ(kept->accuracy_m, 12.0);
  EXPECT_EQ(kept->error, std::nullopt);

  // Acknowledging a report that carried another answer keeps this one.
  clear_sent_location(*database, failed_location("a6", Failure::NoFix));
  EXPECT_TRUE(location_for_report(*database));
  clear_sent_location(*database, kept);
  EXPECT_EQ(stored(), "");
  EXPECT_FALSE(location_for_report(*database));
}

TEST_F(FleetLocateTest, FailuresGiveTheirSentenceAndAreKeptByTheirWord) {
  share_location();
  // Signed out: nobody to ask.
  SessionsLocator away = sessions({});
  away.signed_in = [] { return std::vector<std::pair<std::uint32_t, std::string>>{{2, std::string(kOther)}}; };
  EXPECT_EQ(locate(*database, slot, away, "a1").error(), "Not located: the person who joined was not signed in.");
  EXPECT_EQ(stored(), R"({"action":"a1","error":"nobody_signed_in"})");

  // The app runs but never answers: no answer, kept as no_fix.
  slot.set_wait(1s);
  EXPECT_EQ(locate(*database, slot, sessions({3}), "a2").error(),
            "Not located: Corvantis on the computer did not answer in time.");
  EXPECT_EQ(stored(), R"({"action":"a2","error":"no_fix"})");
  EXPECT_TRUE(opened.empty());

  // No locator at all, and an app that cannot be opened.
  EXPECT_EQ(locate(*database, slot, Locator{}, "a3").error(),
            "Not located: Corvantis on the computer did not answer in time.");
  SessionsLocator closed = sessions({});
  closed.open_app = [](std::uint32_t) -> std::expected<void, std::string> { return std::unexpected("no desktop"); };
  EXPECT_EQ(locate(*database, slot, closed, "a4").error(),
            "Not located: Corvantis on the computer did not answer in time.");

  // The app may not claim that nobody was signed in: that is no fix.
  slot.set_wait(10s);
  auto app = app_in_session(slot, std::string(kJoiner), 3, Outcome{Failure::NobodySignedIn});
  EXPECT_EQ(locate(*database, slot, sessions({3}), "a5").error(),
            "Not located: the system's location service could not work out where it is.");
  app.join();
}

TEST_F(FleetLocateTest, TheQuestionIsHandedToOneSessionOfThePersonAndOnlyItsAnswerIsTaken) {
  const auto deadline = LocateSlot::Clock::now() + 10s;
  Outcome outcome{Failure::NoFix};
  std::thread console([&] { outcome = slot.ask({"a1", "Acme"}, std::string(kJoiner), deadline); });
  std::optional<LocateAsked> first;
  for (int i = 0; i < 500 && !first; ++i) {
    first = slot.waiting_for(kJoiner, 3);
    if (!first) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(first);
  EXPECT_EQ(slot.waiting_for(kJoiner, 4), std::nullopt);  // the person's other session
  EXPECT_EQ(slot.waiting_for(kOther, 3), std::nullopt);   // another person
  EXPECT_EQ(slot.waiting_for(kJoiner, 3), first);         // the same session may ask again
  EXPECT_FALSE(slot.answer(kJoiner, 4, "a1", located_at(1, 2)));
  EXPECT_FALSE(slot.answer(kOther, 3, "a1", located_at(1, 2)));
  EXPECT_FALSE(slot.answer(kJoiner, 3, "a0", located_at(1, 2)));
  EXPECT_TRUE(slot.answer(kJoiner, 3, "a1", located_at(1, 2)));
  console.join();
  EXPECT_EQ(outcome, located_at(1, 2));
  // The slot is empty again: a late answer is not taken.
  EXPECT_FALSE(slot.answer(kJoiner, 3, "a1", located_at(1, 2)));
  EXPECT_EQ(slot.waiting_for(kJoiner, 3), std::nullopt);
}

TEST_F(FleetLocateTest, ANewerQuestionReplacesTheOlderWhoseWaitEndsWithNoAnswer) {
  Outcome older{Failure::NoFix};
  Outcome newer{Failure::NoFix};
  std::thread first([&] { older = slot.ask({"a1", "Acme"}, std::string(kJoiner), LocateSlot::Clock::now() + 10s); });
  for (int i = 0; i < 500 && !slot.waiting_for(kJoiner, 3); ++i) std::this_thread::sleep_for(10ms);
  std::thread second([&] { newer = slot.ask({"a2", "Acme"}, std::string(kJoiner), LocateSlot::Clock::now() + 10s); });
  std::optional<LocateAsked> now_waiting;
  for (int i = 0; i < 500; ++i) {
    now_waiting = slot.waiting_for(kJoiner, 3);
    if (now_waiting && now_waiting->action == "a2") break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(now_waiting);
  EXPECT_EQ(now_waiting->action, "a2");
  EXPECT_FALSE(slot.answer(kJoiner, 3, "a1", located_at(1, 2)));
  EXPECT_TRUE(slot.answer(kJoiner, 3, "a2", located_at(3, 4)));
  second.join();
  first.join();
  EXPECT_EQ(newer, located_at(3, 4));
  EXPECT_EQ(older, Outcome{Failure::NoAnswer});
}

TEST_F(FleetLocateTest, AKeptAnswerIsDroppedOnceLocationIsNoLongerShared) {
  share_location();
  ASSERT_TRUE(db::sqlite::set_setting(*database, kLocationKey, R"({"action":"a1","error":"denied"})"));
  EXPECT_TRUE(location_for_report(*database));
  usage_company::store_answer(*database, std::nullopt, false, 1'700'000'000, 0);
  EXPECT_FALSE(location_for_report(*database));
  EXPECT_EQ(stored(), "");
}

}  // namespace
}  // namespace app_lib::fleet::locate::fleet_locate_testing
