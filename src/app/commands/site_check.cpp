#include "app/commands/site_check.h"

#include "engine/site_check/driver.h"
#include "net/api/client.h"

namespace app_lib::commands::site_check {

void register_commands(CommandTable& table) {
  // The check waits on its probes for up to about half a minute, so it runs on
  // the blocking pool.
  table.add("check_website", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto address = call.arg<std::string>("address");
    if (!address) return std::unexpected(address.error());
    std::shared_ptr<api::ApiClient> client;
    if (auto managed = call.state<api::ApiClient>("api")) client = *managed;
    auto result = engine::site_check::check_website(client, *address,
                                                    engine::site_check::CheckSources::this_computer());
    if (!result) return std::unexpected(result.error());
    return result->to_value();
  });
}

}  // namespace app_lib::commands::site_check
