/*
 * Selects rows from lists of threats, backups, exclusions and quarantine items, and adds small
 * helpers for ports, listen addresses, folders and notices. The finders copy out the first match,
 * so their results do not depend on the list staying alive. Shared state sits in one guarded
 * registry: replace_listed_items stores the paths of a kind by id, and find_item_path looks them
 * up later under the same lock, so an id resolves only after its list was stored.
 */
#include "app/lists.h"

#include <algorithm>
#include <array>
#include <future>
#include <limits>
#include <memory>

#include "app/app.h"
#include "app/notify/notify.h"
#include "base/shared.h"
#include "platform/system/paths.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::lists {

namespace {

bool ends_with_separator(std::string_view text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

// Adds a backslash only where one is needed: "C:\" and "a" give "C:\a", and an empty first part
// gives the second alone.
std::string join_path(std::string_view first, std::string_view second) {
  std::string out(first);
  if (!out.empty() && !ends_with_separator(out)) out += '\\';
  out += second;
  return out;
}

}  // namespace

// Keeps the first row for each path. The set is both read and extended, so passing the same one
// for several lists also drops repeats between them, and the list handled first wins.
std::vector<db::ThreatLogEntry> drop_matching_rows(std::vector<db::ThreatLogEntry> rows,
                                                   TextSet& seen_paths) {
  std::vector<db::ThreatLogEntry> kept;
  for (auto& row : rows) {
    if (seen_paths.contains(std::string_view(row.path))) continue;
    // The path must be recorded before the row is moved, as the move may leave it empty.
    seen_paths.insert(row.path);
    kept.push_back(std::move(row));
  }
  return kept;
}

std::vector<std::pair<db::ThreatLogEntry, std::string>> findings_with_state_words(
    std::span<const db::Finding> findings, std::size_t most) {
  std::vector<std::pair<db::ThreatLogEntry, std::string>> out;
  // first() requires a count no larger than the span, hence the smaller of the two.
  for (const auto& finding : findings.first(std::min(most, findings.size()))) {
    // The cast copies only the ThreatLogEntry part of the finding, so its state travels beside it
    // as the pair's second half.
    out.emplace_back(static_cast<const db::ThreatLogEntry&>(finding), finding.state);
  }
  return out;
}

// Gives the rows whose id is not in the set; rows with a listed id are left out.
std::vector<db::ThreatLogEntry> collect_matching_rows(std::span<const db::ThreatLogEntry> rows,
                                                      const TextSet& ids) {
  std::vector<db::ThreatLogEntry> out;
  for (const auto& row : rows) {
    if (!ids.contains(std::string_view(row.id))) out.push_back(row);
  }
  return out;
}

std::vector<engine::backup::BackupEntry> collect_backup_rows(
    std::span<const engine::backup::BackupEntry> entries, std::string_view backup_path) {
  std::vector<engine::backup::BackupEntry> out;
  for (const auto& e : entries) {
    if (e.backup_path == backup_path) out.push_back(e);
  }
  return out;
}

// With several backups of one original path the first in the list is given, so the order of the
// entries decides.
std::optional<engine::backup::BackupEntry> find_backup_entry(
    std::span<const engine::backup::BackupEntry> entries, std::string_view original_path) {
  for (const auto& e : entries) {
    if (e.original_path == original_path) return e;
  }
  return std::nullopt;
}

std::optional<quarantine::Exclusion> find_exclusion_by_id(std::span<const quarantine::Exclusion> exclusions,
                                                          std::string_view id) {
  for (const auto& e : exclusions) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

std::optional<quarantine::QuarantineItem> find_quarantine_item(
    std::span<const quarantine::QuarantineItem> items, std::string_view id) {
  for (const auto& item : items) {
    if (item.id == id) return item;
  }
  return std::nullopt;
}

// The key is the quarantine time, a colon and the id.
std::optional<quarantine::QuarantineItem> find_quarantine_item_by_key(
    std::span<const quarantine::QuarantineItem> items, std::string_view key) {
  for (const auto& item : items) {
    const std::string_view at = item.quarantined_at;
    // The parts are matched by length instead of splitting at a colon, because the time may hold
    // colons itself. A time of 20 characters and an id of 8 need a key of exactly 29, with the
    // colon at index 20. The length test comes first and keeps that index in range.
    if (key.size() == at.size() + 1 + item.id.size() && key.starts_with(at) && key[at.size()] == ':' &&
        key.substr(at.size() + 1) == item.id) {
      return item;
    }
  }
  return std::nullopt;
}

// Matches loopback and all-interfaces addresses alike. Expects an address without a port: "[::1]"
// is trimmed to "::1" and matches, while "[::1]:80" becomes "::1]:80" and does not.
bool is_open_listen_address(std::string_view address) {
  while (!address.empty() && (address.front() == '[' || address.front() == ']')) address.remove_prefix(1);
  while (!address.empty() && (address.back() == '[' || address.back() == ']')) address.remove_suffix(1);
  constexpr std::array<std::string_view, 6> kOpen = {"localhost", "::1", "0:0:0:0:0:0:0:1",
                                                     "0.0.0.0",   "::",  "0:0:0:0:0:0:0:0"};
  for (auto open : kOpen) {
    if (text::equal_ignoring_ascii_case(address, open)) return true;
  }
  // A prefix test for the rest of the loopback range, such as 127.0.0.53.
  return address.size() >= 4 && address.starts_with("127.");
}

void notify_self_update(App& app, std::string_view version) {
  if (auto database = app.state<db::Database>()) {
    auto setting = db::sqlite::get_setting(*database, "notify_updates");
    // Only a stored "false" silences the notice; with no database, a failed read or no stored
    // value it is still shown.
    if (setting && *setting && **setting == "false") return;
  }
  notify::show(app, kSelfUpdateTitle,
               fmt::format("Installing version {} by itself. Protection pauses for a few seconds.", version),
               "/");
}

std::expected<std::uint16_t, std::string> parse_port_number(std::string_view text) {
  // Signs and spaces are refused too, so "+80" and " 80" fail here and the loop below sees digits
  // only.
  const bool digits_only =
      !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  if (!digits_only) {
    return std::unexpected(
        fmt::format("\"{}\" is not a port. Use a number from 1 to 65535, a range such as 1000-2000, or "
                    "several separated by "
                    "commas.",
                    text::quoted_cut(text, text::kQuotedChars)));
  }
  std::uint64_t value = 0;
  bool too_large = false;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Stopping past 32 bits keeps the 64-bit sum from overflowing however long the text is:
    // "99999999999" stops at its tenth digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      too_large = true;
      break;
    }
  }
  // "70000" passes the loop and is refused here, as is "0"; "0080" is accepted as 80.
  if (too_large || value == 0 || value > 65535) {
    return std::unexpected(fmt::format("{} is not a port: ports go from 1 to 65535.",
                                       text::quoted_cut(text, text::kQuotedChars)));
  }
  return static_cast<std::uint16_t>(value);
}

