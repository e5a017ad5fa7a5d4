/*
 * Carries out two command-line jobs for the network cut-off: clearing it away at uninstall, and
 * releasing it with a code through an engine built in this process. Both find their folder through
 * find_data_folder. They write failures to the given stream and return 0 for success or 1 for
 * failure.
 */
#include "engine/cutoff/command_line.h"

#include <system_error>

#include "net/api/client.h"
#include "platform/fs/folder_owner.h"
#include "platform/system/paths.h"

namespace app_lib::network_cutoff {

std::expected<std::filesystem::path, std::string> find_data_folder(std::string_view name) {
  const auto machine = platform::folders().data;
  if (machine.empty()) return std::unexpected(std::string(kNoProgramData));
  const auto folder = machine / name;
  // Only the service's own folder: a link or a folder of another account could
  // point the release at files someone else wrote.
  const auto owner = platform::real_folder_owner(folder);
  if (!owner || *owner != 0) return std::unexpected(std::string(kNoCutoffHere));
  // The listing is opened only to test access; its entries are not read.
  std::error_code failed;
  std::filesystem::directory_iterator listing(folder, failed);
  if (failed) return std::unexpected(std::string(kRunAsAdministrator));
  return folder;
}

int uninstall_cleanup(std::ostream& out, std::string_view data_folder_name, const FiltersMaker& filters) {
  auto made = filters ? filters() : nullptr;
  // No maker, or a maker that returns null, counts as a failed removal.
  std::expected<void, std::string> removed =
      made ? made->remove()
           : std::expected<void, std::string>(std::unexpected(std::string("no packet filter")));
  // Runs even when the filters stayed, and its own errors are ignored: only the filter removal
  // decides the exit code.
  if (auto folder = find_data_folder(data_folder_name)) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder / "network_cutoff", ignored);
  }
  if (!removed) {
    out << "The network cut-off's filters could not be removed: " << removed.error() << "\n";
    return 1;
  }
  return 0;
}

int standalone_release(std::ostream& out, std::string_view data_folder_name, const std::string& code,
                       const FiltersMaker& filters, DateTime now) {
  auto folder = find_data_folder(data_folder_name);
  if (!folder) {
    out << folder.error() << "\n";
    return 1;
  }
  EngineParts parts;
  parts.folder = *folder / "network_cutoff";
  if (auto program = platform::executable_path()) parts.program = *program;
  parts.console_hosts = api::console_hosts();
  parts.filters = filters ? filters() : nullptr;
  if (!parts.filters) {
    out << "The network cut-off's filters could not be reached.\n";
    return 1;
  }
  // The engine gets a pin callback that does nothing, so a release from here changes no pinned
  // hosts through it.
  parts.pin = [](std::optional<PinnedHosts>) {};
  CutoffEngine engine(std::move(parts));
  auto said = engine.try_release_code(code, now);
  out << (said ? *said : said.error()) << "\n";
  return said ? 0 : 1;
}

}  // namespace app_lib::network_cutoff
