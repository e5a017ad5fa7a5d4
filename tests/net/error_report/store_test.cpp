// The problem record's JSON form, the merge rule, the caps, loading and
// batches of the problem store, and its file surviving a process killed in the
// middle of a write or of an upload.
#include "net/error_report/store.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "base/build_info.h"
#include "base/records/datetime.h"
#include "net/error_report/problem.h"
#include "support/temp_folder.h"

namespace app_lib::error_report {
namespace {

using test_support::TempFolder;

// Gives a time that many seconds before now, in the text form `last_at` uses. A larger argument is
// further in the past.
std::string ago(std::int64_t seconds) {
  return DateTime::from_unix(DateTime::now().seconds - seconds).to_rfc3339_seconds_z();
}

// Builds a problem whose unset fields keep their defaults, among them level Error and count 1.
// Leaving out `by` stamps the running version, while passing nullopt leaves the writer absent,
// which the merge and stale rules treat differently.
Problem make(std::string kind, std::string message,
             std::optional<std::string> by = std::string(app_lib::build::version()), std::int64_t age = 0) {
  Problem p;
  p.kind = std::move(kind);
  p.message = std::move(message);
  p.last_at = ago(age);
  p.written_by = std::move(by);
  return p;
}

// The store is state shared by the whole process, so it is reset on both sides of a test.
// Otherwise problems or a loaded path would carry over into the next one.
class ProblemStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(); }
  void TearDown() override { reset_store(); }
  std::filesystem::path file() const { return folder_ / std::string(kStoreFileName); }
  // Parses the file afresh with the store's own reader, so a check sees what was really written
  // and not what is in memory. It uses EXPECT because ASSERT cannot leave a function that returns
  // a value; an unreadable file gives an empty StoreFile and the test goes on.
  StoreFile on_disk() const {
    auto read = read_store_file(TempFolder::read(file()));
    EXPECT_TRUE(read) << TempFolder::read(file());
    return read ? *read : StoreFile{};
  }
  // Puts a file in place without going through the store, for tests that need content to exist
  // before `load_store` runs.
  void write_file(const StoreFile& content) const { folder_.write(kStoreFileName, store_file_text(content)); }

  TempFolder folder_;
};

