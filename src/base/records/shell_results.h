// The records that commands answer the front end with: the app update's
// status, quick fixes and the memory test, saved passwords, and the results of
// the PC-care tools and the backup page. Written compactly, keys in declaration
// order, absent values as null; the few that also come back from the
// protection service or from disk are read too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/codec_float.h"
#include "base/records/record.h"

// ---- App updates ----------------------------------------------------------------

namespace app_lib::updates {

// Where the app-update machine stands.
enum class UpdatePhase { Idle, Checking, UpToDate, Available, Downloading, Ready, Error, ManagedByStore };

// The update found by the last check.
struct AvailableUpdate {
  // A plain string, unlike the two fields after it: an update record has a version, while its date
  // and notes may be absent and are then written as null instead of an empty text.
  std::string version;
  std::optional<std::string> date;   // as the update endpoint gave it
  std::optional<std::string> notes;  // release notes
  // The defaulted comparison takes in a newly added member by itself. The field table at the end
  // of the file does not, so a new member has to be entered there by hand to reach the JSON.
  bool operator==(const AvailableUpdate&) const = default;
};

// The answer of the update commands and the payload of "update://status".
struct UpdateStatus {
  // The type does not tie the phase to the optional fields below. Code that sets Available or
  // Error fills available or error itself, and code that moves on clears them.
  UpdatePhase phase = UpdatePhase::Idle;
  std::string current_version;
  // Optional as a whole record: no update is null, not an object with an empty version. Readers
  // test for presence before they look at the version.
  std::optional<AvailableUpdate> available;
  // Empty and 0 differ: null means there is no percentage, 0 means a download at its start. Eight
  // bits hold up to 255 and a larger number is cut, so 300 would be stored as 44; work out the
  // percentage in a wider type first.
  std::optional<std::uint8_t> progress;  // download percent
  std::optional<std::string> error;
  // Held apart from error, so one status can carry both, either or neither, and clearing one
  // leaves the other in place.
  std::optional<std::string> not_installed;  // why a downloaded update was not installed
  std::optional<std::string> last_checked_at;
  bool auto_check = false;
  bool service_updates = false;  // installed through the update service
  std::optional<std::string> whats_new_from;
  std::optional<std::string> whats_new_notes;
  bool operator==(const UpdateStatus&) const = default;
};

}  // namespace app_lib::updates

// ---- Quick fixes and the memory test ------------------------------------------

namespace app_lib::quick_fixes {

// The answer of `run_quick_fix`; the service hands it back as reply data.
struct QuickFixOutcome {
  std::string action;
  // Free text, not an enum, so the compiler does not catch a misspelt word. The field table passes
  // it on as it stands.
  std::string status;  // the action's outcome word
  // Starts false, so an outcome that nobody filled in does not claim success.
  bool done = false;
  std::string message;
  bool operator==(const QuickFixOutcome&) const = default;
};

}  // namespace app_lib::quick_fixes

namespace app_lib::device_health {

// The answer of `memory_test`; null availability when the check could not tell.
struct MemoryTest {
  // Three states: true, false and empty. Testing the optional itself asks whether there is an
  // answer, not what it is, so an optional that holds false still passes a bare if; compare the
  // held value instead.
  std::optional<bool> available;
  std::optional<bool> scheduled;
  // Has no unknown state, unlike the two fields above. A check that could not tell leaves it at
  // false.
  bool can_schedule = false;
  std::string message;
  bool operator==(const MemoryTest&) const = default;
};

}  // namespace app_lib::device_health

// ---- Saved passwords ------------------------------------------------------------

