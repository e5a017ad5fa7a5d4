#include "engine/usage/internet.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "base/args.h"
#include "base/log.h"
#include "base/managed_state.h"
#include "base/records/protection_pipe.h"
#include "base/shared.h"
#include "engine/hasher.h"
#include "engine/software/program_identity.h"
#include "engine/usage/counter.h"
#include "engine/usage/report_parts.h"
#include "engine/usage/socket_ledger.h"
#include "net/pipe/protection_link.h"
#include "platform/devices/device.h"
#include "platform/net/socket_bytes.h"
#include "store/db/settings.h"

namespace app_lib::usage_counter {

namespace {

constexpr std::int64_t kDaySeconds = 86400;
constexpr int kDaysBack = 29;

auto internet_log() {
  return log::logger("app_lib::usage_counter::internet");
}

struct Wake {
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
};
// Never destroyed: the internet thread may still wait on it while the
// process ends.
Wake& wake() {
  static auto* one = new Wake;
  return *one;
}

class FixtureLedger final : public NetLedger {
 public:
  std::vector<NetProfile> profiles() override {
    std::vector<NetProfile> out;
    auto networks = platform::device::ledger_fixture();
    if (!networks) return out;
    for (const auto& n : *networks) {
      const auto digest = engine::hasher::sha256_hex(n.name + "|" + n.adapter);
      out.push_back({digest.substr(0, 24), n.connected, n.name + "|" + n.adapter});
    }
    return out;
  }
  std::expected<std::vector<AppNetUsage>, std::string> usage(const NetProfile& profile, std::int64_t from,
                                                             std::int64_t to) override {
    auto networks = platform::device::ledger_fixture();
    if (!networks) return std::unexpected(std::string("the network ledger is not there"));
    std::vector<AppNetUsage> out;
    for (const auto& n : *networks) {
      if (n.name + "|" + n.adapter != profile.handle) continue;
      for (const auto& i : n.items) {
        if (i.at >= from && i.at < to) out.push_back({i.app, i.received, i.sent});
      }
    }
    return out;
  }
};

constexpr std::string_view kThisComputer = "this computer";

class PersonLedger final : public NetLedger {
 public:
  explicit PersonLedger(std::weak_ptr<ManagedState> app) : app_(std::move(app)) {
    // The app's own look, while counting is on and the service does not keep
    // the ledger for it.
    const std::weak_ptr<ManagedState> weak = app_;
    auto looking = [weak] {
      if (!shared().counting_on.load()) return false;
      auto held = weak.lock();
      if (!held) return false;
      auto link = held->state<commands::settings::ProtectionLink>();
      return !(link && link->is_up());
    };
    if (auto started = usage_ledger::start_sampler(own_, usage_ledger::look_now, {.looking = std::move(looking)});
        !started)
      internet_log()->warn("Usage: the app's own internet ledger was not started: {}", started.error());
  }
  std::vector<NetProfile> profiles() override { return {this_computer_profile()}; }
  std::expected<std::vector<AppNetUsage>, std::string> usage(const NetProfile&, std::int64_t from,
                                                             std::int64_t to) override {
    std::vector<usage_ledger::LedgerEntry> entries;
    {
      auto held = app_.lock();
      if (!held) return std::unexpected(std::string("the app has ended"));
      auto link = held->state<commands::settings::ProtectionLink>();
      if (link && link->is_up()) {
        auto asked = commands::settings::ask_data_as<std::vector<usage_ledger::LedgerEntry>>(
            *link, protection_service::ops::UsageNet{from, to});
        if (!asked) return std::unexpected(asked.error());
        entries = std::move(*asked);
      } else {
        entries = own_->usage(platform::socket_bytes::this_user_id(), from, to);
      }
    }
    std::vector<AppNetUsage> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back({std::move(e.app), e.received, e.sent});
    return out;
  }

 private:
  std::weak_ptr<ManagedState> app_;
  std::shared_ptr<usage_ledger::SocketLedger> own_ = std::make_shared<usage_ledger::SocketLedger>();
};

std::int64_t capped(std::uint64_t bytes) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(bytes, top));
}

std::vector<std::vector<AppNetUsage>> read_all(NetLedger& ledger, const std::vector<NetProfile>& profiles,
                                               std::int64_t from, std::int64_t to) {
  std::vector<std::vector<AppNetUsage>> lists;
  for (const auto& p : profiles) {
    auto used = ledger.usage(p, from, to);
    lists.push_back(used ? std::move(*used) : std::vector<AppNetUsage>{});
  }
  return lists;
}

