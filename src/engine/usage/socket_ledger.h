// The ledger of each program's internet bytes: a look every few seconds at
// the bytes every TCP socket of the computer has moved, each socket's growth
// since the last look booked to the program (and person) whose process holds
// it, in the hour of the look. The system keeps no such history itself, so
// this ledger is the only source of the internet figures per program.
//
// What it cannot see: UDP traffic (the socket tables keep no byte counters
// for it), and the bytes of a connection that opens and closes between two
// looks; traffic with this computer's own loopback address is left out
// unless asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records/record.h"
#include "platform/net/socket_bytes.h"

namespace app_lib::usage_ledger {

// The bytes one program of one person moved in one hour (Unix seconds of the
// hour's start); as an answer, summed over a span, with `hour` its first.
struct LedgerEntry {
  std::string app;  // the executable's path; empty when no process could be told
  std::uint32_t uid = 0;
  std::int64_t hour = 0;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  bool operator==(const LedgerEntry&) const = default;
};

struct LedgerFile {
  std::vector<LedgerEntry> entries;
  bool operator==(const LedgerFile&) const = default;
};

// One look at the computer's sockets and their owners.
struct Look {
  std::vector<platform::socket_bytes::SocketBytes> sockets;
  std::map<std::uint64_t, platform::socket_bytes::SocketOwner> owners;
};
using LookReader = std::function<std::expected<Look, std::string>()>;

// A look through the platform's socket tables and process descriptors.
std::expected<Look, std::string> look_now();

inline constexpr std::int64_t kKeepSeconds = 31 * 86400;
inline constexpr std::chrono::seconds kLookEvery{5};
inline constexpr int kSaveEveryLooks = 60;

class SocketLedger {
 public:
  explicit SocketLedger(bool count_loopback = false) : count_loopback_(count_loopback) {}

  // Books each socket's growth since the last look in the hour of `now`.
  // A socket seen for the first time counts whole, except on the ledger's
  // first look, which only learns what the sockets held before it started.
  void add_look(std::int64_t now, const Look& look);

  // Per program of the person `uid` (every person when none), the bytes of
  // the hours that start in [from, to).
  std::vector<LedgerEntry> usage(std::optional<std::uint32_t> uid, std::int64_t from, std::int64_t to) const;

  // Forgets what the sockets held, so that the next look only learns it
  // again: the bytes moved while nobody looked are not booked.
  void rest();

  // Forgets the hours that start before `when`.
  void forget_before(std::int64_t when);

  LedgerFile saved() const;
  void restore(const LedgerFile& file);

 private:
  struct Known {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    std::string app;
  };
  using Key = std::tuple<std::uint32_t, std::int64_t, std::string>;  // uid, hour, app
  mutable std::mutex lock_;
  bool count_loopback_ = false;
  bool looked_ = false;
  std::map<std::uint64_t, Known> known_;  // by socket cookie
  std::map<Key, std::pair<std::uint64_t, std::uint64_t>> booked_;
};

// Reads a saved ledger; an empty ledger when the file is missing or unreadable.
LedgerFile load_ledger(const std::filesystem::path& file);

struct SamplerOptions {
  std::filesystem::path file;  // where the ledger is saved; not saved when empty
  std::chrono::milliseconds every = kLookEvery;
  std::function<std::int64_t()> now;  // Unix seconds; the system clock when empty
  std::function<bool()> looking;      // looks only while it says so; always when empty
};

// Starts the thread "usage-ledger": a look every `every` while `looking`
// (the ledger resting otherwise), the ledger saved every kSaveEveryLooks
// looks and hours older than kKeepSeconds forgotten. It ends when the ledger
// is no longer held elsewhere. The error is why the thread could not start.
std::expected<void, std::string> start_sampler(const std::shared_ptr<SocketLedger>& ledger, LookReader reader,
                                               SamplerOptions options);

// The uid of a caller's SID "S-1-22-1-{uid}"; 0 for the system's own.
std::optional<std::uint32_t> uid_of_sid(std::string_view sid);

}  // namespace app_lib::usage_ledger

template <>
struct app_lib::codec::RecordInfo<app_lib::usage_ledger::LedgerEntry> {
  using T = app_lib::usage_ledger::LedgerEntry;
  static constexpr std::string_view name = "LedgerEntry";
  static constexpr auto fields = std::tuple{field("app", &T::app), field("uid", &T::uid), field("hour", &T::hour),
                                            field("received", &T::received), field("sent", &T::sent)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::usage_ledger::LedgerFile> {
  using T = app_lib::usage_ledger::LedgerFile;
  static constexpr std::string_view name = "LedgerFile";
  static constexpr auto fields = std::tuple{field("entries", &T::entries)};
};
