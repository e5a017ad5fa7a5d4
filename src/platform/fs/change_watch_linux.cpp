// The system's change-notification back ends on Linux: inotify, one watch per
// folder (any user), and fanotify, one mark per file system with the folder
// and name of each change (needs the administrator's rights).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/fs/change_watch.h"
#include "platform/fs/fs.h"

namespace app_lib::platform::change_watch {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) {
  return std::strerror(err);
}

// A watched folder opened with no link anywhere on its way, and where it
// really is: what is reported below it is named under that real path, and a
// folder swapped for a link is never watched.
struct OpenedFolder {
  platform::fs::Directory handle;
  fs::path real;
};

std::expected<OpenedFolder, std::string> open_watched(const fs::path& folder) {
  auto handle = platform::fs::Directory::open_no_links(folder);
  if (!handle) {
    if (platform::fs::leads_through_link(handle.error())) return std::unexpected(std::string("the folder leads through a link"));
    return std::unexpected(handle.error().display());
  }
  auto real = handle->real_path();
  if (!real) return std::unexpected(real.error().display());
  return OpenedFolder{std::move(*handle), std::move(*real)};
}

// The path by which a call reaches exactly the folder of an open handle.
std::string handle_path(const platform::fs::Directory& folder) {
  return "/proc/self/fd/" + std::to_string(folder.native_handle());
}

// Whether `path` is `root` or lies below it, component by component.
bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The descriptor pair every back end polls: the source and a wake-up for the
// stop.
class EventLoop {
 public:
  explicit EventLoop(Handler handler) : handler_(std::move(handler)) {}
  virtual ~EventLoop() = default;

  std::expected<void, std::string> begin(int source, const char* name) {
    source_ = source;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return std::unexpected(errno_text(errno));
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    ::pthread_setname_np(thread_.native_handle(), name);
    return {};
  }

