// The settings table: the program's whole configuration store, one text value
// per key. Reads run on the read pool, writes under the writer's lock. Secrets
// are kept sealed for the running account ("dpapi1:" text) and never in the
// clear. A value that is read, changed and written back (a JSON list, a
// counter) goes through update_setting, which holds the file's write lock from
// the read to the write, so neither another task nor another process can slip
// an update in between and have it lost.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/console.h"
#include "base/records/lenient_list.h"
#include "store/db/database.h"

namespace app_lib::db::sqlite {

// Keys written by the database code itself.
inline constexpr std::string_view kUsageSinceKey = "usage_since";
inline constexpr std::string_view kAuthTokenKey = "auth_token";

// "SELECT value FROM settings WHERE key = ?1" on a pool connection; none when no
// row has the key.
DbResult<std::optional<std::string>> get_setting(Database& database, std::string_view key);
// Inserts or replaces the row under the writer's lock.
DbResult<void> set_setting(Database& database, std::string_view key, std::string_view value);
// Deletes the row under the writer's lock; a missing row is no error.
DbResult<void> delete_setting(Database& database, std::string_view key);
// The same statements on a connection the caller already holds.
DbResult<void> set_setting_in_tx(Connection& connection, std::string_view key, std::string_view value);
DbResult<std::optional<std::string>> get_setting_in_tx(Connection& connection, std::string_view key);
// Every row, key to value.
DbResult<std::map<std::string, std::string>> all_settings(Database& database);

// The new value for a stored one (none when the key has no row), or none to
// leave the row as it is.
using SettingChange = std::function<std::optional<std::string>(const std::optional<std::string>& stored)>;

// Reads the key, asks `change` for the new value and writes it, all inside one
// "BEGIN IMMEDIATE" transaction on the writer: the file's write lock is held
// from the read to the write. `change` must not touch the database.
DbResult<void> update_setting(Database& database, std::string_view key, const SettingChange& change);

// A stored list that did not read whole (text that is no list, or an element
// that does not read) is never simply written over: its text is first kept
// under "<key>.unreadable", so what a newer release wrote, or a damaged value,
// can still be looked at and mended. A copy already kept there is not added
// again; a different one is added after it on a line of its own.
std::string unreadable_key(std::string_view key);
DbResult<void> keep_unreadable_in_tx(Connection& connection, std::string_view key, std::string_view text);
// The same under the writer's lock.
DbResult<void> keep_unreadable(Database& database, std::string_view key, std::string_view text);

// A stored JSON array read element by element: the elements that read, and
// whether the text did not read whole (no array, or an element that does not
// read). None stored, or the empty text, is the empty list.
template <class T>
struct StoredList {
  std::vector<T> items;
  bool unreadable = false;
};
template <class T>
StoredList<T> read_stored_list(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return {};
  auto list = codec::read_lenient_list<T>(*stored);
  if (!list) return {{}, true};
  return {std::move(list->items), !list->complete()};
}

// What a change of a stored list gives: the new value (none to leave the row
// as it is) and whether the stored text did not read whole.
struct ListChange {
  std::optional<std::string> value;
  bool stored_unreadable = false;
};
using ListSettingChange = std::function<ListChange(const std::optional<std::string>& stored)>;
// `update_setting` for a stored list: when `change` says the stored text did
// not read whole, the text is kept (see above) and a warning logged in the
// same transaction, before the new value is written.
DbResult<void> update_list_setting(Database& database, std::string_view key, const ListSettingChange& change);

// Stores the number as decimal text under `usage_since`, or deletes the row
// for none.
DbResult<void> set_usage_since(Database& database, std::optional<std::int64_t> seconds);

// What a sealed value is for; each purpose seals with its own fixed label, so a
// value sealed for one never opens for another.
enum class SealPurpose {
  SignInToken,       // `auth_token`
  FleetDeviceToken,  // the fleet client's sealed device token
};
// The label a purpose seals with: "corvantis/<purpose>/1".
std::string_view seal_label(SealPurpose purpose);

// The "dpapi1:" text of the value sealed for the purpose, checked at once to
// open as the same text; the seal's error otherwise ("could not seal: ...",
// "the sealed copy did not open: ...", "the sealed copy did not open as the
// same").
std::expected<std::string, std::string> seal_value(std::string_view value, SealPurpose purpose);

// What a stored text gives when opened for a purpose: not sealed (it does not
// begin with "dpapi1:"), the opened secret (valid UTF-8), or why it does not
// open on this account.
struct SealedOpening {
  enum class Kind { NotSealed, Opened, Failed };
  Kind kind = Kind::NotSealed;
  std::string value;  // the secret, when opened
  std::string error;  // why not, when it failed
};
SealedOpening open_sealed_value(std::string_view stored, SealPurpose purpose);

// The opened secret, or none (no row, an empty value, or a seal that does not
// open on this account; the last logs a warning and leaves the row alone). A
// value kept in the clear by an earlier release is given as it is and sealed in
// place.
DbResult<std::optional<std::string>> get_sealed_setting(Database& database, std::string_view key,
                                                        SealPurpose purpose);

// Seals and stores the value (the empty value is stored empty, unsealed). A
// seal that fails is logged and given as the error, carrying the seal's own
// text, and the stored row stays as it was: the secret is never written in
// the clear, and the caller knows it was not kept.
DbResult<void> set_sealed_setting(Database& database, std::string_view key, std::string_view value,
                                  SealPurpose purpose);

// A setting holding a JSON array of strings, read leniently: a missing key, a
// read error or text that is not a JSON array all give the empty list; an
// element that is not a string is left out (and logged), the others kept.
std::vector<std::string> read_string_list(Database& database, std::string_view key);
// The strings of a stored JSON array, or none when the text is not an array.
// An element that is not a string is left out and logged under `key`, so one
// unreadable element does not wipe the list.
std::optional<std::vector<std::string>> parse_string_list(std::string_view text, std::string_view key = {});
// The compact JSON text of an array of strings.
std::string string_list_text(const std::vector<std::string>& list);

// The program lists stored under "fleet_programs_of:" + name, one per name whose
// setting exists, is not empty and reads as a list; in the order of the names.
// Never fails: a name that does not give a list is skipped. Within a list, a
// program that does not read is left out (and logged) and the others kept; a
// list none of whose programs read is of another shape and skipped.
std::vector<std::vector<fleet::ProgramReport>> read_keyed_settings(Database& database,
                                                                   const std::vector<std::string>& names);

}  // namespace app_lib::db::sqlite