TEST(ProblemRecord, JsonTextsInDeclaredOrder) {
  // `create` fills in the writer itself, so the version in the expected text must match the one it
  // stamps. `last_at` is set by hand to keep the text the same on each run.
  Problem minimal = Problem::create(ProblemLevel::Error, "log", "disk full");
  minimal.last_at = "2026-01-31T08:05:09Z";
  Problem full;
  full.level = ProblemLevel::Warning;
  full.kind = "reference";
  full.message = "m";
  full.detail = "d";
  full.screen = "scan";
  full.reference = "CV-00AB12";
  full.count = 4;
  full.last_at = "2026-01-31T08:05:09Z";
  // The keys are given out of order on purpose: the text must list them sorted, as a, b, n, where.
  full.context = {{"where", "engine"}, {"b", true}, {"a", 5}, {"n", nullptr}};
  const std::pair<Problem, std::string> cases[] = {
      {minimal,
       R"({"level":"error","kind":"log","message":"disk full","count":1,"last_at":"2026-01-31T08:05:09Z","written_by":"0.4.18"})"},
      {full,
       R"({"level":"warning","kind":"reference","message":"m","detail":"d","screen":"scan","reference":"CV-00AB12","count":4,"last_at":"2026-01-31T08:05:09Z","context":{"a":5,"b":true,"n":null,"where":"engine"}})"},
  };
  // Checks both directions, so a field that is written but not read back, or the reverse, fails
  // here. Absent optional fields and an empty context are left out of the text.
  for (const auto& [problem, text] : cases) {
    EXPECT_EQ(codec::to_text(problem), text);
    auto back = codec::from_text<Problem>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, problem);
  }
  EXPECT_EQ(codec::to_text(Queue{{minimal}, 3}),
            R"({"problems":[)" + codec::to_text(minimal) + R"(],"suppressed":3})");
  // The array form of the fields, and what makes a file unreadable.
  auto from_array = codec::from_text<Problem>(R"(["error","log","m",null,null,null,2,"x",{},null])");
  ASSERT_TRUE(from_array) << from_array.error().display();
  // The array lists the fields in declared order: level, kind, message, detail, screen, reference,
  // count, last_at, context, written_by. The 2 is in seventh place, so reordering the fields would
  // break this form.
  EXPECT_EQ(from_array->count, 2u);
  // In order: text after the object, a key given twice, a missing `suppressed`, an unknown level,
  // a negative count, and a context value that is an array. One bad problem makes the whole file
  // unreadable.
  const char* bad[] = {
      R"({"problems":[],"suppressed":0} x)",
      R"({"problems":[],"suppressed":0,"suppressed":0})",
      R"({"problems":[]})",
      R"({"problems":[{"level":"fatal","kind":"k","message":"m","count":1,"last_at":"x"}],"suppressed":0})",
      R"({"problems":[{"level":"error","kind":"k","message":"m","count":-1,"last_at":"x"}],"suppressed":0})",
      R"({"problems":[{"level":"error","kind":"k","message":"m","count":1,"last_at":"x","context":{"a":[1]}}],"suppressed":0})",
  };
  for (const char* text : bad) EXPECT_FALSE(read_store_file(text)) << text;
  // An unknown key is skipped and the order of keys is free, so a file with additional fields can
  // still be read.
  auto extra = read_store_file(R"({"other":1,"suppressed":2,"problems":[]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->suppressed, 2u);
}

// A digit starts a run and hex digits carry it on, and the whole run becomes one #. In
// "file3abc.txt" the run is "3abc"; in "0x5" the x ends the first run, giving "#x#". "deadbeef"
// stays because no digit starts it.
TEST(ProblemRecord, FoldedMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"error 0x5 at 12:30", "error #x# at #:#"},
      {"file3abc.txt", "file#.txt"},
      {"deadbeef 42", "deadbeef #"},
      {"disk full", "disk full"},
  };
  for (const auto& [message, folded] : cases) EXPECT_EQ(fold_message(message), folded) << message;
}

// Both "7f" and "0abc" fold to #, so the two messages share a key. Kind, writer and screen are
// compared as they stand, and a difference in one of them keeps problems apart.
TEST(ProblemRecord, MergeKeyFoldsTheMessageAndKeepsTheRest) {
  const MergeKey key = merge_key(make("log", "error 42 at 7f"));
  EXPECT_EQ(key.pattern, "error # at #");
  EXPECT_EQ(merge_key(make("log", "error 9 at 0abc")), key);
  EXPECT_NE(merge_key(make("other", "error 42 at 7f")), key);
  EXPECT_NE(merge_key(make("log", "error 42 at 7f", std::nullopt)), key) << "an absent writer is another";
  EXPECT_NE(merge_key(make("log", "error 42 at 7f").with_screen("scan")), key);
}

// A problem is stale when its kind is `service_no_answer`, its writer is absent or not the running
// version, and its age is from 0 to 300 seconds, both ends included.
TEST(ProblemRecord, StaleServiceNoAnswer) {
  // A fixed time instead of the clock lets the cases hit 300 and 301 seconds exactly.
  const std::int64_t now = 1'800'000'000;
  const std::string other = "0.4.17";
  struct Case {
    const char* kind;
    std::optional<std::string> by;
    std::string last_at;
    bool stale;
  };
  // The age is subtracted, so -10 gives a time ten seconds after `now`.
  auto at = [&](std::int64_t age) { return DateTime::from_unix(now - age).to_rfc3339_seconds_z(); };
  const Case cases[] = {
      {"service_no_answer", other, at(0), true},
      {"service_no_answer", std::nullopt, at(300), true},
      {"service_no_answer", other, at(301), false},
      {"service_no_answer", other, at(-10), false},  // in the future
      {"service_no_answer", other, "yesterday", false},
      {"service_no_answer", std::string(app_lib::build::version()), at(60), false},
      {"log", other, at(60), false},
  };
  for (const auto& c : cases) {
    Problem p = make(c.kind, "m", c.by);
    p.last_at = c.last_at;
    EXPECT_EQ(is_left_from_update(p, now), c.stale) << c.kind << " " << c.last_at;
  }
}

