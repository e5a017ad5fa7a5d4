// Feeds arbitrary bytes, as the package database's status file, a package's
// file list and the bundle listing, to their readers. Every reading ends with
// a list, never a crash; every package it gives has a name, and a files'
// folder is always an absolute path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/packages/installed_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib::platform::installed_packages;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& p : read_dpkg_status(text)) {
    if (p.id.empty() || p.name.empty()) std::abort();
  }
  const auto folder = common_folder(text);
  if (!folder.empty() && folder.front() != '/') std::abort();
  for (const auto& p : read_flatpak_list(text)) {
    if (p.id.empty()) std::abort();
  }
  (void)publisher_of(text);
  return 0;
}
