// Who manages this computer and who can reach it from afar: the domain join,
// Entra ID joins and device-management enrolments, Remote Desktop, and remote-access,
// remote-management and monitoring tools that are installed or running.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/records/watching.h"
#include "platform/net/remote_desktop.h"
#include "platform/registry/registry.h"
#include "platform/security/domain_join.h"

namespace app_lib::engine::watching::remote {

struct InstalledProgram {
  std::string display_name;  // a package's name for one of this computer's packages
  std::optional<std::string> publisher;
  // Listed by this computer's own package managers (matched by package name)
  // rather than by the installed-programs keys (matched by display name).
  bool package = false;
};
struct FoundTool {
  std::size_t row = 0;  // into the tool table
  std::optional<InstalledProgram> installed;
  std::optional<std::string> running;  // the executable path
};

// The management entries: the domain join, then Entra ID joins, then
// enrolments.
std::vector<WatcherView> management_check(
    const platform::registry::Registry& registry,
    const std::optional<platform::domain::JoinInfo>& join = platform::domain::join_information());
// Remote desktop on this computer is a remote-desktop server listening: the
// listening sockets of `tree`, read by the same reader as the security
// check's remote-desktop row. None when none listens or the sockets cannot be
// read.
std::optional<WatcherView> remote_desktop_check(
    const platform::SystemTree& tree = platform::SystemTree::host());
// The finding for this computer's own remote-desktop servers listening (xrdp,
// GNOME's remote desktop, x11vnc, a VNC server): none when none listens.
std::optional<WatcherView> listening_remote_desktop(
    const std::vector<platform::remote_desktop::Server>& servers);
// The installed programs of the registry's Uninstall keys, then the packages
// this computer's package managers installed.
std::vector<InstalledProgram> installed_programs(const platform::registry::Registry& registry);
// Tools in table order, from the installed programs and the running
// executables (sorted), with `signer` telling a file's trusted signer. A
// program file named as the tool runs on this computer needs no signer.
std::vector<FoundTool> find_remote_tools(const std::vector<InstalledProgram>& installed,
                                         std::vector<std::string> running,
                                         std::optional<std::string> (*signer)(const std::string& path));
WatcherView remote_tool_watcher(const FoundTool& found);
// The tools found on this computer now.
std::vector<WatcherView> remote_tool_watchers(const platform::registry::Registry& registry);

}  // namespace app_lib::engine::watching::remote