// All three messages fold to "timeout after # s", so they become one entry. The message and time
// come from the newest, while detail, reference and context change only when the new problem
// brings one.
TEST(ProblemMerge, RepeatsMergeAndOthersStayApart) {
  Queue q;
  auto first = make("log", "timeout after 5 s");
  first.last_at = "2026-01-01T00:00:00Z";
  first.detail = "first detail";
  merge_problem(q, first);
  auto second = make("log", "timeout after 17 s");
  second.last_at = "2026-01-02T00:00:00Z";
  second.context = {{"where", "engine"}};
  merge_problem(q, second);  // no detail: the stored one stays
  auto third = make("log", "timeout after 9 s");
  third.last_at = "2026-01-03T00:00:00Z";
  third.detail = "newer detail";
  third.reference = "CV-ABCDEF";
  third.level = ProblemLevel::Warning;
  merge_problem(q, third);
  ASSERT_EQ(q.problems.size(), 1u);
  const auto& entry = q.problems[0];
  EXPECT_EQ(entry.count, 3u);
  EXPECT_EQ(entry.message, "timeout after 9 s");
  EXPECT_EQ(entry.last_at, "2026-01-03T00:00:00Z");
  EXPECT_EQ(entry.detail, "newer detail");
  EXPECT_EQ(entry.reference, "CV-ABCDEF");
  // The newest problem was a Warning, but the entry stays an Error.
  EXPECT_EQ(entry.level, ProblemLevel::Error);
  // The third problem had an empty context, which does not wipe the one the second brought.
  EXPECT_EQ(entry.context.at("where"), "engine");

  // Each of the next four differs from the entry in one part of the key: screen, another version,
  // no version, kind. One entry plus four gives the five expected.
  auto on_screen = make("log", "timeout after 5 s");
  on_screen.screen = "scan";
  merge_problem(q, on_screen);
  merge_problem(q, make("log", "timeout after 5 s", "0.4.17"));
  merge_problem(q, make("log", "timeout after 5 s", std::nullopt));
  merge_problem(q, make("other", "timeout after 5 s"));
  EXPECT_EQ(q.problems.size(), 5u);
}

TEST(ProblemMerge, CapsAndSaturation) {
  Queue q;
  // Makes 30 different kinds: i = 0 gives kind_a0, 25 gives kind_z0, 26 gives kind_a1 and 29 gives
  // kind_d1. Digits in a kind are not folded, so kind_a0 and kind_a1 stay apart.
  for (int i = 0; i < 30; ++i)
    merge_problem(q, make("kind_" + std::string(1, char('a' + i % 26)) + std::to_string(i / 26), "m"));
  ASSERT_EQ(q.problems.size(), 30u);
  // With the list full, a new kind is not stored but its occurrences are added to `suppressed`, so
  // a count of 7 adds 7 and not 1.
  auto extra = make("one_more", "m");
  extra.count = 7;
  merge_problem(q, extra);
  EXPECT_EQ(q.problems.size(), 30u);
  EXPECT_EQ(q.suppressed, 7u);
  merge_problem(q, make("kind_a0", "m"));  // a stored problem still merges
  EXPECT_EQ(q.problems[0].count, 2u);

  // The entry already counts 2, so a plain 32-bit sum would wrap round to 1. The count must stop
  // at its maximum.
  auto big = make("kind_a0", "m");
  big.count = std::numeric_limits<std::uint32_t>::max();
  merge_problem(q, big);
  EXPECT_EQ(q.problems[0].count, std::numeric_limits<std::uint32_t>::max());
  // Adding 7 to the maximum less one would wrap round to 5; the suppressed count stops at its
  // maximum too.
  q.suppressed = std::numeric_limits<std::uint64_t>::max() - 1;
  merge_problem(q, extra);
  EXPECT_EQ(q.suppressed, std::numeric_limits<std::uint64_t>::max());
}

