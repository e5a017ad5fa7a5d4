// The application context: the app configuration compiled into the program,
// built once per process before the role is chosen and moved into whichever
// role takes the process.
#pragma once

#include <string>

#include "base/build_info.h"

namespace app_lib {

struct AppContext {
  std::string product_name = "Corvantis";
  // The app identifier; the app's URL scheme is registered under it.
  std::string identifier = "corvantis-app";
  std::string main_window = "main";
  std::string entry = "index.html";
  std::string content_security_policy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self'";
  std::string version = std::string(build::version());
  // The update key ("updater" → "pubkey"): installers must be signed with it.
  std::string updater_pubkey = std::string(build::update_key());
};

AppContext build_context();

}  // namespace app_lib
