// The scan's walk of one starting folder: depth first, each folder before its
// contents, entries in the order the file system lists them, over open folder
// handles so that a folder is never reached again through its path text. The
// starting folder is opened once as the walk's root rule says (links on its
// way resolved first, or refused), tested on the real path of that handle and
// walked from it, and what is found is named under that real path. Links
// met inside the walk are never followed, and folders of pseudo file systems (process and device tables and
// the like) are never entered. At most a fixed number of folder handles is
// open at once, the starting folder's included: past it the handle of the
// oldest open folder is closed, its entries (already read in full) are kept,
// and it is opened again below the starting folder, with its identity checked,
// when the walk comes back to it. Each file found is handed on as a reference
// relative to the starting folder, which the walk leaves open for the reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "engine/scanner/file_ref.h"
#include "engine/scanner/paths.h"

namespace app_lib::engine::scanner {

// The walk's budget of open folder handles.
inline constexpr std::size_t kMaxOpenFolders = 10;

struct WalkCallbacks {
  // Whether to leave the entry (and everything below a folder) out; asked for
  // every entry the walk meets, the starting folder itself included.
  std::function<bool(const WalkEntry&)> skip;
  // Each regular file that is not left out; false stops the whole walk.
  std::function<bool(const FileRef&)> file;
  // How the starting path is reached and which real paths may be walked.
  RootRule root;
};

struct WalkReport {
  bool stopped = false;       // `file` asked to stop
  std::size_t most_open = 0;  // the most folder handles open at one moment
  // The starting folder the files found are opened below (for a starting
  // path that is a file, its folder; none when it could not be opened).
  std::shared_ptr<AnchorFolder> anchor;
  // Why the starting path was not walked; None when it was.
  RootRefusal refusal = RootRefusal::None;
};

// Walks `root` to `max_depth` levels below it (the root is depth 0, its
// entries depth 1). A root that is a regular file (or, when the rule follows
// links, a link to one) is reported as a file. Folders that cannot be opened or listed and entries that
// vanish are passed over without a word.
WalkReport walk_files(const std::filesystem::path& root, std::size_t max_depth,
                      const WalkCallbacks& callbacks, std::size_t max_open = kMaxOpenFolders);

}  // namespace app_lib::engine::scanner