namespace app_lib::password_vault {

// One saved password as the list shows it; the password itself is never part
// of it.
struct PasswordEntry {
  // This field and the seven after it are strings, so a positional initialiser with two of them
  // swapped still compiles. Set them by name when building an entry from a StoredEntry.
  std::string id;
  std::string site_name;
  std::string site_url;
  std::string username;
  std::string notes;
  std::string category;
  std::string created_at;
  std::string updated_at;
  bool operator==(const PasswordEntry&) const = default;
};

// One saved password as its file holds it, with the sealed password.
struct StoredEntry {
  // No conversion links this type to PasswordEntry. The eight fields they share are copied by code
  // elsewhere, so a field added to one type does not appear in the other by itself.
  std::string id;
  std::string site_name;
  std::string site_url;
  std::string username;
  // The tag adds 16 bytes to the ciphertext: 10 bytes of ciphertext are held as 26. Fewer than 16
  // bytes cannot contain a whole tag, so the length matters before the two are split.
  std::vector<std::uint8_t> encrypted_password;  // ciphertext followed by the 16-byte tag
  // The vector does not enforce the length. The nonce has to stay with the ciphertext it was used
  // for, since opening the password needs the same nonce again; replace both together.
  std::vector<std::uint8_t> nonce;               // 12 bytes
  std::string notes;
  std::string category;
  std::string created_at;
  std::string updated_at;
  bool operator==(const StoredEntry&) const = default;
};

// The answer of `check_password_strength_cmd`.
struct PasswordStrength {
  // An eight-bit integer is a character type to C++ streams, so convert it to int before printing
  // it as a number.
  std::uint8_t score = 0;
  std::string label;
  // Not optional: having nothing to suggest is the empty list, so readers need no separate null
  // case.
  std::vector<std::string> suggestions;
  bool operator==(const PasswordStrength&) const = default;
};

}  // namespace app_lib::password_vault

// ---- PC-care tools --------------------------------------------------------------

