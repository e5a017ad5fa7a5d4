// The section stores kept between reports: capped lists with one entry per
// identity, what is forgotten after an acknowledged report, the orders taken
// and pending, and the lists that must not lose an entry to a bad neighbour or
// to a concurrent change.
#include <gtest/gtest.h>

#include <thread>

#include "engine/fleet/enrollment.h"
#include "engine/fleet/sections.h"
#include "engine/fleet/fleet_db_fixture.h"
#include "store/db/settings.h"

namespace app_lib::fleet {
namespace {

namespace sq = db::sqlite;

// The fixture adds one helper to the shared database fixture. Each test sees the stored text
// through put and stored, and the parsed lists through the section functions, so both sides of a
// change can be checked.
class FleetSections : public testing::FleetDbTest {
 protected:
  // Enrolment here means a sealed token together with a device id. The two are stored separately,
  // and tests that need only the device id put it alone. A failing ASSERT_TRUE leaves this helper,
  // not the test that called it.
  void enrol() {
    ASSERT_TRUE(seal_token(db(), "tok"));
    put(kDeviceIdKey, "dev-1");
  }
};

// Only the ref differs between the blocks made here, so whatever tells two of them apart in these
// tests has to be the ref.
WebBlock block(std::string ref) {
  return WebBlock{std::move(ref), "bad.example", "phishing", std::nullopt, "listed", "blocked",
                  "2025-01-01T00:00:00+00:00"};
}

TEST_F(FleetSections, NothingStoredReadsEmpty) {
  // Empty text, an empty list, text that does not parse and JSON of the wrong shape all read as no
  // entries, and none of them is an error for the reader.
  for (const char* text : {"", "[]", "not json", "{}"}) {
    put(kWebBlocksKey, text);
    put(kActionResultsKey, text);
    put(kConsoleChangesKey, text);
    put(kThreatsSentKey, text);
    EXPECT_TRUE(web_blocks(db()).empty()) << text;
    EXPECT_TRUE(action_results(db()).empty()) << text;
    EXPECT_TRUE(console_changes(db()).empty()) << text;
    EXPECT_TRUE(threats_sent(db()).empty()) << text;
  }
  EXPECT_TRUE(reviews_to_send(db()).empty());
  // The loop has left "{}" under the results key. An add must start a new list from it rather than
  // fail on the wrong shape.
  add_action_result(db(), {"a1", true, "done"});
  EXPECT_EQ(action_results(db()), (std::vector<ActionResult>{{"a1", true, "done"}}));
}

TEST_F(FleetSections, WebBlocksOnlyWhileEnrolledOnePerRef) {
  // Without an enrolment the add is refused: it returns false and leaves nothing behind that a
  // later enrolment could report.
  EXPECT_FALSE(add_web_block(db(), block("r1")));
  EXPECT_TRUE(web_blocks(db()).empty());
  enrol();
  ASSERT_TRUE(add_web_block(db(), block("r1")));
  ASSERT_TRUE(add_web_block(db(), block("r2")));
  ASSERT_TRUE(add_web_block(db(), block("r1")));  // moves to the end
  auto list = web_blocks(db());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ref, "r2");
  EXPECT_EQ(list[1].ref, "r1");
  std::vector<WebBlock> full;
  // Writing the list directly gets it past the cap of 200. It holds n0 to n203, the add of n204
  // makes 205 entries, and the five oldest are dropped, so the front is n5.
  for (int i = 0; i < 204; ++i) full.push_back(block("n" + std::to_string(i)));
  put(kWebBlocksKey, codec::to_text(full));
  ASSERT_TRUE(add_web_block(db(), block("n204")));
  list = web_blocks(db());
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().ref, "n5");
  const std::vector<WebBlock> sent{block("n5"), block("n6")};
  // This add comes between the report and its acknowledgement. The list is already full, so "late"
  // pushes out n5 before the forget runs. Forgetting n5 then finds nothing, forgetting n6 removes
  // one, and 199 entries from n7 to "late" are left.
  add_web_block(db(), block("late"));
  forget_sent_web_blocks(db(), sent);
  list = web_blocks(db());
  EXPECT_EQ(list.size(), 199u);
  EXPECT_EQ(list.front().ref, "n7");
  EXPECT_EQ(list.back().ref, "late");
}

