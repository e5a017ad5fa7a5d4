/*
 * Finds, measures and empties browser cache folders. Profile folders yield candidate paths, the
 * ones that exist become a browser's entry with their summed size, and a clean builds those
 * entries afresh and deletes only below their paths. Measuring and deleting share one depth limit,
 * so a clean reaches no deeper than the size shown.
 */
#include "engine/optimizer/browsers.h"

#include <algorithm>

#include "base/shared.h"
#include "platform/desktop/browser_profiles.h"
#include "platform/fs/file_care.h"

namespace app_lib::optimizer {

namespace stdfs = std::filesystem;
namespace care = platform::care;
using platform::fs::FileKind;

// A file directly in the folder needs one level. With four levels, `a/b/c/file` is still counted,
// but the folder `a/b/c/d` is entered with zero left and adds nothing. A folder that cannot be
// listed also counts as 0.
std::uint64_t folder_size(const stdfs::path& folder, int levels) {
  if (levels <= 0) return 0;
  auto entries = care::list(folder);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    if (entry.link) continue;
    if (entry.kind == FileKind::folder) {
      total += folder_size(folder / entry.name, levels - 1);
    } else {
      total += entry.size;
    }
  }
  return total;
}

BrowserCache browser_cache_entry(const std::string& name, const std::vector<std::string>& candidates) {
  BrowserCache cache{name};
  for (const auto& candidate : candidates) {
    if (!care::facts(candidate, true)) continue;
    cache.cache_paths.push_back(candidate);
    cache.cache_size_bytes += folder_size(candidate, kCacheLevels);
  }
  cache.found = !cache.cache_paths.empty();
  return cache;
}

BrowserCache chromium_cache_folders(const std::string& name, const stdfs::path& user_data,
                                   const stdfs::path& caches) {
  std::vector<std::string> candidates;
  for (const auto& profile : platform::browser_profiles::chromium_profiles(user_data)) {
    // The caches lie beside the settings in the emulated layout; here they lie
    // in the cache folder, in a folder of the profile's name.
    const stdfs::path cache_profile = caches / profile.filename();
    for (const char* cache : {"Cache", "Code Cache"}) {
      candidates.push_back(text::from_path(cache_profile / cache));
      // Where both roots are the same, the two paths are equal, and adding the second would count
      // the folder's size twice.
      if (cache_profile != profile) candidates.push_back(text::from_path(profile / cache));
    }
  }
  return browser_cache_entry(name, candidates);
}

std::vector<BrowserCache> browser_caches() {
  namespace bp = platform::browser_profiles;
  const bp::DataRoots roots = bp::data_roots();
  auto chromium = [&](const std::string& name, bp::Chromium browser) {
    const auto user_data = bp::user_data_folder(browser, roots);
    const auto caches = bp::cache_folder(browser, roots);
    // An entry with only a name tells the caller that this browser was not found.
    if (!user_data || !caches) return BrowserCache{name};
    return chromium_cache_folders(name, *user_data, *caches);
  };
  // When no place for Chrome's user data can be named, the whole list is empty, the other browsers
  // included.
  if (!bp::user_data_folder(bp::Chromium::chrome, roots)) return {};
  std::vector<BrowserCache> out;
  out.push_back(chromium("Google Chrome", bp::Chromium::chrome));
  out.push_back(chromium("Microsoft Edge", bp::Chromium::edge));
  std::vector<std::string> firefox;
  for (const auto& profile : bp::firefox_profiles(roots, bp::FirefoxPart::caches)) {
    const stdfs::path cache = profile / "cache2";
    if (care::facts(cache, true)) firefox.push_back(text::from_path(cache));
  }
  out.push_back(browser_cache_entry("Mozilla Firefox", firefox));
  out.push_back(chromium("Brave", bp::Chromium::brave));
  return out;
}

// Adds to the caller's totals, so one result can gather several folders. The sizes come from the
// listing made before the deletion, since a removed file can no longer be asked.
void delete_files_under(const stdfs::path& folder, int levels, BrowserCleanResult& totals) {
  if (levels <= 0) return;
  auto entries = care::list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.link) continue;
    const stdfs::path path = folder / entry.name;
    if (entry.kind == FileKind::folder) {
      delete_files_under(path, levels - 1, totals);
    } else if (care::remove_file(path)) {
      totals.files_removed += 1;
      totals.cleaned_bytes += entry.size;
    } else {
      totals.files_left += 1;
      totals.bytes_left += entry.size;
    }
  }
}

namespace {

// Whether the cache folder and its profile folder are folders of their own,
// not links: a clean never deletes through a link, whatever it points to.
bool reached_without_link(const stdfs::path& cache) {
  for (const auto& step : {cache, cache.parent_path()}) {
    auto own = care::facts(step, false);
    if (!own || own->link || own->kind != FileKind::folder) return false;
  }
  return true;
}

}  // namespace

// The name only selects among the entries found here and never becomes part of a path. An unknown
// name therefore deletes nothing and returns zero totals.
BrowserCleanResult clean_browser(const std::string& browser) {
  BrowserCleanResult totals{browser};
  for (const auto& cache : browser_caches()) {
    if (cache.browser != browser) continue;
    for (const auto& path : cache.cache_paths) {
      if (reached_without_link(path)) delete_files_under(path, kCacheLevels, totals);
    }
    break;
  }
  return totals;
}

}  // namespace app_lib::optimizer