namespace app_lib::optimizer {

// One group of junk in JunkScan. Items refer to it by the text of its name, not by position, so
// the list can be reordered freely, but renaming a group means renaming it in its items too.
struct JunkCategory {
  std::string name;
  std::uint64_t file_count = 0;
  std::uint64_t size_bytes = 0;
  std::uint64_t folder_count = 0;
  bool operator==(const JunkCategory&) const = default;
};

// One file or folder that may be cleaned.
struct JunkItem {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string category;          // the name of its JunkCategory
  std::uint64_t file_count = 0;  // files inside, for a folder
  bool folder = false;
  bool operator==(const JunkItem&) const = default;
};

// The answer of `scan_junk`.
struct JunkScan {
  // The totals are stored, not computed from the lists below. Code that filters or extends
  // categories or files has to set them again, or the answer contradicts itself.
  std::uint64_t total_files = 0;
  std::uint64_t total_size_bytes = 0;
  std::vector<JunkCategory> categories;
  std::vector<JunkItem> files;
  // Files and folders in use are counted in separate pairs, each a count with its bytes. JunkItem
  // has no in-use mark, so these numbers cannot be traced back to single items.
  std::uint64_t in_use_files = 0;
  std::uint64_t in_use_bytes = 0;
  std::uint64_t in_use_folders = 0;
  std::uint64_t in_use_folder_bytes = 0;
  // Bytes without a count, while the next field is a count without bytes. Neither can be turned
  // into the other from this answer.
  std::uint64_t recent_bytes = 0;
  std::uint64_t folders_not_checked = 0;
  bool operator==(const JunkScan&) const = default;
};

// One start-up entry of `get_startup_list` and `set_startup_enabled`.
struct StartupItem {
  std::string name;
  std::string display_name;
  std::string path;
  std::string arguments;
  // A default entry reads as switched off, so code that builds the list has to set this for
  // entries that do run.
  bool enabled = false;
  std::string publisher;
  std::string scope;
  bool own = false;  // the program's own entry
  bool operator==(const StartupItem&) const = default;
};

// One folder in DiskUsage::top_folders. The path and the name are stored separately, so changing
// one does not update the other.
struct TopFolder {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
  bool operator==(const TopFolder&) const = default;
};

// The answer of `analyze_disk_usage`.
struct DiskUsage {
  std::string drive;
  // Sixty-four bits because 32 would end at 4,294,967,295 bytes, just under 4 GiB, far less than
  // an ordinary drive holds.
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  // Stored beside the total and the used bytes, not derived from them. The type does not force
  // used plus free to equal the total, so whoever changes one figure checks the others.
  std::uint64_t free_bytes = 0;
  // A floating-point division of 0 by 0 gives NaN, which JSON has no number for and which makes a
  // record unequal even to itself. A drive with a total of 0 therefore needs its own case before
  // the division.
  double usage_percent = 0;
  std::vector<TopFolder> top_folders;
  bool operator==(const DiskUsage&) const = default;
};

// One element of `scan_browsers`.
struct BrowserCache {
  std::string browser;
  // One size for the whole browser, even when cache_paths lists several folders; the share of a
  // single folder cannot be read from here.
  std::uint64_t cache_size_bytes = 0;
  std::vector<std::string> cache_paths;
  // Needed beside the size, because 0 bytes alone could mean either an empty cache or no browser.
  bool found = false;
  bool operator==(const BrowserCache&) const = default;
};

// The answer of `clean_browser`.
struct BrowserCleanResult {
  std::string browser;
  // Bytes come before files here, but files before bytes in the pair that is left over. The four
  // counts have the same type, so a positional initialiser in the wrong order compiles and swaps
  // them silently.
  std::uint64_t cleaned_bytes = 0;
  std::uint64_t files_removed = 0;
  std::uint64_t files_left = 0;
  std::uint64_t bytes_left = 0;
  bool operator==(const BrowserCleanResult&) const = default;
};

// One running process as SystemHealth lists it, once by processor use and once by memory. A
// process high in both is held as two separate copies, so a change to one does not reach the
// other.
struct ProcessInfo {
  std::string name;
  // Identifies a process only while it runs, since Windows reuses ids; keep it together with the
  // start time below. The default 0 is the id of the system idle process, not of an ordinary
  // program.
  std::uint32_t pid = 0;
  // Single precision, unlike the doubles in SystemHealth. Widening shows the rounding: 0.1 held as
  // a float becomes about 0.10000000149 as a double, so compare the two kinds with a tolerance.
  float cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
  // The process's start time, handed back to `end_process` as `startedAt` so
  // that a reused process id is not ended.
  std::uint64_t started_at = 0;
  // Starts false, so a row whose builder does not decide is not marked as one that may be ended.
  bool can_end = false;
  bool operator==(const ProcessInfo&) const = default;
};

// The answer of `diagnose_slowness`.
struct SystemHealth {
  double cpu_usage_percent = 0;
  double memory_usage_percent = 0;
  std::uint64_t memory_total_bytes = 0;
  std::uint64_t memory_used_bytes = 0;
  // The records carry no rank, so the position in the vector is the order the reader sees. Sort
  // before storing.
  std::vector<ProcessInfo> top_cpu_processes;
  std::vector<ProcessInfo> top_memory_processes;
  std::uint64_t startup_count = 0;
  std::vector<std::string> issues;
  bool operator==(const SystemHealth&) const = default;
};

// The answer of `end_process`.
struct EndProcessResult {
  // There is no separate success flag as in QuickFixOutcome, so a reader has to tell success from
  // failure by this word; the message is the accompanying text.
  std::string status;
  std::string message;
  bool operator==(const EndProcessResult&) const = default;
};

// One update in WindowsUpdateStatus::pending_updates. Its fields are plain strings, so a missing
// value is an empty text, not null.
struct MissingUpdate {
  std::string title;
  std::string kb_id;
  std::string severity;
  bool operator==(const MissingUpdate&) const = default;
};

// The answer of `check_windows_updates`.
struct WindowsUpdateStatus {
  // Not optional, unlike last_checked_at of the app's own update status: a time that is not known
  // can only be an empty string here.
  std::string last_check;
  // An empty list does not by itself say whether the search found nothing or did not finish. Read
  // it together with status.
  std::vector<MissingUpdate> pending_updates;
  std::string status;
  bool operator==(const WindowsUpdateStatus&) const = default;
};

// One element of `check_drivers`.
struct DriverInfo {
  std::string name;
  std::string provider;
  // Text, so it does not sort as a version: "10.0" comes before "9.0" because the characters 1 and
  // 9 are compared first. Split it into numbers before deciding which is newer.
  std::string version;
  std::string date;
  std::string status;
  std::string category;
  bool operator==(const DriverInfo&) const = default;
};

// A driver that Windows Update offers.
struct DriverUpdate {
  // Has no version field, unlike DriverInfo, so an offer cannot be matched to an installed driver
  // by version from these records alone.
  std::string title;
  std::string category;
  std::string model;
  std::string manufacturer;
  std::string date;
  bool operator==(const DriverUpdate&) const = default;
};

// The answer of `check_driver_updates`.
struct DriverUpdates {
  // The outcome for the whole search; the single offers carry no status of their own.
  std::string status;
  std::vector<DriverUpdate> updates;
  bool operator==(const DriverUpdates&) const = default;
};

// One element of `scan_registry`.
struct RegistryIssue {
  std::string key_path;
  std::string name;
  std::string issue;
  bool operator==(const RegistryIssue&) const = default;
};

}  // namespace app_lib::optimizer

// ---- Backups --------------------------------------------------------------------

