/*
 * Lists files and folders that count as junk and deletes them by named path or by whole temp root,
 * leaving what is recent or in use. The roots come from TEMP, TMP and LOCALAPPDATA when one is
 * set, else from the desktop's places, which list_place turns into entries. A scan gathers items
 * into a JunkScan; a clean trusts no earlier scan, but matches each path against the roots or
 * places and checks age and use again. Folders are judged whole by examine_folder within a time
 * budget. Progress runs through a per-thread slot that progress_begin fills and finish_clean
 * empties.
 */
#include "engine/optimizer/junk.h"

#include <algorithm>
#include <set>

#include "base/log.h"
#include "base/shared.h"
#include "engine/protected_paths.h"
#include "platform/system/paths.h"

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

// A value that does not decode as UTF-8 counts as unset, because the roots travel on as text.
std::optional<std::string> valid_env(std::string_view name) {
  auto value = platform::env(name);
  if (!value || !text::decode_utf8(*value)) return std::nullopt;
  return value;
}

// A time counts as recent when it is in the future or less than a day old.
bool recent_time(FileTime t, FileTime now) {
  // A time ahead of the clock gives no usable age, so the entry is kept.
  if (t > now) return true;
  // The cast drops fractions of a second: an age of 23:59:59.9 is still recent, one of exactly a
  // day is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - t) < kJunkAge;
}

