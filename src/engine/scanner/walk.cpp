#include "engine/scanner/walk.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/shared.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::scanner {

namespace {

namespace pfs = platform::fs;
using pfs::Directory;
using pfs::DirEntry;
using pfs::FileIdentity;
using pfs::FileKind;

// One folder of the walk's current branch.
struct Frame {
  std::filesystem::path path;      // as the walk reports it
  std::filesystem::path relative;  // below the starting folder (empty for it)
  std::size_t depth = 0;
  std::vector<DirEntry> entries;  // read in full when the folder was opened
  std::size_t next = 0;
  std::optional<Directory> handle;  // the starting folder's is the anchor's
  FileIdentity identity;
  bool reachable = true;  // false once it could not be opened again as itself
};

class Walker {
 public:
  Walker(std::size_t max_depth, std::size_t max_open, const WalkCallbacks& callbacks)
      // A step may hold the starting folder, a folder opened again, its new
      // sub-folder and that sub-folder's listing at one moment, so the budget
      // is at least four.
      : max_depth_(max_depth), max_open_(std::max<std::size_t>(max_open, 4)), callbacks_(callbacks) {}

  WalkReport run(const std::filesystem::path& root) {
    const RootRule& rule = callbacks_.root;
    bool given_link = false;
    if (rule.links == RootRule::Links::Follow) {
      auto own = pfs::facts_of(root);
      if (!own) return refused(RootRefusal::Unreadable);
      given_link = own->kind == FileKind::link;
    }
    auto anchor = AnchorFolder::open(root, rule);
    if (!anchor && anchor.error() == RootRefusal::NotAFolder) return run_file(root, given_link);
    if (!anchor) return refused(anchor.error());
    if (skipped(WalkEntry{(*anchor)->shown(), 0, true, given_link}) || max_depth_ == 0 ||
        (*anchor)->on_pseudo_file_system())
      return report();
    anchor_ = std::move(*anchor);
    opened();
    push(std::nullopt, anchor_->shown(), {}, 0);
    loop();
    return report();
  }

 private:
  WalkReport report() const { return WalkReport{stopped_, most_open_, anchor_, refusal_}; }
  WalkReport refused(RootRefusal why) {
    refusal_ = why;
    return report();
  }

  // A starting path that is a file: its folder is opened as the rule says
  // (the test made on the file's own real path) and the file is handed on
  // below it, so it is read with no link on the way.
  WalkReport run_file(const std::filesystem::path& root, bool given_link) {
    std::filesystem::path file = root;
    if (callbacks_.root.links == RootRule::Links::Follow) {
      std::error_code ec;
      file = std::filesystem::canonical(root, ec);
      if (ec) return refused(RootRefusal::Unreadable);
    }
    const std::string name = text::path_bytes(file.filename());
    if (name.empty() || name == "." || name == "..") return refused(RootRefusal::Unreadable);
    RootRule folder_rule{callbacks_.root.links, nullptr, callbacks_.root.person};
    if (callbacks_.root.allowed)
      folder_rule.allowed = [&](const std::filesystem::path& real) {
        return callbacks_.root.allowed(real / name);
      };
    auto folder = AnchorFolder::open(file.parent_path(), folder_rule);
    if (!folder)
      return refused(folder.error() == RootRefusal::NotAFolder ? RootRefusal::Unreadable : folder.error());
    auto facts = (*folder)->handle()->facts_of_child(name);
    if (!facts) return refused(RootRefusal::Unreadable);
    if (facts->kind == FileKind::link) return refused(RootRefusal::LinkInPath);
    if (facts->kind != FileKind::file) return refused(RootRefusal::Unreadable);
    const auto attributes = facts->attributes;
    anchor_ = std::move(*folder);
    if (skipped(WalkEntry{anchor_->shown() / name, 0, false, given_link})) return report();
    stopped_ = !callbacks_.file(FileRef{anchor_, name, attributes});
    return report();
  }

  bool skipped(const WalkEntry& entry) const { return callbacks_.skip && callbacks_.skip(entry); }

  void opened(std::size_t transient = 0) {
    ++held_;
    most_open_ = std::max(most_open_, held_ + transient);
  }
  void close(Frame& frame) {
    if (frame.handle) {
      frame.handle.reset();
      --held_;
    }
  }

