#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "base/shared.h"
#include "platform/fs/fs.h"
#include "platform/process/hidden_run.h"
#include "platform/host_tools/scripts.h"
#include "platform/packages/package_manager_apt.h"

namespace app_lib::platform::host_tools {

namespace msiexec_tool {

// The installer service's own exit codes.
constexpr int kDone = 0;
constexpr int kFailed = 1603;       // a fatal error during the installation
constexpr int kBusy = 1618;         // another installation is in progress
constexpr int kBadPackage = 1620;   // the package could not be opened
constexpr int kBadArguments = 1639; // the command line is not valid

constexpr auto kInstallLimit = std::chrono::minutes(30);

struct Asked {
  std::filesystem::path package;
  std::filesystem::path log;
};

// "/i <package> [/quiet] [/norestart] [/log <file>] [NAME=value ...]": the
// properties are the Windows installer's and mean nothing here.
std::optional<Asked> read_arguments(std::span<const std::string> args) {
  Asked asked;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto word = text::ascii_lower(args[i]);
    if ((word == "/i" || word == "-i") && i + 1 < args.size()) {
      asked.package = args[++i];
    } else if ((word == "/log" || word == "/l*v" || word == "/l*") && i + 1 < args.size()) {
      asked.log = args[++i];
    } else if (word == "/quiet" || word == "/qn" || word == "/norestart" || word == "/passive") {
    } else if (args[i].find('=') == std::string::npos || args[i].starts_with("/") || args[i].starts_with("-")) {
      return std::nullopt;
    }
  }
  if (asked.package.empty()) return std::nullopt;
  return asked;
}

}  // namespace msiexec_tool

// Installs a package file of the archive as an upgrade of the installed
// package, without questions and keeping the person's changed configuration
// files; the archive tool's lock held by another run is "another
// installation is in progress", any other failure a fatal error. What the
// tool said goes to the log.
int msiexec(std::span<const std::string> args, ToolIo& io) {
  namespace mt = msiexec_tool;
  const auto asked = mt::read_arguments(args);
  if (!asked) {
    io.err += "The command line is not valid: msiexec /i <package> [/quiet] [/norestart] [/log <file>]\n";
    return mt::kBadArguments;
  }
  std::error_code ec;
  if (asked->package.extension() != ".deb" || !asked->package.is_absolute() ||
      !std::filesystem::is_regular_file(std::filesystem::symlink_status(asked->package, ec))) {
    io.err += "This installation package could not be opened: only a package file of the archive installs here.\n";
    return mt::kBadPackage;
  }
  const auto apt_get = package_manager::apt::apt_get();
  if (apt_get.empty()) return not_on_this_computer("package archive tools", io);
  hidden::Command command;
  command.program = "/bin/sh";
  command.args = {"-c",
                  "DEBIAN_FRONTEND=noninteractive exec \"$0\" \"$@\" 2>&1",
                  apt_get.string(),
                  "install",
                  "-y",
                  "--only-upgrade",
                  "-o",
                  "Dpkg::Options::=--force-confold",
                  asked->package.string()};
  auto ran = hidden::run_with_timeout(std::move(command), mt::kInstallLimit);
  const std::string said = ran ? std::string(ran->stdout_bytes.begin(), ran->stdout_bytes.end())
                               : std::string("The package tool did not finish in time.\n");
  if (!asked->log.empty()) (void)fs::replace_file(asked->log, said);
  if (ran && ran->status == 0) return mt::kDone;
  if (ran && said.find("Could not get lock") != std::string::npos) return mt::kBusy;
  io.err += fmt::format("The package was not installed (exit code {}).\n", ran ? ran->status : -1);
  return mt::kFailed;
}

}  // namespace app_lib::platform::host_tools