// Resolved, sorted and without repeats; roots that do not resolve are left out.
std::vector<stdfs::path> resolved_roots(const std::vector<std::string>& roots) {
  std::vector<stdfs::path> out;
  for (const auto& root : roots) {
    if (auto r = care::resolve(root)) out.push_back(std::move(*r));
  }
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Whether `path` lies inside `root` (component by component), not equal to it.
bool strictly_under(const stdfs::path& path, const stdfs::path& root) {
  // With root /tmp/u, the path /tmp/u/a leaves p at "a" and is inside; /tmp/u itself leaves p at
  // the end and is not; /tmp/user fails at "user", where a plain prefix test of the text would
  // accept it.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

// Adds the listed items up into their categories and the totals, the
// largest category first.
void total_up(JunkScan& scan) {
  for (const auto& item : scan.files) {
    auto it = std::find_if(scan.categories.begin(), scan.categories.end(),
                           [&](const JunkCategory& c) { return c.name == item.category; });
    // A category comes into being with its first item, so none is ever listed empty.
    if (it == scan.categories.end())
      it = scan.categories.insert(scan.categories.end(), JunkCategory{item.category});
    it->file_count += item.file_count;
    it->size_bytes += item.size_bytes;
    if (item.folder) it->folder_count += 1;
    scan.total_files += item.file_count;
    scan.total_size_bytes += item.size_bytes;
  }
  // The stable sort keeps categories of equal size in the order they were first met.
  std::stable_sort(scan.categories.begin(), scan.categories.end(),
                   [](const JunkCategory& a, const JunkCategory& b) { return a.size_bytes > b.size_bytes; });
}

// Counts an examined folder as recent, in use or listed whole.
void count_folder(JunkScan& scan, const stdfs::path& folder, const FolderCheck& check, bool recent,
                  const std::string& category) {
  // The order of the tests decides the count: a folder both recent and in use goes to the recent
  // bytes alone. An empty or unreadable folder that is not recent enters no count.
  if (check.recent || recent) {
    scan.recent_bytes += check.bytes;
  } else if (check.in_use) {
    // examine_folder can find a file in use first and an unreadable entry later, so both flags may
    // be set; the byte sum is then incomplete and is not reported.
    if (!check.unreadable) {
      scan.in_use_folders += 1;
      scan.in_use_folder_bytes += check.bytes;
    }
  } else if (check.file_count > 0 && !check.unreadable) {
    scan.files.push_back(JunkItem{text::from_path(folder), check.bytes, category, check.file_count, true});
  }
}

// One entry a desktop place offers as possible junk.
struct PlaceEntry {
  stdfs::path shown;     // as the place's root names it
  stdfs::path resolved;  // the same under the resolved root
  care::Entry entry;
  // Points into the caller's vector of places, which must outlive the entries and not be resized
  // meanwhile.
  const care::JunkPlace* place = nullptr;
  bool recent = false;  // by the place's own age rule (a trash's deletion time)
  // Set for trash entries only; clean_places deletes it once the entry itself is gone.
  stdfs::path info_file;
};

// Entries with this prefix are kept out of the cache listing, and so out of both the scan and the
// clean. The match is case-sensitive.
bool own_cache_name(std::string_view name) {
  return name.starts_with("corvantis");
}

// The name must be longer than the extension, so a file called just ".png" does not match.
bool png_name(std::string_view name) {
  return name.size() > 4 && text::equal_ignoring_ascii_case(name.substr(name.size() - 4), ".png");
}

// Both scan_junk and clean_places get their entries here, so a rule changed in one case changes
// what is listed and what may be deleted together.
void list_place(const care::JunkPlace& place, FileTime now, std::vector<PlaceEntry>& out) {
  // Offers the direct children of a folder that `keep` accepts. `keep` gets the entry by reference
  // and may fill it in, as the trash case does; a folder that cannot be listed offers nothing.
  auto take = [&](const stdfs::path& folder, auto&& keep) {
    auto entries = care::list(folder);
    if (!entries) return;
    const stdfs::path base = care::resolve(folder).value_or(folder);
    for (auto& entry : *entries) {
      // Links and special files are dropped before any place's own rule sees them.
      if (entry.link || (entry.kind != FileKind::file && entry.kind != FileKind::folder)) continue;
      PlaceEntry e{folder / entry.name, base / entry.name, entry, &place, is_recent(entry, now), {}};
      if (keep(e)) out.push_back(std::move(e));
    }
  };
  switch (place.kind) {
    case care::JunkKind::cache:
      // The thumbnails folder is left out here because a place of its own kind handles it file by
      // file; listed here as well, it could be removed as one folder.
      take(place.root,
           [](const PlaceEntry& e) { return e.entry.name != "thumbnails" && !own_cache_name(e.entry.name); });
      break;
    case care::JunkKind::thumbnails: {
      // The pictures lie one level down, in a folder for each size, so the root's own files are
      // not offered.
      auto sizes = care::list(place.root);
      if (!sizes) break;
      for (const auto& size : *sizes) {
        if (size.link || size.kind != FileKind::folder) continue;
        take(place.root / size.name,
             [](const PlaceEntry& e) { return e.entry.kind == FileKind::file && png_name(e.entry.name); });
      }
      break;
    }
    case care::JunkKind::trash:
      take(place.root / "files", [&](PlaceEntry& e) {
        e.info_file = care::trash_info_file(place, e.entry.name);
        const auto deleted = care::trash_deletion_time(e.info_file);
        // Without a readable deletion time the entry's time in the trash is unknown, so it is not
        // offered at all.
        if (!deleted) return false;
        // Moving a file to the trash need not change its own times: a file last modified two years
        // ago but deleted an hour ago has to count as recent.
        e.recent = e.recent || recent_time(*deleted, now);
        return true;
      });
      break;
    case care::JunkKind::temporary:
      // A place without a known owner offers nothing, since ownership cannot be checked.
      take(place.root, [&](const PlaceEntry& e) { return place.owner && care::is_own_entry(e.entry, *place.owner); });
      break;
    case care::JunkKind::package_cache: {
      // While the package tool downloads or installs, its cache is its own.
      if (care::lock_held(place.root / "lock")) break;
      auto package = [](const PlaceEntry& e) {
        const auto& name = e.entry.name;
        return e.entry.kind == FileKind::file && name.size() > 4 &&
               text::equal_ignoring_ascii_case(name.substr(name.size() - 4), ".deb");
      };
      take(place.root, package);
      // Unfinished downloads may have any name, so here the kind alone decides.
      take(place.root / "partial", [](const PlaceEntry& e) { return e.entry.kind == FileKind::file; });
      break;
    }
  }
}

std::vector<PlaceEntry> place_entries(const std::vector<care::JunkPlace>& places, FileTime now) {
  std::vector<PlaceEntry> out;
  for (const auto& place : places) list_place(place, now, out);
  return out;
}

struct ProgressSlot {
  CleanProgress sink;
  std::chrono::steady_clock::time_point last;
};
// One slot for each thread, so cleans running on different threads do not mix their progress.
thread_local std::optional<ProgressSlot> progress_slot;

}  // namespace

// Never returns an empty list: when no variable gives a usable folder, the person's own temp
// folder stands in. TEMP and TMP with the same text give one root; different spellings of one
// folder both stay, and callers sort that out on resolved paths.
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

// This root is treated more narrowly than those of temp_roots: scan_junk takes only log files from
// it, and clean_junk accepts no folder as a direct child of it unless it is also a temp root.
std::vector<std::string> local_temp_roots() {
  auto local = valid_env("LOCALAPPDATA");
  if (!local) return {};
  return {text::from_path(stdfs::path(*local) / "Temp")};
}

// Either time is enough. A copy that keeps its old modification time but was created today is
// still recent; where no creation time is known, the modification time decides alone.
bool is_recent(const care::Entry& entry, FileTime now) {
  if (recent_time(entry.modified, now)) return true;
  return entry.created && recent_time(*entry.created, now);
}

bool is_log_name(std::string_view name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: "app.log" and "setup.OLD" match, ".log"
  // and "app.log.1" do not.
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = name.substr(dot + 1);
  return ext.size() == 3 &&
         (text::equal_ignoring_ascii_case(ext, "log") || text::equal_ignoring_ascii_case(ext, "old"));
}

// Walks the whole tree and sums its files while raising flags that each speak against deleting it.
// Apart from running out of time, a raised flag does not stop the walk, so the sums cover all that
// could be read.
FolderCheck examine_folder(const stdfs::path& folder, Deadline deadline) {
  FolderCheck check;
  // Asked without following links, so a link to a folder fails the kind test and is reported as
  // unreadable, not walked.
  auto own = care::facts(folder, false);
  if (!own || own->kind != FileKind::folder) {
    check.unreadable = true;
    return check;
  }
  const FileTime now = now_time();
  if (is_recent(*own, now)) check.recent = true;
  // An explicit stack in place of recursion, so a deeply nested tree cannot exhaust the call
  // stack.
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
      // Checked at each entry, so one huge folder cannot overrun the budget by much. The sums are
      // partial on this return, and callers must look at out_of_time before using the folder as
      // junk.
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
      // Asking about use is skipped once another flag already keeps the folder. So in_use being
      // false proves nothing when recent or unreadable is set.
      if (!check.recent && !check.in_use && !check.unreadable && care::in_use(current / entry.name))
        check.in_use = true;
    }
  }
  return check;
}

