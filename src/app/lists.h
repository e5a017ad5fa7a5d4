// Small operations over lists of shared records that commands and the service
// host call from one place each: filters and look-ups over threat-log rows,
// findings, quarantine items, exclusions, backup entries and leftovers; the
// naming of connection rows by process and the choice of listening sockets;
// the self-update notice; the port-text reader of the firewall rule form; the
// look-up of a listed item's path; the next readable entry of a folder listing;
// the thread body that reads a drive's BitLocker protection; the path of the
// Windows installer program; and the words of a watcher's verdict. Each keeps
// the input order and returns copies; only the listed-items registry keeps
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/guarded.h"
#include "base/records/backup.h"
#include "base/records/exclusion.h"
#include "base/records/findings.h"
#include "base/records/network.h"
#include "base/records/quarantine.h"
#include "base/records/watching.h"

namespace app_lib {
class App;
}

namespace app_lib::lists {

using TextSet = std::set<std::string, std::less<>>;

// ---- Threat-log rows and findings ----

// Keeps a row only when its path is not yet in `seen_paths`, and adds the
// path: of the rows in query order, the first of each file wins.
std::vector<db::ThreatLogEntry> drop_matching_rows(std::vector<db::ThreatLogEntry> rows, TextSet& seen_paths);

// The first `most` findings in order, each as its row and its state word.
std::vector<std::pair<db::ThreatLogEntry, std::string>> findings_with_state_words(
    std::span<const db::Finding> findings, std::size_t most);

// The rows whose id is not in `ids` (every row when `ids` is empty).
std::vector<db::ThreatLogEntry> collect_matching_rows(std::span<const db::ThreatLogEntry> rows,
                                                      const TextSet& ids);

// ---- Backups, exclusions and quarantine items ----

// The entries whose `backup_path` equals the text, in order.
std::vector<engine::backup::BackupEntry> collect_backup_rows(
    std::span<const engine::backup::BackupEntry> entries, std::string_view backup_path);

// The first entry whose `original_path` equals the text.
std::optional<engine::backup::BackupEntry> find_backup_entry(
    std::span<const engine::backup::BackupEntry> entries, std::string_view original_path);

std::optional<quarantine::Exclusion> find_exclusion_by_id(std::span<const quarantine::Exclusion> exclusions,
                                                          std::string_view id);

std::optional<quarantine::QuarantineItem> find_quarantine_item(
    std::span<const quarantine::QuarantineItem> items, std::string_view id);

// The first item whose `quarantined_at`, ":" and `id` joined equal the key.
std::optional<quarantine::QuarantineItem> find_quarantine_item_by_key(
    std::span<const quarantine::QuarantineItem> items, std::string_view key);

// ---- Leftovers ----

// The leftovers whose id is not in `ids` (every one when `ids` is empty).
template <std::ranges::input_range Entries>
requires requires(const std::ranges::range_value_t<Entries>& e) {
  { e.id } -> std::convertible_to<std::string_view>;
}
std::vector<std::ranges::range_value_t<Entries>> next_leftover_not_in_set(const Entries& entries,
                                                                          const TextSet& ids) {
  std::vector<std::ranges::range_value_t<Entries>> out;
  for (const auto& e : entries) {
    if (!ids.contains(std::string_view(e.id))) out.push_back(e);
  }
  return out;
}

// ---- Connections ----

// An address on which a listening socket is reachable here: with square
// brackets trimmed from both ends and ASCII case ignored, "localhost", a text of
// at least four characters beginning with "127.", "::1", "0:0:0:0:0:0:0:1", or
// an any-address "0.0.0.0", "::" or "0:0:0:0:0:0:0:0".
bool is_open_listen_address(std::string_view address);

// Whether the entry is a listening TCP socket on such an address: a protocol
// text starting with "TCP", the state exactly "LISTENING".
template <class Entry>
bool is_open_listener(const Entry& e) {
  return std::string_view(e.protocol).starts_with("TCP") && e.state == "LISTENING" &&
         is_open_listen_address(e.local_address);
}

// The entries that are listening TCP sockets on an open address, in order.
template <std::ranges::input_range Entries>
std::vector<std::ranges::range_value_t<Entries>> next_open_listener(const Entries& entries) {
  std::vector<std::ranges::range_value_t<Entries>> out;
  for (const auto& e : entries) {
    if (is_open_listener(e)) out.push_back(e);
  }
  return out;
}

// The name shown for a process: 0 "System Idle Process", 4 "System", a name
// the map holds, else "PID " and the id.
template <class Names>
std::string process_name_for(std::uint32_t pid, const Names& names) {
  if (pid == 0) return "System Idle Process";
  if (pid == 4) return "System";
  if (auto it = names.find(pid); it != names.end()) return std::string(it->second);
  return fmt::format("PID {}", pid);
}

// One connection row per entry, its ports as decimal text and its process
// named by `process_name_for`.
template <std::ranges::input_range Entries, class Names>
std::vector<firewall::NetConnection> connection_rows_with_process_names(const Entries& entries,
                                                                        const Names& names) {
  std::vector<firewall::NetConnection> out;
  for (const auto& e : entries) {
    firewall::NetConnection row;
    row.protocol = e.protocol;
    row.local_address = e.local_address;
    row.local_port = fmt::format("{}", e.local_port);
    row.remote_address = e.remote_address;
    row.remote_port = fmt::format("{}", e.remote_port);
    row.state = e.state;
    row.pid = e.pid;
    row.process_name = process_name_for(e.pid, names);
    out.push_back(std::move(row));
  }
  return out;
}

// ---- The self-update notice ----

inline constexpr std::string_view kSelfUpdateTitle = "Updating Corvantis";

// Unless the setting `notify_updates` reads "false", shows the notification
// "Updating Corvantis" with "Installing version {version} by itself.
// Protection pauses for a few seconds." that opens the page "/". A database
// that is not there yet, or a setting that cannot be read, does not hold the
// notice back.
void notify_self_update(App& app, std::string_view version);

// ---- Port texts of the firewall rule form ----

// A port from 1 to 65535 written in ASCII digits only (leading zeros allowed).
// Any other character, or no text, fails with
// "\"{text}\" is not a port. Use a number from 1 to 65535, a range such as
// 1000-2000, or several separated by commas."; 0, a value above 65535 or one
// too large for 32 bits with "{text} is not a port: ports go from 1 to 65535."
std::expected<std::uint16_t, std::string> parse_port_number(std::string_view text);

// ---- Listed items and folder listings ----

// What the latest listing of each kind ("large_files", "duplicate_files",
// "usage", "disk", "watching", "firewall") showed: item id to path text.
using ListedItems = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// The one registry of the process.
Guarded<ListedItems>& listed_items_registry();

// Replaces the whole map of `kind` with the latest listing's items; does
// nothing when the registry's lock is poisoned.
void replace_listed_items(std::string_view kind, std::map<std::string, std::string, std::less<>> items,
                          Guarded<ListedItems>& registry = listed_items_registry());

// A copy of the path of item `id` in the latest listing of `kind`; none when
// the kind or the id is not there or the lock is poisoned. The lock is held
// only for the look-up and the copy.
std::optional<std::string> find_item_path(std::string_view kind, std::string_view id,
                                          Guarded<ListedItems>& registry = listed_items_registry());

// The next entry of a folder listing, or none at its end. A failure to read
// further is not reported: the listing ends there and the folder is closed,
// and the entries read before it are kept.
std::optional<std::filesystem::directory_entry> read_dir_next_ok(
    std::filesystem::directory_iterator& listing);

// ---- BitLocker ----

// Reads the protection value of a drive ("C:"); none when the read fails.
using BitLockerReader = std::function<std::optional<std::int32_t>(const std::string& drive)>;

// The body of the thread that the BitLocker check starts and waits for: reads
// the drive with `read` and sends the answer through the one-answer channel.
// An answer the check no longer waits for is dropped; the channel and the
// text are released when the body ends.
void bitlocker_read_thread(std::string drive, std::promise<std::optional<std::int32_t>> answer,
                           const BitLockerReader& read);

// ---- The installer program ----

// The Windows folder (`SystemRoot`, "C:\Windows" when it is not set) joined
// with "System32" and "msiexec.exe", one "\" between parts unless the part
// before already ends with a separator.
std::string msiexec_path();

// ---- Watchers ----

// "NotSafe", "Check" or "Safe": the first line of the text whose digest is a
// watcher's fingerprint (not the JSON words).
std::string_view watcher_verdict_word(engine::watching::WatcherVerdict verdict);

}  // namespace app_lib::lists