// The problem is filled in field by field, without `create`, so the limits must be applied by the
// merge itself.
TEST(ProblemMerge, FieldsAreHeldToTheirLengthsWhoeverBuiltThem) {
  Queue q;
  Problem p = make("a kind with blanks, and far more than forty characters in all", std::string(2500, 'm'));
  p.detail = std::string(9000, 'd');
  p.screen = std::string(300, 's');
  p.count = 0;
  // A list is not allowed as a context value and is dropped with its key. The byte 0xff is not
  // valid UTF-8 and is replaced by U+FFFD, which keeps the text writable as JSON.
  p.context = {{"list", json::Value::array({1})}, {"text", "a\xff"}};
  merge_problem(q, p);
  const auto& stored = q.problems.at(0);
  // Blanks and the comma go first and the rest is cut to 40 characters, so the cut falls inside
  // "characters".
  EXPECT_EQ(stored.kind, "akindwithblanksandfarmorethanfortycharac");
  EXPECT_EQ(stored.message.size(), 2000u);
  EXPECT_EQ(stored.detail->size(), 8000u);
  EXPECT_EQ(stored.screen->size(), 200u);
  // A count of 0 is raised to 1, since a recorded problem happened at least once.
  EXPECT_EQ(stored.count, 1u);
  EXPECT_FALSE(stored.context.contains("list"));
  EXPECT_EQ(stored.context.at("text"), "a\ufffd");
}

TEST_F(ProblemStoreTest, RecordsWriteTheWholeFileThroughARename) {
  record_problem(make("log", "before the path is known"));
  EXPECT_FALSE(std::filesystem::exists(file()));  // memory only until loaded
  load_store(folder_.path());
  for (int i = 0; i < 3; ++i) record_problem(make("log", "disk full"));
  // The first entry is the problem recorded before loading, which `load_store` carried into the
  // file. The three repeats are the second.
  const auto disk = on_disk();
  ASSERT_EQ(disk.problems.size(), 2u);
  EXPECT_EQ(disk.problems[1].count, 3u);
  EXPECT_FALSE(disk.sending);
  // Compares the exact bytes, so the file must be what the writer gives for the queue in memory
  // with nothing in flight.
  EXPECT_EQ(TempFolder::read(file()), store_file_text({stored_problems().problems, 0, std::nullopt}));
  // The new content is first written under this name and then renamed over the old file, so a
  // finished write leaves no such file behind.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "error-reports.json.new"));
}

// Loading drops problems that are too old, undated or stale, then merges in what was recorded
// before the path was known. Six days is kept and eight is not. At 600 seconds the last entry is
// past the 300-second stale window, so it stays.
TEST_F(ProblemStoreTest, LoadDropsStaleAndLeftOverProblemsAndFoldsInEarlierOnes) {
  const std::string other = "0.4.17";
  StoreFile content;
  content.problems = {
      make("eight_days", "m", other, 8 * 86400),
      make("not_a_date", "m", other),
      make("six_days", "m", other, 6 * 86400),
      make("service_no_answer", "other version two minutes ago", other, 120),
      make("service_no_answer", "no version two minutes ago", std::nullopt, 120),
      make("service_no_answer", "this version two minutes ago", std::string(app_lib::build::version()), 120),
      make("service_no_answer", "other version ten minutes ago", other, 600),
  };
  content.problems[1].last_at = "yesterday";
  content.suppressed = 4;
  write_file(content);

  auto early = make("early", "recorded during start-up");
  record_problem(early);
  // Kind, message and writer equal those of the file's entry and age is not part of the key, so
  // that entry ends with a count of 2.
  record_problem(make("six_days", "m", other));  // merges into the file's entry
  load_store(folder_.path());

  const auto q = stored_problems();
  std::vector<std::string> messages;
  for (const auto& p : q.problems) messages.push_back(p.kind + ": " + p.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"six_days: m", "service_no_answer: this version two minutes ago",
                                      "service_no_answer: other version ten minutes ago",
                                      "early: recorded during start-up"}));
  EXPECT_EQ(q.problems[0].count, 2u);
  // The problems dropped on loading are not added to the suppressed count; it stays at the 4 from
  // the file.
  EXPECT_EQ(q.suppressed, 4u);
  EXPECT_EQ(on_disk().problems, q.problems);  // saved at once
}