// Scan and clean both choose their source by this test. They must agree, or the clean would refuse
// paths the scan has listed.
bool temp_variables_set() {
  return platform::env("TEMP") || platform::env("TMP") || platform::env("LOCALAPPDATA");
}

JunkScan scan_junk(const std::vector<care::JunkPlace>& places) {
  const Deadline deadline = std::chrono::steady_clock::now() + kScanBudget;
  const FileTime now = now_time();
  JunkScan scan;
  const auto entries = place_entries(places, now);
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const auto& e = entries[n];
    const auto& category = e.place->category;
    if (e.entry.kind == FileKind::file) {
      if (e.recent) {
        scan.recent_bytes += e.entry.size;
      } else if (care::in_use(e.shown)) {
        scan.in_use_files += 1;
        scan.in_use_bytes += e.entry.size;
      } else {
        scan.files.push_back(JunkItem{text::from_path(e.shown), e.entry.size, category, 1, false});
      }
      continue;
    }
    const FolderCheck check = examine_folder(e.shown, deadline);
    if (check.out_of_time) {
      // The loop goes on, because later entries may be plain files, which need no budget.
      scan.folders_not_checked += 1;
    } else {
      count_folder(scan, e.shown, check, e.recent, category);
    }
  }
  total_up(scan);
  return scan;
}

