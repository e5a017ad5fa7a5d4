#include "service/update/service_side.h"

#include "net/api/machine_proxy.h"
#include "service/protection/requests_device.h"
#include "service/update/helpers.h"
#include "service/update/install_hooks.h"

namespace app_lib::update_service {

by_itself::ServiceSide make_service_side(const ServiceConfig& config, std::filesystem::path service_exe,
                                         std::shared_ptr<RunnerSlot> slot,
                                         std::shared_ptr<protection_service::host::ProtectionHost> host) {
  namespace host_ops = protection_service::host;
  by_itself::ServiceSide side;
  side.conditions = [host, service_exe]() -> std::expected<by_itself::Conditions, std::string> {
    by_itself::Conditions c;
    // The process list that cannot be read counts as an app open.
    const auto sessions = app_lib::win::app_processes_by_session(service_exe.string());
    c.app_open = !sessions || !sessions->empty();
    if (host && host->database && host->app_state) {
      c.activity = host_ops::scan_running(*host->app_state);
      const auto signed_in = host->sessions ? host->sessions->signed_in_users() : std::vector<std::string>{};
      c.choice = host_ops::update_choices(*host->database, signed_in);
    }
    return c;
  };
  side.install_id = [host]() -> std::optional<std::string> {
    if (!host || !host->database) return std::nullopt;
    return host_ops::update_install_id(*host->database);
  };
  side.install = [config, service_exe, slot](const std::string& version, const std::string& signature,
                                             std::span<const std::uint8_t> installer) {
    const Job job{version, signature, service_exe.string(), 0, 0, true};
    return install(config, *slot, install_hooks(), job, installer, "no app");
  };
  side.api_client = []() -> std::expected<std::shared_ptr<api::ApiClient>, std::string> {
    auto client = api::ApiClient::create(api::machine_proxy::read(), true);
    if (!client) return std::unexpected(client.error().display());
    return *client;
  };
  side.has_protection = [host] { return host != nullptr; };
  return side;
}

}  // namespace app_lib::update_service
