// Change notification for folder trees: one interface for the monitors that
// react to files appearing, changing, being renamed or removed, with three
// back ends. The per-folder back end (the desktop app's) keeps one watch per
// folder of each tree and adds new folders as they appear. The file-system
// back end (the service's, which runs with the rights it needs) marks whole
// file systems and keeps only what lies in the watched trees; where it cannot
// be had the service falls back to the per-folder back end and says so. The
// injected back end takes its events from the caller: what tests give the
// monitors, through the same handler the others call.
//
// Events come on the back end's own thread, one at a time, in the order the
// system gave them. A handler must be quick: it queues and returns.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::change_watch {

enum class ChangeKind {
  Create,      // a new file or folder
  Modify,      // a file written and closed
  Remove,      // a file or folder deleted
  RenameFrom,  // the old name of a rename whose new name is not watched
  RenameTo,    // the new name of a rename whose old name was not watched
  Rename,      // both names: paths[0] the old, paths[1] the new
  Overflow,    // the system's own queue overflowed: changes were lost
  Error,       // the back end failed; `error` says why
};

struct ChangeEvent {
  ChangeKind kind = ChangeKind::Modify;
  std::vector<std::filesystem::path> paths;
  bool is_folder = false;
  std::string error;
};

using Handler = std::function<void(const ChangeEvent&)>;

class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // Watches the folder and everything below it, also folders made later.
  virtual std::expected<void, std::string> watch(const std::filesystem::path& folder) = 0;
  // Stops watching a folder given to `watch`; fails when it was not watched.
  virtual std::expected<void, std::string> unwatch(const std::filesystem::path& folder) = 0;
  // "inotify", "fanotify" or "injected".
  virtual std::string_view backend() const = 0;
};

enum class Backend { PerFolder, FileSystem };

// Opens a watch that calls `handler` on its own thread until it is destroyed.
// The file-system back end falls back to the per-folder one when the system
// refuses it; `fallback_note` (when given) then receives why.
std::expected<std::unique_ptr<ChangeWatch>, std::string> open(Backend backend, Handler handler,
                                                              std::string* fallback_note = nullptr);

// How a monitor opens its watch; tests give the injected one.
using Factory = std::function<std::expected<std::unique_ptr<ChangeWatch>, std::string>(Handler)>;
Factory system_factory(Backend backend);

// The caller's side of the injected back end: the handler of the watch opened
// last, and the folders it was asked to watch.
class InjectedSource {
 public:
  // Calls the current watch's handler on this thread; false without a watch.
  bool emit(const ChangeEvent& event);
  std::vector<std::filesystem::path> watched() const;
  bool is_open() const;
  // The next open fails with this text (once).
  void fail_next_open(std::string error);

 private:
  friend Factory injected_factory(std::shared_ptr<InjectedSource> source);
  friend class InjectedWatch;
  mutable std::mutex mutex_;
  Handler handler_;
  std::uint64_t generation_ = 0;
  std::vector<std::filesystem::path> watched_;
  std::string fail_open_;
};

Factory injected_factory(std::shared_ptr<InjectedSource> source);

}  // namespace app_lib::platform::change_watch