JunkScan scan_junk() {
  if (!temp_variables_set()) return scan_junk(care::junk_places());
  const auto temps = temp_roots();
  const auto locals = local_temp_roots();
  const Deadline deadline = std::chrono::steady_clock::now() + kScanBudget;
  const FileTime now = now_time();
  JunkScan scan;
  // Keyed by resolved path, so an entry reached through two roots, such as TEMP naming the Temp
  // folder under LOCALAPPDATA, is counted once.
  std::set<stdfs::path> seen;
  std::vector<stdfs::path> folders;

  auto take_root = [&](const std::string& root, bool temporary) {
    auto entries = care::list(root);
    if (!entries) return;
    const stdfs::path base = care::resolve(root).value_or(stdfs::path(root));
    for (const auto& entry : *entries) {
      const bool log_file = is_log_name(entry.name);
      // Skipped before the entry is marked as seen, so passing over it here does not hide it from
      // another root.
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
  // The temp roots go first. The second pass marks a folder named like "old.log" as seen without
  // listing it, so in the other order the temp pass would lose that folder.
  for (const auto& root : temps) take_root(root, true);
  for (const auto& root : locals) take_root(root, false);

  // Folders wait until all roots are read, so a spent budget costs folder checks but no file
  // counts.
  for (std::size_t n = 0; n < folders.size(); ++n) {
    const FolderCheck check = examine_folder(folders[n], deadline);
    if (check.out_of_time) {
      // Counts this folder and all after it: with 10 folders and time running out at n = 7, 3 were
      // not checked.
      scan.folders_not_checked = folders.size() - n;
      break;
    }
    count_folder(scan, folders[n], check, false, "Temporary Folders");
  }

  total_up(scan);
  return scan;
}

void progress_begin(CleanProgress sink, std::chrono::steady_clock::time_point start) {
  // The start counts as the last report, so the first tick is sent no sooner than one full gap
  // into the clean.
  progress_slot = ProgressSlot{std::move(sink), start};
}

void progress_tick(const CleanupResult& totals) {
  // clean_one_file ticks even under clean_temp_root, which starts no progress itself; without a
  // slot the tick does nothing.
  if (!progress_slot) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - progress_slot->last < kJunkProgressGap) return;
  progress_slot->last = now;
  if (progress_slot->sink) progress_slot->sink(totals);
}

bool clean_one_file(const stdfs::path& path, const care::Entry& entry, FileTime now, CleanupResult& totals) {
  // The checks run in this order and stop at the first that fails, so removal is tried only on an
  // old file not in use. A failed removal counts as left, like a skipped file.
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

// Callers examine the folder first, but the files are listed and checked afresh here, so one that
// turned up or was opened in between is left. Each file adds itself to the totals; folders add
// nothing.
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

// Counts the root's direct entries: a folder with 50 files is one tried and at most one removed.
TempRootClean clean_temp_root(const stdfs::path& root, Deadline deadline) {
  TempRootClean done;
  auto entries = care::list(root);
  if (!entries) return done;
  const FileTime now = now_time();
  // Needed by clean_one_file and the progress ticks; the result of this function does not carry
  // it.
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
      // One recent or used file keeps the whole folder. Unlike the cleans by path, an empty folder
      // does not stay for being empty, so an old one is removed.
      if (check.recent || check.in_use || check.unreadable || check.out_of_time) continue;
      delete_folder_contents(path, totals);
      if (care::remove_empty_folder(path)) done.removed += 1;
    }
  }
  return done;
}