TEST_F(ProblemStoreTest, AnUnreadableFileCountsAsEmptyAndIsReplaced) {
  // The text stops in the middle of an object, as a partly written file would.
  folder_.write(kStoreFileName, R"({"problems":[{"level":"error")");
  load_store(folder_.path());
  EXPECT_EQ(stored_problems(), Queue{});
  record_problem(make("log", "m"));
  EXPECT_EQ(on_disk().problems.size(), 1u);
}

// The third problem merges into the first, so "first" keeps its place at the front with a count of
// 2.
TEST_F(ProblemStoreTest, SeveralProblemsAreMergedInOrderAndSavedTogether) {
  load_store(folder_.path());
  record_problems({make("first", "m"), make("second", "m"), make("first", "m")});
  const auto q = stored_problems();
  ASSERT_EQ(q.problems.size(), 2u);
  EXPECT_EQ(q.problems[0].kind, "first");
  EXPECT_EQ(q.problems[0].count, 2u);
  EXPECT_EQ(on_disk().problems, q.problems);
}

TEST_F(ProblemStoreTest, AFileOverTheSizeLimitIsNotReadAndCountsAsEmpty) {
  StoreFile content;
  content.problems = {make("log", "in an oversized file")};
  // Valid text, padded past the store's 16 MiB limit with white space.
  std::string text = store_file_text(content);
  // Brings the text to 16,777,217 bytes, one over the limit. White space after the object is valid
  // JSON, so only the size can be the reason for the empty result.
  text.append((16u << 20) + 1 - text.size(), ' ');
  folder_.write(kStoreFileName, text);
  load_store(folder_.path());
  EXPECT_EQ(stored_problems(), Queue{});
}

// The first stored problem sets the version, and the batch takes the others with that writer in
// their stored order. "two", written by B, waits for a later batch.
TEST_F(ProblemStoreTest, BatchesHoldOneVersion) {
  load_store(folder_.path());
  record_problem(make("one", "m", "A"));
  record_problem(make("two", "m", "B"));
  record_problem(make("three", "m", "A"));
  // Called with no batch out, `put_back` just adds to what is stored. This is how the tests get a
  // suppressed count without filling the list.
  put_back(Queue{{}, 5});  // a suppressed count waiting as well
  auto batch = take_batch();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->version, "A");
  ASSERT_EQ(batch->queue.problems.size(), 2u);
  EXPECT_EQ(batch->queue.problems[0].kind, "one");
  EXPECT_EQ(batch->queue.problems[1].kind, "three");
  EXPECT_EQ(batch->queue.suppressed, 5u);
  const auto disk = on_disk();
  ASSERT_EQ(disk.problems.size(), 1u);
  EXPECT_EQ(disk.problems[0].kind, "two");
  EXPECT_EQ(disk.suppressed, 0u);
  ASSERT_TRUE(disk.sending);  // the batch in flight is in the file too
  EXPECT_EQ(*disk.sending, batch->queue);

  // Delivered: the batch in flight ends, what remained stays.
  put_back(Queue{});
  // An empty queue given back means nothing is left to resend, so the copy in flight leaves the
  // file. "two" was never part of the batch and stays.
  EXPECT_FALSE(on_disk().sending);
  EXPECT_EQ(on_disk().problems.size(), 1u);
}

