#include "engine/usage/socket_ledger.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

#include "base/args.h"
#include "base/log.h"
#include "platform/fs/fs.h"
#include "platform/process/thread.h"

namespace app_lib::usage_ledger {

namespace socket_ledger_parts {

constexpr std::int64_t kHourSeconds = 3600;
// A saved ledger larger than this is not read (a month of hours for a few
// hundred programs stays far below it).
constexpr std::size_t kLedgerFileLimit = 64u << 20;

auto ledger_log() {
  return log::logger("app_lib::usage_ledger");
}

std::int64_t hour_of(std::int64_t when) {
  const auto rest = when % kHourSeconds;
  return when - (rest < 0 ? rest + kHourSeconds : rest);
}

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The growth of a counter since the last look; a counter that went back
// belongs to a new socket under a reused id and counts whole.
std::uint64_t growth(std::uint64_t now, std::uint64_t before) {
  return now >= before ? now - before : now;
}

}  // namespace socket_ledger_parts

std::expected<Look, std::string> look_now() {
  auto sockets = platform::socket_bytes::tcp_sockets();
  if (!sockets) return std::unexpected(sockets.error());
  return Look{std::move(*sockets), platform::socket_bytes::socket_owners()};
}

void SocketLedger::add_look(std::int64_t now, const Look& look) {
  namespace parts = socket_ledger_parts;
  const auto hour = parts::hour_of(now);
  std::lock_guard held(lock_);
  std::map<std::uint64_t, Known> seen;
  for (const auto& s : look.sockets) {
    if (s.loopback && !count_loopback_) continue;
    Known now_known{s.received, s.sent, {}};
    const auto owner = look.owners.find(s.inode);
    const auto before = known_.find(s.cookie);
    if (owner != look.owners.end()) {
      now_known.app = owner->second.exe;
    } else if (before != known_.end()) {
      // Its process has just closed it, or handed it on out of sight: the
      // program it was last seen with keeps it.
      now_known.app = before->second.app;
    }
    if (looked_) {
      const auto down = before == known_.end() ? s.received : parts::growth(s.received, before->second.received);
      const auto up = before == known_.end() ? s.sent : parts::growth(s.sent, before->second.sent);
      if (down > 0 || up > 0) {
        auto& slot = booked_[Key{s.uid, hour, now_known.app}];
        slot.first = parts::add_capped(slot.first, down);
        slot.second = parts::add_capped(slot.second, up);
      }
    }
    seen[s.cookie] = std::move(now_known);
  }
  known_ = std::move(seen);
  looked_ = true;
}

std::vector<LedgerEntry> SocketLedger::usage(std::optional<std::uint32_t> uid, std::int64_t from,
                                             std::int64_t to) const {
  namespace parts = socket_ledger_parts;
  std::map<std::pair<std::uint32_t, std::string>, LedgerEntry> summed;
  std::lock_guard held(lock_);
  for (const auto& [key, bytes] : booked_) {
    const auto& [who, hour, app] = key;
    if ((uid && who != *uid) || hour < from || hour >= to) continue;
    auto [at, fresh] = summed.try_emplace({who, app}, LedgerEntry{app, who, hour, 0, 0});
    auto& entry = at->second;
    if (!fresh) entry.hour = std::min(entry.hour, hour);
    entry.received = parts::add_capped(entry.received, bytes.first);
    entry.sent = parts::add_capped(entry.sent, bytes.second);
  }
  std::vector<LedgerEntry> out;
  out.reserve(summed.size());
  for (auto& [key, entry] : summed) out.push_back(std::move(entry));
  return out;
}

void SocketLedger::rest() {
  std::lock_guard held(lock_);
  known_.clear();
  looked_ = false;
}

void SocketLedger::forget_before(std::int64_t when) {
  std::lock_guard held(lock_);
  std::erase_if(booked_, [when](const auto& item) { return std::get<1>(item.first) < when; });
}

LedgerFile SocketLedger::saved() const {
  LedgerFile file;
  std::lock_guard held(lock_);
  for (const auto& [key, bytes] : booked_)
    file.entries.push_back({std::get<2>(key), std::get<0>(key), std::get<1>(key), bytes.first, bytes.second});
  return file;
}

void SocketLedger::restore(const LedgerFile& file) {
  namespace parts = socket_ledger_parts;
  std::lock_guard held(lock_);
  for (const auto& e : file.entries) {
    auto& slot = booked_[Key{e.uid, parts::hour_of(e.hour), e.app}];
    slot.first = parts::add_capped(slot.first, e.received);
    slot.second = parts::add_capped(slot.second, e.sent);
  }
}

LedgerFile load_ledger(const std::filesystem::path& file) {
  auto text = platform::fs::read_text_up_to(file, socket_ledger_parts::kLedgerFileLimit);
  if (!text) return {};
  auto read = codec::from_text<LedgerFile>(*text);
  if (!read) {
    socket_ledger_parts::ledger_log()->warn("The internet ledger {} was not read: {}", file.string(),
                                            read.error().display());
    return {};
  }
  return std::move(*read);
}

std::expected<void, std::string> start_sampler(const std::shared_ptr<SocketLedger>& ledger, LookReader reader,
                                               SamplerOptions options) {
  if (!options.now) {
    options.now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  std::weak_ptr<SocketLedger> weak = ledger;
  auto started = platform::thread::spawn_detached("usage-ledger", [weak, reader = std::move(reader),
                                                                   options = std::move(options)] {
    int looks = 0;
    bool told = false;
    for (;;) {
      {
        auto held = weak.lock();
        if (!held) return;
        const auto at = options.now();
        if (options.looking && !options.looking()) {
          held->rest();
        } else if (auto look = reader()) {
          held->add_look(at, *look);
          told = false;
        } else if (!told) {
          // Said once per spell of failures, not every few seconds.
          socket_ledger_parts::ledger_log()->warn("The internet ledger could not look at the sockets: {}",
                                                  look.error());
          told = true;
        }
        if (++looks >= kSaveEveryLooks) {
          looks = 0;
          held->forget_before(at - kKeepSeconds);
          if (!options.file.empty()) {
            if (auto written = platform::fs::replace_file(options.file, codec::to_text(held->saved())); !written)
              socket_ledger_parts::ledger_log()->warn("The internet ledger was not saved: {}",
                                                      written.error().display());
          }
        }
      }
      std::this_thread::sleep_for(options.every);
    }
  });
  if (!started) return std::unexpected(started.error().display());
  return {};
}

std::optional<std::uint32_t> uid_of_sid(std::string_view sid) {
  if (sid == "S-1-5-18") return 0u;
  constexpr std::string_view kPrefix = "S-1-22-1-";
  if (!sid.starts_with(kPrefix)) return std::nullopt;
  sid.remove_prefix(kPrefix.size());
  std::uint32_t uid = 0;
  auto [end, ec] = std::from_chars(sid.data(), sid.data() + sid.size(), uid);
  if (ec != std::errc() || end != sid.data() + sid.size() || sid.empty()) return std::nullopt;
  return uid;
}

}  // namespace app_lib::usage_ledger
