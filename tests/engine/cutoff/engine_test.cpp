// The cut-off engine over the in-memory filtering engine, a resolver that
// answers from a table, and a clock the tests move.
#include "engine/cutoff/console_actions.h"
#include "engine/cutoff/engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "engine/cutoff/release_check_support.h"
#include "engine/cutoff/release_code.h"
#include "engine/cutoff/wfp.h"
#include "platform/fs/folder_lock.h"
#include "store/seal/seal.h"
#include "support/temp_folder.h"

namespace app_lib::network_cutoff {
namespace cutoff_engine_test {

// The code that matches the release check order_of puts into its orders; the other codes typed in
// these tests are wrong ones.
constexpr std::string_view kRightCode = "B3XN-8JLC-2HVF";

Order order_of(std::string action) {
  Order order;
  order.action = std::move(action);
  order.organization = "Example Ltd";
  order.by = "Ada";
  order.reason = "Lost laptop";
  order.release = cutoff_support::release_check_of(cutoff_support::kNormalCode);
  return order;
}

// The table is shared with the fixture, so a test changes what the next lookup answers by editing
// the map. An unknown host gives an empty list and no error, which is how a failed lookup looks
// here.
struct TableResolver final : ConsoleResolver {
  std::shared_ptr<std::map<std::string, std::vector<asio::ip::address>>> table;
  std::vector<asio::ip::address> resolve(const std::string& host) override {
    const auto found = table->find(host);
    return found == table->end() ? std::vector<asio::ip::address>{} : found->second;
  }
};

asio::ip::address ip(const char* text) {
  return asio::ip::make_address(text);
}

// Minutes count from 2026-01-01T00:00:00 UTC. at_minute(9, 59) is one second before at_minute(10),
// which lets a test stand on either side of a limit.
DateTime at_minute(std::int64_t minutes, std::int64_t seconds = 0) {
  return DateTime::from_unix(1767225600 + minutes * 60 + seconds);
}

// Engines made here share one folder, one filter store, one address table and one list of pins.
// Making a second engine therefore acts as a restart or as another process over the same cut-off.
// Time passes only through the arguments, so nothing here waits for a real quarter or half hour.
class CutoffEngineTest : public ::testing::Test {
 protected:
  // The engine is made in the body, once the store and the address table it takes have been
  // initialised.
  CutoffEngineTest() { engine = make(); }

  std::unique_ptr<CutoffEngine> make(std::filesystem::path folder = {}) {
    EngineParts parts;
    parts.folder = folder.empty() ? temp / "network_cutoff" : folder;
    parts.program = "/opt/corvantis/corvantis";
    parts.console_hosts = {"api.example.com", "console.example.com"};
    parts.filters = std::make_unique<wfp::WfpFilters>(wfp::memory_engine(store));
    auto resolver = std::make_unique<TableResolver>();
    resolver->table = addresses;
    parts.resolver = std::move(resolver);
    // Pin calls are recorded in order: a value pins the console's hosts, nullopt lifts the pin.
    // The callback keeps a pointer to the fixture, so an engine must not outlive it.
    parts.pin = [this](std::optional<PinnedHosts> hosts) { pins.push_back(std::move(hosts)); };
    return std::make_unique<CutoffEngine>(std::move(parts));
  }

  std::filesystem::path file(std::string_view name) const { return temp / "network_cutoff" / name; }
  // Takes the store's mutex itself, so a test must let go of its own lock before calling this.
  // Keys come in store order, and comparisons with the state's keys check the order too.
  std::vector<std::string> our_keys() {
    std::vector<std::string> keys;
    std::lock_guard lock(store->mutex);
    for (const auto& f : store->objects.filters)
      if (f.provider == kProviderKey) keys.push_back(f.key);
    return keys;
  }

