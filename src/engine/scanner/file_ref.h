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
#include <memory>
#include <optional>

#include "base/error.h"
#include "platform/fs.h"

namespace app_lib::engine::scanner {

// A starting folder of a scan. Its handle is held while the scan runs, or let
// go to keep within the budget of open folder handles; then every use opens
// the folder again by its path and checks that it is still the same folder.
class AnchorFolder {
 public:
  // `shown` is the path as the scan was given it (shown, and tested by the
  // path rules); `resolved` is where it leads (the same unless it is a link).
  static std::expected<std::shared_ptr<AnchorFolder>, IoError> open(std::filesystem::path shown,
                                                                    std::filesystem::path resolved);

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
  AnchorFolder(std::filesystem::path shown, std::filesystem::path resolved, platform::fs::Directory handle,
               platform::fs::FileIdentity identity)
      : shown_(std::move(shown)),
        resolved_(std::move(resolved)),
        held_(std::move(handle)),
        identity_(identity) {}
  // The held handle, or the folder opened again when it is still itself.
  std::expected<platform::fs::Directory, IoError> reopen() const;

  std::filesystem::path shown_;
  std::filesystem::path resolved_;
  std::optional<platform::fs::Directory> held_;
  platform::fs::FileIdentity identity_;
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
