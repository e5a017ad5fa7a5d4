// The front end's cloud commands: the hash look-up, the latest model and
// signatures, whether the app's API client holds a sign-in token, and the
// sign-in with e-mail and password that lasts only while the app runs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/router.h"
#include "net/api/client.h"

namespace app_lib::commands::cloud {

// Signs in with e-mail and password for this run of the app: the answer's
// token goes into the client (nothing is stored) and the account's display
// name is given. The texts of api::auth::login.
std::expected<std::string, std::string> api_login(api::ApiClient& client, std::string_view email,
                                                  std::string_view password);

// api_lookup_hashes, api_check_model_update, api_check_signature_update,
// api_is_authenticated, api_login and api_logout.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::cloud
