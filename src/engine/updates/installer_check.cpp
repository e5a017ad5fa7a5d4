#include "engine/updates/installer_check.h"

namespace app_lib::updates {

std::expected<void, std::string> check_installer(std::string_view, std::string_view, std::string_view,
                                                 const update_pipe::Request&, std::span<const std::uint8_t>) {
  return std::unexpected(std::string(kDoesNotVerify));
}

std::expected<std::string, std::string> verify_signature(std::string_view, std::string_view,
                                                         std::span<const std::uint8_t>) {
  return std::unexpected(std::string(kDoesNotVerify));
}

}  // namespace app_lib::updates
