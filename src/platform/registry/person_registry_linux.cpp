#include "platform/registry/person_registry.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <system_error>
#include <optional>
#include <vector>

#include "platform/system/paths.h"
#include "platform/registry/registry_text.h"
#include "platform/process/session_processes.h"

namespace app_lib::platform::registry {

namespace {

constexpr std::string_view kNoMapping = "No mapping between account names and security IDs was done.";
constexpr std::string_view kOlderPrefix = "S-1-5-21-0-0-0-";
constexpr std::string_view kPersonProfiles = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The account a SID names: the pipe's form ("S-1-22-1-{uid}"), the older
// form this store once wrote ("S-1-5-21-0-0-0-{uid}"), or LocalSystem (root).
std::optional<std::uint32_t> uid_of_person(std::string_view sid) {
  if (sid == "S-1-5-18") return 0u;
  if (auto uid = processes::account_of_sid(sid)) return uid;
  if (!sid.starts_with(kOlderPrefix)) return std::nullopt;
  std::uint32_t uid = 0;
  const std::string_view digits = sid.substr(kOlderPrefix.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return uid;
}

// The profile folder the computer's profile list gives for the SID, as
// Windows finds a person's hive; none when it lists none.
std::optional<std::filesystem::path> listed_profile(const Options& machine, std::string_view sid) {
  const Registry registry(machine);
  auto key = registry.open_key(Hive::LocalMachine, std::string(kPersonProfiles) + "\\" + std::string(sid),
                               Access::Read);
  if (!key) return std::nullopt;
  auto value = key->read_value("ProfileImagePath");
  if (!value) return std::nullopt;
  auto text = value_text(*value);
  if (!text || text->empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(*text, ec)) return std::nullopt;
  return std::filesystem::path(*text);
}

std::optional<std::filesystem::path> account_home(std::uint32_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::expected<Registry, std::string> for_person(std::string_view sid) {
  const auto uid = uid_of_person(sid);
  if (!uid) return std::unexpected(std::string(kNoMapping));
  Options options = Registry::for_this_process().options();
  if (*uid == ::geteuid()) return Registry(options);
  // The profile list names a person by the SID of this system's form.
  auto home = listed_profile(options, sid);
  if (!home) home = listed_profile(options, processes::sid_for_account(*uid));
  if (!home) home = account_home(*uid);
  if (!home) return std::unexpected(std::string(kNoMapping));
  options.user = std::to_string(*uid);
  options.user_folder = *home / ".config" / "corvantis" / "platform" / "registry";
  return Registry(std::move(options));
}

}  // namespace app_lib::platform::registry
