#include "service/update/install_hooks.h"

#include "engine/updates/installer_check.h"
#include "platform/system/paths.h"
#include "service/update/files.h"
#include "service/update/helpers.h"

namespace app_lib::update_service {

InstallHooks install_hooks() {
  InstallHooks hooks;
  hooks.check_installer = [](const ServiceConfig& config, std::string_view version, std::string_view signature,
                             std::span<const std::uint8_t> installer) {
    const update_pipe::Request request{std::string(version), std::string(signature), installer.size(), false};
    return updates::check_installer(config.updater_public_key, config.product_name, config.version, request,
                                    installer);
  };
  hooks.start_job = [](const Job& job, std::span<const std::uint8_t> installer)
      -> std::expected<std::unique_ptr<RunnerProcess>, std::string> {
    // The system's temporary folder of the service, made private when it is not yet there.
    if (auto made = win::private_folder(platform::folders().root / "SystemTemp"); !made)
      return std::unexpected(made.error());
    auto parent = win::system_temp_folder();
    if (!parent) return std::unexpected(parent.error());
    auto staged = write_job(*parent, job, installer);
    if (!staged) {
      std::error_code ignored;
      std::filesystem::remove(*parent, ignored);
      return std::unexpected(staged.error());
    }
    return hold_runner(staged->runner_pid);
  };
  return hooks;
}

}  // namespace app_lib::update_service
