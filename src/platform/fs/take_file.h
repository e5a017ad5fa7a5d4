// Taking one file off the disk safely, with the rights of the process: the
// folder that holds it is opened with no link anywhere in its path, the file
// itself without following a link, and only a regular file is taken. Its bytes
// are read through that one descriptor; its name is then moved into a private
// staging folder on the same file system and checked to be the very file that
// was read (so a name swapped in between is never taken), and only then
// removed for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/fs/fs.h"
#include "platform/fs/user_access.h"

namespace app_lib::platform::take {

enum class Refusal {
  Open,      // the file or a folder above it could not be opened (a link in the path among others)
  NotAFile,  // a folder, a link or a special file
  Replaced,  // the name no longer named the file that was read; it was put back
  Io,        // any other failure of the system
};

struct TakeError {
  Refusal kind = Refusal::Io;
  IoError io;
};

class HeldFile {
 public:
  // Opens `path` (absolute) for reading as described above.
  static std::expected<HeldFile, TakeError> open(const std::filesystem::path& path);

  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // A name still staged is put back where it was.
  ~HeldFile();

  // The facts taken through the open descriptor.
  const fs::FileFacts& facts() const { return facts_; }

  // Whether the person could remove the file themselves: the system grants
  // them writing to and entering its folder (checked on the held folder with
  // the person's own rights), and in a folder whose entries only their
  // owners may remove, the folder or the file is theirs.
  bool removable_by(const user_access::Identity& who) const;
  // The account that owns the file; none when the system could not tell.
  std::optional<std::uint32_t> owner() const;
  // The file's owner, group, permission bits and modification time, through
  // the open descriptor; empty when the system could not tell.
  user_access::FileOrigin origin() const;

  // Fills `buffer` from the current position, short only at the end of the
  // file; 0 at the end.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer);

  // Moves the file's name to `staging_name` inside a staging folder: `staging`
  // itself (made 0700 when missing) when it lies on the file's file system
  // and takes the rename, else (another file system, or the same one reached
  // through another mount) the folder `fallback_name` made 0700 inside the
  // file's own folder.
  // The moved entry must be the open file; when it is not, it is moved back
  // and Replaced is the answer.
  std::expected<void, TakeError> stage(const std::filesystem::path& staging, const std::string& fallback_name,
                                       const std::string& staging_name);
  // Puts a staged name back at its own place (never over a new file there).
  std::expected<void, IoError> unstage();
  // Removes the staged name for good; a staging folder in the file's own
  // folder goes too when it is empty.
  std::expected<void, IoError> remove_staged();

 private:
  HeldFile(int folder, int file, std::string name, fs::FileFacts facts)
      : folder_(folder), file_(file), name_(std::move(name)), facts_(facts) {}
  void close_all();

  int folder_ = -1;
  int file_ = -1;
  std::string name_;
  fs::FileFacts facts_;
  int staging_ = -1;  // open while a name is staged
  std::string staged_name_;
  std::string fallback_name_;  // set when the staging folder sits in the file's own folder
};

}  // namespace app_lib::platform::take