  void end() {
    stop_.store(true);
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) ::close(wake_);
    if (source_ >= 0) ::close(source_);
    wake_ = source_ = -1;
  }

 protected:
  // Reads what is waiting on the source and gives the events it makes.
  virtual std::vector<ChangeEvent> drain(int source) = 0;
  int source_ = -1;

 private:
  void run() {
    std::array<pollfd, 2> fds{pollfd{source_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    while (!stop_.load()) {
      const int n = ::poll(fds.data(), fds.size(), -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        handler_({ChangeKind::Error, {}, false, errno_text(errno)});
        return;
      }
      if (stop_.load() || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents & POLLIN) {
        for (const auto& event : drain(source_)) handler_(event);
      }
    }
  }

  Handler handler_;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- inotify ----

// Each watch is added through the magic link of a folder handle opened with no
// link on its way, which must be followed to reach that very folder.
constexpr std::uint32_t kInotifyMask =
    IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

class InotifyWatch final : public ChangeWatch, EventLoop {
 public:
  explicit InotifyWatch(Handler handler) : EventLoop(std::move(handler)) {}
  ~InotifyWatch() override { end(); }

  std::expected<void, std::string> begin_watch() {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return std::unexpected(errno_text(errno));
    return begin(fd, "change-watch");
  }

  std::expected<void, std::string> watch(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    auto opened = open_watched(folder);
    if (!opened) return std::unexpected(opened.error());
    auto added = add_tree(opened->handle, opened->real, nullptr);
    if (!added) return added;
    roots_.insert_or_assign(folder, opened->real);
    return {};
  }

  std::expected<void, std::string> unwatch(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    auto root = roots_.find(folder);
    if (root == roots_.end()) return std::unexpected(std::string("the folder is not watched"));
    const fs::path real = root->second;
    roots_.erase(root);
    remove_below(real);
    return {};
  }

  std::string_view backend() const override { return "inotify"; }

 private:
  // Adds a watch on the open folder (really at `real`) and on every folder
  // below it, each reached through its parent's handle and never through a
  // link; `found` (when given) receives the files already there, which
  // appeared before their folder was watched. Only the first folder's
  // failure fails the call.
  std::expected<void, std::string> add_tree(const platform::fs::Directory& folder, const fs::path& real,
                                            std::vector<ChangeEvent>* found) {
    if (auto one = add_one(folder, real); !one) return one;
    auto entries = folder.entries();
    if (!entries) return {};
    for (const auto& entry : *entries) {
      if (entry.facts.kind == platform::fs::FileKind::folder) {
        if (auto child = folder.open_child(entry.name)) (void)add_tree(*child, real / entry.name, found);
      } else if (found && entry.facts.kind == platform::fs::FileKind::file) {
        found->push_back({ChangeKind::Create, {real / entry.name}, false, {}});
      }
    }
    return {};
  }

  // A folder that appeared below a watched one, at a path known to have no
  // link (its parent's): opened with no link on the way, so one swapped in
  // meanwhile is left alone.
  void add_new_folder(const fs::path& path, std::vector<ChangeEvent>* found) {
    auto opened = open_watched(path);
    if (opened) (void)add_tree(opened->handle, opened->real, found);
  }

  std::expected<void, std::string> add_one(const platform::fs::Directory& folder, const fs::path& real) {
    const int wd = ::inotify_add_watch(source_, handle_path(folder).c_str(), kInotifyMask);
    if (wd < 0) return std::unexpected(errno_text(errno));
    folders_[wd] = real;
    return {};
  }

  void remove_below(const fs::path& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (within(it->second, folder) && !covered_by_other_root(it->second, folder)) {
        ::inotify_rm_watch(source_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool covered_by_other_root(const fs::path& path, const fs::path& leaving) const {
    for (const auto& [given, real] : roots_) {
      if (real != leaving && within(path, real)) return true;
    }
    return false;
  }

  // A folder renamed inside the watched trees: its watches keep their
  // descriptors and take the new names.
  void rename_below(const fs::path& from, const fs::path& to) {
    for (auto& [wd, path] : folders_) {
      if (!within(path, from)) continue;
      fs::path moved = to;
      auto rest = path.begin();
      for (auto f = from.begin(); f != from.end(); ++f) ++rest;
      for (; rest != path.end(); ++rest) moved /= *rest;
      path = moved;
    }
  }

  std::vector<ChangeEvent> drain(int source) override {
    std::vector<ChangeEvent> out;
    alignas(inotify_event) std::array<char, 65536> buffer;
    std::lock_guard lock(mutex_);
    bool waited_for_new_name = false;
    for (;;) {
      const ssize_t n = ::read(source, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A rename's two halves are queued one after the other, and a read
        // can fall between them: an old name left waiting gets one short
        // wait for its new name before it counts as having left the trees.
        if (n < 0 && errno == EAGAIN && move_from_ && !waited_for_new_name) {
          waited_for_new_name = true;
          pollfd more{source, POLLIN, 0};
          if (::poll(&more, 1, 20) > 0) continue;
        }
        break;
      }
      waited_for_new_name = false;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        take(*e, out);
      }
    }
    flush_move(out);
    return out;
  }

  void take(const inotify_event& e, std::vector<ChangeEvent>& out) {
    if (e.mask & IN_Q_OVERFLOW) {
      flush_move(out);
      out.push_back({ChangeKind::Overflow, {}, false, "the system's change queue overflowed"});
      return;
    }
    if (e.mask & IN_IGNORED) {
      folders_.erase(e.wd);
      return;
    }
    auto folder = folders_.find(e.wd);
    if (folder == folders_.end() || e.len == 0) return;
    const fs::path path = folder->second / e.name;
    const bool is_folder = (e.mask & IN_ISDIR) != 0;
    if (!(e.mask & IN_MOVED_TO)) flush_move(out);
    if (e.mask & IN_CREATE) {
      out.push_back({ChangeKind::Create, {path}, is_folder, {}});
      if (is_folder) add_new_folder(path, &out);
    } else if (e.mask & IN_CLOSE_WRITE) {
      out.push_back({ChangeKind::Modify, {path}, false, {}});
    } else if (e.mask & IN_DELETE) {
      out.push_back({ChangeKind::Remove, {path}, is_folder, {}});
    } else if (e.mask & IN_MOVED_FROM) {
      move_from_ = PendingMove{e.cookie, path, is_folder};
    } else if (e.mask & IN_MOVED_TO) {
      if (move_from_ && move_from_->cookie == e.cookie) {
        out.push_back({ChangeKind::Rename, {move_from_->path, path}, is_folder, {}});
        if (is_folder) rename_below(move_from_->path, path);
        move_from_.reset();
      } else {
        flush_move(out);
        out.push_back({ChangeKind::RenameTo, {path}, is_folder, {}});
        if (is_folder) add_new_folder(path, &out);
      }
    }
  }

  // An old name whose new name never came: it left the watched trees.
  void flush_move(std::vector<ChangeEvent>& out) {
    if (!move_from_) return;
    out.push_back({ChangeKind::RenameFrom, {move_from_->path}, move_from_->is_folder, {}});
    if (move_from_->is_folder) remove_below(move_from_->path);
    move_from_.reset();
  }

  struct PendingMove {
    std::uint32_t cookie;
    fs::path path;
    bool is_folder;
  };
  std::mutex mutex_;
  // Each watch's folder by its real path.
  std::map<int, fs::path> folders_;
  // Each folder given to `watch`, with its real path.
  std::map<fs::path, fs::path> roots_;
  std::optional<PendingMove> move_from_;
};

// ---- fanotify ----

constexpr std::uint64_t kFanotifyMask =
    FAN_CREATE | FAN_CLOSE_WRITE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ONDIR;

class FanotifyWatch final : public ChangeWatch, EventLoop {
 public:
  explicit FanotifyWatch(Handler handler) : FanotifyWatch(one_at_a_time(std::move(handler)), 0) {}
  ~FanotifyWatch() override {
    end();
    per_folder_.reset();
    for (auto& [fsid, fd] : mounts_) ::close(fd);
  }

  std::expected<void, std::string> begin_watch() {
    const int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                                   O_RDONLY | O_LARGEFILE);
    if (fd < 0) return std::unexpected(errno_text(errno));
    return begin(fd, "change-watch");
  }

  std::expected<void, std::string> watch(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    // The kernel names a changed folder by its real path, which is what is
    // reported: a folder whose path leads through a link is not watched, so
    // no change is ever named under a path that leads elsewhere.
    auto opened = open_watched(folder);
    if (!opened) return std::unexpected(opened.error());
    auto marked = mark_file_system(opened->handle);
    if (!marked) {
      // A file system that cannot be marked whole (a sub-volume with its own
      // identity, one without file handles) is watched folder by folder.
      auto per_folder = per_folder_watch();
      if (!per_folder) return std::unexpected(marked.error() + "; " + per_folder.error());
      if (auto watched = (*per_folder)->watch(opened->real); !watched)
        return std::unexpected(marked.error() + "; " + watched.error());
      per_folder_roots_.insert_or_assign(folder, opened->real);
      return {};
    }
    roots_.insert_or_assign(folder, opened->real);
    return {};
  }

  std::expected<void, std::string> unwatch(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    if (auto per_folder = per_folder_roots_.find(folder); per_folder != per_folder_roots_.end()) {
      const fs::path real = per_folder->second;
      per_folder_roots_.erase(per_folder);
      return per_folder_->unwatch(real);
    }
    // The file-system mark stays; changes outside the roots are dropped.
    if (!roots_.erase(folder)) return std::unexpected(std::string("the folder is not watched"));
    return {};
  }

  std::string_view backend() const override { return "fanotify"; }

 private:
  FanotifyWatch(Handler handler, int) : EventLoop(handler), handler_copy_(std::move(handler)) {}

  // The handler for both threads (this one's and the per-folder watch's),
  // which still calls it one event at a time.
  static Handler one_at_a_time(Handler handler) {
    return [handler = std::move(handler), mutex = std::make_shared<std::mutex>()](const ChangeEvent& event) {
      std::lock_guard lock(*mutex);
      handler(event);
    };
  }

  static std::uint64_t fsid_key(const fsid_t& id) {
    int parts[2];
    std::memcpy(parts, &id, sizeof parts);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parts[0])) << 32) |
           static_cast<std::uint32_t>(parts[1]);
  }

  std::expected<void, std::string> mark_file_system(const platform::fs::Directory& folder) {
    const int fd = folder.native_handle();
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return std::unexpected(errno_text(errno));
    const auto key = fsid_key(info.f_fsid);
    if (mounts_.contains(key)) return {};
    if (::fanotify_mark(source_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFanotifyMask, fd, nullptr) != 0)
      return std::unexpected("its file system cannot be watched whole: " + errno_text(errno));
    const int mount = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (mount < 0) return std::unexpected(errno_text(errno));
    mounts_[key] = mount;
    return {};
  }

  std::expected<ChangeWatch*, std::string> per_folder_watch();

  // Whether a changed path (the kernel's real path) lies in a watched folder.
  bool in_watched(const fs::path& real_path) const {
    for (const auto& [given, real] : roots_) {
      if (within(real_path, real)) return true;
    }
    return false;
  }

  // The folder a change's handle names, as a path; none when it is gone.
  // Folders seen lately are remembered by their handle, so a burst of new
  // files in one folder costs one look-up; any folder moved or removed
  // anywhere on a marked file system forgets them all.
  std::optional<fs::path> folder_of(std::uint64_t fsid, file_handle* handle) {
    std::string handle_key(reinterpret_cast<const char*>(&fsid), sizeof fsid);
    handle_key.append(reinterpret_cast<const char*>(&handle->handle_type), sizeof handle->handle_type);
    handle_key.append(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
    if (auto known = folder_names_.find(handle_key); known != folder_names_.end()) return known->second;
    auto found = look_up_folder(fsid, handle);
    if (found) {
      if (folder_names_.size() >= kRememberedFolders) folder_names_.clear();
      folder_names_.emplace(std::move(handle_key), *found);
    }
    return found;
  }

  std::optional<fs::path> look_up_folder(std::uint64_t fsid, file_handle* handle) {
    auto mount = mounts_.find(fsid);
    if (mount == mounts_.end()) return std::nullopt;
    const int fd = ::open_by_handle_at(mount->second, handle, O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 4096> target{};
    const auto link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return fs::path(std::string(target.data(), static_cast<std::size_t>(n)));
  }

  std::vector<ChangeEvent> drain(int source) override {
    std::vector<ChangeEvent> out;
    std::array<char, 65536> buffer;
    std::lock_guard lock(mutex_);
    for (;;) {
      const ssize_t n = ::read(source, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Events follow each other at 4-byte steps (their records of names are
      // not padded to 8), so each fixed part is copied out before it is read.
      const auto size = static_cast<std::size_t>(n);
      for (std::size_t off = 0; off + sizeof(fanotify_event_metadata) <= size;) {
        fanotify_event_metadata meta;
        std::memcpy(&meta, buffer.data() + off, sizeof meta);
        if (meta.event_len < sizeof meta || off + meta.event_len > size) break;
        const char* base = buffer.data() + off;
        off += meta.event_len;
        if (meta.vers != FANOTIFY_METADATA_VERSION) continue;
        if (meta.mask & FAN_Q_OVERFLOW) {
          out.push_back({ChangeKind::Overflow, {}, false, "the system's change queue overflowed"});
          continue;
        }
        if (meta.fd >= 0) ::close(meta.fd);
        if ((meta.mask & FAN_ONDIR) && (meta.mask & (FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE)))
          folder_names_.clear();
        take(meta, base, out);
      }
    }
    return out;
  }

  void take(const fanotify_event_metadata& meta, const char* base, std::vector<ChangeEvent>& out) {
    const char* at = base + meta.metadata_len;
    const char* end = base + meta.event_len;
    while (at + sizeof(fanotify_event_info_header) <= end) {
      fanotify_event_info_header header;
      std::memcpy(&header, at, sizeof header);
      if (header.len == 0 || at + header.len > end) break;
      const std::size_t fixed = offsetof(fanotify_event_info_fid, handle) + sizeof(file_handle);
      if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME && header.len >= fixed) {
        fsid_t id;
        std::memcpy(&id, at + offsetof(fanotify_event_info_fid, fsid), sizeof id);
        const char* raw_handle = at + offsetof(fanotify_event_info_fid, handle);
        // The handle copied to a place of its own alignment, with room for
        // the longest handle the system gives.
        alignas(file_handle) unsigned char handle_room[sizeof(file_handle) + MAX_HANDLE_SZ];
        std::memcpy(handle_room, raw_handle, sizeof(file_handle));
        auto* handle = reinterpret_cast<file_handle*>(handle_room);
        const std::size_t bytes = handle->handle_bytes;
        const char* name = raw_handle + sizeof(file_handle) + bytes;
        if (bytes <= MAX_HANDLE_SZ && name < at + header.len) {
          std::memcpy(handle->f_handle, raw_handle + sizeof(file_handle), bytes);
          const std::string name_text(name, strnlen(name, static_cast<std::size_t>(at + header.len - name)));
          auto folder = folder_of(fsid_key(id), handle);
          if (folder && name_text != ".") {
            const fs::path path = *folder / name_text;
            if (in_watched(path)) add_event(meta.mask, path, out);
          }
        }
      }
      at += header.len;
    }
  }

  static void add_event(std::uint64_t mask, const fs::path& path, std::vector<ChangeEvent>& out) {
    const bool is_folder = (mask & FAN_ONDIR) != 0;
    if (mask & FAN_CREATE) out.push_back({ChangeKind::Create, {path}, is_folder, {}});
    if (mask & FAN_CLOSE_WRITE) out.push_back({ChangeKind::Modify, {path}, false, {}});
    if (mask & FAN_DELETE) out.push_back({ChangeKind::Remove, {path}, is_folder, {}});
    if (mask & FAN_MOVED_FROM) out.push_back({ChangeKind::RenameFrom, {path}, is_folder, {}});
    if (mask & FAN_MOVED_TO) out.push_back({ChangeKind::RenameTo, {path}, is_folder, {}});
  }

  std::mutex mutex_;
  std::map<std::uint64_t, int> mounts_;
  // Each watched folder as given, with its real path.
  std::map<fs::path, fs::path> roots_;
  static constexpr std::size_t kRememberedFolders = 4096;
  std::unordered_map<std::string, fs::path> folder_names_;
  // The folders watched folder by folder, and the watch that does it (made
  // on first need, with the same handler).
  std::map<fs::path, fs::path> per_folder_roots_;
  std::unique_ptr<ChangeWatch> per_folder_;
  Handler handler_copy_;
};

std::expected<std::unique_ptr<ChangeWatch>, std::string> open_inotify(Handler handler) {
  auto watch = std::make_unique<InotifyWatch>(std::move(handler));
  if (auto begun = watch->begin_watch(); !begun) return std::unexpected(begun.error());
  return watch;
}

std::expected<ChangeWatch*, std::string> FanotifyWatch::per_folder_watch() {
  if (!per_folder_) {
    auto opened = open_inotify(handler_copy_);
    if (!opened) return std::unexpected(opened.error());
    per_folder_ = std::move(*opened);
  }
  return per_folder_.get();
}

}  // namespace

std::expected<std::unique_ptr<ChangeWatch>, std::string> open(Backend backend, Handler handler,
                                                              std::string* fallback_note) {
  if (backend == Backend::FileSystem) {
    auto watch = std::make_unique<FanotifyWatch>(handler);
    auto begun = watch->begin_watch();
    if (begun) return watch;
    if (fallback_note) *fallback_note = "whole-file-system notification is not available: " + begun.error();
  }
  return open_inotify(std::move(handler));
}

}  // namespace app_lib::platform::change_watch
