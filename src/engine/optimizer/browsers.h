// The disk caches of four browsers for the signed-in person: measured to four
// folder levels and emptied on request. Only the named cache folders are
// touched; links inside them are never followed; folders stay in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/records/shell_results.h"

namespace app_lib::optimizer {

inline constexpr int kCacheLevels = 4;

std::vector<BrowserCache> browser_caches();
// The caches of a Chromium browser's profiles: each profile's "Cache" and "Code
// Cache" in the cache folder (`caches`) and beside its settings.
BrowserCache chromium_cache_folders(const std::string& name, const std::filesystem::path& user_data,
                                   const std::filesystem::path& caches);
BrowserCache browser_cache_entry(const std::string& name, const std::vector<std::string>& candidates);
std::uint64_t folder_size(const std::filesystem::path& folder, int levels);
BrowserCleanResult clean_browser(const std::string& browser);
void delete_files_under(const std::filesystem::path& folder, int levels, BrowserCleanResult& totals);

}  // namespace app_lib::optimizer
