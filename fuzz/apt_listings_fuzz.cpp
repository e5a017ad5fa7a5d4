// Feeds arbitrary bytes, as the package archive's policy listing and as a
// simulated upgrade's output, to their readers. Every reading ends with a
// result, never a crash; every upgrade it gives names a package and a version.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/packages/debian_version.h"
#include "platform/packages/package_manager_apt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [name, policy] : package_manager::apt::read_policy(text)) {
    if (name.empty()) std::abort();
    if (policy.candidate && policy.installed) (void)debian_version::compare(*policy.installed, *policy.candidate);
  }
  for (const auto& u : package_manager::apt::read_upgrade(text)) {
    if (u.name.empty() || u.to.empty()) std::abort();
  }
  const auto half = text.substr(0, size / 2);
  const auto order = debian_version::compare(half, text.substr(size / 2));
  if (order && debian_version::compare(text.substr(size / 2), half) != -*order) std::abort();
  return 0;
}
