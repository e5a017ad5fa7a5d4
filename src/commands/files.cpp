/*
 * Runs the large-file search and takes requests to stop a search. A search claims its tool's
 * running flag, settles on a root from the drive text or the folder chooser, then walks it while
 * sending progress; the flag is released on every way out. A stop arrives as a separate command,
 * and the two meet only in the atomic flags kept here.
 */
#include "commands/files.h"

#include <array>
#include <filesystem>

#include "engine/files.h"
#include "engine/scanner/paths.h"
#include "lib/args.h"
#include "lib/protected_paths.h"
#include "platform/drives.h"
#include "records/file_tools.h"

namespace app_lib::commands::files {

namespace {
// These live as long as the program, so the pointers that tool_flags hands out stay valid.
ToolFlags large_flags;
ToolFlags duplicate_flags;

// Clears the running flag when the command ends, however it ends.
struct RunningRelease {
  ToolFlags& flags;
  ~RunningRelease() { flags.running.store(false); }
};

// The root of a drive given as "C:\" (the form the drive list shows): the
// letter C to Z of a drive whose root is there, compared exactly.
std::optional<std::filesystem::path> drive_folder(std::string_view drive) {
  if (drive.size() != 3 || drive[1] != ':' || drive[2] != '\\') return std::nullopt;
  if (drive[0] < 'C' || drive[0] > 'Z') return std::nullopt;
  auto root = platform::drive_root(drive[0]);
  std::error_code ec;
  // The error_code form gives false instead of throwing when the drive cannot be read.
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
  // This tests the text, so a folder named "a..b" is refused along with a real step upward. The
  // protected-folder test below therefore sees no parent steps.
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
  // Of two calls at once, one swaps false for true and the other finds true and leaves. The
  // releasing object is made only after a successful swap, so a refused call cannot clear the
  // running search's flag.
  if (!large_flags.running.compare_exchange_strong(idle, true))
    return std::unexpected(std::string(kAlreadyRunning));
  RunningRelease release{large_flags};
  // Cleared only once the flag is held: earlier, a refused second call would wipe out a stop meant
  // for the running search.
  large_flags.stop.store(false);

  const auto protected_folders = system_folders();
  std::filesystem::path root;
  if (*drive) {
    auto folder = drive_folder(**drive);
    if (!folder) return std::unexpected(std::string(kNotADrive));
    root = *folder;
  } else {
    // Only the chooser needs the app; a drive search runs without it and sends no progress.
    if (!call.app) return std::unexpected(call.missing_state("app"));
    auto chosen = call.app->shell().pick_folder(kLargePickerTitle);
    // Closing the chooser without a choice gives a null answer, not an error.
    if (!chosen) return nullptr;
    auto folder = check_folder(*chosen, protected_folders);
    if (!folder) return std::unexpected(folder.error());
    root = *folder;
  }

  auto app = call.app;
  engine::files::ProgressEmitter emitter("large", [app](std::string_view event, const json::Value& payload) {
    if (app) app->emit(event, payload);
  });
  // The size is one of the five offered, so the product is at most 5120 * 1048576 = 5,368,709,120
  // and cannot overflow. A drive root has not been through check_folder, which makes the predicate
  // here its only test for protected folders.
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
  return codec::to_value(found);
}

ipc::Answer stop_file_search(ipc::Invoke& call) {
  auto tool = call.arg<std::string>("tool");
  if (!tool) return std::unexpected(tool.error());
  ToolFlags* flags = tool_flags(*tool);
  if (!flags) return std::unexpected(std::string(kNotATool));
  // Returns at once without waiting for the walk to end. With no search running the request has no
  // effect, as the next search clears the flag.
  flags->stop.store(true);
  return nullptr;
}

void register_commands(CommandTable& table) {
  // The walk and the folder chooser wait: blocking work.
  table.add("find_large_files", CommandKind::Blocking, find_large_files);
  table.add("stop_file_search", CommandKind::Sync, stop_file_search);
}

}  // namespace app_lib::commands::files
