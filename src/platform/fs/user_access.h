// Reading and writing a person's files with that person's own rights. The
// service runs as root; a file a caller names is never opened with root's
// rights. Each operation runs in a short-lived helper process forked for it,
// which takes the person's user id, group id and supplementary groups before
// it opens anything, walks the path one folder at a time without following
// any link, and talks back over a pipe. The helper only makes system calls
// between the fork and its end, so it is safe to fork from a process with
// threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app_lib::platform::user_access {

// The account the helper takes on.
struct Identity {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<std::uint32_t> groups;
  bool operator==(const Identity&) const = default;
};

// The group an account without an entry in the account database gets.
inline constexpr std::uint32_t kNoGroup = 65534;

// The account's primary group and supplementary groups from the account
// database. A user id without an entry gets `kNoGroup` and no supplementary
// groups: never root's groups.
Identity identity_of(std::uint32_t uid);

// The account this process runs as: its effective user and group ids and its
// supplementary groups.
Identity own_identity();

// An account of this computer with a home folder of its own.
struct AccountHome {
  std::uint32_t uid = 0;
  std::string home;
  bool operator==(const AccountHome&) const = default;
};

// The accounts of the account database that people sign in to (user ids from
// 1000, "nobody" left out) and the administrator (0), each with its home
// folder; accounts whose home is "/" or empty are left out.
std::vector<AccountHome> account_homes();

// Which step went wrong.
enum class Step {
  Helper,      // the helper could not be started, taken over or waited for
  Drop,        // the helper could not take on the person's identity
  Open,        // a folder of the path, or the file, could not be opened
  Read,        // reading the file failed
  TooLarge,    // more than the limit arrived
  MakeFolder,  // a missing folder could not be made
  Write,       // writing the file failed
};

struct Failure {
  Step step = Step::Helper;
  // The system's error text ("Permission denied (os error 13)"), or a sentence
  // for failures of no system call ("it is not a regular file").
  std::string text;
  bool operator==(const Failure&) const = default;
};

struct Limits {
  // The longest the helper may take before it is ended.
  std::chrono::milliseconds time{std::chrono::seconds(120)};
};

// The whole file at the absolute path, at most `most_bytes` of it: when more
// arrive, whatever the file's size said, the read fails with `TooLarge`. Only
// regular files are read. A path that is not absolute, that holds "." or ".."
// components, or whose folders or file are links, fails at `Open`.
std::expected<std::vector<std::uint8_t>, Failure> read_file_as(const Identity& who, const std::string& path,
                                                               std::uint64_t most_bytes, Limits limits = {});

// Writes the bytes to the file at the absolute path, replacing what it held;
// missing folders above it are made (owner only) and a new file is readable
// and writable by its owner only. Both are made as the person.
std::expected<void, Failure> write_file_as(const Identity& who, const std::string& path,
                                           std::span<const std::uint8_t> bytes, Limits limits = {});

// A file as it was when it was taken away: its owner, group, permission bits
// and modification time (nanoseconds since 1970); each none where it was not
// read.
struct FileOrigin {
  std::optional<std::uint32_t> owner;
  std::optional<std::uint32_t> group;
  std::optional<std::uint32_t> mode;
  std::optional<std::int64_t> modified_ns;
  bool operator==(const FileOrigin&) const = default;
};

// Puts the file back at the absolute path as the person (who becomes its
// owner): a new file beside the name is written and given the origin's group
// (where the person is a member of it), permission bits (0777 at most, 0600
// when unknown) and modification time, then renamed over the name, so
// whatever stands there is replaced and never written into. Missing folders
// above it are made as `write_file_as` makes them. Root (for an owner who may
// not write there) gives the new file to the origin's owner and group, and
// then never replaces a name that stands: the restore fails instead.
std::expected<void, Failure> restore_file_as(const Identity& who, const std::string& path,
                                             std::span<const std::uint8_t> bytes, const FileOrigin& origin,
                                             Limits limits = {});

// The calling thread's file rights made the person's, for as long as the
// object lives: every open, listing and look at a file the thread makes
// meanwhile is checked by the system with the person's user id, group and
// supplementary groups (and none of root's powers over files), while the
// other threads of the process keep their own. Held only around single file
// calls, never across anything else. When the thread's own rights cannot be
// taken back the process ends at once, since it could no longer be trusted
// with anyone's files. A thread that already has the person's user and group
// ids changes nothing.
class ActingAs {
 public:
  static std::expected<ActingAs, std::string> begin(const Identity& who);
  ActingAs(ActingAs&& other) noexcept;
  ActingAs& operator=(ActingAs&&) = delete;
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  ~ActingAs();

 private:
  ActingAs() = default;
  bool changed_ = false;
  std::uint32_t own_uid_ = 0;
  std::uint32_t own_gid_ = 0;
  std::vector<std::uint32_t> own_groups_;
};

// Whether the person could remove a file of the open folder `folder` (a
// handle of this platform layer) themselves: the system grants them writing
// to and entering the folder (asked with the person's own rights), and in a
// folder whose entries only their owners may remove, the folder is theirs or
// the file is (`file_owner`: the account that owns it; none when not known).
bool may_remove_in(int folder, const Identity& who, std::optional<std::uint32_t> file_owner);

// The same for a file at an absolute path that may no longer be there: the
// folder that held it is opened with the person's rights and with no link on
// the way, and judged as `may_remove_in` does. When that folder is gone too,
// the nearest folder above it that is there is judged in its place (the
// person would have to make the folders below it again). A path that is not
// absolute, holds "." or "..", or leads through a link or a folder the person
// may not enter, is never removable.
bool could_remove(const Identity& who, const std::filesystem::path& file,
                  std::optional<std::uint32_t> file_owner);

// Whether the person could change the file at an absolute path themselves:
// take it away, or put a new file in its place (both change the folder that
// holds it). Judged as `could_remove` judges it, with the file's own owner
// (looked at without following a link; none when it is not there).
bool could_replace(const Identity& who, const std::filesystem::path& file);

// Whether the person could list the folder that holds the file (or, when it
// is gone, the nearest folder above it that is there): every folder on the
// way lets them through and that folder lets them read it, asked with their
// own rights and with no link on the way.
bool could_list_folder_of(const Identity& who, const std::filesystem::path& file);

}  // namespace app_lib::platform::user_access