// The registry is created on the first call, and every caller shares that one object.
Guarded<ListedItems>& listed_items_registry() {
  static Guarded<ListedItems> registry;
  return registry;
}

// Replaces the kind's whole map, so ids from its previous list no longer resolve unless they are
// in the new one. Other kinds are untouched, and if the lock is not obtained nothing changes.
void replace_listed_items(std::string_view kind, std::map<std::string, std::string, std::less<>> items,
                          Guarded<ListedItems>& registry) {
  auto guard = registry.lock();
  if (!guard) return;
  auto& listed = **guard;
  if (auto it = listed.find(kind); it != listed.end()) {
    it->second = std::move(items);
  } else {
    listed.emplace(std::string(kind), std::move(items));
  }
}

// A failed lock, an unknown kind and an unknown id all give none, so a caller cannot tell them
// apart. The path is copied out while the lock is held.
std::optional<std::string> find_item_path(std::string_view kind, std::string_view id,
                                          Guarded<ListedItems>& registry) {
  auto guard = registry.lock();
  if (!guard) return std::nullopt;
  const auto& listed = **guard;
  const auto of_kind = listed.find(kind);
  if (of_kind == listed.end()) return std::nullopt;
  const auto item = of_kind->second.find(id);
  if (item == of_kind->second.end()) return std::nullopt;
  return item->second;
}

std::optional<std::filesystem::directory_entry> read_dir_next_ok(
    std::filesystem::directory_iterator& listing) {
  const std::filesystem::directory_iterator end;
  if (listing != end) {
    // The entry is copied before the step forward, which changes what the iterator refers to. If
    // that step fails, this entry is still returned and the next call gives none.
    std::filesystem::directory_entry entry = *listing;
    std::error_code error;
    listing.increment(error);
    // A listing that cannot read on is over; assigning the end closes it.
    if (error) listing = end;
    return entry;
  }
  return std::nullopt;
}

void bitlocker_read_thread(std::string drive, std::promise<std::optional<std::int32_t>> answer,
                           const BitLockerReader& read) {
  std::optional<std::int32_t> value;
  // Without a reader the answer is none, but it is still sent, so the waiting side is not left
  // without a value.
  if (read) value = read(drive);
  try {
    answer.set_value(value);
  } catch (const std::future_error&) {
    // The channel was already used or given up: the answer is dropped.
  }
}

// Builds a full path, such as "C:\Windows\System32\msiexec.exe", so the program is not looked up
// through the search path.
std::string msiexec_path() {
  const std::string windows = platform::env("SystemRoot").value_or("C:\\Windows");
  return join_path(join_path(windows, "System32"), "msiexec.exe");
}

std::string_view watcher_verdict_word(engine::watching::WatcherVerdict verdict) {
  switch (verdict) {
    case engine::watching::WatcherVerdict::NotSafe:
      return "NotSafe";
    case engine::watching::WatcherVerdict::Check:
      return "Check";
    case engine::watching::WatcherVerdict::Safe:
      return "Safe";
  }
  // Reached only by a value outside the named verdicts, which is reported as "Check" and not as
  // "Safe".
  return "Check";
}

}  // namespace app_lib::lists