// The lists of one day, or the first network's error: a day is never stored
// (and a past day never marked final) from a ledger that did not answer.
std::expected<std::vector<std::vector<AppNetUsage>>, std::string> read_day(NetLedger& ledger,
                                                                           const std::vector<NetProfile>& profiles,
                                                                           std::int64_t from, std::int64_t to) {
  std::vector<std::vector<AppNetUsage>> lists;
  for (const auto& p : profiles) {
    auto used = ledger.usage(p, from, to);
    if (!used) return std::unexpected(used.error());
    lists.push_back(std::move(*used));
  }
  return lists;
}

// A "%Y-%m-%d" date; none for any other text.
std::optional<std::chrono::sys_days> day_of_text(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto part = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, v);
    if (ec != std::errc() || end != text.data() + at + n) return std::nullopt;
    return v;
  };
  auto y = part(0, 4), m = part(5, 2), d = part(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_days(day);
}

}  // namespace

std::unique_ptr<NetLedger> fixture_ledger() {
  return std::make_unique<FixtureLedger>();
}

NetProfile this_computer_profile() {
  return {engine::hasher::sha256_hex(std::string(kThisComputer)).substr(0, 24), true, std::string(kThisComputer)};
}

std::unique_ptr<NetLedger> person_ledger(std::weak_ptr<ManagedState> app) {
  return std::make_unique<PersonLedger>(std::move(app));
}

namespace {
// The app's ledger, kept with the app's shared objects.
struct AppLedger {
  std::shared_ptr<NetLedger> ledger;
};
}  // namespace

std::shared_ptr<NetLedger> app_ledger(const std::weak_ptr<ManagedState>& app) {
  auto held = app.lock();
  if (!held) return nullptr;
  auto kept = held->state_or_manage<AppLedger>([&app] {
    std::shared_ptr<NetLedger> ledger = platform::device::ledger_fixture() ? fixture_ledger() : person_ledger(app);
    return std::make_shared<AppLedger>(AppLedger{std::move(ledger)});
  });
  return kept->ledger;
}

namespace {

std::vector<std::vector<software::CounterItem>> net_counter_items(
    const std::vector<std::vector<AppNetUsage>>& lists) {
  std::vector<std::vector<software::CounterItem>> out;
  for (const auto& list : lists) {
    auto& items = out.emplace_back();
    for (const auto& item : list) items.emplace_back(item.app, item.received, item.sent);
  }
  return out;
}

db::usage::UsageAppKind stored_kind(software::ProgramKind kind) {
  switch (kind) {
    case software::ProgramKind::StoreApp:
      return db::usage::UsageAppKind::StoreApp;
    case software::ProgramKind::Service:
      return db::usage::UsageAppKind::Service;
    case software::ProgramKind::Windows:
      return db::usage::UsageAppKind::Windows;
    case software::ProgramKind::Program:
      break;
  }
  return db::usage::UsageAppKind::Program;
}

}  // namespace

std::map<std::string, db::usage::UsageNetEntry> sum_day(const std::vector<std::vector<AppNetUsage>>& lists) {
  std::map<std::string, db::usage::UsageNetEntry> out;
  // This computer names its drives by paths of its own: no device needs a
  // drive letter.
  for (auto& [id, totals] : software::program_ids_for_paths(net_counter_items(lists), {})) {
    auto& entry = out[id];
    entry.net_down = capped(totals.first);
    entry.net_up = capped(totals.second);
    entry.kind = stored_kind(totals.kind);
    entry.path = std::move(totals.path);
  }
  return out;
}

std::set<std::string> networks_with_traffic(const std::vector<NetProfile>& profiles,
                                            const std::vector<std::vector<AppNetUsage>>& lists) {
  const auto flagged = software::count_by_program(net_counter_items(lists));
  std::set<std::string> out;
  for (std::size_t i = 0; i < profiles.size() && i < flagged.size(); ++i) {
    if (flagged[i]) out.insert(profiles[i].key);
  }
  return out;
}

