// A file of a scan and how its bytes are reached. A file that a walk found is
// opened relative to the starting folder the walk held, along the names the
// walk saw and never through a link, so a folder swapped for a link while the
// scan runs cannot lead a read out of the tree. Any other file (the real-time
// watcher's, a starting path that is itself a file) is opened by its path, its
// last component never followed. Either way only a regular file is opened,
// without waiting, and never one of a pseudo file system.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::scanner {

// How a walk reaches its starting folder. The folder is opened once, with no
// link anywhere in its path, and the test of what may be walked is made on
// the real path of that open handle, which is then walked: a folder swapped
// for a link between the test and the walk cannot lead the walk elsewhere.
struct RootRule {
  enum class Links {
    // A starting path that leads through links is resolved first (for a
    // program that reads with its own person's rights).
    Follow,
    // A link anywhere in the starting path refuses it (for the service,
    // which reads with more rights than the person asking).
    Refuse,
  };
  Links links = Links::Follow;
  // Whether the starting folder (or file) at this real path may be walked;
  // empty allows every path.
  std::function<bool(const std::filesystem::path& real)> allowed;
  // The person whose rights every open of the walk and of its files takes
  // (the starting folder's included): what the person could not read is
  // passed over like any unreadable folder or file. None reads with the
  // process's own rights.
  std::shared_ptr<const platform::user_access::Identity> person;
};

// Why a starting path was not walked.
enum class RootRefusal {
  None,
  LinkInPath,  // a link lay on the way and the rule refuses links
  NotAllowed,  // the rule's test refused the real path
  NotAFolder,  // the path names something else than a folder (a file, say)
  Unreadable,  // missing, not a folder or regular file, or not to be opened
};

// A starting folder of a scan. Its handle is held while the scan runs, or let
// go to keep within the budget of open folder handles; then every use opens
// the folder again by its real path, with no link on the way, and checks that
// it is still the same folder.
class AnchorFolder {
 public:
  // Opens the folder at `root` as `rule` says. The anchor is shown (and
  // tested by the path rules) under the real path of the folder opened.
  static std::expected<std::shared_ptr<AnchorFolder>, RootRefusal> open(const std::filesystem::path& root,
                                                                        const RootRule& rule);

  const std::filesystem::path& shown() const { return shown_; }
  const platform::fs::FileIdentity& identity() const { return identity_; }
  // The held handle; none once it was let go.
  const platform::fs::Directory* handle() const { return held_ ? &*held_ : nullptr; }
  // Closes the held handle. Only while nothing else uses the folder.
  void let_go() { held_.reset(); }

  bool on_pseudo_file_system() const;
  // The regular file or the folder at `relative` below the folder (empty for
  // the folder itself).
  std::expected<platform::fs::ReadFile, IoError> open_file(const std::filesystem::path& relative) const;
  std::expected<platform::fs::Directory, IoError> open_folder(const std::filesystem::path& relative) const;

 private:
  AnchorFolder(std::filesystem::path real, platform::fs::Directory handle,
               platform::fs::FileIdentity identity,
               std::shared_ptr<const platform::user_access::Identity> person)
      : shown_(std::move(real)), held_(std::move(handle)), identity_(identity), person_(std::move(person)) {}
  // The held handle, or the folder opened again when it is still itself.
  std::expected<platform::fs::Directory, IoError> reopen() const;

  std::filesystem::path shown_;
  std::optional<platform::fs::Directory> held_;
  platform::fs::FileIdentity identity_;
  std::shared_ptr<const platform::user_access::Identity> person_;
};

struct FileRef {
  // Null: `path` is the whole path, opened by itself.
  std::shared_ptr<const AnchorFolder> anchor;
  // Below the anchor, or the whole path.
  std::filesystem::path path;
  // The file attribute bits the walk read from the file's own entry (a link
  // not followed); none when the file did not come from a walk.
  std::optional<std::uint32_t> attributes;

  static FileRef by_path(std::filesystem::path path) {
    return FileRef{nullptr, std::move(path), std::nullopt};
  }

  // The path the file is shown and judged by.
  std::filesystem::path shown() const { return anchor ? anchor->shown() / path : path; }
  std::expected<platform::fs::ReadFile, IoError> open() const;
};

}  // namespace app_lib::engine::scanner
