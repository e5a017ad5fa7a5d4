/*
 * Finds large files and duplicate files, remembers what was shown, and moves chosen ones to the
 * recycle bin. A search claims its tool's running flag, settles the folders, walks them while
 * sending progress, and stores the result before answering. Deleting takes only ids and looks them
 * up in those stored lists, so a search has to come first and the page cannot name a path of its
 * own. The flags and lists live as long as the process and are shared by all calls, the flags as
 * atomics and the lists behind locks.
 */
#include "app/commands/files.h"

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "app/commands/reveal.h"
#include "base/args.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/records/file_tools.h"
#include "base/shared.h"
#include "engine/files.h"
#include "engine/protected_paths.h"
#include "engine/recycle/recycle.h"
#include "engine/scanner/paths.h"
#include "platform/fs/drives.h"
#include "platform/system/folders.h"
#include "platform/system/paths.h"
#include "platform/system/places.h"
#include "store/db/activity.h"

namespace app_lib::commands::files {

namespace {
// One pair of flags per tool, so a large-file search and a duplicate search can run side by side,
// but not two of the same kind.
ToolFlags large_flags;
ToolFlags duplicate_flags;
// The results last shown. They decide which ids delete_found_files accepts; a new search replaces
// its tool's list.
Guarded<std::vector<engine::files::FoundFile>> large_shown;
Guarded<std::vector<engine::files::DuplicateGroup>> duplicates_shown;

using engine::files::DuplicateGroup;
using engine::files::FoundFile;

// Clears the running flag when the command ends, however it ends.
struct RunningRelease {
  ToolFlags& flags;
  ~RunningRelease() { flags.running.store(false); }
};

// The root of a drive given as the drive list shows it, compared exactly: a
// disk's mount point ("/home"), or "C:\" for the letter C to Z of a drive
// whose root is there.
std::optional<std::filesystem::path> drive_folder(std::string_view drive) {
  std::optional<std::filesystem::path> root;
  for (const auto& disk : platform::drives())
    if (disk.mount == drive) root = disk.root;
  if (!root) {
    // Not a known mount point, so only the exact three-character form is left: "D:\" passes, while
    // "D:", "d:\" and "A:\" do not.
    if (drive.size() != 3 || drive[1] != ':' || drive[2] != '\\') return std::nullopt;
    if (drive[0] < 'C' || drive[0] > 'Z') return std::nullopt;
    root = platform::drive_root(drive[0]);
  }
  std::error_code ec;
  // Covers both ways of finding the root: a listed drive that is no longer reachable is refused
  // too.
  if (!root || !std::filesystem::is_directory(*root, ec)) return std::nullopt;
  return root;
}

// The folder the person chose, or the sentence that refuses it.
std::expected<std::filesystem::path, std::string> check_folder(
    const std::filesystem::path& chosen, const std::vector<std::string>& protected_folders) {
  const std::string text = engine::scanner::path_to_string(chosen);
  if (!chosen.is_absolute() || text.find("://") != std::string::npos)
    return std::unexpected(std::string(kNotLocal));
  std::error_code ec;
  // A path with ".." could lead somewhere other than its text says, and the protected-folder check
  // below works on that text.
  if (text.find("..") != std::string::npos || !std::filesystem::is_directory(chosen, ec))
    return std::unexpected(std::string(kNotOwnDrive));
  if (is_protected_location(protected_folders, text)) return std::unexpected(std::string(kProtectedRefused));
  return chosen;
}
}  // namespace

ToolFlags* tool_flags(std::string_view tool) {
  if (tool == "large") return &large_flags;
  if (tool == "duplicates") return &duplicate_flags;
  return nullptr;
}

bool is_offered_size(std::uint64_t mb) {
  static constexpr std::array<std::uint64_t, 5> offered = {50, 100, 500, 1024, 5120};
  return std::find(offered.begin(), offered.end(), mb) != offered.end();
}

ipc::Answer find_large_files(ipc::Invoke& call) {
  auto min_mb = call.arg<std::uint64_t>("minMb");
  if (!min_mb) return std::unexpected(min_mb.error());
  auto drive = call.optional_arg<std::string>("drive");
  if (!drive) return std::unexpected(drive.error());
  if (!is_offered_size(*min_mb)) return std::unexpected(std::string(kSizeRefused));

  bool idle = false;
  // Checks and claims in one step, so of two calls arriving together only one starts a search.
  if (!large_flags.running.compare_exchange_strong(idle, true))
    return std::unexpected(std::string(kAlreadyRunning));
  // Created only after the flag is won. Made earlier, it would clear the flag of the search
  // already running when this call is refused.
  RunningRelease release{large_flags};
  // A stopped search leaves this flag set, which would end the new one at once. Only the call that
  // owns the running flag clears it, so a refused call cannot cancel a stop meant for the running
  // search.
  large_flags.stop.store(false);

  const auto protected_folders = system_folders();
  std::filesystem::path root;
  if (*drive) {
    auto folder = drive_folder(**drive);
    if (!folder) return std::unexpected(std::string(kNotADrive));
    root = *folder;
  } else {
    if (!call.app) return std::unexpected(call.missing_state("app"));
    auto chosen = call.app->shell().pick_folder(kLargePickerTitle);
    // The picker was closed: null is answered, the last list stays, and the running flag is
    // released on return.
    if (!chosen) return nullptr;
    auto folder = check_folder(*chosen, protected_folders);
    if (!folder) return std::unexpected(folder.error());
    root = *folder;
  }

  auto app = call.app;
  engine::files::ProgressEmitter emitter("large", [app](std::string_view event, const json::Value& payload) {
    if (app) app->emit(event, payload);
  });
  auto found = engine::files::look_for_large_files(
      root, *min_mb * 1048576, kLargeListSize,
      [&](const std::filesystem::path& p) {
        return is_protected_location(protected_folders, engine::scanner::path_to_string(p));
      },
      large_flags.stop,
      [&](const std::string& folder, std::string_view phase, std::uint64_t files) {
        engine::files::FileProgress progress;
        progress.phase = std::string(phase);
        progress.files = files;
        progress.folder = folder;
        emitter.send(progress);
      });
  // Stored before the answer goes out, so the ids the page receives can already be looked up for a
  // deletion. The files are copied because `found` is still needed for the answer.
  show_large(found.files);
  return codec::to_value(found);
}

ipc::Answer find_duplicate_files(ipc::Invoke& call) {
  auto choose = call.arg<bool>("choose");
  if (!choose) return std::unexpected(choose.error());
  bool idle = false;
  if (!duplicate_flags.running.compare_exchange_strong(idle, true))
    return std::unexpected(std::string(kAlreadyRunning));
  RunningRelease release{duplicate_flags};
  duplicate_flags.stop.store(false);

  const auto protected_folders = system_folders();
  std::vector<std::filesystem::path> roots;
  // Either one folder the person picks, which must pass check_folder, or the user's own folders
  // together as several roots.
  if (*choose) {
    if (!call.app) return std::unexpected(call.missing_state("app"));
    auto chosen = call.app->shell().pick_folder(kDuplicatePickerTitle);
    if (!chosen) return nullptr;
    auto folder = check_folder(*chosen, protected_folders);
    if (!folder) return std::unexpected(folder.error());
    roots.push_back(*folder);
  } else {
    roots = known_folders::user_folders();
    if (roots.empty()) return std::unexpected(std::string(kNoUserFolders));
  }
  auto app = call.app;
  engine::files::ProgressEmitter emitter("duplicates",
                                         [app](std::string_view event, const json::Value& payload) {
                                           if (app) app->emit(event, payload);
                                         });
  auto found = engine::files::find_duplicates(
      roots, kDuplicateMinBytes,
      [&](const std::filesystem::path& p) {
        return is_protected_location(protected_folders, engine::scanner::path_to_string(p));
      },
      duplicate_flags.stop, emitter);
  show_duplicates(found.groups);
  return codec::to_value(found);
}

ipc::Answer stop_file_search(ipc::Invoke& call) {
  auto tool = call.arg<std::string>("tool");
  if (!tool) return std::unexpected(tool.error());
  ToolFlags* flags = tool_flags(*tool);
  if (!flags) return std::unexpected(std::string(kNotATool));
  // Only raises the flag handed to the search; this does not wait for it to end. With no search
  // running it has no effect, since the next one clears it.
  flags->stop.store(true);
  return nullptr;
}

void show_large(std::vector<FoundFile> files) {
  // Must run before the list is moved away below, as it reads the ids and paths from it.
  reveal::remember_listed(
      "large_files", files, [](const FoundFile& f) { return f.id; },
      [](const FoundFile& f) { return f.path; });
  if (auto held = large_shown.lock()) **held = std::move(files);
}

void show_duplicates(std::vector<DuplicateGroup> groups) {
  std::vector<FoundFile> every;
  // The reveal list is flat, so the groups are joined for it; the grouped form is kept for
  // deleting, where each group must keep a copy.
  for (const auto& group : groups) every.insert(every.end(), group.files.begin(), group.files.end());
  reveal::remember_listed(
      "duplicate_files", every, [](const FoundFile& f) { return f.id; },
      [](const FoundFile& f) { return f.path; });
  if (auto held = duplicates_shown.lock()) **held = std::move(groups);
}

bool ids_look_listed(const std::vector<std::string>& ids) {
  // From 1 to 1000 ids are accepted, each of exactly 16 hex characters. One malformed id refuses
  // the whole request before any list is searched.
  if (ids.empty() || ids.size() > 1000) return false;
  return std::all_of(ids.begin(), ids.end(), [](const std::string& id) {
    return id.size() == 16 && text::is_hex_text(id);
  });
}

// Splits a group into chosen and kept copies and allows the deletion only if a kept one still
// stands as listed. With copies A, B and C and the ids of A and B, the answer is A and B, provided
// C is unchanged.
std::expected<std::vector<FoundFile>, std::string> keep_one_copy(const DuplicateGroup& group,
                                                                 const std::vector<std::string>& ids) {
  std::vector<FoundFile> chosen, kept;
  for (const auto& file : group.files) {
    (std::find(ids.begin(), ids.end(), file.id) != ids.end() ? chosen : kept).push_back(file);
  }
  // An empty list is a success: the request does not touch this group.
  if (chosen.empty()) return chosen;
  if (kept.empty()) return std::unexpected(std::string(kEveryCopyChosen));
  for (const auto& copy : kept) {
    // Size and modification time must both match the listing, because a copy edited since then may
    // no longer have the same content. One unchanged copy is enough; a copy listed without a time
    // cannot vouch for the others.
    auto facts = platform::fs::facts_of(copy.path);
    if (facts && engine::files::is_plain_file(*facts) && facts->size == copy.size_bytes &&
        copy.listed_modified && facts->modified == *copy.listed_modified)
      return chosen;
  }
  return std::unexpected(std::string(kKeptCopyChanged));
}

std::string deleted_line(std::string_view tool, std::size_t count, std::uint64_t freed) {
  const bool large = tool == "large";
  const std::string what = count == 1
                               ? (large ? "1 large file" : "1 duplicate copy")
                               : fmt::format("{} {}", count, large ? "large files" : "duplicate copies");
  std::string size;
  if (freed < 1024) {
    size = fmt::format("{} bytes", freed);
  } else {
    static constexpr std::array<std::string_view, 4> units = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(freed) / 1024.0;
    std::size_t unit = 0;
    // Divides until the value is below 1024 or the last unit is reached: 3,145,728 bytes start as
    // 3072 KB and become "3.0 MB". The bound on `unit` keeps the index inside the table, so larger
    // sizes stay in TB.
    while (value >= 1024.0 && unit + 1 < units.size()) {
      value /= 1024.0;
      ++unit;
    }
    size = fmt::format("{:.1f} {}", value, units[unit]);
  }
  return fmt::format("{} ({}) went to the {}", what, size, platform::places().trash);
}

ipc::Answer delete_found_files(ipc::Invoke& call) {
  auto tool = call.arg<std::string>("tool");
  if (!tool) return std::unexpected(tool.error());
  auto ids = call.arg<std::vector<std::string>>("ids");
  if (!ids) return std::unexpected(ids.error());
  if (*tool != "large" && *tool != "duplicates") return std::unexpected(std::string(kNotATool));
  if (!ids_look_listed(*ids)) return std::unexpected(std::string(kNotListedIds));

  std::vector<FoundFile> chosen;
  engine::files::DeleteResult answer;
  std::vector<engine::files::NotDeleted> refused;
  {
    // Both lists are locked together, large first; code that ever needs both must keep this order
    // to avoid a deadlock. The block ends before the files are moved, so the lists are not held
    // during that slow work.
    auto large = large_shown.lock();
    if (!large) return std::unexpected(large.error());
    auto groups = duplicates_shown.lock();
    if (!groups) return std::unexpected(groups.error());
    std::vector<std::string> matched;
    if (*tool == "large") {
      for (const auto& id : *ids) {
        auto it =
            std::find_if((*large)->begin(), (*large)->end(), [&](const FoundFile& f) { return f.id == id; });
        if (it == (*large)->end()) {
          // An id missing from the list is refused on its own; the other ids go on.
          refused.push_back({id, std::string(kNoLongerListed)});
        } else {
          chosen.push_back(*it);
        }
      }
    } else {
      for (const auto& group : **groups) {
        // Judged group by group: when one group would lose its last good copy, only that group's
        // chosen files are refused.
        auto allowed = keep_one_copy(group, *ids);
        for (const auto& file : group.files) {
          // Noted whether the group allows the deletion or not, so that the loop below gives "no
          // longer listed" only to ids found in no group and no id gets two reasons.
          if (std::find(ids->begin(), ids->end(), file.id) != ids->end()) matched.push_back(file.id);
        }
        if (allowed) {
          chosen.insert(chosen.end(), allowed->begin(), allowed->end());
        } else {
          for (const auto& file : group.files) {
            if (std::find(ids->begin(), ids->end(), file.id) != ids->end())
              refused.push_back({file.id, allowed.error()});
          }
        }
      }
      for (const auto& id : *ids) {
        if (std::find(matched.begin(), matched.end(), id) == matched.end())
          refused.push_back({id, std::string(kNoLongerListed)});
      }
    }
  }

  // Works on copies of the listed entries, as the locks are already released. Each file ends up
  // moved or refused with a reason, and both are reported by id.
  auto outcome = engine::files::recycle_found_files(std::move(chosen), recycle::move_to_recycle_bin);
  for (const auto& moved : outcome.moved) answer.deleted.push_back(moved.id);
  for (auto& [file, why] : outcome.refused) answer.not_deleted.push_back({file.id, std::move(why)});
  answer.not_deleted.insert(answer.not_deleted.end(), refused.begin(), refused.end());
  answer.freed_bytes = outcome.bytes_freed;

  // Only files that were really moved leave the lists; refused ones stay and can be tried again.
  auto gone = [&](const FoundFile& f) {
    return std::find(answer.deleted.begin(), answer.deleted.end(), f.id) != answer.deleted.end();
  };
  if (*tool == "large") {
    if (auto held = large_shown.lock()) std::erase_if(**held, gone);
  } else if (auto held = duplicates_shown.lock()) {
    for (auto& group : **held) std::erase_if(group.files, gone);
    // A group left with one file holds no duplicates any more: of three copies with two deleted,
    // the whole group goes.
    std::erase_if(**held, [](const DuplicateGroup& g) { return g.files.size() < 2; });
  }
  if (!answer.deleted.empty() && call.app) {
    if (auto database = call.app->state<db::Database>()) {
      auto added = db::activity::add(*database, "file.deleted", "recycle_bin", true,
                                     deleted_line(*tool, answer.deleted.size(), answer.freed_bytes));
      // The files have already been moved, so a feed line that fails is only logged and the answer
      // still reports the deletion.
      if (!added)
        log::logger("app_lib::commands::files")
            ->warn("The Activity Feed did not get its line: {}", added.error().display());
    }
  }
  return codec::to_value(answer);
}

void register_commands(CommandTable& table) {
  // The walks, the folder chooser and the moves wait: blocking work.
  table.add("find_large_files", CommandKind::Blocking, find_large_files);
  table.add("find_duplicate_files", CommandKind::Blocking, find_duplicate_files);
  // Sync, as it only sets a flag, and so it need not wait behind the blocking search it is meant
  // to stop.
  table.add("stop_file_search", CommandKind::Sync, stop_file_search);
  table.add("delete_found_files", CommandKind::Blocking, delete_found_files);
}

}  // namespace app_lib::commands::files
