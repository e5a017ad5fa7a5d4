// The silent command of a downloaded installer and what its exit code means.
//
// The manifest's switches never reach the installer as text to be split by
// someone else: each of their tokens must be a plain flag (/x, -x, --x, with
// an optional =value) or a NAME=value pair whose value holds no path
// separator, address, quote, ";" or "&", and each token is handed over as one
// argument. A manifest's own log switch is never taken: the log always goes
// to the run's own file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/records/software_job.h"
#include "engine/software/manifest.h"

namespace app_lib::software {

struct InstallerCommand {
  // The installer itself, or msiexec for msi and wix packages.
  std::filesystem::path program;
  // One argument each; the installer's path is one of them for msiexec.
  std::vector<std::string> args;
  // The command as one line for logs, each argument with blanks in quotes.
  std::string display() const;
};

// Whether every token of a manifest switch is one the program hands over.
bool switch_is_safe(std::string_view text);

// The command line of an installer of this manifest. Fails with "no silent
// switch" when there is none, and with "the manifest's switch {text} is not
// one Corvantis runs" for a switch that fails `switch_is_safe`; both are the
// reason `installer_kind`.
std::expected<InstallerCommand, std::string> installer_switches(
    const engine::software::manifest::Manifest& manifest, const std::filesystem::path& installer,
    const std::filesystem::path& log_path, const std::filesystem::path& msiexec);

struct ExitSuccess {
  bool restart = false;        // Windows must restart to finish
  bool already_there = false;  // the response was "downgrade" or "alreadyInstalled"
  bool operator==(const ExitSuccess&) const = default;
};
using ExitFailure = std::pair<engine::software::Reason, std::string>;

// The meaning of an installer's exit code under the manifest's expected codes.
std::expected<ExitSuccess, ExitFailure> exit_code_result(
    std::int64_t exit_code, const engine::software::manifest::Manifest& manifest);

// The installer kinds that need msiexec.
bool runs_through_msiexec(const std::optional<std::string>& installer_type);

}  // namespace app_lib::software
