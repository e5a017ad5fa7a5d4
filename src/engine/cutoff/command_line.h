// The cut-off's two paths that run without the protection service, from the
// command line `--network-cutoff`: the uninstall clean-up, which takes the
// filters and the cut-off's files away, and the stand-alone release, by which
// an administrator gives the network back with the release code when the
// service does not answer. Both print at most one line and give the exit code.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/cutoff/engine.h"

namespace app_lib::network_cutoff {

inline constexpr std::string_view kNoProgramData = "Windows did not say where ProgramData is.";
inline constexpr std::string_view kNoCutoffHere = "This computer has no network cut-off of Corvantis's.";
inline constexpr std::string_view kRunAsAdministrator =
    "Run this from a command prompt opened as an administrator.";

// The service's data folder `name` under the machine's data folder, when it
// is a real folder owned by the service's account (root) that this account
// can list; else the sentence that says why not.
std::expected<std::filesystem::path, std::string> find_data_folder(std::string_view name);

using FiltersMaker = std::function<std::unique_ptr<CutoffFilters>()>;

// Removes the filters, then the data folder's "network_cutoff"; 1 with a line
// when the filters could not be removed.
int uninstall_cleanup(std::ostream& out, std::string_view data_folder_name, const FiltersMaker& filters);

// Checks the code with an engine of its own over the service's folder; 0 when
// the network was given back.
int standalone_release(std::ostream& out, std::string_view data_folder_name, const std::string& code,
                       const FiltersMaker& filters, DateTime now);

}  // namespace app_lib::network_cutoff