TEST_F(FleetSections, CapsOfResultsAndNotes) {
  std::vector<ActionResult> full;
  // a0 to a199 fill the list exactly to its cap, so the add of a200 has to drop a0 and only a0.
  for (int i = 0; i < 200; ++i) full.push_back({"a" + std::to_string(i), true, "ok"});
  put(kActionResultsKey, codec::to_text(full));
  add_action_result(db(), {"a200", true, "ok"});
  auto results = action_results(db());
  ASSERT_EQ(results.size(), 200u);
  EXPECT_EQ(results.front().id, "a1");
  // The sent copy of a2 has another outcome and detail than the stored one and is still removed,
  // because entries are matched by id alone. 200 less two gives 198.
  forget_sent_action_results(db(), std::vector<ActionResult>{{"a1", true, "ok"}, {"a2", false, "?"}});
  EXPECT_EQ(action_results(db()).size(), 198u);

  // The note made under a blank name is the oldest. With the 21 that follow there are 22 for a cap
  // of 20, so it goes together with "note 0", and the front is "note 1".
  put(kOrgNameKey, "   ");
  note_console_change(db(), "switched off the Guest account on this computer.");
  put(kOrgNameKey, "Acme");
  for (int i = 0; i < 21; ++i) note_console_change(db(), "note " + std::to_string(i));
  const auto notes = console_changes(db());
  ASSERT_EQ(notes.size(), 20u);
  EXPECT_EQ(notes.front().text, "Acme note 1");
  EXPECT_EQ(notes.back().text, "Acme note 20");
  // The id has the length of a UUID written with hyphens, and the time carries an explicit UTC
  // offset.
  EXPECT_EQ(notes.front().id.size(), 36u);
  EXPECT_TRUE(notes.front().at.ends_with("+00:00"));
  // With no organization name the sentence still needs a subject, so "Your company" takes its
  // place.
  put(kOrgNameKey, "");
  note_console_change(db(), "cut this computer off the network.");
  EXPECT_EQ(console_changes(db()).back().text, "Your company cut this computer off the network.");
}

TEST_F(FleetSections, ListWithOneBadElementIsSetAsideNotEmptied) {
  // The middle element has a number where the id should be text. It is skipped alone, and its
  // neighbours on both sides are still read.
  const std::string with_bad = R"([{"id":"a1","ok":true,"detail":"x"},{"id":7},{"id":"a2","ok":false,"detail":"y"}])";
  put(kActionResultsKey, with_bad);
  EXPECT_EQ(action_results(db()).size(), 2u);
  add_action_result(db(), {"a3", true, "z"});
  const auto results = action_results(db());
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].id, "a1");
  EXPECT_EQ(results[2].id, "a3");
  // Writing the list back keeps only the elements that could be read, which would destroy the bad
  // one for good. The whole earlier text is therefore kept, byte for byte, under a second key
  // derived from the first.
  EXPECT_EQ(stored(sq::unreadable_key(kActionResultsKey)), with_bad);

  // The same rule holds for the notes, here with an element that is not even an object.
  const std::string bad_notes = R"([{"id":"n1","at":"t","text":"kept"},5])";
  put(kConsoleChangesKey, bad_notes);
  note_console_change(db(), "more");
  ASSERT_EQ(console_changes(db()).size(), 2u);
  EXPECT_EQ(console_changes(db())[0].text, "kept");
  EXPECT_EQ(stored(sq::unreadable_key(kConsoleChangesKey)), bad_notes);
}

TEST_F(FleetSections, ReviewedFindingsQueuedOnlyForAKnownDevice) {
  const std::string long_id(70, 'b');
  // The gate for this queue is the device id alone. No token is sealed anywhere in this test, and
  // the queue starts to accept entries once the id is stored.
  queue_reviewed_finding(db(), long_id);
  EXPECT_TRUE(reviews_to_send(db()).empty());  // never enrolled
  put(kDeviceIdKey, "dev-1");
  queue_reviewed_finding(db(), long_id);
  queue_reviewed_finding(db(), long_id);
  // The 70 characters are cut to 56 before the duplicate check, so two calls with the same long id
  // leave one entry.
  EXPECT_EQ(reviews_to_send(db()), std::vector<std::string>{std::string(56, 'b')});
  std::vector<std::string> full;
  for (int i = 0; i < 2000; ++i) full.push_back("id-" + std::to_string(i));
  put(kReviewsToSendKey, sq::string_list_text(full));
  queue_reviewed_finding(db(), "newest");
  auto queue = reviews_to_send(db());
  ASSERT_EQ(queue.size(), 2000u);
  EXPECT_EQ(queue.front(), "id-1");  // the 2,001st pushed out the oldest
  EXPECT_EQ(queue.back(), "newest");
  forget_sent_reviews(db(), std::vector<std::string>{"id-1", "id-2"});
  EXPECT_EQ(reviews_to_send(db()).front(), "id-3");
}