namespace app_lib::backup {

// A Windows system restore point.
struct RestorePoint {
  std::string description;
  std::string creation_time;  // as Windows reports it
  // Tells restore points apart when descriptions repeat, so use it, not the text, to pick one.
  std::uint64_t sequence_number = 0;
  bool operator==(const RestorePoint&) const = default;
};

// The answer of `get_backup_status`.
struct BackupStatus {
  std::uint64_t files_backed_up = 0;
  std::uint64_t versions = 0;
  std::uint64_t total_size_bytes = 0;
  // Null means there is no latest time to show, which an empty string would leave unclear.
  std::optional<std::string> latest_backup_at;
  bool complete = false;
  // Concerns the Windows restore points only and stands beside their list, so an empty list can be
  // explained without touching the backup figures above.
  std::string restore_points_status;
  std::vector<RestorePoint> restore_points;
  bool operator==(const BackupStatus&) const = default;
};

}  // namespace app_lib::backup

// ---- Field tables ---------------------------------------------------------------

namespace app_lib::codec {

template <>
struct EnumInfo<updates::UpdatePhase> {
  using E = updates::UpdatePhase;
  static constexpr std::string_view name = "UpdatePhase";
  // The size is written out. With a ninth phase and the size left at 8, that phase has no word;
  // with a larger size and no new row, the spare row becomes Idle with an empty word. Change the
  // enum, the size and the rows together.
  static constexpr std::array<std::pair<E, std::string_view>, 8> words{
      {{E::Idle, "idle"},
       {E::Checking, "checking"},
       {E::UpToDate, "up_to_date"},
       {E::Available, "available"},
       {E::Downloading, "downloading"},
       {E::Ready, "ready"},
       {E::Error, "error"},
       {E::ManagedByStore, "managed_by_store"}}};
};

// Each entry ties a JSON key to a member, and the order of entries is the order of keys. A member
// left out of the table still compiles but is missing from the JSON. The keys are separate texts,
// so renaming a member in C++ leaves the JSON as it was.
template <>
struct RecordInfo<updates::AvailableUpdate> {
  using T = updates::AvailableUpdate;
  static constexpr std::string_view name = "AvailableUpdate";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("date", &T::date), field("notes", &T::notes)};
};

// The phase is written by its word from the enum table and the available update by the table just
// above, so a change to either also changes this form.
template <>
struct RecordInfo<updates::UpdateStatus> {
  using T = updates::UpdateStatus;
  static constexpr std::string_view name = "UpdateStatus";
  static constexpr auto fields = std::tuple{field("phase", &T::phase),
                                            field("current_version", &T::current_version),
                                            field("available", &T::available),
                                            field("progress", &T::progress),
                                            field("error", &T::error),
                                            field("not_installed", &T::not_installed),
                                            field("last_checked_at", &T::last_checked_at),
                                            field("auto_check", &T::auto_check),
                                            field("service_updates", &T::service_updates),
                                            field("whats_new_from", &T::whats_new_from),
                                            field("whats_new_notes", &T::whats_new_notes)};
};

// These keys are read as well as written, so the program and the service have to agree on them; a
// key changed on one side only is not found on the other.
template <>
struct RecordInfo<quick_fixes::QuickFixOutcome> {
  using T = quick_fixes::QuickFixOutcome;
  static constexpr std::string_view name = "QuickFixOutcome";
  static constexpr auto fields = std::tuple{field("action", &T::action), field("status", &T::status),
                                            field("done", &T::done), field("message", &T::message)};
};

// A default record shows the empty states:
// {"available":null,"scheduled":null,"can_schedule":false,"message":""}.
template <>
struct RecordInfo<device_health::MemoryTest> {
  using T = device_health::MemoryTest;
  static constexpr std::string_view name = "MemoryTest";
  static constexpr auto fields =
      std::tuple{field("available", &T::available), field("scheduled", &T::scheduled),
                 field("can_schedule", &T::can_schedule), field("message", &T::message)};
};

// The entries can name only members of this type, so the sealed password and its nonce cannot be
// added here without first adding them to the struct.
template <>
struct RecordInfo<password_vault::PasswordEntry> {
  using T = password_vault::PasswordEntry;
  static constexpr std::string_view name = "PasswordEntry";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("site_name", &T::site_name),
                                            field("site_url", &T::site_url),
                                            field("username", &T::username),
                                            field("notes", &T::notes),
                                            field("category", &T::category),
                                            field("created_at", &T::created_at),
                                            field("updated_at", &T::updated_at)};
};