// With no problem to take a version from, the batch gets the running one.
TEST_F(ProblemStoreTest, OnlyASuppressedCountMakesABatchOfTheRunningVersion) {
  load_store(folder_.path());
  put_back(Queue{{}, 7});
  auto batch = take_batch();
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->queue.problems.empty());
  EXPECT_EQ(batch->queue.suppressed, 7u);
  EXPECT_EQ(batch->version, std::string(app_lib::build::version()));
  EXPECT_EQ(stored_problems().suppressed, 0u);
}

TEST_F(ProblemStoreTest, NothingStoredLeavesTheFileUntouched) {
  load_store(folder_.path());
  const auto before = TempFolder::read(file());
  // Loading an empty folder already writes a file; without it this call would throw. The time is
  // compared as well as the text, because rewriting the same bytes would not show in the text.
  const auto written = std::filesystem::last_write_time(file());
  EXPECT_FALSE(take_batch());
  EXPECT_EQ(TempFolder::read(file()), before);
  EXPECT_EQ(std::filesystem::last_write_time(file()), written);
}

TEST_F(ProblemStoreTest, AFailedBatchGoesBackInFrontWithinTheCap) {
  load_store(folder_.path());
  record_problem(make("sent_first", "m"));
  auto batch = take_batch();
  ASSERT_TRUE(batch);
  // The batch in flight takes no room in the list, so all 30 later problems fit. Putting it back
  // makes 31, and the one at the end is cut and counted as suppressed.
  for (int i = 0; i < 30; ++i) record_problem(make("later_" + std::to_string(i), "m"));
  put_back(batch->queue);
  const auto q = stored_problems();
  ASSERT_EQ(q.problems.size(), 30u);
  EXPECT_EQ(q.problems[0].kind, "sent_first");
  EXPECT_EQ(q.suppressed, 1u);  // the last one recorded meanwhile no longer fits
  EXPECT_FALSE(batch_in_flight());
}

// An exception thrown under the lock leaves the store marked as broken. Ordinary calls carry on
// regardless, but `try_record_problem` gives false and stores nothing, even after an ordinary
// record has worked.
TEST_F(ProblemStoreTest, ABrokenStoreLockIsTakenOverButNotByThePanicPath) {
  load_store(folder_.path());
  EXPECT_THROW(while_store_locked([] { throw std::runtime_error("failed inside"); }), std::runtime_error);
  record_problem(make("log", "after the failure"));
  EXPECT_EQ(stored_problems().problems.size(), 1u);
  EXPECT_FALSE(try_record_problem(make("panic", "m")));
  EXPECT_EQ(stored_problems().problems.size(), 1u);
}

// ---- killed processes --------------------------------------------------------------

// Starts `body` in a child process that tells its progress (a count) through
// a pipe; gives the child's id and the pipe's read end.
template <class Body>
std::pair<pid_t, int> start_child(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, -1};
  // The child inherits a copy of the parent's memory, including the store and the open pipe, so a
  // body that uses the store resets it first.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The `_exit` that follows ends the child without running destructors or exit handlers, which
    // belong to the parent's copy of the test.
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its write end by now. Otherwise a read would never see the end of the
  // pipe after the child died.
  return {pid, fds[0]};
}

// Reads counts until `until` came (or the pipe ended); the last count read.
std::uint32_t read_counts(int fd, std::uint32_t until) {
  // Writes this small go into a pipe whole, so a kill cannot leave half a count. The result is 0
  // when the pipe ends before a count came.
  std::uint32_t last = 0, got = 0;
  while (last < until && ::read(fd, &got, sizeof got) == static_cast<ssize_t>(sizeof got)) last = got;
  return last;
}

