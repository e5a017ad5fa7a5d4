// The company's locate question handed from the service to the person's app
// and the answer back: who may take it, who may answer, what an answer is
// cleaned to, and the service's wait.
#include "protection_service/requests_locate.h"

#include <thread>

#include <gtest/gtest.h>

namespace app_lib::fleet::locate {
namespace {

using namespace std::chrono_literals;

// The question is asked of this account, so a take or hand-in has to name the same SID to get past
// the checks.
constexpr std::string_view kSlotPerson = "S-1-22-1-54321";

// Runs the service's wait on a thread and gives its outcome at the end.
class WaitingQuestion {
 public:
  WaitingQuestion(LocateSlot& slot, std::string action, std::chrono::nanoseconds wait = 30s)
      : slot_(slot), thread_([this, action, wait] {
          outcome_ = ask_and_wait(slot_, {action, "Acme"}, std::string(kSlotPerson), wait);
        }) {
    // The constructor comes back once the question is really in the slot, so a test can take it on
    // its next line. It looks up to 500 times with 2 ms between looks, about one second.
    for (int i = 0; i < 500; ++i) {
      {
        // The waiting thread writes state and asked, so both are read under the slot's own mutex.
        std::lock_guard lock(slot_.mutex);
        // The action is compared too: when one question replaces another, the slot is already
        // waiting, but with the earlier action.
        if (slot_.state == LocateSlot::State::waiting && slot_.asked.action == action) return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  Outcome outcome() {
    // Joining first makes the read of outcome_ free of races. Call this exactly once per question:
    // a second join throws, and destroying a thread that was not joined ends the program.
    thread_.join();
    return outcome_;
  }

 private:
  LocateSlot& slot_;
  Outcome outcome_{Failure::NotSupported};
  // Declared last because members are set up in this order: the thread may write outcome_ at once,
  // so outcome_ must already have its starting value.
  std::thread thread_;
};

TEST(LocateSlot, TheFirstSessionTakesTheQuestionAndAloneMayAnswer) {
  LocateSlot slot;
  EXPECT_FALSE(take_waiting(slot, kSlotPerson, 1)) << "nothing waits";
  WaitingQuestion question(slot, "act-1");
  EXPECT_FALSE(take_waiting(slot, "S-1-22-1-54322", 1)) << "another account";
  EXPECT_FALSE(hand_in(slot, kSlotPerson, 1, "act-1", Outcome{Failure::Denied})) << "not taken yet";
  ASSERT_TRUE(take_waiting(slot, kSlotPerson, 1));
  EXPECT_EQ(take_waiting(slot, kSlotPerson, 1)->action, "act-1") << "the same session asks again";
  EXPECT_FALSE(take_waiting(slot, kSlotPerson, 2)) << "another session of the same person";
  EXPECT_FALSE(hand_in(slot, kSlotPerson, 2, "act-1", Outcome{Failure::Denied}));
  EXPECT_FALSE(hand_in(slot, kSlotPerson, 1, "act-0", Outcome{Failure::Denied})) << "another action";
  // The values are chosen to be changed on the way: 12.34567891 is rounded to 12.345679,
  // 10:00:00.5 at +02:00 becomes 08:00:00Z, the negative accuracy is dropped and "radio" becomes
  // "unknown".
  EXPECT_TRUE(hand_in(slot, kSlotPerson, 1, "act-1", Outcome{Reading{"2026-03-01T10:00:00.5+02:00", 12.34567891,
                                                                      4.5, -5.0, "radio"}}));
  EXPECT_FALSE(hand_in(slot, kSlotPerson, 1, "act-1", Outcome{Failure::Denied})) << "answered once only";
  const Outcome outcome = question.outcome();
  const auto* reading = std::get_if<Reading>(&outcome.value);
  ASSERT_NE(reading, nullptr);
  EXPECT_DOUBLE_EQ(reading->lat, 12.345679);
  EXPECT_EQ(reading->at, "2026-03-01T08:00:00Z");
  EXPECT_FALSE(reading->accuracy_m);
  EXPECT_EQ(reading->source, "unknown");
  EXPECT_FALSE(take_waiting(slot, kSlotPerson, 1)) << "the slot is empty again";
}

TEST(LocateSlot, AnswersAreCleanedAndTheWaitEnds) {
  // The first two failures are not the app's to report, so they are kept as NoFix, while
  // LocationOff passes unchanged. Latitude 91 lies outside -90 to 90, which turns the whole
  // reading into NoFix.
  const std::pair<Outcome, Outcome> cases[] = {
      {Outcome{Failure::NobodySignedIn}, Outcome{Failure::NoFix}},
      {Outcome{Failure::NoAnswer}, Outcome{Failure::NoFix}},
      {Outcome{Failure::LocationOff}, Outcome{Failure::LocationOff}},
      {Outcome{Reading{std::nullopt, 91, 0, std::nullopt, "wifi"}}, Outcome{Failure::NoFix}},
  };
  for (const auto& [given, kept] : cases) {
    LocateSlot slot;
    WaitingQuestion question(slot, "act");
    ASSERT_TRUE(take_waiting(slot, kSlotPerson, 3));
    ASSERT_TRUE(hand_in(slot, kSlotPerson, 3, "act", given));
    EXPECT_EQ(question.outcome(), kept);
  }
  LocateSlot slot;
  WaitingQuestion late(slot, "late", 50ms);
  EXPECT_EQ(late.outcome(), Outcome{Failure::NoAnswer});
  EXPECT_FALSE(take_waiting(slot, kSlotPerson, 1)) << "the time limit emptied the slot";
  // A later question replaces one that waits: the first ends with no answer.
  WaitingQuestion first(slot, "first");
  // Once this constructor has seen "second" in the slot, the first question has been replaced, so
  // its outcome can be collected without an answer.
  WaitingQuestion second(slot, "second");
  EXPECT_EQ(first.outcome(), Outcome{Failure::NoAnswer});
  ASSERT_EQ(take_waiting(slot, kSlotPerson, 1)->action, "second");
  ASSERT_TRUE(hand_in(slot, kSlotPerson, 1, "second", Outcome{Failure::Denied}));
  EXPECT_EQ(second.outcome(), Outcome{Failure::Denied});
}

}  // namespace
}  // namespace app_lib::fleet::locate
