/*
 * Keeps text values by key in the settings table, on layers that build on each other. The
 * functions ending in _in_tx run on a connection the caller already holds; get_setting,
 * set_setting and their like first take a reader or the writer. The read-change-write updates all
 * end in update_list_settings, which does its work in one immediate transaction. Sealed settings
 * use the plain get and set, sealing before the store and opening after the read.
 */
#include "store/db/settings.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/lenient_list.h"
#include "base/records/record.h"
#include "base/shared.h"
#include "store/db/list_settings.h"
#include "store/seal/seal.h"

namespace app_lib::db::sqlite {

namespace {
constexpr std::string_view kSelectValue = "SELECT value FROM settings WHERE key = ?1";
// OR REPLACE relies on key being the table's primary key. It deletes the old row and inserts a new
// one, so a further column added to settings would fall back to its default at each write.
constexpr std::string_view kUpsertValue = "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";
constexpr std::string_view kDeleteKey = "DELETE FROM settings WHERE key = ?1";
constexpr std::string_view kProgramsKeyPrefix = "fleet_programs_of:";

DbResult<void> run_delete(Connection& connection, std::string_view key) {
  auto stmt = connection.prepare(kDeleteKey);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(key); !bound) return std::unexpected(bound.error());
  return stmt->run();
}

using Opened = SealedOpening::Kind;
using Opening = SealedOpening;

// Turns the seal's result into the three kinds callers see. The label must be the one the value
// was sealed with, so both directions take it from seal_label. Bytes that open but are not valid
// UTF-8 count as Failed, so an Opened value can be used as text.
Opening open_sealed(std::string_view stored, SealPurpose purpose) {
  auto opening = seal::open_text(stored, seal::bytes_of(seal_label(purpose)));
  switch (opening.kind) {
    case seal::TextOpening::Kind::NotSealed:
      return {Opened::NotSealed, {}, {}};
    case seal::TextOpening::Kind::Failed:
      return {Opened::Failed, {}, opening.error};
    case seal::TextOpening::Kind::Opened:
      break;
  }
  std::string text(opening.value.begin(), opening.value.end());
  if (!app_lib::text::decode_utf8(text)) return {Opened::Failed, {}, "the opened value is not valid UTF-8"};
  return {Opened::Opened, std::move(text), {}};
}

}  // namespace

SealedOpening open_sealed_value(std::string_view stored, SealPurpose purpose) {
  return open_sealed(stored, purpose);
}

// Opens the fresh seal again before handing it out, so a secret is not replaced by text that
// cannot be read back. Since open_sealed rejects bytes that are not UTF-8, a value holding such
// bytes is refused here as well.
std::expected<std::string, std::string> seal_value(std::string_view value, SealPurpose purpose) {
  auto sealed = seal::seal_text(seal::bytes_of(value), seal::bytes_of(seal_label(purpose)));
  if (!sealed) return std::unexpected(sealed.error());
  const Opening back = open_sealed(*sealed, purpose);
  // Failed is tested first because it alone carries an error text; the next test covers a copy
  // that is not recognised as sealed or that opens as something else.
  if (back.kind == Opened::Failed) return std::unexpected("the sealed copy did not open: " + back.error);
  if (back.kind != Opened::Opened || back.value != value) {
    return std::unexpected(std::string("the sealed copy did not open as the same"));
  }
  return std::move(*sealed);
}
// No row is a success holding none, which callers must tell apart from an error. A value that
// require_text does not accept is an error here, whereas all_settings leaves out a row that has no
// text.
DbResult<std::optional<std::string>> get_setting_in_tx(Connection& connection, std::string_view key) {
  auto stmt = connection.prepare(kSelectValue);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(key); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  auto value = stmt->require_text(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

// Opens no transaction of its own, so the write belongs to whatever transaction the caller has
// open, as in update_list_settings.
DbResult<void> set_setting_in_tx(Connection& connection, std::string_view key, std::string_view value) {
  auto stmt = connection.prepare(kUpsertValue);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(key, value); !bound) return std::unexpected(bound.error());
  return stmt->run();
}

DbResult<std::optional<std::string>> get_setting(Database& database, std::string_view key) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  return get_setting_in_tx(**reader, key);
}

DbResult<void> set_setting(Database& database, std::string_view key, std::string_view value) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  return set_setting_in_tx(**writer, key, value);
}

DbResult<void> delete_setting(Database& database, std::string_view key) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  return run_delete(**writer, key);
}

