/*
 * Connects the update commands to the code that does the updating. The handlers keep nothing
 * themselves: each takes the app, and where needed the shared update state, from the call. When
 * these are missing, the commands that mainly report fall back to an empty status, while the
 * download, the install and the release notes answer with an error.
 */
#include "app/commands/updates.h"

#include "app/service_watch.h"
#include "app/updates/check.h"
#include "app/updates/download.h"
#include "app/updates/install.h"
#include "app/updates/startup.h"
#include "net/api/plain.h"

namespace app_lib::commands::updates {

namespace up = app_lib::updates;

namespace {

ipc::Answer status_answer(const up::UpdateStatus& status) {
  return codec::to_value(status);
}

}  // namespace

void register_commands(CommandTable& table) {
  table.add("update_status", CommandKind::Sync, [](ipc::Invoke& call) -> ipc::Answer {
    auto state = call.app ? call.app->state<up::UpdatesState>() : nullptr;
    // Without the update state the page still gets a status to draw, not an error.
    return status_answer(state ? up::status_snapshot(*state) : up::empty_status());
  });
  table.add("update_check", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto state = call.app ? call.app->state<up::UpdatesState>() : nullptr;
    if (!state) return status_answer(up::empty_status());
    return status_answer(up::update_check(*call.app, *state));
  });
  table.add("update_download", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto state = call.app ? call.app->state<up::UpdatesState>() : nullptr;
    if (!state) return std::unexpected(std::string(up::kNotAvailableText));
    // Gets the shared pointer itself, where the check gets a reference, so the download can keep
    // the state alive on its own.
    auto status = up::update_download(*call.app, state);
    if (!status) return std::unexpected(status.error());
    return status_answer(*status);
  });
  table.add("update_install", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto state = call.app ? call.app->state<up::UpdatesState>() : nullptr;
    if (!state) return std::unexpected(std::string(up::kNotAvailableText));
    auto installed = up::update_install(*call.app, state);
    if (!installed) return std::unexpected(installed.error());
    // Success has no data to give, so the answer is an empty value and not a status.
    return json::Value();
  });
  table.add("get_release_notes", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    if (!call.app) return std::unexpected(std::string(api::kCouldNotReachText));
    auto notes = up::get_release_notes(*call.app);
    if (!notes) return std::unexpected(notes.error());
    return codec::to_value(*notes);
  });
  table.add("update_dismiss_whats_new", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    if (!call.app) return status_answer(up::empty_status());
    return status_answer(up::dismiss_whats_new(*call.app));
  });
  table.add("update_set_auto_check", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    if (!call.app) return status_answer(up::empty_status());
    // The function below captures this copy, so the app stays alive for as long as the function is
    // kept; it does not depend on `call`, which belongs to this one request.
    auto app = call.app;
    return status_answer(up::set_auto_check(*app, *enabled, [app] { protection_service::link::send_update_choice_soon(app); }));
  });
}

}  // namespace app_lib::commands::updates