// The result is dropped on purpose; the odd form quiets the warning about an unused one.
void tell(int fd, std::uint32_t count) {
  (void)!::write(fd, &count, sizeof count);
}

TEST_F(ProblemStoreTest, SurvivesAKillDuringAWrite) {
  // Each child records in a loop (40 kinds, so the list fills and the rest is
  // counted as suppressed) and tells each record that returned; it is killed
  // while it writes. The file then holds every record that returned, and at
  // most the one that was being written.
  for (std::uint32_t kill_after : {15u, 40u, 70u}) {
    // Each round gets a folder of its own, so the totals do not include records from the round
    // before.
    const auto folder = folder_ / ("round" + std::to_string(kill_after));
    std::filesystem::create_directories(folder);
    auto [pid, fd] = start_child([&](int out) {
      reset_store();
      load_store(folder);
      for (std::uint32_t i = 1;; ++i) {
        record_problem(make("kind_" + std::to_string(i % 40), "written in a loop"));
        // Told after the record returned, so a count that arrives stands for a record that must be
        // in the file.
        tell(out, i);
      }
    });
    ASSERT_GT(pid, 0);
    std::uint32_t committed = read_counts(fd, kill_after);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child may have told more counts between the first read and the kill, and these are still
    // in the pipe. The second read gives 0 if there were none, hence the maximum of both.
    committed = std::max(committed, read_counts(fd, std::numeric_limits<std::uint32_t>::max()));
    ::close(fd);
    // Makes sure the kill ended the child, and not a crash or an early exit.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_GE(committed, kill_after);

    auto read = read_store_file(TempFolder::read(folder / std::string(kStoreFileName)));
    ASSERT_TRUE(read) << "the file was left unreadable after " << committed << " records";
    reset_store();
    load_store(folder);
    const auto q = stored_problems();
    // Each record is either in an entry's count or in `suppressed`. With exactly 70 records, 30
    // are stored, 10 are suppressed and 30 merge, so the sum is 60 + 10 = 70.
    std::uint64_t total = q.suppressed;
    for (const auto& p : q.problems) total += p.count;
    // One more is allowed because the kill can fall after the file was replaced but before the
    // count was told.
    EXPECT_TRUE(total == committed || total == committed + 1u) << total << " of " << committed;
    // The first 40 records are 40 kinds: the list holds the first 30 of them.
    EXPECT_EQ(q.problems.size(), std::min<std::uint64_t>(total, 30));
  }
}

TEST_F(ProblemStoreTest, ABatchInFlightSurvivesAKillDuringTheUpload) {
  auto [pid, fd] = start_child([&](int out) {
    reset_store();
    load_store(folder_.path());
    for (const char* kind : {"one", "two", "three"}) record_problem(make(kind, "m"));
    put_back(Queue{{}, 2});
    auto batch = take_batch();
    // Told after `take_batch` returned, so the parent kills the child once the batch is marked as
    // in flight in the file.
    tell(out, batch ? static_cast<std::uint32_t>(batch->queue.problems.size()) : 0u);
    for (;;) ::pause();  // the upload that never ends
  });
  ASSERT_GT(pid, 0);
  const auto taken = read_counts(fd, 1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fd);
  ASSERT_EQ(taken, 3u);
  EXPECT_TRUE(on_disk().problems.empty());
  ASSERT_TRUE(on_disk().sending);

  // Loading treats a batch still in flight as undelivered: its problems and its suppressed count
  // return to the queue, and the file is saved without it.
  load_store(folder_.path());
  const auto q = stored_problems();
  ASSERT_EQ(q.problems.size(), 3u);
  EXPECT_EQ(q.problems[0].kind, "one");
  EXPECT_EQ(q.suppressed, 2u);
  EXPECT_FALSE(on_disk().sending);
}

}  // namespace
}  // namespace app_lib::error_report
