// The TLS set-up of every connection to the maker's servers (also used by the
// other programs' checks that call out over https): TLS 1.2 and 1.3 only,
// HTTP/1.1 only (so ALPN offers "http/1.1" alone), the server's certificate
// judged against this computer's own certificate store, no client certificate.
// Verification is always on; there is no setting that turns it off.
#pragma once

#include <filesystem>
#include <optional>

namespace app_lib::api::tls {

struct Config {
  // Roots to trust in place of the computer's store (a PEM file), for a
  // company that runs its own authority or for tests.
  std::optional<std::filesystem::path> ca_file;
  // The computer's certificate store: a bundle file and a hashed folder. Both
  // absent when the store could not be found; the HTTP library's own default
  // list is then used.
  std::optional<std::filesystem::path> store_file;
  std::optional<std::filesystem::path> store_folder;
};

// The set-up with the computer's certificate store. When no store is found,
// logs a warning under app_lib::api::tls: "The system's certificate check could
// not be set up (" + reason + "); using the built-in list".
Config client_config();

// The same, trusting only the roots in `ca_file`.
Config client_config_with_roots(std::filesystem::path ca_file);

}  // namespace app_lib::api::tls
