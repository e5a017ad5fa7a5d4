// What the PC-care tools need of files beyond reading them: a folder listing
// with each entry's creation time where the file system keeps one, the
// resolved form of a path, whether some program holds a file open (deleting an
// open file does not fail here, so it is asked first), deleting one entry
// without following a link, and the Recycle Bin, which here is the
// freedesktop trash of the file's own mount.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/fs/fs.h"

namespace app_lib::platform::care {

using fs::FileKind;
using fs::FileTime;

struct Entry {
  std::string name;
  FileKind kind = FileKind::other;
  std::uint32_t attributes = 0;
  // A link of any kind; never followed.
  bool link = false;
  std::uint64_t size = 0;
  FileTime modified{};
  // Absent where the file system keeps no creation time.
  std::optional<FileTime> created;
  // The account that owns the entry.
  std::uint32_t owner = 0;
};

// The time the age rules compare file times with: the system clock, moved by
// the whole seconds that CORVANTIS_CLOCK_SHIFT holds when a test run sets it
// (a created file's time cannot be set back here, so fixtures age the clock
// instead).
FileTime now();

// The entries of a folder, "." and ".." left out, links described and not
// followed. An entry that vanishes while it is read is left out.
std::expected<std::vector<Entry>, IoError> list(const std::filesystem::path& folder);

// The facts of the path itself (`follow` false) or of what it points to.
std::expected<Entry, IoError> facts(const std::filesystem::path& path, bool follow);

// The path with every link and "." and ".." resolved; it must exist.
std::expected<std::filesystem::path, IoError> resolve(const std::filesystem::path& path);

// True when a program holds the file open: a write lease on it is refused, or,
// where leases are not offered, a process's open files list it. A file that
// cannot be opened without following a link counts as in use.
bool in_use(const std::filesystem::path& path);

// Removes one file or link (never what a link points to).
std::expected<void, IoError> remove_file(const std::filesystem::path& path);
// Removes an empty folder.
std::expected<void, IoError> remove_empty_folder(const std::filesystem::path& path);

// ---- Where the desktop keeps junk ----

enum class JunkKind {
  // The top-level entries of the person's cache folder.
  cache,
  // The pictures inside each size folder of the thumbnails cache.
  thumbnails,
  // The entries of a trash's "files" folder, each aged by the deletion time
  // of its info file in "info".
  trash,
  // The top-level entries of a shared temporary folder that `owner` owns.
  temporary,
  // The package archive's downloaded packages (*.deb) and its unfinished
  // downloads ("partial"), left alone while the package tool holds its lock.
  package_cache,
};

struct JunkPlace {
  std::filesystem::path root;
  std::string category;
  JunkKind kind = JunkKind::cache;
  // For a temporary folder: only entries of this account.
  std::optional<std::uint32_t> owner;
};

// The person's cache folder ($XDG_CACHE_HOME or ~/.cache) as "Cache Files",
// its thumbnails as "Thumbnails", the home trash as "Trash", and, unless
// `uid` is root (the system cleans the shared folders itself, and a root
// clean could break the services that keep files there), $TMPDIR (else /tmp)
// and the shared temporary folder kept across restarts as "Temporary Files",
// holding only what `uid` owns; for root only, the package archive's download
// cache as "Package Cache". Places with no folder known are left out.
std::vector<JunkPlace> junk_places(std::uint32_t uid);

// The temporary folders that accounts share: $TMPDIR (else /tmp) unless it is
// the running account's own unshared folder, and the one kept across
// restarts (/var/tmp). Of these a person's cleaning and quick scan take only
// the entries the person owns (`is_own_entry`).
std::vector<std::filesystem::path> shared_temp_folders();
// Whether an entry of a shared temporary folder is the account's own: a file
// or folder (never a link or a special file) that the account owns.
bool is_own_entry(const Entry& entry, std::uint32_t uid);
// Whether `path` lies below one of the `shared` temporary folders (as
// `shared_temp_folders` gives them) and is not this process's account's own
// there: another account's file, or one whose owner cannot be read. The
// person's real-time protection leaves those alone, as the cleaning and the
// quick scan do.
bool is_others_shared_temp_file(const std::filesystem::path& path,
                                const std::vector<std::filesystem::path>& shared);
// The places for this process's own account.
std::vector<JunkPlace> junk_places();

// Whether a program holds a lock on the file (the package tool's "lock" while
// it downloads or installs).
bool lock_held(const std::filesystem::path& file);

// The info file a trash keeps for the entry `name` of its "files" folder.
std::filesystem::path trash_info_file(const JunkPlace& trash, std::string_view name);
// The deletion time an info file records (local time), or nothing when it
// cannot be read.
std::optional<FileTime> trash_deletion_time(const std::filesystem::path& info_file);

// ---- Recycle Bin ----

enum class DriveKind { fixed, removable, network, other };

// What kind of drive holds the path.
DriveKind drive_kind(const std::filesystem::path& path);

// The volume's id in the form Windows gives a volume's GUID
// ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"), or nothing.
std::optional<std::string> volume_guid(const std::filesystem::path& path);

// Whether the drive that holds the path has a Recycle Bin this account can
// use (the trash folder of its mount exists or can be made).
bool recycle_bin_ready(const std::filesystem::path& path);

// Moves the file into the trash of its own mount with its ".trashinfo" note,
// so that it can be put back. A file that a program holds open is refused
// with the sharing-violation code (32), as Windows refuses it.
std::expected<void, IoError> move_to_trash(const std::filesystem::path& path);

}  // namespace app_lib::platform::care
