// The internet figures per app: bytes down and up per program and local day,
// read from a ledger of attributed network use while counting is on, and
// stored into the day rows, replacing that day's earlier figures. Each past
// day is read one last time once it has ended and is then marked final; the
// current day is refreshed about once an hour.
//
// This system keeps no history of its own of which program moved how many
// bytes: the ledger is the protection service's (per-process socket byte
// counters it keeps, usage_ledger), asked for the person's own programs while
// the service's link is up; otherwise the app keeps a ledger of its person's
// sockets itself while counting is on. A stand-in ledger, used when the file
// is there, reads "<platform root>/devices/network_usage.json":
//   {"profiles": [{"name", "adapter", "connected": true|false,
//                  "items": [{"app", "received", "sent", "at"}]}]}
// where each item is traffic attributed to `app` at the Unix second `at`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/db/usage.h"

namespace app_lib {
class ManagedState;
}

namespace app_lib::usage_counter {

// One network the ledger knows, keyed so that the same network is known again
// from one run to the next.
struct NetProfile {
  std::string key;
  bool connected = false;
  std::string handle;  // what the ledger needs to read it again
};

// One item of attributed use: the app (a path, a package family or a bare
// name) and its bytes.
struct AppNetUsage {
  std::string app;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

class NetLedger {
 public:
  virtual ~NetLedger() = default;
  virtual std::vector<NetProfile> profiles() = 0;
  // The use of [from, to) (Unix seconds) on one network, or the error text.
  virtual std::expected<std::vector<AppNetUsage>, std::string> usage(const NetProfile& profile,
                                                                     std::int64_t from, std::int64_t to) = 0;
};

// The stand-in ledger of the fixture file.
std::unique_ptr<NetLedger> fixture_ledger();

// The one network of the socket ledgers: this computer, always connected.
NetProfile this_computer_profile();

// The ledger of the desktop app: the service's while its link is up, else its
// own look at the person's sockets (sampled while counting is on and the
// service is not linked).
std::unique_ptr<NetLedger> person_ledger(std::weak_ptr<ManagedState> app);

// The app's one ledger, made at the first call and shared by every thread
// that reads the person's traffic (so one sampler looks at the sockets): the
// stand-in of the fixture file where a test or a demonstration laid one, else
// `person_ledger`. None once the app has ended.
std::shared_ptr<NetLedger> app_ledger(const std::weak_ptr<ManagedState>& app);

// The figures of one day from the lists of its networks, by program
// (`software::program_ids_for_paths`): items with no bytes are skipped, and
// traffic that several networks report alike counts once.
std::map<std::string, db::usage::UsageNetEntry> sum_day(const std::vector<std::vector<AppNetUsage>>& lists);

// The networks that carried traffic of their own: not only items that other
// networks repeat (`software::count_by_program`).
std::set<std::string> networks_with_traffic(const std::vector<NetProfile>& profiles,
                                            const std::vector<std::vector<AppNetUsage>>& lists);

// Stores one day's figures under the write lock, only while counting is on
// and nothing was deleted since `generation` was read; "counting stopped"
// otherwise.
std::expected<void, std::string> store_net_day(db::Database& database, const std::string& day,
                                               const std::map<std::string, db::usage::UsageNetEntry>& figures,
                                               bool is_final, std::uint64_t generation);

struct InternetState {
  std::optional<std::set<std::string>> with_traffic;
};

// One run at `now` (Unix seconds): from the first day not yet final (no
// further back than 29 days) up to today.
void internet_run(InternetState& state, db::Database& database, NetLedger& ledger, std::int64_t now,
                  std::int32_t utc_offset);

// Wakes the internet thread at once (counting was switched on).
void wake_internet();
// Waits up to `seconds` or until woken; clears the wake.
void wait_or_wake(std::chrono::seconds seconds);

// The thread body: a first run after 180 seconds (or when woken), then one an
// hour; ends when the app has ended.
void internet(std::weak_ptr<ManagedState> app);

}  // namespace app_lib::usage_counter
