#include "base/records/cloud.h"

namespace app_lib::api {

std::optional<std::string> smart_app_control_word(std::uint32_t state) {
  switch (state) {
    case 0:
      return "off";
    case 1:
      return "on";
    case 2:
      return "evaluation";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> read_smart_app_control(const platform::registry::Registry& registry) {
  using namespace platform::registry;
  auto key =
      registry.open_key(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\CI\\Policy", Access::Read);
  if (!key) return std::nullopt;
  auto state = key->read_dword("VerifiedAndReputablePolicyState");
  if (!state) return std::nullopt;
  return smart_app_control_word(*state);
}

}  // namespace app_lib::api