TEST_F(FleetSections, ThreatsSentWritesOnlyWhenSomethingIsNew) {
  // Each row becomes "action:id". The first two rows give the same key, so three rows leave two
  // entries, stored in the order they were first seen.
  const std::vector<ReportThreat> rows{{"f1", "n", "p", std::nullopt, "reported", "file", std::nullopt},
                                       {"f1", "n", "p", std::nullopt, "reported", "file", std::nullopt},
                                       {"f2", "n", "p", std::nullopt, "quarantined", "file", std::nullopt}};
  mark_threats_sent(db(), rows);
  EXPECT_EQ(threats_sent(db()), (std::set<std::string>{"reported:f1", "quarantined:f2"}));
  EXPECT_EQ(stored(kThreatsSentKey), R"(["reported:f1","quarantined:f2"])");
  // The trailing space changes the text but not the parsed list. Any rewrite would lose it, so
  // finding it afterwards proves that nothing was written.
  put(kThreatsSentKey, R"(["reported:f1","quarantined:f2"] )");
  mark_threats_sent(db(), rows);
  EXPECT_EQ(stored(kThreatsSentKey), R"(["reported:f1","quarantined:f2"] )");  // untouched
}

TEST_F(FleetSections, OrdersRunOnceAndUnfinishedOnesAreKnown) {
  const std::vector<ConsoleAction> ack{{"o1", "scan"}, {"o2", "checks"}, {"o2", "checks"}};
  auto fresh = new_console_actions(db(), ack);
  // An id twice in one answer runs once.
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].id, "o1");
  EXPECT_EQ(fresh[1].id, "o2");
  // The first call has recorded both ids as taken, so the same answer arriving again yields no
  // work.
  EXPECT_TRUE(new_console_actions(db(), ack).empty());
  // An order is pending from the moment it is taken until a result with its id is stored. Both are
  // taken here and neither has a result yet.
  EXPECT_EQ(orphaned_actions(db()).size(), 2u);
  EXPECT_EQ(sq::parse_string_list(stored(kActionsTakenKey)), (std::vector<std::string>{"o1", "o2"}));

  add_action_result(db(), {"o1", true, "Quick scan started."});
  auto pending = orphaned_actions(db());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, "o2");
  // A failed result settles the order just as a successful one does.
  add_action_result(db(), {"o2", false, "no"});
  EXPECT_TRUE(orphaned_actions(db()).empty());
  EXPECT_EQ(action_results(db()).size(), 2u);

  std::vector<std::string> taken_before;
  for (int i = 0; i < 200; ++i) taken_before.push_back("x" + std::to_string(i));
  put(kActionsTakenKey, sq::string_list_text(taken_before));
  // x0 is the oldest of 200 taken ids and is still recognised, so the lookup comes before the
  // trimming. Only y is new; storing it makes 201 ids and pushes x0 out.
  ASSERT_EQ(new_console_actions(db(), std::vector<ConsoleAction>{{"x0", "scan"}, {"y", "scan"}}).size(), 1u);
  const auto taken = sq::parse_string_list(stored(kActionsTakenKey));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 200u);
  EXPECT_EQ(taken->front(), "x1");
  EXPECT_EQ(taken->back(), "y");
}

// Each add reads the stored list, changes it and writes it back. If two such steps could
// interleave, one thread's write would erase the other's entry. The counts stay below the cap of
// 200, so a missing entry can only be a lost change.
TEST_F(FleetSections, ConcurrentChangesLoseNothing) {
  constexpr int kEach = 40;
  std::thread adder([&] {
    for (int i = 0; i < kEach; ++i) add_action_result(db(), {"a" + std::to_string(i), true, "ok"});
  });
  std::thread other([&] {
    for (int i = 0; i < kEach; ++i) add_action_result(db(), {"b" + std::to_string(i), true, "ok"});
  });
  adder.join();
  other.join();
  EXPECT_EQ(action_results(db()).size(), 2u * kEach);

  // Removing forty a entries while forty c entries arrive takes the list from 80 back to 80,
  // whichever thread runs first. A forget that wrote back an older copy of the list would drop
  // some of the c entries.
  std::thread forgetter([&] {
    for (int i = 0; i < kEach; ++i)
      forget_sent_action_results(db(), std::vector<ActionResult>{{"a" + std::to_string(i), true, "ok"}});
  });
  std::thread late([&] {
    for (int i = 0; i < kEach; ++i) add_action_result(db(), {"c" + std::to_string(i), true, "ok"});
  });
  forgetter.join();
  late.join();
  EXPECT_EQ(action_results(db()).size(), 2u * kEach);  // every b and c stays
}

}  // namespace
}  // namespace app_lib::fleet