namespace {

// Empties this thread's progress slot, sending the final totals once more.
CleanupResult finish_clean(const CleanupResult& totals) {
  // The slot is emptied before the sink runs, so a sink that throws or starts another clean on
  // this thread meets no stale slot. A moved-from optional still holds a value, hence the reset.
  auto slot = std::move(progress_slot);
  progress_slot.reset();
  if (slot && slot->sink) slot->sink(totals);
  return totals;
}

void clean_places(const std::vector<std::string>& paths, const std::vector<care::JunkPlace>& places,
                  CleanupResult& totals) {
  const FileTime now = now_time();
  const Deadline deadline = std::chrono::steady_clock::now() + kCleanBudget;
  // The places are listed anew, and a path is accepted only if it is one of these entries; a path
  // deeper inside a listed folder is refused.
  const auto entries = place_entries(places, now);
  const auto system = system_folders();
  for (const auto& text : paths) {
    if (is_protected_location(system, text)) {
      logger()->warn("clean_junk: refused {} - a system folder", text);
      continue;
    }
    const stdfs::path asked(text);
    // Only the parent is resolved. Resolving the last part too would turn a link into its target
    // and match the wrong thing.
    auto parent = care::resolve(asked.parent_path());
    auto found = parent ? std::find_if(entries.begin(), entries.end(),
                                       [&](const PlaceEntry& e) { return e.resolved == *parent / asked.filename(); })
                        : entries.end();
    if (found == entries.end()) {
      logger()->warn("clean_junk: refused {} - outside the scanned directories", text);
      continue;
    }
    const PlaceEntry& e = *found;
    bool gone = false;
    if (e.entry.kind == FileKind::file) {
      // Tested here because clean_one_file sees only the file's own times, not the deletion time
      // that makes a trash entry recent.
      if (e.recent) {
        totals.files_left += 1;
        totals.bytes_left += e.entry.size;
        progress_tick(totals);
      } else {
        gone = clean_one_file(e.resolved, e.entry, now, totals);
      }
    } else {
      const FolderCheck check = examine_folder(e.resolved, deadline);
      // The scan never lists a folder without files, so one found empty now is left as well.
      if (e.recent || check.file_count == 0 || check.recent || check.in_use || check.unreadable ||
          check.out_of_time) {
        totals.files_left += check.file_count;
        totals.bytes_left += check.bytes;
        progress_tick(totals);
      } else {
        delete_folder_contents(e.resolved, totals);
        gone = care::remove_empty_folder(e.resolved).has_value();
      }
    }
    // The trash record goes last and only after its entry is gone. Removed earlier, it would leave
    // an entry without a deletion time, which list_place no longer offers.
    if (gone && !e.info_file.empty()) (void)care::remove_file(e.info_file);
  }
}

}  // namespace

CleanupResult clean_junk(const std::vector<std::string>& paths, CleanProgress sink,
                         const std::vector<care::JunkPlace>& places) {
  progress_begin(std::move(sink), std::chrono::steady_clock::now());
  CleanupResult totals;
  clean_places(paths, places, totals);
  return finish_clean(totals);
}

CleanupResult clean_junk(const std::vector<std::string>& paths, CleanProgress sink) {
  // Without the Windows temp variables the junk lies in the desktop's places.
  if (!paths.empty() && !temp_variables_set()) return clean_junk(paths, std::move(sink), care::junk_places());
  const auto start = std::chrono::steady_clock::now();
  progress_begin(std::move(sink), start);
  CleanupResult totals;
  auto finish = [&] { return finish_clean(totals); };
  // Even an empty request sends one final report of zero totals.
  if (paths.empty()) return finish();

  const auto temps = temp_roots();
  auto every = temps;
  for (const auto& local : local_temp_roots()) every.push_back(local);
  // Two sets of roots: a file may lie at any depth under these, while a folder must be a direct
  // child of a root in folder_roots.
  const std::vector<stdfs::path> roots = resolved_roots(every);
  if (roots.empty()) {
    logger()->warn("clean_junk: no junk root could be resolved; refusing to delete anything");
    return finish();
  }
  const std::vector<stdfs::path> folder_roots = resolved_roots(temps);
  const Deadline deadline = std::chrono::steady_clock::now() + kCleanBudget;
  const FileTime now = now_time();

  const auto system = system_folders();
  for (const auto& text : paths) {
    auto refuse = [&] { logger()->warn("clean_junk: refused {} - outside the scanned directories", text); };
    auto resolved = care::resolve(stdfs::path(text));
    // The text and the resolved path are both tested, since a harmless-looking path can lead
    // through a link into a system folder.
    if (!resolved || is_protected_location(system, text) || is_protected_location(system, text::from_path(*resolved))) {
      refuse();
      continue;
    }
    const stdfs::path& p = *resolved;
    auto own = care::facts(p, false);
    // With temp root /tmp/u, the folder /tmp/u/a is handled here; /tmp/u/a/b is no direct child
    // and ends in the refusal below, as does the root itself.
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
    // Tested on the resolved path, so ".." or a link on the way cannot pass off an outside file as
    // one under a root.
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