  test_support::TempFolder temp;
  std::shared_ptr<wfp::MemoryEngineStore> store = std::make_shared<wfp::MemoryEngineStore>();
  std::shared_ptr<std::map<std::string, std::vector<asio::ip::address>>> addresses =
      std::make_shared<std::map<std::string, std::vector<asio::ip::address>>>(
          std::map<std::string, std::vector<asio::ip::address>>{{"api.example.com", {ip("203.0.113.7")}}});
  std::vector<std::optional<PinnedHosts>> pins;
  // Declared last so that it is destroyed first, while the pins, the store and the folder it uses
  // still exist.
  std::unique_ptr<CutoffEngine> engine;
};

TEST_F(CutoffEngineTest, CutOffKeepsTheStateAndFiltersAndPinsTheConsole) {
  auto said = engine->cut_off(order_of("act-1"), at_minute(0));
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(*said, kCutOff);
  auto state = engine->load_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->since, at_minute(0));
  EXPECT_EQ(state->resolved_at, at_minute(0));
  EXPECT_EQ(state->console.at("api.example.com"), std::vector{ip("203.0.113.7")});
  // A host that did not resolve stays in the state with an empty list, so a later check can still
  // fill it in.
  EXPECT_TRUE(state->console.at("console.example.com").empty());
  // 58 fixed rules and the one console address on layers 0, 4 and 6.
  EXPECT_EQ(state->keys.size(), 61u);
  // The saved state must name exactly the filters in the store, since later checks compare the
  // two.
  EXPECT_EQ(state->keys, our_keys());
  ASSERT_EQ(pins.size(), 1u);
  ASSERT_TRUE(pins[0]);
  EXPECT_EQ((*pins[0])[0].first, "api.example.com");
  EXPECT_TRUE(engine->is_cut_off());

