// Installing one app update: the checks of the request, the package manager's
// state, the download, its manifest, hash and signer, the silent command, the
// run with its time limit and the check afterwards; and the two entry points
// that prepare it for this person (the desktop app) or for everyone (the
// background service) on a thread of their own, with their folder and clean-up.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "base/records/software_job.h"
#include "engine/software/winget.h"
#include "platform/packages/installer_run.h"

namespace app_lib::software::run {

struct RunSettings {
  // msiexec, for msi and wix installers.
  std::filesystem::path msiexec;
  std::chrono::milliseconds installer_limit{std::chrono::minutes(30)};
  std::chrono::milliseconds thread_limit{std::chrono::minutes(45)};
  std::chrono::milliseconds poll{500};
  // How an update for everyone reaches the package manager's in-process
  // server; none: the process's own, loaded once from `winget` beside the
  // executable.
  std::function<std::expected<winget::InProcessServer, std::string>()> in_process;
};

// msiexec in the system folder.
std::filesystem::path msiexec_path();
RunSettings default_settings();

// An update of this person's app, in a new folder inside `parent`.
engine::software::Outcome update_for_this_person(const engine::software::SoftwareUpdateRequest& request,
                                                 const std::filesystem::path& parent,
                                                 const RunSettings& settings = default_settings());

// An update of an app installed for everyone, in a new private folder inside
// `temp_root`.
engine::software::Outcome update_for_everyone(const engine::software::SoftwareUpdateRequest& request,
                                              const std::filesystem::path& temp_root,
                                              const RunSettings& settings = default_settings());

// The log label of an update: "{package} {to} (for everyone|for this person)".
std::string update_label(const engine::software::SoftwareUpdateRequest& request);

// Whether an installer of this app (id ignoring ASCII case, and scope) runs
// in this process now.
bool installer_running(const engine::software::SoftwareUpdateRequest& request);

}  // namespace app_lib::software::run
