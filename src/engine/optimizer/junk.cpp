#include "engine/optimizer/junk.h"

#include <algorithm>
#include <set>

#include "base/log.h"
#include "base/shared.h"
#include "platform/paths.h"

namespace app_lib::optimizer {

namespace stdfs = std::filesystem;
namespace care = platform::care;
using platform::fs::FileKind;
using platform::fs::FileTime;

// Deleting a file that a program holds open succeeds on this host, where on
// Windows it fails and the file is left; the clean asks first, so a file in
// use is left here too.

namespace {

std::shared_ptr<spdlog::logger> logger() {
  return log::logger("app_lib::engine::optimizer");
}

FileTime now_time() {
  return care::now();
}

std::optional<std::string> valid_env(std::string_view name) {
  auto value = platform::env(name);
  if (!value || !text::decode_utf8(*value)) return std::nullopt;
  return value;
}

// A time counts as recent when it is in the future or less than a day old.
bool recent_time(FileTime t, FileTime now) {
  if (t > now) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - t) < kJunkAge;
}

// Resolved, sorted and without repeats; roots that do not resolve are left out.
std::vector<stdfs::path> resolved_roots(const std::vector<std::string>& roots) {
  std::vector<stdfs::path> out;
  for (const auto& root : roots) {
    if (auto r = care::resolve(root)) out.push_back(std::move(*r));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Whether `path` lies inside `root` (component by component), not equal to it.
bool strictly_under(const stdfs::path& path, const stdfs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

struct ProgressSlot {
  CleanProgress sink;
  std::chrono::steady_clock::time_point last;
};
thread_local std::optional<ProgressSlot> progress_slot;

}  // namespace

std::vector<std::string> usable_temp_roots(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (const auto name : names) {
    auto value = valid_env(name);
    if (!value || value->empty() || std::find(out.begin(), out.end(), *value) != out.end()) continue;
    if (!platform::is_own_unshared_folder(*value)) {
      logger()->info("{} names {}, which is not the person's own folder; it is not cleaned", name, *value);
      continue;
    }
    out.push_back(std::move(*value));
  }
  if (out.empty()) out.push_back(text::from_path(platform::person_temp_folder()));
  return out;
}

std::vector<std::string> temp_roots() {
  return usable_temp_roots({"TEMP", "TMP"});
}

std::vector<std::string> local_temp_roots() {
  auto local = valid_env("LOCALAPPDATA");
  if (!local) return {};
  return {text::from_path(stdfs::path(*local) / "Temp")};
}

bool is_recent(const care::Entry& entry, FileTime now) {
  if (recent_time(entry.modified, now)) return true;
  return entry.created && recent_time(*entry.created, now);
}

bool is_log_name(std::string_view name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = name.substr(dot + 1);
  return ext.size() == 3 &&
         (text::equal_ignoring_ascii_case(ext, "log") || text::equal_ignoring_ascii_case(ext, "old"));
}

FolderCheck examine_folder(const stdfs::path& folder, Deadline deadline) {
  FolderCheck check;
  auto own = care::facts(folder, false);
  if (!own || own->kind != FileKind::folder) {
    check.unreadable = true;
    return check;
  }
  const FileTime now = now_time();
  if (is_recent(*own, now)) check.recent = true;
  std::vector<stdfs::path> stack{folder};
  while (!stack.empty()) {
    const stdfs::path current = std::move(stack.back());
    stack.pop_back();
    auto entries = care::list(current);
    if (!entries) {
      check.unreadable = true;
      continue;
    }
    for (const auto& entry : *entries) {
      if (std::chrono::steady_clock::now() >= deadline) {
        check.out_of_time = true;
        return check;
      }
      if (entry.link || (entry.kind != FileKind::file && entry.kind != FileKind::folder)) {
        // Links are never followed; other special files are not junk.
        check.unreadable = true;
        continue;
      }
      if (is_recent(entry, now)) check.recent = true;
      if (entry.kind == FileKind::folder) {
        stack.push_back(current / entry.name);
        continue;
      }
      check.file_count += 1;
      check.bytes += entry.size;
      if (!check.recent && !check.in_use && !check.unreadable && care::in_use(current / entry.name))
        check.in_use = true;
    }
  }
  return check;
}

JunkScan scan_junk() {
  const auto temps = temp_roots();
  const auto locals = local_temp_roots();
  const Deadline deadline = std::chrono::steady_clock::now() + kScanBudget;
  const FileTime now = now_time();
  JunkScan scan;
  std::set<stdfs::path> seen;
  std::vector<stdfs::path> folders;

  auto take_root = [&](const std::string& root, bool temporary) {
    auto entries = care::list(root);
    if (!entries) return;
    const stdfs::path base = care::resolve(root).value_or(stdfs::path(root));
    for (const auto& entry : *entries) {
      const bool log_file = is_log_name(entry.name);
      if (!temporary && !log_file) continue;
      if (entry.link) continue;
      if (!seen.insert(base / entry.name).second) continue;
      const stdfs::path shown = stdfs::path(root) / entry.name;
      if (entry.kind == FileKind::folder) {
        if (temporary) folders.push_back(shown);
        continue;
      }
      if (entry.kind != FileKind::file) continue;
      if (is_recent(entry, now)) {
        scan.recent_bytes += entry.size;
      } else if (care::in_use(shown)) {
        scan.in_use_files += 1;
        scan.in_use_bytes += entry.size;
      } else {
        scan.files.push_back(JunkItem{text::from_path(shown), entry.size,
                                      log_file ? "Log Files" : "Temporary Files", 1, false});
      }
    }
  };
  for (const auto& root : temps) take_root(root, true);
  for (const auto& root : locals) take_root(root, false);

  for (std::size_t n = 0; n < folders.size(); ++n) {
    const FolderCheck check = examine_folder(folders[n], deadline);
    if (check.out_of_time) {
      scan.folders_not_checked = folders.size() - n;
      break;
    }
    if (check.recent) {
      scan.recent_bytes += check.bytes;
    } else if (check.in_use) {
      if (!check.unreadable) {
        scan.in_use_folders += 1;
        scan.in_use_folder_bytes += check.bytes;
      }
    } else if (check.file_count > 0 && !check.unreadable) {
      scan.files.push_back(
          JunkItem{text::from_path(folders[n]), check.bytes, "Temporary Folders", check.file_count, true});
    }
  }

  for (const auto& item : scan.files) {
    auto it = std::find_if(scan.categories.begin(), scan.categories.end(),
                           [&](const JunkCategory& c) { return c.name == item.category; });
    if (it == scan.categories.end())
      it = scan.categories.insert(scan.categories.end(), JunkCategory{item.category});
    it->file_count += item.file_count;
    it->size_bytes += item.size_bytes;
    if (item.folder) it->folder_count += 1;
    scan.total_files += item.file_count;
    scan.total_size_bytes += item.size_bytes;
  }
  std::stable_sort(scan.categories.begin(), scan.categories.end(),
                   [](const JunkCategory& a, const JunkCategory& b) { return a.size_bytes > b.size_bytes; });
  return scan;
}

void progress_begin(CleanProgress sink, std::chrono::steady_clock::time_point start) {
  progress_slot = ProgressSlot{std::move(sink), start};
}

void progress_tick(const CleanupResult& totals) {
  if (!progress_slot) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - progress_slot->last < kJunkProgressGap) return;
  progress_slot->last = now;
  if (progress_slot->sink) progress_slot->sink(totals);
}

bool clean_one_file(const stdfs::path& path, const care::Entry& entry, FileTime now, CleanupResult& totals) {
  const bool removed = !is_recent(entry, now) && !care::in_use(path) && care::remove_file(path).has_value();
  if (removed) {
    totals.files_cleaned += 1;
    totals.bytes_freed += entry.size;
  } else {
    totals.files_left += 1;
    totals.bytes_left += entry.size;
  }
  progress_tick(totals);
  return removed;
}

void delete_folder_contents(const stdfs::path& folder, CleanupResult& totals) {
  auto entries = care::list(folder);
  if (!entries) return;
  const FileTime now = now_time();
  for (const auto& entry : *entries) {
    if (entry.link) continue;
    const stdfs::path path = folder / entry.name;
    if (entry.kind == FileKind::folder) {
      delete_folder_contents(path, totals);
      (void)care::remove_empty_folder(path);
      continue;
    }
    if (entry.kind == FileKind::file) (void)clean_one_file(path, entry, now, totals);
  }
}

TempRootClean clean_temp_root(const stdfs::path& root, Deadline deadline) {
  TempRootClean done;
  auto entries = care::list(root);
  if (!entries) return done;
  const FileTime now = now_time();
  CleanupResult totals;
  for (const auto& entry : *entries) {
    const stdfs::path path = root / entry.name;
    if (entry.link) {
      // The link itself, by its own age; what it names is never touched.
      done.tried += 1;
      if (!is_recent(entry, now) && care::remove_file(path)) done.removed += 1;
    } else if (entry.kind == FileKind::file) {
      done.tried += 1;
      if (clean_one_file(path, entry, now, totals)) done.removed += 1;
    } else if (entry.kind == FileKind::folder) {
      done.tried += 1;
      const FolderCheck check = examine_folder(path, deadline);
      if (check.recent || check.in_use || check.unreadable || check.out_of_time) continue;
      delete_folder_contents(path, totals);
      if (care::remove_empty_folder(path)) done.removed += 1;
    }
  }
  return done;
}

CleanupResult clean_junk(const std::vector<std::string>& paths, CleanProgress sink) {
  const auto start = std::chrono::steady_clock::now();
  progress_begin(std::move(sink), start);
  CleanupResult totals;
  auto finish = [&] {
    auto slot = std::move(progress_slot);
    progress_slot.reset();
    if (slot && slot->sink) slot->sink(totals);
    return totals;
  };
  if (paths.empty()) return finish();

  const auto temps = temp_roots();
  auto every = temps;
  for (const auto& local : local_temp_roots()) every.push_back(local);
  const std::vector<stdfs::path> roots = resolved_roots(every);
  if (roots.empty()) {
    logger()->warn("clean_junk: no junk root could be resolved; refusing to delete anything");
    return finish();
  }
  const std::vector<stdfs::path> folder_roots = resolved_roots(temps);
  const Deadline deadline = std::chrono::steady_clock::now() + kCleanBudget;
  const FileTime now = now_time();

  for (const auto& text : paths) {
    auto refuse = [&] { logger()->warn("clean_junk: refused {} - outside the scanned directories", text); };
    auto resolved = care::resolve(stdfs::path(text));
    if (!resolved) {
      refuse();
      continue;
    }
    const stdfs::path& p = *resolved;
    auto own = care::facts(p, false);
    if (own && own->kind == FileKind::folder &&
        std::find(folder_roots.begin(), folder_roots.end(), p.parent_path()) != folder_roots.end()) {
      const FolderCheck check = examine_folder(p, deadline);
      if (check.file_count == 0 || check.recent || check.in_use || check.unreadable || check.out_of_time) {
        totals.files_left += check.file_count;
        totals.bytes_left += check.bytes;
        progress_tick(totals);
      } else {
        delete_folder_contents(p, totals);
        (void)care::remove_empty_folder(p);
      }
      continue;
    }
    auto followed = care::facts(p, true);
    const bool under_root = std::any_of(roots.begin(), roots.end(),
                                        [&](const stdfs::path& root) { return strictly_under(p, root); });
    if (followed && followed->kind == FileKind::file && under_root) {
      (void)clean_one_file(p, *followed, now, totals);
      continue;
    }
    if (!followed && own && under_root) continue;  // no size or times to read: nothing counted
    refuse();
  }
  return finish();
}

}  // namespace app_lib::optimizer