  // The same order again only re-checks; a new one keeps the block and resets the tries.
  std::ofstream(file(kTriesFile)) << R"({"wrong":3,"wait_until":null})";
  EXPECT_EQ(engine->cut_off(order_of("act-1"), at_minute(5)).value(), kAlreadyCutOff);
  EXPECT_TRUE(std::filesystem::exists(file(kTriesFile)));
  // Read after the repeated order, so the comparison below covers the new order alone: it rewrites
  // the state and must leave the filters untouched.
  const auto commits = store->commits;
  EXPECT_EQ(engine->cut_off(order_of("act-2"), at_minute(6)).value(), kNewOrder);
  EXPECT_FALSE(std::filesystem::exists(file(kTriesFile)));
  EXPECT_EQ(store->commits, commits);
  auto replaced = engine->load_state();
  EXPECT_EQ(replaced->order.action, "act-2");
  // The new order replaces who asked and why, but the block has been in force since minute 0 and
  // says so.
  EXPECT_EQ(replaced->since, at_minute(0));
  EXPECT_EQ(replaced->keys, state->keys);
}

TEST_F(CutoffEngineTest, AFailedInstallLeavesNoCutOff) {
  // The failure comes partway through the rules, after others were added. The install has to be
  // all or nothing: no filter, no state file and no pin may remain.
  store->fail_add_filter_at = 9;
  auto said = engine->cut_off(order_of("act-1"), at_minute(0));
  ASSERT_FALSE(said);
  EXPECT_EQ(said.error(),
            "Not cut off: Windows' filtering engine could not add the filter \"IPv6 neighbour discovery\" "
            "(0x80070057)");
  EXPECT_FALSE(std::filesystem::exists(file(kStateFile)));
  EXPECT_TRUE(our_keys().empty());
  EXPECT_TRUE(pins.empty());
}

TEST_F(CutoffEngineTest, AFolderThatCannotBeMadeInstallsNothing) {
  // A plain file stands where a parent folder is needed, so creating the folder fails even for
  // root.
  temp.write("blocker", "a file where the folder would go");
  auto other = make(temp / "blocker" / "network_cutoff");
  auto said = other->cut_off(order_of("act-1"), at_minute(0));
  ASSERT_FALSE(said);
  EXPECT_TRUE(said.error().starts_with("Not cut off: its state could not be saved (")) << said.error();
  // No commit at all means the folder is tried before the filters. Filters without a saved state
  // would block the network with no record of the order.
  EXPECT_EQ(store->commits, 0);
}

TEST_F(CutoffEngineTest, TheMinuteCheckPutsBackFiltersAndFollowsTheConsole) {
  // With no address found the cut-off still goes in, with the 58 fixed rules alone, and
  // resolved_at stays empty so that the half-hour pause does not apply yet.
  addresses->clear();
  ASSERT_TRUE(engine->cut_off(order_of("act-1"), at_minute(0)));
  auto state = engine->load_state();
  EXPECT_FALSE(state->resolved_at);
  EXPECT_EQ(state->keys.size(), 58u);

  // No address known yet: the next minute looks again and the filters follow.
  (*addresses)["console.example.com"] = {ip("2001:db8::5"), ip("198.51.100.9")};
  engine->check_expiry(at_minute(1));
  state = engine->load_state();
  EXPECT_EQ(state->resolved_at, at_minute(1));
  // Two addresses on three layers each add six filters to the 58: 64. IPv4 and IPv6 addresses
  // count alike.
  EXPECT_EQ(state->keys.size(), 64u);
  EXPECT_EQ(state->keys, our_keys());

  // A filter taken away by hand is put back.
  {
    std::lock_guard lock(store->mutex);
    // Erased straight from the store, behind the engine's back, so only a comparison of the store
    // with the state can notice it.
    store->objects.filters.erase(store->objects.filters.begin() + 3);
  }
  engine->check_expiry(at_minute(2));
  EXPECT_EQ(our_keys().size(), 64u);
  EXPECT_EQ(engine->load_state()->keys, our_keys());

  // A host that stops resolving keeps its last addresses; within 30 minutes nothing is asked.
  addresses->clear();
  const auto commits = store->commits;
  // Minute 20 is 19 minutes after the lookup at minute 1, so none is due. At minute 40 one is, and
  // it finds nothing. Dropping the old addresses then would cut the computer off from the console
  // that can release it.
  engine->check_expiry(at_minute(20));
  EXPECT_EQ(store->commits, commits);
  engine->check_expiry(at_minute(40));
  EXPECT_EQ(engine->load_state()->console.at("console.example.com").size(), 2u);
  EXPECT_EQ(store->commits, commits);

  // The host's request looks again at once.
  (*addresses)["console.example.com"] = {ip("198.51.100.10")};
  // Only a minute has passed since the last check, so without this request the new address would
  // wait for the half hour.
  engine->ask_resolve_again();
  engine->check_expiry(at_minute(41));
  EXPECT_EQ(engine->load_state()->console.at("console.example.com"), std::vector{ip("198.51.100.10")});
  // A fresh answer replaces the host's old addresses instead of adding to them: 58 + 3 = 61.
  EXPECT_EQ(our_keys().size(), 61u);
  EXPECT_FALSE(engine->problem());
}

TEST_F(CutoffEngineTest, AFailedPutBackIsTheProblemUntilAPutBackWorks) {
  ASSERT_TRUE(engine->cut_off(order_of("act-1"), at_minute(0)));
  {
    std::lock_guard lock(store->mutex);
    // A filter has to be missing for the check to have something to commit; the commit failure set
    // next then makes the repair fail.
    store->objects.filters.pop_back();
    store->fail["commit"] = 0x80320017;
  }
  engine->check_expiry(at_minute(1));
  EXPECT_EQ(engine->problem(),
            "The block is not in place: Windows' filtering engine could not make the change (0x80320017)");
  // The same text reaches the person at the computer and the console.
  EXPECT_EQ(engine->status(at_minute(1)).problem, engine->problem());
  EXPECT_EQ(engine->console_report(true).problem, engine->problem());
  {
    std::lock_guard lock(store->mutex);
    store->fail.clear();
  }
  // The filter is still missing, so this check has to repair it, and that success is what clears
  // the problem.
  engine->check_expiry(at_minute(2));
  EXPECT_FALSE(engine->problem());
}

TEST_F(CutoffEngineTest, ReleaseGivesTheNetworkBackAndTellsTheConsole) {
  ASSERT_TRUE(engine->cut_off(order_of("act-1"), at_minute(0)));
  {
    std::lock_guard lock(store->mutex);
    // The removal fails, so the release must change nothing: the state stays and all 61 filters
    // are still there. A half-removed block that claims to be in force, or the reverse, would
    // mislead both sides.
    store->fail["delete"] = 0x80320010;
  }
  auto refused = engine->release("console", at_minute(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Not given back: Windows' filtering engine could not remove one of our filters (0x80320010)");
  EXPECT_TRUE(engine->is_cut_off());
  EXPECT_EQ(our_keys().size(), 61u);
  {
    std::lock_guard lock(store->mutex);
    store->fail.clear();
  }
  // The refused release left enough behind to try again with the same call.
  EXPECT_EQ(engine->release("console", at_minute(2)).value(), kGivenBack);
  EXPECT_FALSE(engine->is_cut_off());
  EXPECT_TRUE(our_keys().empty());
  ASSERT_FALSE(pins.empty());
  // The last pin call carries nullopt, which lifts the pin so the console's names resolve normally
  // again.
  EXPECT_FALSE(pins.back());
  const auto report = engine->console_report(true);
  ASSERT_TRUE(report.released);
  EXPECT_EQ(report.released->how, "console");
  EXPECT_EQ(report.released->at, at_minute(2));
  EXPECT_FALSE(report.on);

  // Another record leaves the file; the same one removes it.
  engine->forget_released(Released{"act-1", "code", at_minute(2)});
  EXPECT_TRUE(std::filesystem::exists(file(kReleasedFile)));
  engine->forget_released(Released{"act-1", "console", at_minute(2)});
  EXPECT_FALSE(std::filesystem::exists(file(kReleasedFile)));

  // Not cut off: filters of ours still go.
  ASSERT_TRUE(engine->cut_off(order_of("act-3"), at_minute(3)));
  // Removing the state by hand leaves filters that no record explains. Release must clear them
  // anyway, or the network would stay blocked with nothing to release.
  std::filesystem::remove(file(kStateFile));
  EXPECT_EQ(engine->release("console", at_minute(4)).value(), kWasNotCutOff);
  EXPECT_TRUE(our_keys().empty());
}

TEST_F(CutoffEngineTest, ATrialEndsByItselfAndLeavesNoRelease) {
  auto trial = order_of(std::string(kTrialAction));
  trial.release_at = at_minute(10);
  ASSERT_TRUE(engine->cut_off(trial, at_minute(0)));
  EXPECT_TRUE(engine->status(at_minute(1)).trial);
  // The console did not order the trial, so its report names no action for it.
  EXPECT_FALSE(engine->console_report(true).action);
  engine->check_expiry(at_minute(9, 59));
  EXPECT_TRUE(engine->is_cut_off());
  // The limit is inclusive: at 9:59 the trial still holds, at exactly 10:00 it is over.
  engine->check_expiry(at_minute(10));
  EXPECT_FALSE(engine->is_cut_off());
  EXPECT_FALSE(std::filesystem::exists(file(kReleasedFile)));
  EXPECT_FALSE(engine->console_report(true).released);
}

TEST_F(CutoffEngineTest, TheStartCheckTrustsOnlyAStateThatReads) {
  ASSERT_TRUE(engine->cut_off(order_of("act-1"), at_minute(0)));
  // A restart with a filter missing puts it back and pins the console again.
  {
    std::lock_guard lock(store->mutex);
    store->objects.filters.pop_back();
  }
  // A second engine over the same folder and store has nothing in memory, so it can only work from
  // the files, as after a restart.
  auto restarted = make();
  restarted->check_at_start();
  EXPECT_EQ(our_keys().size(), 61u);
  EXPECT_TRUE(pins.back());

  // A state that cannot be read for a moment keeps the block.
  const auto saved = file(kStateFile);
  std::filesystem::rename(saved, temp / "kept.json");
  // A directory in the file's place makes the read itself fail, which differs from reading bad
  // content. The engine cannot tell what the state says, so the block stays.
  std::filesystem::create_directory(saved);
  make()->check_at_start();
  EXPECT_EQ(our_keys().size(), 61u);
  std::filesystem::remove(saved);

  // A damaged one is no cut-off: the filters go, the file is kept aside.
  temp.write("network_cutoff/state.json", "{\"order\": ");
  // This file reads but its JSON breaks off, so waiting will not help. The filters go, and the
  // renamed copy keeps the evidence without being taken for a state at the next start.
  make()->check_at_start();
  EXPECT_TRUE(our_keys().empty());
  EXPECT_FALSE(std::filesystem::exists(saved));
  EXPECT_TRUE(std::filesystem::exists(file("state.json.unreadable")));
}

TEST_F(CutoffEngineTest, ReleaseCodesCountWrongTriesAndWait) {
  // Without a cut-off there is nothing to guess, so even the right code is refused and no try is
  // counted.
  EXPECT_EQ(engine->try_release_code(kRightCode, at_minute(0)).error(), kNotCutOffHere);
  EXPECT_FALSE(std::filesystem::exists(file(kTriesFile)));
  ASSERT_TRUE(engine->cut_off(order_of("act-1"), at_minute(0)));

  const std::vector<std::string> expected = {
      "That is not the code. 4 more tries, then a 15-minute wait.",
      "That is not the code. 3 more tries, then a 15-minute wait.",
      "That is not the code. 2 more tries, then a 15-minute wait.",
      "That is not the code. One more try, then a 15-minute wait.",
      "That is not the code. Too many wrong codes: try again in 15 minutes."};
  // Wrong codes, a code of 13 characters and a text that is no code at all count alike.
  const std::vector<std::string> typed = {"AAAA-AAAA-AAAA", "B3XN-8JLC-2HVFX", "hello", "B3XN-8JLC-2HVU",
                                          "0"};
  for (std::size_t n = 0; n < expected.size(); ++n) {
    // Three wrong codes have been counted by now, which leaves 5 - 3 = 2. Asking for the status
    // does not use up a try.
    if (n == 3) {
      EXPECT_EQ(engine->status(at_minute(1)).tries_left, 2u);
    }
    EXPECT_EQ(engine->try_release_code(typed[n], at_minute(1)).error(), expected[n]) << n;
  }
  auto waiting = engine->status(at_minute(2));
  EXPECT_EQ(waiting.tries_left, 0u);
  // The fifth wrong code came at minute 1, and 1 + 15 = 16.
  EXPECT_EQ(waiting.wait_until, at_minute(16).to_rfc3339_offset());

  // Even the right code waits; the time left rounds up to minutes.
  EXPECT_EQ(engine->try_release_code(kRightCode, at_minute(15, 30)).error(),
            "Too many wrong codes. Try again in a minute.");
  EXPECT_EQ(engine->try_release_code(kRightCode, at_minute(11)).error(),
            "Too many wrong codes. Try again in 5 minutes.");
  EXPECT_TRUE(engine->is_cut_off());

  // After the wait the count starts again.
  EXPECT_EQ(engine->status(at_minute(16)).tries_left, 5u);
  EXPECT_EQ(engine->try_release_code("AAAA-AAAA-AAAA", at_minute(16)).error(), expected[0]);

  // The right code in any letter case and spacing gives the network back.
  auto said = engine->try_release_code(" b3xn 8jLc-2hvf ", at_minute(17));
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(*said, kGivenBack);
  EXPECT_FALSE(std::filesystem::exists(file(kTriesFile)));
  EXPECT_EQ(engine->console_report(true).released->how, "code");
}

// Wrong codes sent at once are each counted: five together use up the tries.
TEST_F(CutoffEngineTest, WrongCodesSentAtOnceAreEachCounted) {
  ASSERT_TRUE(engine->cut_off(order_of("act-1"), at_minute(0)));
  for (int round = 0; round < 10; ++round) {
    // Rounds are 20 minutes apart, longer than the 15-minute wait, so each one starts with a full
    // set of tries.
    const auto now = at_minute(1 + 20 * round);
    // The latch holds the threads until all five are running, so that their reads and writes of
    // the count overlap as much as possible.
    std::latch start(kWrongBeforeWait);
    std::vector<std::thread> guesses;
    for (std::uint32_t n = 0; n < kWrongBeforeWait; ++n) {
      guesses.emplace_back([&] {
        start.arrive_and_wait();
        (void)engine->try_release_code("AAAA-AAAA-AAAA", now);
      });
    }
    for (auto& guess : guesses) guess.join();
    // If two threads read the same count and each wrote it back plus one, a guess would be lost
    // and a try would be left here. The right code below would then release the network instead of
    // meeting the wait.
    EXPECT_EQ(engine->status(now).tries_left, 0u) << round;
    EXPECT_EQ(engine->try_release_code(kRightCode, now).error(), "Too many wrong codes. Try again in 15 minutes.")
        << round;
  }
  EXPECT_TRUE(engine->is_cut_off());
}

// The service and the command-line release each run an engine over the same
// folder: the count is kept under the folder's lock, which both honour.
TEST_F(CutoffEngineTest, TheServiceAndTheReleaseCommandShareOneCount) {
  ASSERT_TRUE(engine->cut_off(order_of("act-1"), at_minute(0)));
  // This engine shares no memory lock with the first, so only the lock on the folder can keep
  // their counts apart.
  auto command = make();

  // A guess waits while another holder has the folder's lock, and then counts
  // on what that holder wrote.
  std::optional<std::expected<std::string, std::string>> answer;
  {
    auto locked = platform::fs::lock_folder(temp / "network_cutoff");
    ASSERT_TRUE(locked) << locked.error();
    // Held in an optional so the lock can be given up before the join. Joining while it is held
    // would wait forever, as the guess needs this lock to finish.
    std::optional<platform::fs::FolderLock> held(std::move(*locked));
    std::thread guess([&] { answer = command->try_release_code("AAAA-AAAA-AAAA", at_minute(1)); });
    // Gives the guess time to reach the lock. A slower thread does not fail the test: it would
    // take the lock later and still read the count written below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Three wrong tries are on disk when the guess gets the lock, so it becomes the fourth and one
    // is left. Had it read the count before waiting, it would answer that 4 more are left.
    EXPECT_TRUE(write_file(file(kTriesFile), codec::to_pretty_text(Tries{3, std::nullopt}, 2)));
    held.reset();
    guess.join();
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "That is not the code. One more try, then a 15-minute wait.");

  // Guesses sent at once through both are each counted.
  for (int round = 0; round < 10; ++round) {
    const auto now = at_minute(21 + 20 * round);
    std::latch start(kWrongBeforeWait);
    std::vector<std::thread> guesses;
    for (std::uint32_t n = 0; n < kWrongBeforeWait; ++n) {
      // n is copied because the loop goes on changing it while the threads run. Even numbers use
      // the service's engine and odd ones the command's, three guesses against two.
      guesses.emplace_back([&, n] {
        start.arrive_and_wait();
        (void)(n % 2 ? command : engine)->try_release_code("AAAA-AAAA-AAAA", now);
      });
    }
    for (auto& guess : guesses) guess.join();
    EXPECT_EQ(engine->status(now).tries_left, 0u) << round;
  }
  EXPECT_TRUE(engine->is_cut_off());
}

TEST_F(CutoffEngineTest, StatusForThePerson) {
  ForThePerson off = engine->status(at_minute(0));
  EXPECT_EQ(off, ForThePerson{});
  // A problem set while nothing is cut off is hidden from the person, whose status stays empty,
  // but the console still gets it.
  engine->set_problem("The block is not in place: x");
  EXPECT_EQ(engine->status(at_minute(0)), ForThePerson{});
  EXPECT_EQ(engine->console_report(true).problem, "The block is not in place: x");

  auto order = order_of("act-1");
  order.contact = "it@example.com";
  // The half second checks that the state keeps fractions and that the text shown to the person
  // has milliseconds.
  ASSERT_TRUE(engine->cut_off(order, DateTime::from_unix(1767225600, 500000000)));
  const auto on = engine->status(at_minute(1));
  EXPECT_TRUE(on.on);
  EXPECT_EQ(on.since, "2026-01-01T00:00:00.500+00:00");
  EXPECT_EQ(on.organization, "Example Ltd");
  EXPECT_EQ(on.contact, "it@example.com");
  EXPECT_EQ(on.tries_left, 5u);
  // The problem set earlier is gone, because the cut-off that has just succeeded put the block in
  // place.
  EXPECT_FALSE(on.problem);
  const auto report = engine->console_report(true);
  EXPECT_TRUE(report.available && report.on);
  EXPECT_EQ(report.action, "act-1");
}

TEST_F(CutoffEngineTest, TheConsolesActions) {
  Details details;
  details.release = cutoff_support::release_check_of(cutoff_support::kNormalCode);
  EXPECT_EQ(console_cut_off(nullptr, "a1", details, at_minute(0)).error(), kNoServiceHere);
  // Without details there is no release check, and a cut-off no code could lift must not start.
  // The same goes for a check that cannot be used, so after these refusals the network is still
  // on.
  EXPECT_EQ(console_cut_off(engine.get(), "a1", std::nullopt, at_minute(0)).error(), kNoReleaseCode);
  auto unusable = details;
  unusable.release.iterations = 1;
  EXPECT_EQ(console_cut_off(engine.get(), "a1", unusable, at_minute(0)).error(), kUnusableCheck);
  EXPECT_FALSE(engine->is_cut_off());
  EXPECT_EQ(console_cut_off(engine.get(), "a1", details, at_minute(0)).value(), kCutOff);
  EXPECT_EQ(engine->load_state()->order.organization, "Your company");
  EXPECT_EQ(console_release(nullptr, at_minute(1)).error(), kNoServiceHere);
  EXPECT_EQ(console_release(engine.get(), at_minute(1)).value(), kGivenBack);
  EXPECT_EQ(engine->console_report(true).released->how, "console");
}

TEST_F(CutoffEngineTest, OnlyAPassThatSawTheEnrolmentClearedGivesTheNetworkBack) {
  Details details;
  details.release = cutoff_support::release_check_of(cutoff_support::kNormalCode);
  ASSERT_TRUE(console_cut_off(engine.get(), "a1", details, at_minute(0)));
  // Passes whose token or settings could not be read (a locked database, a
  // token that does not open) or that failed to reach the console: still cut off.
  for (const ReportPass& pass : {ReportPass{}, ReportPass{true, false, std::nullopt}}) {
    // An empty result means that no release was attempted; a value would hold the outcome of one.
    // Failing to read the enrolment must not count as having left.
    EXPECT_FALSE(after_report_pass(*engine, pass, at_minute(1)).has_value());
    EXPECT_TRUE(engine->is_cut_off());
    EXPECT_FALSE(our_keys().empty());
  }
  // The second field says the enrolment was seen to be cleared. It is enough by itself, although
  // the console acknowledged nothing in this pass.
  const auto left = after_report_pass(*engine, ReportPass{false, true, std::nullopt}, at_minute(2));
  ASSERT_TRUE(left && *left);
  EXPECT_EQ(**left, kGivenBack);
  EXPECT_FALSE(engine->is_cut_off());
  const auto reported = engine->console_report(true).released;
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->how, "left");
  // Rebuilt from the report field by field, since forgetting the record depends on all three
  // matching the file.
  const Released released{reported->action, reported->how, reported->at};

  // A report that carried another record keeps the file; one that carried
  // this record, acknowledged, forgets it. Not cut off: nothing is released.
  auto other = released;
  other.at = at_minute(3);
  // The enrolment is cleared here as well, but nothing is cut off any more, so no second release
  // is attempted.
  EXPECT_FALSE(after_report_pass(*engine, ReportPass{true, true, other}, at_minute(4)).has_value());
  EXPECT_TRUE(std::filesystem::exists(file(kReleasedFile)));
  // The right record without an acknowledgement stays on disk, so the next report can carry it
  // again.
  EXPECT_FALSE(after_report_pass(*engine, ReportPass{false, false, released}, at_minute(4)).has_value());
  EXPECT_TRUE(std::filesystem::exists(file(kReleasedFile)));
  EXPECT_FALSE(after_report_pass(*engine, ReportPass{true, false, released}, at_minute(4)).has_value());
  EXPECT_FALSE(std::filesystem::exists(file(kReleasedFile)));
}

TEST_F(CutoffEngineTest, APassTheConsoleDidNotTakeLooksItsAddressesUpAgain) {
  Details details;
  details.release = cutoff_support::release_check_of(cutoff_support::kNormalCode);
  ASSERT_TRUE(console_cut_off(engine.get(), "a1", details, at_minute(0)));
  const auto resolved = engine->load_state()->resolved_at;
  // An acknowledged pass: the next check keeps to its half-hour.
  EXPECT_FALSE(after_report_pass(*engine, ReportPass{true, false, std::nullopt}, at_minute(1)).has_value());
  // Two minutes after the lookup at minute 0 none is due, so resolved_at must not move.
  engine->check_expiry(at_minute(2));
  EXPECT_EQ(engine->load_state()->resolved_at, resolved);
  // One that was not: the next check looks again at once, still cut off.
  EXPECT_FALSE(after_report_pass(*engine, ReportPass{false, false, std::nullopt}, at_minute(3)).has_value());
  EXPECT_TRUE(engine->is_cut_off());
  // Minute 4 is still well inside the half hour, so only the pass that failed can have caused this
  // lookup. It helps when the console has moved to an address the filters do not let through.
  engine->check_expiry(at_minute(4));
  EXPECT_EQ(engine->load_state()->resolved_at, at_minute(4));
}

TEST(CutoffOrders, FromTheConsole) {
  Details details;
  details.release = cutoff_support::release_check_of(cutoff_support::kNormalCode);
  // Spaces and the line break around the action are trimmed, and the texts the console left out
  // get fixed wording so the person is not shown blanks.
  auto order = order_from_console("  act-9\n", details);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->action, "act-9");
  EXPECT_EQ(order->organization, "Your company");
  EXPECT_EQ(order->by, "Your administrator");
  EXPECT_EQ(order->reason, "No reason was given.");
  EXPECT_FALSE(order->contact);
  EXPECT_FALSE(order->release_at);

  struct ContactCase {
    std::string given;
    std::optional<std::string> kept;
  };
  // Contacts are trimmed, and one with no @ or with a space inside is dropped without refusing the
  // order. The last has 250 + 12 = 262 characters and is cut to 254, which leaves "@exa".
  const std::vector<ContactCase> contacts = {
      {" it@example.com ", "it@example.com"},
      {"example.com", std::nullopt},
      {"it @example.com", std::nullopt},
      {std::string(250, 'a') + "@example.com", std::string(250, 'a') + "@exa"}};
  for (const auto& c : contacts) {
    details.contact = c.given;
    EXPECT_EQ(order_from_console("a", details)->contact, c.kept) << c.given;
  }

  std::string reason;
  // Every fiftieth character is a control character, 8 in 400. They are taken out before the cut
  // to 300: cutting first would keep 6 of them among the 300 and leave only 294 letters.
  for (int n = 0; n < 400; ++n) reason += (n % 50 == 0) ? "\x07" : "r";
  details.reason = reason;
  EXPECT_EQ(order_from_console("a", details)->reason, std::string(300, 'r'));

  // The time the console gives is kept as text, so one that is no date does not refuse the order.
  details.at = "yesterday";
  EXPECT_EQ(order_from_console("a", details)->asked_at, "yesterday");

  // Each check spoils one part and keeps the others good: a salt of 7 bytes, a hash of 31 bytes,
  // 9999 iterations. The list is built before the loop overwrites details.release, so the later
  // entries still take their good parts from the original check.
  for (const auto& bad :
       {ReleaseCheck{seal::base64_encode(std::vector<std::uint8_t>(7, 1)), details.release.hash, 10000},
        ReleaseCheck{details.release.salt, seal::base64_encode(std::vector<std::uint8_t>(31, 1)), 10000},
        ReleaseCheck{details.release.salt, details.release.hash, 9999}}) {
    details.release = bad;
    EXPECT_EQ(order_from_console("a", details).error(), kUnusableCheck);
  }
}

}  // namespace cutoff_engine_test
}  // namespace app_lib::network_cutoff
