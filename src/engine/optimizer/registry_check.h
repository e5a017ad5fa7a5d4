// Registry entries that point to files or folders that are gone: installed
// programs' install folders, registered program paths and shared libraries.
// Only reads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/shell_results.h"

namespace app_lib::optimizer {

// Trimmed; a quoted start keeps only what the quotes hold; %NAME% expanded.
std::string clean_registry_path(std::string_view text);

// True only for a drive-letter path whose drive can be read and whose file or
// a folder on its way does not exist.
bool is_missing_path(std::string_view path);

std::vector<RegistryIssue> scan_registry();

}  // namespace app_lib::optimizer