  // Closes the handles of the oldest folders (never the current one) until
  // `room` more handles fit in the budget.
  void make_room(std::size_t room) {
    for (std::size_t i = 0; i + 1 < stack_.size() && held_ + room > max_open_; ++i) close(stack_[i]);
  }

  bool on_branch(const FileIdentity& identity) const {
    return std::any_of(stack_.begin(), stack_.end(), [&](const Frame& f) { return f.identity == identity; });
  }

  // Reads the folder's entries and puts it on the branch. A folder of its
  // own (`owned`, counted as held) keeps its handle only when sub-folders of
  // it will be opened; the starting folder is read through the anchor's.
  void push(std::optional<Directory> owned, std::filesystem::path path, std::filesystem::path relative,
            std::size_t depth) {
    const Directory& dir = owned ? *owned : *anchor_->handle();
    auto entries = dir.entries();  // opens the folder once more while it reads
    most_open_ = std::max(most_open_, held_ + 1);
    auto facts = dir.facts();
    if (!entries || !facts) {
      if (owned) --held_;
      return;
    }
    Frame frame;
    frame.path = std::move(path);
    frame.relative = std::move(relative);
    frame.depth = depth;
    frame.entries = std::move(*entries);
    frame.identity = facts->identity;
    const bool descends = depth + 1 < max_depth_ &&
                          std::any_of(frame.entries.begin(), frame.entries.end(),
                                      [](const DirEntry& e) { return e.facts.kind == FileKind::folder; });
    if (owned) {
      if (descends) {
        frame.handle = std::move(owned);
      } else {
        --held_;  // `owned` closes as it goes
      }
    }
    stack_.push_back(std::move(frame));
  }

  // The open handle of the current folder, opened again below the starting
  // folder (and checked to be the same folder) when the budget closed it.
  const Directory* current_handle() {
    Frame& top = stack_.back();
    if (top.relative.empty()) return anchor_->handle();
    if (top.handle) return &*top.handle;
    if (!top.reachable) return nullptr;
    make_room(3);
    auto again = anchor_->open_folder(top.relative);
    if (again) {
      auto facts = again->facts();
      if (facts && facts->identity == top.identity) {
        top.handle = std::move(*again);
        opened();
        return &*top.handle;
      }
    }
    top.reachable = false;
    return nullptr;
  }

  void loop() {
    while (!stack_.empty() && !stopped_) {
      Frame& top = stack_.back();
      if (top.next == top.entries.size()) {
        close(top);
        stack_.pop_back();
        continue;
      }
      const DirEntry& entry = top.entries[top.next++];
      const std::size_t depth = top.depth + 1;
      const FileKind kind = entry.facts.kind;
      std::filesystem::path path = top.path / entry.name;
      if (skipped(WalkEntry{path, depth, kind == FileKind::folder, kind == FileKind::link})) continue;
      if (kind == FileKind::file) {
        if (!callbacks_.file(FileRef{anchor_, top.relative / entry.name, entry.facts.attributes}))
          stopped_ = true;
        continue;
      }
      if (kind != FileKind::folder || depth >= max_depth_ || on_branch(entry.facts.identity)) continue;
      const std::string name = entry.name;
      // A folder on another file system than its parent is a mount point,
      // which may hold a pseudo file system.
      const bool mount_point = entry.facts.identity.volume_serial != top.identity.volume_serial;
      std::filesystem::path relative = top.relative / name;
      const Directory* parent = current_handle();
      if (parent == nullptr) continue;
      make_room(2);
      auto child = parent->open_child(name);
      if (!child || (mount_point && child->on_pseudo_file_system())) continue;
      opened();
      push(std::move(*child), std::move(path), std::move(relative), depth);
    }
  }

  std::size_t max_depth_;
  std::size_t max_open_;
  const WalkCallbacks& callbacks_;
  std::shared_ptr<AnchorFolder> anchor_;
  std::vector<Frame> stack_;
  std::size_t held_ = 0;
  std::size_t most_open_ = 0;
  bool stopped_ = false;
  RootRefusal refusal_ = RootRefusal::None;
};

}  // namespace

WalkReport walk_files(const std::filesystem::path& root, std::size_t max_depth,
                      const WalkCallbacks& callbacks, std::size_t max_open) {
  return Walker(max_depth, max_open, callbacks).run(root);
}

}  // namespace app_lib::engine::scanner