std::expected<void, std::string> store_net_day(db::Database& database, const std::string& day,
                                               const std::map<std::string, db::usage::UsageNetEntry>& figures,
                                               bool is_final, std::uint64_t generation) {
  auto apps = with_error_text(db::usage::apps(database));
  if (!apps) return std::unexpected(apps.error());
  std::unordered_map<std::string, std::string> names;
  for (const auto& [id, entry] : figures) {
    if (auto known = apps->find(id); known != apps->end() && !known->second.name.empty()) continue;
    names[id] = entry.kind != db::usage::UsageAppKind::Program || !entry.path
                    ? software::program_label(id)
                    : app_info(*entry.path, std::nullopt).name;
  }
  std::lock_guard lock(shared().write_lock);
  if (shared().data_generation.load() != generation || !shared().counting_on.load())
    return std::unexpected(std::string("counting stopped"));
  return with_error_text(db::usage::finalise_net(database, day, figures, names, is_final));
}

void internet_run(InternetState& state, db::Database& database, NetLedger& ledger, std::int64_t now,
                  std::int32_t utc_offset) {
  if (!shared().counting_on.load()) {
    state.with_traffic.reset();
    return;
  }
  const auto generation = shared().data_generation.load();
  const auto today = commands::usage::local_date(now, utc_offset);
  auto first = std::chrono::sys_days(today) - std::chrono::days(kDaysBack);
  auto final_day = db::sqlite::get_setting(database, db::usage::kNetFinalKey);
  if (!final_day) {
    internet_log()->warn("Usage: the internet figures were not read: {}", error_text(final_day.error()));
    return;
  }
  if (*final_day) {
    if (auto stored = day_of_text(**final_day)) first = std::max(first, *stored + std::chrono::days(1));
  }
  const auto profiles = ledger.profiles();
  const auto midnight = [&](std::chrono::sys_days d) {
    return commands::usage::local_midnight(std::chrono::year_month_day(d), utc_offset);
  };
  if (first < std::chrono::sys_days(today) || !state.with_traffic) {
    const auto start = midnight(std::min(first, std::chrono::sys_days(today)));
    const auto began = std::chrono::steady_clock::now();
    state.with_traffic = networks_with_traffic(profiles, read_all(ledger, profiles, start, now));
    internet_log()->info(
        "Usage: {} of {} networks carried traffic since {} ({} ms)", state.with_traffic->size(),
        profiles.size(),
        db::usage::day_text(std::chrono::year_month_day(std::min(first, std::chrono::sys_days(today)))),
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count());
  }
  std::vector<NetProfile> to_read;
  for (const auto& p : profiles) {
    if (p.connected || state.with_traffic->contains(p.key)) to_read.push_back(p);
  }
  for (auto d = first; d <= std::chrono::sys_days(today); d += std::chrono::days(1)) {
    const bool is_today = d == std::chrono::sys_days(today);
    const auto from = midnight(d);
    const auto to = is_today ? now : midnight(d + std::chrono::days(1));
    auto lists = read_day(ledger, to_read, from, to);
    if (!lists) {
      internet_log()->warn("Usage: the internet figures were not read: {}", lists.error());
      return;
    }
    const auto figures = sum_day(*lists);
    auto stored = store_net_day(database, db::usage::day_text(std::chrono::year_month_day(d)), figures,
                                !is_today, generation);
    if (!stored) {
      internet_log()->warn("Usage: the internet figures were not read: {}", stored.error());
      return;
    }
  }
}

void wake_internet() {
  auto& w = wake();
  {
    std::lock_guard lock(w.mutex);
    w.woken = true;
  }
  w.changed.notify_all();
}

void wait_or_wake(std::chrono::seconds seconds) {
  auto& w = wake();
  std::unique_lock lock(w.mutex);
  w.changed.wait_for(lock, seconds, [&] { return w.woken; });
  w.woken = false;
}

void internet(std::weak_ptr<ManagedState> app) {
  auto ledger = app_ledger(app);
  if (!ledger) return;
  InternetState state;
  wait_or_wake(std::chrono::seconds(180));
  for (;;) {
    std::shared_ptr<db::Database> database;
    {
      auto held = app.lock();
      if (!held) return;
      database = held->state<db::Database>();
    }
    if (database) {
      const auto now = commands::usage::system_now();
      internet_run(state, *database, *ledger, now, commands::usage::system_utc_offset(now));
    }
    database.reset();
    wait_or_wake(std::chrono::seconds(3600));
  }
}

}  // namespace app_lib::usage_counter
