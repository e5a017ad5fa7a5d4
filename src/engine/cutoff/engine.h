// The network cut-off engine. On the company console's order it blocks every
// connection but the service's own way to the console, keeps the order in its
// folder so the block outlives restarts, checks every minute that the filters
// are as saved, follows the console's addresses, ends a trial at its end time,
// and gives the network back on the console's word or for the release code.
// It reaches the outside only through its filters, its resolver and the pin
// callback; the same engine runs in the service and in the command-line
// release, both over the same folder.
#pragma once

#include <asio/ip/address.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/records/cutoff.h"
#include "base/records/cutoff_files.h"
#include "base/records/datetime.h"
#include "base/records/fleet.h"
#include "engine/cutoff/filters.h"

namespace app_lib::network_cutoff {

inline constexpr std::string_view kTarget = "app_lib::engine::network_cutoff";
inline constexpr std::string_view kTrialAction = "trial";
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kTriesFile = "tries.json";
inline constexpr std::string_view kReleasedFile = "released.json";
inline constexpr std::int64_t kResolveEverySeconds = 1800;

inline constexpr std::string_view kCutOff = "Cut off from the network. Only Corvantis can reach the console.";
inline constexpr std::string_view kAlreadyCutOff = "It was already cut off.";
inline constexpr std::string_view kNewOrder =
    "It was already cut off. Its new reason and release code are in place.";
inline constexpr std::string_view kGivenBack = "Network given back.";
inline constexpr std::string_view kWasNotCutOff = "It was not cut off.";
inline constexpr std::string_view kNotCutOffHere = "This computer is not cut off from the network.";
inline constexpr std::string_view kUnusableCheck =
    "Not cut off: the console's release code is not one this version of Corvantis can check.";

// Turns a console host name into its addresses; empty when nothing was found.
// Callable from any thread.
class ConsoleResolver {
 public:
  virtual ~ConsoleResolver() = default;
  virtual std::vector<asio::ip::address> resolve(const std::string& host) = 0;
};

// Each host with the addresses the service's own connections must use.
using PinnedHosts = std::vector<std::pair<std::string, std::vector<asio::ip::address>>>;
// Receives the pinned hosts, or none to go back to ordinary name resolution.
using PinConsoleAddresses = std::function<void(std::optional<PinnedHosts>)>;

struct EngineParts {
  std::filesystem::path folder;  // <data folder>/network_cutoff
  std::filesystem::path program;
  std::vector<std::string> console_hosts;
  std::optional<std::pair<std::string, std::uint16_t>> proxy;
  std::unique_ptr<CutoffFilters> filters;
  std::unique_ptr<ConsoleResolver> resolver;
  PinConsoleAddresses pin;
};

// The file protocol: the record written whole to NAME.new, then renamed over
// NAME; the folder made when missing.
std::expected<void, std::string> write_file(const std::filesystem::path& file, const std::string& text);
// The record in a file, or none when it is missing, unreadable or does not read.
template <class T>
std::optional<T> read_file(const std::filesystem::path& file);

// The pinned hosts and the filters' peers of a state.
PinnedHosts pinned_hosts(const State& state);
CutoffPeers cutoff_peers(const State& state);

// The tidied order of a console's cut-off action, or the refusal text.
std::expected<Order, std::string> order_from_console(std::string_view action_id, const Details& details);

// The cut-off part of the company report.
using CutoffReport = fleet::ReportNetworkCutoff;

// "Too many wrong codes. Try again in {}." as the time left reads.
std::string time_left_text(std::int64_t seconds_left);

class CutoffEngine {
 public:
  explicit CutoffEngine(EngineParts parts);

  const std::filesystem::path& folder() const { return parts_.folder; }

  void check_at_start();
  std::expected<std::string, std::string> cut_off(const Order& order, DateTime now);
  std::expected<std::string, std::string> release(std::string_view how, DateTime now);
  void check_expiry(DateTime now);
  std::expected<std::string, std::string> try_release_code(std::string_view typed, DateTime now);

  ForThePerson status(DateTime now) const;
  CutoffReport console_report(bool available) const;
  void forget_released(const Released& record) const;
  bool is_cut_off() const;
  // The order in force, when there is one.
  std::optional<Order> order_in_force() const;

  std::optional<State> load_state() const;
  std::expected<void, std::string> save_state(const State& state) const;
  void set_problem(std::optional<std::string> problem);
  std::optional<std::string> problem() const;
  // The next minute check looks the console's addresses up again.
  void ask_resolve_again() { resolve_again_.store(true); }

 private:
  struct Peers {
    ConsoleMap console;
    std::optional<ProxyPeer> proxy;
  };
  Peers resolve_peers();
  void restore_filters(State& state);
  std::filesystem::path file(std::string_view name) const { return parts_.folder / name; }
  void forget(std::string_view name) const;
  void pin(std::optional<PinnedHosts> hosts);

  EngineParts parts_;
  // Serialises the operations that change the files or the filters.
  Guarded<int> cutoff_lock_;
  mutable Guarded<std::optional<std::string>> problem_;
  std::atomic<bool> resolve_again_{false};
};

}  // namespace app_lib::network_cutoff
