#include "net/api/tls.h"

#include <system_error>

#include <curl/curl.h>

#include "net/api/log.h"
#include "platform/security/root_store.h"

namespace app_lib::api::tls {

namespace {

bool exists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

Config client_config() {
  Config config;
  // The store this computer keeps (SSL_CERT_FILE and SSL_CERT_DIR where set,
  // else /etc/ssl/certs and its bundle, which also holds the roots an
  // administrator or a company added).
  const auto store = platform::root_store::system_store();
  config.store_file = store.file;
  config.store_folder = store.folder;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!config.store_file && !config.store_folder && info != nullptr && info->age >= CURLVERSION_SEVENTH) {
    if (exists(info->cainfo)) config.store_file = info->cainfo;
    if (exists(info->capath)) config.store_folder = info->capath;
  }
  if (!config.store_file && !config.store_folder) {
    logger(kTlsTarget)
        ->warn(
            "The system's certificate check could not be set up (no certificate store was found on this "
            "computer); "
            "using the built-in list");
  }
  return config;
}

Config client_config_with_roots(std::filesystem::path ca_file) {
  Config config;
  config.ca_file = std::move(ca_file);
  return config;
}

}  // namespace app_lib::api::tls
