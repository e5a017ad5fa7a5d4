/*
 * Registers two blocking commands that take the "api" client from the call's state and pass the
 * server's reply on; a missing client or a failed request becomes the command's error text.
 */
#include "app/commands/breaches.h"

#include "net/api/breaches.h"

namespace app_lib::commands::breaches {

void register_commands(CommandTable& table) {
  table.add("breach_watch_status", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto client = call.state<api::ApiClient>("api");
    if (!client) return std::unexpected(client.error());
    auto status = api::breaches::status(**client);
    if (!status) return std::unexpected(status.error());
    return codec::to_value(*status);
  });
  table.add("breach_watch_check_now", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto client = call.state<api::ApiClient>("api");
    if (!client) return std::unexpected(client.error());
    auto answer = api::breaches::check_now(**client);
    if (!answer) return std::unexpected(answer.error());
    // The reply is turned into JSON text by its own function, so it is wrapped as text here
    // instead of going through codec::to_value.
    return ipc::answer_from_text(api::breaches::breach_check_reply_to_json(std::move(*answer)));
  });
}

}  // namespace app_lib::commands::breaches