// These keys are the format of files already on disk. Renaming one means that older files no
// longer hold the key the reader looks for, so it needs a way to read the old name too.
template <>
struct RecordInfo<password_vault::StoredEntry> {
  using T = password_vault::StoredEntry;
  static constexpr std::string_view name = "StoredEntry";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("site_name", &T::site_name),
                                            field("site_url", &T::site_url),
                                            field("username", &T::username),
                                            field("encrypted_password", &T::encrypted_password),
                                            field("nonce", &T::nonce),
                                            field("notes", &T::notes),
                                            field("category", &T::category),
                                            field("created_at", &T::created_at),
                                            field("updated_at", &T::updated_at)};
};

template <>
struct RecordInfo<password_vault::PasswordStrength> {
  using T = password_vault::PasswordStrength;
  static constexpr std::string_view name = "PasswordStrength";
  static constexpr auto fields =
      std::tuple{field("score", &T::score), field("label", &T::label), field("suggestions", &T::suggestions)};
};

template <>
struct RecordInfo<optimizer::JunkCategory> {
  using T = optimizer::JunkCategory;
  static constexpr std::string_view name = "JunkCategory";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("file_count", &T::file_count),
                 field("size_bytes", &T::size_bytes), field("folder_count", &T::folder_count)};
};

template <>
struct RecordInfo<optimizer::JunkItem> {
  using T = optimizer::JunkItem;
  static constexpr std::string_view name = "JunkItem";
  static constexpr auto fields = std::tuple{field("path", &T::path), field("size_bytes", &T::size_bytes),
                                            field("category", &T::category),
                                            field("file_count", &T::file_count), field("folder", &T::folder)};
};

template <>
struct RecordInfo<optimizer::JunkScan> {
  using T = optimizer::JunkScan;
  static constexpr std::string_view name = "JunkScan";
  // The entries stand two to a line and run left to right, then down; moving one changes the order
  // of the keys.
  static constexpr auto fields = std::tuple{
      field("total_files", &T::total_files),       field("total_size_bytes", &T::total_size_bytes),
      field("categories", &T::categories),         field("files", &T::files),
      field("in_use_files", &T::in_use_files),     field("in_use_bytes", &T::in_use_bytes),
      field("in_use_folders", &T::in_use_folders), field("in_use_folder_bytes", &T::in_use_folder_bytes),
      field("recent_bytes", &T::recent_bytes),     field("folders_not_checked", &T::folders_not_checked)};
};

template <>
struct RecordInfo<optimizer::StartupItem> {
  using T = optimizer::StartupItem;
  static constexpr std::string_view name = "StartupItem";
  static constexpr auto fields =
      std::tuple{field("name", &T::name),       field("display_name", &T::display_name),
                 field("path", &T::path),       field("arguments", &T::arguments),
                 field("enabled", &T::enabled), field("publisher", &T::publisher),
                 field("scope", &T::scope),     field("own", &T::own)};
};

template <>
struct RecordInfo<optimizer::TopFolder> {
  using T = optimizer::TopFolder;
  static constexpr std::string_view name = "TopFolder";
  static constexpr auto fields =
      std::tuple{field("path", &T::path), field("name", &T::name), field("size_bytes", &T::size_bytes)};
};

// Each top folder is written through the TopFolder table above, as an object inside the array.
template <>
struct RecordInfo<optimizer::DiskUsage> {
  using T = optimizer::DiskUsage;
  static constexpr std::string_view name = "DiskUsage";
  static constexpr auto fields = std::tuple{field("drive", &T::drive),
                                            field("total_bytes", &T::total_bytes),
                                            field("used_bytes", &T::used_bytes),
                                            field("free_bytes", &T::free_bytes),
                                            field("usage_percent", &T::usage_percent),
                                            field("top_folders", &T::top_folders)};
};

template <>
struct RecordInfo<optimizer::BrowserCache> {
  using T = optimizer::BrowserCache;
  static constexpr std::string_view name = "BrowserCache";
  static constexpr auto fields =
      std::tuple{field("browser", &T::browser), field("cache_size_bytes", &T::cache_size_bytes),
                 field("cache_paths", &T::cache_paths), field("found", &T::found)};
};

template <>
struct RecordInfo<optimizer::BrowserCleanResult> {
  using T = optimizer::BrowserCleanResult;
  static constexpr std::string_view name = "BrowserCleanResult";
  static constexpr auto fields =
      std::tuple{field("browser", &T::browser), field("cleaned_bytes", &T::cleaned_bytes),
                 field("files_removed", &T::files_removed), field("files_left", &T::files_left),
                 field("bytes_left", &T::bytes_left)};
};