DbResult<std::map<std::string, std::string>> all_settings(Database& database) {
  auto reader = pick_reader(database);
  if (!reader) return std::unexpected(reader.error());
  auto stmt = (*reader)->prepare("SELECT key, value FROM settings");
  if (!stmt) return std::unexpected(stmt.error());
  // A row whose key or value is not text (the program never writes one) is
  // left out.
  auto rows = collect_rows(*stmt, [](Statement& row) -> std::optional<std::pair<std::string, std::string>> {
    auto key = row.text(0);
    auto value = row.text(1);
    // A NULL key can occur, since SQLite allows NULL in a TEXT primary key; such a row is dropped
    // here and cannot reach the map.
    if (!key || !value) return std::nullopt;
    return std::pair{std::move(*key), std::move(*value)};
  });
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, std::string> out;
  for (auto& [key, value] : *rows) out.insert_or_assign(std::move(key), std::move(value));
  return out;
}

DbResult<void> update_setting(Database& database, std::string_view key, const SettingChange& change) {
  return update_list_setting(database, key, [&](const std::optional<std::string>& stored) {
    // The false means the old text is not set aside: whatever the change function could not read
    // is simply replaced. A stored list whose damaged text should be kept goes through
    // update_list_setting.
    return ListChange{change(stored), false};
  });
}

std::string unreadable_key(std::string_view key) {
  return fmt::format("{}.unreadable", key);
}

// Reads the side row and then writes it, so the caller should hold an immediate transaction;
// otherwise a text added in between by another process could be lost.
DbResult<void> keep_unreadable_in_tx(Connection& connection, std::string_view key, std::string_view text) {
  const std::string side = unreadable_key(key);
  auto kept = get_setting_in_tx(connection, side);
  if (!kept) return std::unexpected(kept.error());
  std::string value(text);
  if (*kept && !(*kept)->empty()) {
    const std::string& before = **kept;
    // The text is compared with the whole copy and with its end. With "[1" kept, "[2" makes
    // "[1\n[2", and "[2" once more changes nothing. The leading line break in the comparison stops
    // a mere suffix from matching: "20" is not taken as kept because the copy ends in "[10,20".
    const bool already = before == text || before.ends_with(fmt::format("\n{}", text));
    if (already) return {};
    value = fmt::format("{}\n{}", before, text);
  }
  if (auto written = set_setting_in_tx(connection, side, value); !written) return written;
  sqlite_log()->warn("The saved {} did not read whole; its text is kept under {}", key, side);
  return {};
}

DbResult<void> keep_unreadable(Database& database, std::string_view key, std::string_view text) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  Connection& connection = **writer;
  auto tx = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  if (auto kept = keep_unreadable_in_tx(connection, key, text); !kept) return kept;
  return tx->commit();
}

