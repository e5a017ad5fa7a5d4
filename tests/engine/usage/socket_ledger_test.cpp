// The internet ledger's booking: each socket's growth since the last look in
// the hour of the look and to the program that held it, the first look and a
// rest that only learn, a counter that went back, loopback traffic left out,
// the answers per person and span, and the saved ledger read back.
#include "engine/usage/socket_ledger.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/args.h"
#include "platform/fs/fs.h"
#include "support/temp_folder.h"

namespace app_lib::usage_ledger::socket_ledger_testing {
namespace {

using platform::socket_bytes::SocketBytes;
using platform::socket_bytes::SocketOwner;

constexpr std::int64_t kNineOClock = 1'700'000'000 - 1'700'000'000 % 3600;
constexpr std::uint32_t kAnn = 1000;
constexpr std::uint32_t kBob = 1001;

// One socket of `uid` held by `exe` (none: no process holds it now).
struct Sock {
  std::uint64_t cookie;
  std::uint32_t uid;
  std::uint64_t received;
  std::uint64_t sent;
  std::optional<std::string> exe;
  bool loopback = false;
};

Look look_of(const std::vector<Sock>& socks) {
  Look out;
  for (const auto& s : socks) {
    const std::uint64_t inode = s.exe ? s.cookie + 100 : 0;
    out.sockets.push_back({s.cookie, inode, s.uid, s.received, s.sent, s.loopback});
    if (s.exe) out.owners[inode] = SocketOwner{42, *s.exe};
  }
  return out;
}

constexpr std::int64_t kAlways = std::numeric_limits<std::int64_t>::max();

TEST(SocketLedgerBooking, GrowthIsBookedPerProgramAndHour) {
  SocketLedger ledger;
  const std::string browser = "/usr/bin/browser";
  const std::string mail = "/usr/bin/mail";
  // What the sockets held before the ledger's first look is not booked.
  ledger.add_look(kNineOClock + 10, look_of({{1, kAnn, 5000, 700, browser}}));
  EXPECT_TRUE(ledger.usage(std::nullopt, 0, kAlways).empty());

  ledger.add_look(kNineOClock + 15, look_of({{1, kAnn, 5600, 900, browser},
                                             {2, kAnn, 300, 40, mail},  // new: counts whole
                                             {3, kBob, 80, 0, browser},
                                             {4, kAnn, 999, 999, browser, /*loopback=*/true}}));
  // The next hour: socket 1 is closing and no process holds it any more; its
  // growth stays with the browser. Socket 2's counters went back: a new
  // socket under the reused id, counted whole.
  ledger.add_look(kNineOClock + 3600, look_of({{1, kAnn, 5700, 900, std::nullopt}, {2, kAnn, 10, 1, mail}}));

  const auto ann_nine = ledger.usage(kAnn, kNineOClock, kNineOClock + 3600);
  ASSERT_EQ(ann_nine.size(), 2u);
  EXPECT_EQ(ann_nine[0], (LedgerEntry{browser, kAnn, kNineOClock, 600, 200}));
  EXPECT_EQ(ann_nine[1], (LedgerEntry{mail, kAnn, kNineOClock, 300, 40}));

  const auto ann_all = ledger.usage(kAnn, 0, kAlways);
  ASSERT_EQ(ann_all.size(), 2u);
  EXPECT_EQ(ann_all[0], (LedgerEntry{browser, kAnn, kNineOClock, 700, 200}));
  EXPECT_EQ(ann_all[1], (LedgerEntry{mail, kAnn, kNineOClock, 310, 41}));

  EXPECT_EQ(ledger.usage(kBob, 0, kAlways), (std::vector<LedgerEntry>{{browser, kBob, kNineOClock, 80, 0}}));
  EXPECT_TRUE(ledger.usage(kAnn, kNineOClock + 7200, kAlways).empty());
}

TEST(SocketLedgerBooking, LoopbackCountsOnlyWhenAskedAndARestOnlyLearns) {
  SocketLedger ledger(/*count_loopback=*/true);
  ledger.add_look(kNineOClock, look_of({}));
  ledger.add_look(kNineOClock + 5, look_of({{4, kAnn, 20, 30, "/usr/bin/db", true}}));
  EXPECT_EQ(ledger.usage(kAnn, 0, kAlways), (std::vector<LedgerEntry>{{"/usr/bin/db", kAnn, kNineOClock, 20, 30}}));
  // Counting was off in between: what moved then is not booked.
  ledger.rest();
  ledger.add_look(kNineOClock + 60, look_of({{4, kAnn, 5020, 30, "/usr/bin/db", true}}));
  ledger.add_look(kNineOClock + 65, look_of({{4, kAnn, 5021, 30, "/usr/bin/db", true}}));
  EXPECT_EQ(ledger.usage(kAnn, 0, kAlways)[0].received, 21u);
}

TEST(SocketLedgerFile, SavedReadBackAndOldHoursForgotten) {
  test_support::TempFolder temp;
  SocketLedger ledger;
  ledger.add_look(kNineOClock, look_of({}));
  ledger.add_look(kNineOClock + 5, look_of({{1, kAnn, 10, 20, "/usr/bin/a"}}));
  ledger.add_look(kNineOClock + 3605, look_of({{1, kAnn, 15, 20, "/usr/bin/a"}}));
  const auto file = temp.path() / "socket-ledger.json";
  ASSERT_TRUE(platform::fs::replace_file(file, codec::to_text(ledger.saved())));

  SocketLedger again;
  again.restore(load_ledger(file));
  EXPECT_EQ(again.usage(kAnn, 0, kAlways), ledger.usage(kAnn, 0, kAlways));
  again.forget_before(kNineOClock + 3600);
  EXPECT_EQ(again.usage(kAnn, 0, kAlways),
            (std::vector<LedgerEntry>{{"/usr/bin/a", kAnn, kNineOClock + 3600, 5, 0}}));

  // A damaged or missing file is an empty ledger, not a failure.
  std::ofstream(temp.path() / "bad.json") << "{\"entries\": [1,";
  EXPECT_TRUE(load_ledger(temp.path() / "bad.json").entries.empty());
  EXPECT_TRUE(load_ledger(temp.path() / "none.json").entries.empty());
}

TEST(SocketLedgerCaller, TheUidOfACallersSid) {
  EXPECT_EQ(uid_of_sid("S-1-22-1-1001"), 1001u);
  EXPECT_EQ(uid_of_sid("S-1-5-18"), 0u);
  for (const std::string_view bad : {"S-1-22-1-", "S-1-22-1-12x", "S-1-5-21-1-2-3-500", "", "S-1-22-1-99999999999"})
    EXPECT_EQ(uid_of_sid(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace app_lib::usage_ledger::socket_ledger_testing