// The start time leaves under the key started_at but comes back to the end command as startedAt,
// so the front end maps one name to the other.
template <>
struct RecordInfo<optimizer::ProcessInfo> {
  using T = optimizer::ProcessInfo;
  static constexpr std::string_view name = "ProcessInfo";
  static constexpr auto fields = std::tuple{field("name", &T::name),
                                            field("pid", &T::pid),
                                            field("cpu_percent", &T::cpu_percent),
                                            field("memory_bytes", &T::memory_bytes),
                                            field("started_at", &T::started_at),
                                            field("can_end", &T::can_end)};
};

// Both process lists use the ProcessInfo table, so a key added there appears in both arrays.
template <>
struct RecordInfo<optimizer::SystemHealth> {
  using T = optimizer::SystemHealth;
  static constexpr std::string_view name = "SystemHealth";
  static constexpr auto fields = std::tuple{field("cpu_usage_percent", &T::cpu_usage_percent),
                                            field("memory_usage_percent", &T::memory_usage_percent),
                                            field("memory_total_bytes", &T::memory_total_bytes),
                                            field("memory_used_bytes", &T::memory_used_bytes),
                                            field("top_cpu_processes", &T::top_cpu_processes),
                                            field("top_memory_processes", &T::top_memory_processes),
                                            field("startup_count", &T::startup_count),
                                            field("issues", &T::issues)};
};

template <>
struct RecordInfo<optimizer::EndProcessResult> {
  using T = optimizer::EndProcessResult;
  static constexpr std::string_view name = "EndProcessResult";
  static constexpr auto fields = std::tuple{field("status", &T::status), field("message", &T::message)};
};

template <>
struct RecordInfo<optimizer::MissingUpdate> {
  using T = optimizer::MissingUpdate;
  static constexpr std::string_view name = "MissingUpdate";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("kb_id", &T::kb_id), field("severity", &T::severity)};
};

// The status here describes the check, while the severity inside each pending update belongs to
// that update.
template <>
struct RecordInfo<optimizer::WindowsUpdateStatus> {
  using T = optimizer::WindowsUpdateStatus;
  static constexpr std::string_view name = "WindowsUpdateStatus";
  static constexpr auto fields =
      std::tuple{field("last_check", &T::last_check), field("pending_updates", &T::pending_updates),
                 field("status", &T::status)};
};

template <>
struct RecordInfo<optimizer::DriverInfo> {
  using T = optimizer::DriverInfo;
  static constexpr std::string_view name = "DriverInfo";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("provider", &T::provider), field("version", &T::version),
                 field("date", &T::date), field("status", &T::status),     field("category", &T::category)};
};

template <>
struct RecordInfo<optimizer::DriverUpdate> {
  using T = optimizer::DriverUpdate;
  static constexpr std::string_view name = "DriverUpdate";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("category", &T::category), field("model", &T::model),
                 field("manufacturer", &T::manufacturer), field("date", &T::date)};
};

template <>
struct RecordInfo<optimizer::DriverUpdates> {
  using T = optimizer::DriverUpdates;
  static constexpr std::string_view name = "DriverUpdates";
  static constexpr auto fields = std::tuple{field("status", &T::status), field("updates", &T::updates)};
};

template <>
struct RecordInfo<optimizer::RegistryIssue> {
  using T = optimizer::RegistryIssue;
  static constexpr std::string_view name = "RegistryIssue";
  static constexpr auto fields =
      std::tuple{field("key_path", &T::key_path), field("name", &T::name), field("issue", &T::issue)};
};

template <>
struct RecordInfo<backup::RestorePoint> {
  using T = backup::RestorePoint;
  static constexpr std::string_view name = "RestorePoint";
  static constexpr auto fields =
      std::tuple{field("description", &T::description), field("creation_time", &T::creation_time),
                 field("sequence_number", &T::sequence_number)};
};

// The restore points are nested objects from the table above. The latest backup time is the one
// optional value here and so the one key that can be null.
template <>
struct RecordInfo<backup::BackupStatus> {
  using T = backup::BackupStatus;
  static constexpr std::string_view name = "BackupStatus";
  static constexpr auto fields = std::tuple{field("files_backed_up", &T::files_backed_up),
                                            field("versions", &T::versions),
                                            field("total_size_bytes", &T::total_size_bytes),
                                            field("latest_backup_at", &T::latest_backup_at),
                                            field("complete", &T::complete),
                                            field("restore_points_status", &T::restore_points_status),
                                            field("restore_points", &T::restore_points)};
};

}  // namespace app_lib::codec