// Changes several keys as one step: all are read, `change` is asked once, and the results are
// written in the same transaction. Entries match by position, so next[i] belongs to keys[i]. A key
// listed twice is read twice with the same old value, and the later entry's value stays.
DbResult<void> update_list_settings(Database& database, std::span<const std::string_view> keys,
                                    const ListSettingsChange& change) {
  auto writer = lock_writer(database);
  if (!writer) return std::unexpected(writer.error());
  Connection& connection = **writer;
  auto tx = Transaction::begin(connection, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  std::vector<std::optional<std::string>> stored;
  for (std::string_view key : keys) {
    auto value = get_setting_in_tx(connection, key);
    if (!value) return std::unexpected(value.error());
    stored.push_back(std::move(*value));
  }
  const std::vector<ListChange> next = change(stored);
  bool any = false;
  // Both bounds are needed because `change` chooses the length of its answer: keys beyond it stay
  // as they are, and surplus entries are ignored.
  for (std::size_t i = 0; i < keys.size() && i < next.size(); ++i) {
    // Without a new value the row is not overwritten, so its stored_unreadable flag needs no
    // action either.
    if (!next[i].value) continue;
    any = true;
    // A key without a row has no text to set aside, even when the flag is set. If keeping the copy
    // fails, the function returns before the new value is written and without a commit.
    if (next[i].stored_unreadable && stored[i]) {
      if (auto kept = keep_unreadable_in_tx(connection, keys[i], *stored[i]); !kept) return kept;
    }
    if (auto written = set_setting_in_tx(connection, keys[i], *next[i].value); !written)
      return std::unexpected(written.error());
  }
  // Nothing has been written at this point, as both writes come after `any` is set, so leaving
  // without a commit loses nothing.
  if (!any) return {};
  return tx->commit();
}

DbResult<void> update_list_setting(Database& database, std::string_view key,
                                   const ListSettingChange& change) {
  const std::string_view keys[] = {key};
  return update_list_settings(database, keys, [&](const std::vector<std::optional<std::string>>& stored) {
    // One key went in, so `stored` has exactly one element and front() is valid.
    return std::vector<ListChange>{change(stored.front())};
  });
}

DbResult<void> set_usage_since(Database& database, std::optional<std::int64_t> seconds) {
  // The test asks whether a number is present, not whether it is zero: 0 is stored as "0", and
  // only none deletes the row.
  if (seconds) return set_setting(database, kUsageSinceKey, fmt::format("{}", *seconds));
  return delete_setting(database, kUsageSinceKey);
}

// The label takes part in both sealing and opening, so changing one of these strings would leave
// the values already sealed with it unopenable.
std::string_view seal_label(SealPurpose purpose) {
  switch (purpose) {
    case SealPurpose::SignInToken:
      return "corvantis/sign-in-token/1";
    case SealPurpose::FleetDeviceToken:
      return "corvantis/fleet-device-token/1";
  }
  return "corvantis/sign-in-token/1";
}

DbResult<std::optional<std::string>> get_sealed_setting(Database& database, std::string_view key,
                                                        SealPurpose purpose) {
  auto stored = get_setting(database, key);
  if (!stored) return std::unexpected(stored.error());
  // The empty text stands for no secret, matching set_sealed_setting, which stores it unsealed.
  if (!*stored || (*stored)->empty()) return std::optional<std::string>();
  const std::string& value = **stored;
  Opening opening = open_sealed(value, purpose);
  switch (opening.kind) {
    case Opened::Opened:
      return std::optional<std::string>(std::move(opening.value));
    case Opened::Failed:
      sqlite_log()->warn("The saved {} cannot be opened on this account: {}", key, opening.error);
      return std::optional<std::string>();
    case Opened::NotSealed:
      break;
  }
  // Kept in the clear by an earlier release: seal it where it lies.
  if (auto sealed = seal_value(value, purpose); !sealed) {
    sqlite_log()->warn("Could not seal the saved {}; it stays as it was: {}", key, sealed.error());
  } else if (auto written = set_setting(database, key, *sealed); !written) {
    sqlite_log()->warn("Could not seal the saved {}; it stays as it was: {}", key, written.error().display());
  }
  return std::optional<std::string>(value);
}

DbResult<void> set_sealed_setting(Database& database, std::string_view key, std::string_view value,
                                  SealPurpose purpose) {
  if (value.empty()) return set_setting(database, key, "");
  auto sealed = seal_value(value, purpose);
  if (!sealed) {
    sqlite_log()->warn("Could not seal {}; kept as before: {}", key, sealed.error());
    // The error is moved out here, so the log line that reads it has to come first.
    return std::unexpected(AppError::database(std::move(sealed.error())));
  }
  return set_setting(database, key, *sealed);
}

namespace {
// The elements of a stored JSON array that read as T; none when the text is
// not an array at all. Each element that does not read is logged with the key,
// its place and the reader's error, and left out, so one bad element never
// costs the list the others.
template <class T>
std::optional<codec::LenientList<T>> lenient_setting_list(std::string_view text, std::string_view key) {
  auto list = codec::read_lenient_list<T>(text);
  if (!list) return std::nullopt;
  for (const auto& bad : list->bad) {
    sqlite_log()->warn("The saved {} holds an element that does not read (element {}), left out: {}", key,
                       bad.index, bad.error);
  }
  return std::move(*list);
}
}  // namespace

// None and an empty list differ: text that is not an array gives none, while "[]" gives an empty
// list. From ["a", 5] the result is "a" alone, with a warning for the other element.
std::optional<std::vector<std::string>> parse_string_list(std::string_view text, std::string_view key) {
  auto list = lenient_setting_list<std::string>(text, key);
  if (!list) return std::nullopt;
  return std::move(list->items);
}

std::string string_list_text(const std::vector<std::string>& list) {
  return codec::to_text(list);
}

// A read error, a missing row and a real empty list look the same to the caller, so this suits
// reading. Building a new value from the result could overwrite a list that merely failed to load.
std::vector<std::string> read_string_list(Database& database, std::string_view key) {
  auto stored = get_setting(database, key);
  if (!stored || !*stored) return {};
  return parse_string_list(**stored, key).value_or(std::vector<std::string>{});
}

// Skipped names leave no gap, so the result can be shorter than `names` and its positions do not
// tell which name a list came from.
std::vector<std::vector<fleet::ProgramReport>> read_keyed_settings(Database& database,
                                                                   const std::vector<std::string>& names) {
  std::vector<std::vector<fleet::ProgramReport>> out;
  for (const auto& name : names) {
    std::string key(kProgramsKeyPrefix);
    key += name;
    auto stored = get_setting(database, key);
    if (!stored || !*stored || (*stored)->empty()) continue;
    // A list whose every element fails to read is of another shape, and is
    // skipped like text that is no list; the empty list is a list.
    auto list = lenient_setting_list<fleet::ProgramReport>(**stored, key);
    // Three elements of which one reads give a list of one; three that all fail are skipped; "[]"
    // has no bad elements and is added as an empty list.
    if (!list || (list->items.empty() && !list->bad.empty())) continue;
    out.push_back(std::move(list->items));
  }
  return out;
}

}  // namespace app_lib::db::sqlite
