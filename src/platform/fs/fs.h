// What the portable code needs to know of a file, read without following links:
// its kind, the file attribute bits the system's rules test, its size, its
// modification time and its identity. Also a folder reader that works relative
// to an open folder handle (so a tree walk never rebuilds or re-resolves paths),
// opens below such a handle that never pass through a link, and a read-only
// file handle that refuses anything but a regular file and never waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app_lib::platform::user_access {
struct Identity;
}

namespace app_lib::platform::fs {

enum class FileKind { file, folder, link, other };

// File attribute bits as the system's rules test them. On this host they are
// derived from the file's own facts: read-only when no write permission bit is
// set, hidden for names that begin with ".", directory for folders and reparse
// point for symbolic links. The system, offline and recall bits have no
// counterpart here and are never set by this host, but the rules still test them.
namespace attr {
inline constexpr std::uint32_t readonly = 0x1;
inline constexpr std::uint32_t hidden = 0x2;
inline constexpr std::uint32_t system = 0x4;
inline constexpr std::uint32_t directory = 0x10;
inline constexpr std::uint32_t reparse_point = 0x400;
inline constexpr std::uint32_t offline = 0x1000;
inline constexpr std::uint32_t recall_on_open = 0x40000;
inline constexpr std::uint32_t recall_on_data_access = 0x400000;
}  // namespace attr

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Tells one file from another: the volume it lives on and its index there.
struct FileIdentity {
  std::uint64_t volume_serial = 0;
  std::uint64_t file_index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileFacts {
  FileKind kind = FileKind::other;
  std::uint32_t attributes = 0;
  // A reparse point that stands for another name (a symbolic link or a
  // junction); every symbolic link is one.
  bool name_surrogate = false;
  // The byte size of a regular file; 0 for every other kind.
  std::uint64_t size = 0;
  FileTime modified{};
  // When the file's entry last changed: its creation time on Windows, its
  // status-change time here (set anew when a file is unpacked or copied with
  // its old modification time kept).
  FileTime changed{};
  // The permission bits (rwx for owner, group and others; never set-id or
  // sticky); on Windows derived from the read-only attribute.
  std::uint32_t permissions = 0;
  FileIdentity identity;
};

// The path's own bytes, the name as the file system holds it, which is what a
// file is acted on and keyed by (shown text may have lost some of it).
std::string own_bytes(const std::filesystem::path& path);
// The path whose own bytes are `bytes`.
std::filesystem::path path_of_bytes(std::string_view bytes);

// The facts of the path itself; a link is described, not followed.
std::expected<FileFacts, IoError> facts_of(const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` so that a crash at any moment leaves
// either the old file or the new one whole: the bytes go to "path.new" (mode
// 0600), which is flushed to disk and renamed over the old file, and the folder
// is flushed too (a failure to flush it is reported, the new file in place).
std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view bytes);

// One file of `replace_files`: where it goes and its bytes.
struct FileBytes {
  std::filesystem::path path;
  std::string bytes;
};

// Replaces many files as `replace_file` does each, with one flush for them
// all: every "path.new" (mode 0600) is written first, then the file systems
// that hold them are flushed once, then each is renamed over its file and
// its folder flushed. When a file cannot be written, every ".new" file is
// removed and no file is changed; a folder that cannot be flushed after the
// renames is reported, the files staying as renamed.
std::expected<void, IoError> replace_files(std::span<const FileBytes> files);

// A file written in pieces that appears at its final path whole or not at
// all: the bytes go to a temporary file beside it, which `commit` flushes to
// disk and renames over the final path (a link there is replaced, never
// followed), flushing the folder too. A file never committed is removed. A
// folder that cannot be flushed after the rename leaves the file under its
// name but is reported, since the name may not survive a crash.
class NewFile {
 public:
  enum class Temp {
    Fixed,   // "<path>.new", truncated when it is left over
    Unique,  // a fresh hidden name, never an existing file
  };
  // `mode` is the new file's permission bits (the process's mask applies).
  static std::expected<NewFile, IoError> create(const std::filesystem::path& path, unsigned mode, Temp temp);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  // Gives the new file exactly these permission bits (0777 at most), the
  // process's mask not applying.
  std::expected<void, IoError> set_permissions(unsigned bits);
  // Gives the new file this modification time (a restored file keeps the
  // time it had).
  std::expected<void, IoError> set_modified(FileTime when);
  // Sets room aside on the disk for `bytes` bytes before they are written,
  // so the writes find their blocks allocated and the flush of `commit` has
  // fewer block maps to write; a disk without the room fails here, before
  // anything is written. Where the file system cannot set room aside it is
  // no error. The file is cut back to what was written when it is committed.
  std::expected<void, IoError> reserve(std::uint64_t bytes);
  // Starts writing what was written so far to the disk without waiting, so
  // that the flush of `commit` has less left to do.
  void start_writeback();
  // Flushes the bytes written so far (room set aside past them cut off
  // first) to the disk now, for a caller that names the file later with
  // `commit` and `ContentsFlush::ByCaller`.
  std::expected<void, IoError> flush_to_disk();
  // Whether `commit` flushes the folder too, or leaves that to the caller
  // (who flushes it once for many new names).
  enum class FolderFlush { Now, ByCaller };
  // Whether `commit` flushes the file's bytes itself, or the caller made
  // them durable first: with `flush_to_disk`, or with one flush of the
  // file system that holds it, shared by many new files. A file whose room
  // set aside is cut back at the commit is flushed all the same, so that
  // its length is on the disk too.
  enum class ContentsFlush { Now, ByCaller };
  std::expected<void, IoError> commit(FolderFlush folder = FolderFlush::Now,
                                      ContentsFlush contents = ContentsFlush::Now);
  // Commits the files as one: each is flushed, then each renamed in the
  // order given, then each folder that holds one is flushed once. A file
  // that cannot be flushed or renamed ends the step: the ones renamed before
  // it stay, the others are removed (none of them can be committed again);
  // `renamed`, when given, receives how many were renamed. A folder that
  // cannot be flushed is reported, every file staying renamed.
  static std::expected<void, IoError> commit_all(std::span<NewFile* const> files,
                                                 std::size_t* renamed = nullptr);

 private:
  NewFile(int fd, std::filesystem::path temp, std::filesystem::path path)
      : fd_(fd), temp_(std::move(temp)), path_(std::move(path)) {}
  void discard();
  // Cuts off room set aside past the bytes written; false with errno set.
  bool trim();
  int fd_ = -1;
  std::filesystem::path temp_;
  std::filesystem::path path_;
  std::uint64_t written_ = 0;
  std::uint64_t reserved_ = 0;
};

// A file made anew (a file left at the path is emptied; a link there is
// refused) and kept open while bytes are added to its end, piece by piece.
class AppendFile {
 public:
  static std::expected<AppendFile, IoError> create(const std::filesystem::path& path, unsigned mode);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  std::expected<void, IoError> append(std::span<const std::uint8_t> bytes);
  // Whether the file no longer has a name (it was removed while open).
  bool gone() const;
  // Starts writing what was added so far to the disk without waiting.
  void start_writeback();
  // Waits until every byte added is on the disk.
  std::expected<void, IoError> flush_to_disk();

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct DirEntry {
  std::string name;
  FileFacts facts;
};

class ReadFile;

// How `copy_to_new_file` may move the bytes. `Any` takes the fastest the
// file systems offer: the new file sharing the old one's blocks (a clone),
// else a copy made inside the kernel, else bytes read and written in large
// blocks; `ReadWrite` only the last.
enum class CopyWay { Any, ReadWrite };
// With `Writeback::Start` the disk starts taking the new file's bytes at
// once, without waiting: a later flush of many copies then finds most of
// them written, the disk having worked while the next ones were copied.
enum class Writeback : bool { Later, Start };

// An open folder. Children are opened relative to it and never through a link.
class Directory {
 public:
  // Opens a folder; a path whose last component is a link is refused.
  static std::expected<Directory, IoError> open(const std::filesystem::path& path);
  // Opens the folder at an absolute path with no link in any of its
  // components (the last one included); a link on the way fails with the
  // system's "too many levels of links" error. "." and ".." are taken as the
  // kernel takes them, so the folder reached is the one `real_path` names.
  // With a person (`as`), this open and every later one through the folder
  // and the folders opened below it are made with that person's rights, so
  // what is reached is what the person could reach.
  static std::expected<Directory, IoError> open_no_links(
      const std::filesystem::path& path, std::shared_ptr<const user_access::Identity> as = nullptr);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // Opens the sub-folder `name` of this folder; a link or anything that is not a
  // folder is refused.
  std::expected<Directory, IoError> open_child(std::string_view name) const;

  // The folder's entries with their facts, "." and ".." left out, in the order
  // the file system gives them. An entry that vanishes while it is read is left
  // out; any other failure fails the whole listing.
  std::expected<std::vector<DirEntry>, IoError> entries() const;

  // The facts of the folder itself (its name is not known here, so it is never
  // marked hidden).
  std::expected<FileFacts, IoError> facts() const;
  // The facts of the entry `name` of this folder itself; a link is
  // described, not followed.
  std::expected<FileFacts, IoError> facts_of_child(std::string_view name) const;

  // Where the open folder really is: the kernel's own absolute path of the
  // handle, with no link in it. Fails when the folder was removed meanwhile
  // or lies outside this process's view of the file system.
  std::expected<std::filesystem::path, IoError> real_path() const;

  // The system's handle of the open folder, for other parts of the platform
  // layer that make their own calls on it; it stays owned by this object.
  int native_handle() const { return fd_; }

  // Whether the folder lies on a file system that stands for the kernel's own
  // state rather than stored files (process and device tables, control
  // groups, tracing, firmware variables, ...): its "files" may block a reader
  // or never end, so a scan never enters it. Decided by the file system's
  // type; a failure to tell counts as an ordinary file system.
  bool on_pseudo_file_system() const;

  // Opens the sub-folder at `relative` below this folder. `relative` is a
  // path of plain names (empty stands for this folder itself); no component
  // may be a link, "." or "..", so the open never leaves the folder.
  std::expected<Directory, IoError> open_folder_below(const std::filesystem::path& relative) const;
  // Opens the file at `relative` below this folder on the same terms as
  // `open_folder_below`, as `ReadFile::open` does: only a regular file, and
  // never one of a pseudo file system.
  std::expected<ReadFile, IoError> open_file_below(const std::filesystem::path& relative) const;

 private:
  std::expected<std::vector<DirEntry>, IoError> own_entries() const;
  explicit Directory(int fd, std::shared_ptr<const user_access::Identity> as = nullptr)
      : fd_(fd), as_(std::move(as)) {}
  int fd_ = -1;
  // The person whose rights every open through this folder takes; none for
  // the process's own.
  std::shared_ptr<const user_access::Identity> as_;
};

// Whether an open failed because a link lay on the way (as `open_no_links`
// and the opens below a folder refuse).
bool leads_through_link(const IoError& error);

// A regular file opened for reading. Opening never follows a link in the last
// component and never blocks on a fifo or a device: anything that is not a
// regular file is refused. The handle stays non-blocking, so a file of a pseudo
// file system that would make a reader wait fails its read instead.
class ReadFile {
 public:
  static std::expected<ReadFile, IoError> open(const std::filesystem::path& path);
  // As `open`, and a file of a pseudo file system is refused too.
  static std::expected<ReadFile, IoError> open_stored(const std::filesystem::path& path);

  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  // The facts taken from the open handle when the file was opened.
  const FileFacts& facts() const { return facts_; }
  const FileIdentity& identity() const { return facts_.identity; }

  // Fills `buffer` from the current position, short only at the end of the
  // file; 0 means the end was reached.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
  // Fills `buffer` from `offset` without moving the current position, short
  // only at the end of the file.
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  // The SID of the file's owner, read from the open handle now (so never of
  // another file put in its place); empty when it cannot be read.
  std::string owner_sid() const;

 private:
  friend class Directory;
  friend std::expected<std::uint64_t, IoError> copy_to_new_file(const ReadFile&, const std::filesystem::path&,
                                                                unsigned, CopyWay, Writeback);
  ReadFile(int fd, FileFacts facts) : fd_(fd), facts_(facts) {}
  // Takes an open handle: only a regular file (and, with `refuse_pseudo`,
  // none of a pseudo file system) is kept; the handle is closed otherwise.
  static std::expected<ReadFile, IoError> adopt(int fd, std::string_view name, bool refuse_pseudo);
  int fd_ = -1;
  FileFacts facts_;
};

// Copies the whole of `from`, from its start, into the file `to`, made anew
// (a file left there is emptied first; a link there is refused), with
// exactly the permission bits `mode` (0777 at most). The bytes copied. Not
// flushed to disk: the caller renames or syncs as its data needs.
std::expected<std::uint64_t, IoError> copy_to_new_file(const ReadFile& from, const std::filesystem::path& to,
                                                       unsigned mode, CopyWay way = CopyWay::Any,
                                                       Writeback writeback = Writeback::Later);

// The file's bytes as text, opened as `ReadFile::open` does, read in chunks
// until the end or until more than `limit` bytes are in. A text longer than
// `limit` (by at most one chunk) tells the caller the file is too large,
// without the rest of it ever being read.
std::expected<std::string, IoError> read_text_up_to(const std::filesystem::path& path, std::size_t limit);

}  // namespace app_lib::platform::fs
