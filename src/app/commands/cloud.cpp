/*
 * Connects the cloud commands to the API client in the app's state. Commands with arguments read
 * them first and only then run their request inside with_client, so a bad argument is answered
 * before the client is looked up. Signing in puts a token into that client, signing out clears its
 * slot, and the authentication check only reads whether a token is there.
 */
#include "app/commands/cloud.h"

#include "net/api/auth.h"
#include "net/api/threat.h"
#include "net/api/token_slot.h"
#include "net/api/updates.h"
#include "platform/system/host_name.h"

namespace app_lib::commands::cloud {

namespace {

// Runs the body with the client, or answers the look-up's error without calling it. A body may
// capture the caller's locals by reference, because it has finished by the time this returns.
template <class Body>
ipc::Answer with_client(ipc::Invoke& call, Body&& body) {
  auto client = call.state<api::ApiClient>("api");
  if (!client) return std::unexpected(client.error());
  return body(**client);
}

ipc::Answer check_latest(ipc::Invoke& call, api::updates::Kind kind) {
  auto current = call.arg<std::string>("currentVersion");
  if (!current) return std::unexpected(current.error());
  return with_client(call, [&](api::ApiClient& client) -> ipc::Answer {
    auto latest = api::updates::latest(client, kind, *current);
    if (!latest) return std::unexpected(latest.error());
    // The outer layer was a failed request; the inner one is an empty answer, which the page gets
    // as null and not as an error. Otherwise the visit turns whichever release type the variant
    // holds into JSON.
    if (!*latest) return json::Value();
    return std::visit([](const auto& release) { return codec::to_value(release); }, **latest);
  });
}

}  // namespace

std::expected<std::string, std::string> api_login(api::ApiClient& client, std::string_view email,
                                                  std::string_view password) {
  // A computer name that cannot be read is sent as "unknown", so it does not stop the sign-in.
  api::LoginRequest request{std::string(email), std::string(password),
                            platform::host_name::computer_name().value_or("unknown")};
  auto answer = api::auth::login(client, request);
  if (!answer) return std::unexpected(answer.error());
  // Reached only after a successful answer, so on a failed sign-in this function sets no token.
  client.set_token(std::move(answer->token));
  return std::move(answer->user.name);
}

void register_commands(CommandTable& table) {
  table.add("api_lookup_hashes", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto hashes = call.arg<std::vector<std::string>>("hashes");
    if (!hashes) return std::unexpected(hashes.error());
    return with_client(call, [&](api::ApiClient& client) -> ipc::Answer {
      auto results = api::threat::lookup(client, *hashes);
      if (!results) return std::unexpected(results.error());
      return codec::to_value(*results);
    });
  });
  table.add("api_check_model_update", CommandKind::Blocking,
            [](ipc::Invoke& call) { return check_latest(call, api::updates::Kind::Model); });
  table.add("api_check_signature_update", CommandKind::Blocking,
            [](ipc::Invoke& call) { return check_latest(call, api::updates::Kind::Signatures); });
  table.add("api_is_authenticated", CommandKind::Sync, [](ipc::Invoke& call) -> ipc::Answer {
    return with_client(call,
                       [](api::ApiClient& client) -> ipc::Answer { return json::Value(client.has_token()); });
  });
  table.add("api_login", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto email = call.arg<std::string>("email");
    if (!email) return std::unexpected(email.error());
    auto password = call.arg<std::string>("password");
    if (!password) return std::unexpected(password.error());
    return with_client(call, [&](api::ApiClient& client) -> ipc::Answer {
      auto name = api_login(client, *email, *password);
      if (!name) return std::unexpected(name.error());
      return json::Value(std::move(*name));
    });
  });
  table.add("api_logout", CommandKind::Sync, [](ipc::Invoke& call) -> ipc::Answer {
    return with_client(call, [](api::ApiClient& client) -> ipc::Answer {
      api::clear_string_slot(client.token_slot());
      return json::Value();
    });
  });
}

}  // namespace app_lib::commands::cloud
