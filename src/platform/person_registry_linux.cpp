#include "platform/person_registry.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <vector>

#include "platform/paths.h"

namespace app_lib::platform::registry {

std::expected<Registry, std::string> for_person(std::string_view sid) {
  constexpr std::string_view kPrefix = "S-1-5-21-0-0-0-";
  // LocalSystem is root here.
  if (sid == "S-1-5-18") sid = "S-1-5-21-0-0-0-0";
  if (!sid.starts_with(kPrefix))
    return std::unexpected(std::string("No mapping between account names and security IDs was done."));
  std::uint32_t uid = 0;
  const std::string_view digits = sid.substr(kPrefix.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (ec != std::errc{} || end != digits.data() + digits.size())
    return std::unexpected(std::string("No mapping between account names and security IDs was done."));
  Options options = Registry::for_this_process().options();
  if (uid == ::geteuid()) return Registry(options);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return std::unexpected(std::string("No mapping between account names and security IDs was done."));
  options.user = std::to_string(uid);
  options.user_folder =
      std::filesystem::path(found->pw_dir) / ".config" / "corvantis" / "platform" / "registry";
  return Registry(std::move(options));
}

}  // namespace app_lib::platform::registry
