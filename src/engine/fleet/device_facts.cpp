#include "engine/fleet/device_facts.h"

#include "base/records/cloud.h"
#include "base/shared.h"
#include "platform/system/host_name.h"
#include "platform/system/os_version.h"
#include "platform/registry/registry.h"

namespace app_lib::fleet {

namespace {
constexpr std::size_t kComputerNameChars = 120;
constexpr std::size_t kOsNameChars = 60;
constexpr std::size_t kBuildChars = 120;
}  // namespace

std::string_view install_source() {
  // An ordinary install has no package identity; only a store package does,
  // and this build is never one.
  static const bool packaged = false;
  return packaged ? "store" : "direct";
}

std::string host_name_from(std::optional<std::string> name) {
  if (!name || name->empty()) return "Unknown computer";
  return text::first_chars(text::lossy_utf8(*name), kComputerNameChars);
}

std::string host_name() {
  return host_name_from(platform::host_name::computer_name());
}

OsFacts windows_name_from(std::optional<std::string> product_name, std::optional<std::string> build) {
  OsFacts facts;
  std::string name =
      product_name && !product_name->empty() ? std::move(*product_name) : std::string(kSystemShortName);
  facts.name = text::first_chars(text::lossy_utf8(name), kOsNameChars);
  if (build && !build->empty()) facts.build = text::first_chars(text::lossy_utf8(*build), kBuildChars);
  return facts;
}

OsFacts windows_name() {
  auto system = platform::os_version::read();
  return windows_name_from(std::move(system.name), std::move(system.build));
}

std::optional<std::string> read_smart_app_control(const platform::registry::Registry& registry) {
  using namespace platform::registry;
  auto key =
      registry.open_key(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\CI\\Policy", Access::Read);
  if (!key) return std::nullopt;
  auto state = key->read_dword("VerifiedAndReputablePolicyState");
  if (!state) return std::nullopt;
  return api::smart_app_control_word(*state);
}

std::optional<std::string> smart_app_control() {
  return read_smart_app_control(platform::registry::Registry::for_this_process());
}

}  // namespace app_lib::fleet
