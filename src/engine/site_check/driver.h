// The site check from end to end: the typed address is read, the five probes
// look at the site side by side, the certificate the site showed is read and
// judged, the hosts file is looked in, and the facts are explained. One check
// runs at a time in the process; a second waits for the first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/site_check/address.h"
#include "engine/site_check/explain.h"
#include "engine/site_check/local_probe.h"
#include "net/api/client.h"
#include "net/api/tls.h"

namespace app_lib::engine::site_check {

// Where a check reads from; the defaults are this computer's own.
struct CheckSources {
  api::tls::Config trust;            // the roots the site's chain is judged against
  std::string connect_test_url;      // the connectivity test page
  std::filesystem::path hosts_file;  // the hosts file
  std::function<app_lib::site_check::OnTheWayFindings()> on_the_way;
  std::function<std::int64_t()> now;  // seconds since 1970
  const date::time_zone* zone = nullptr;

  static CheckSources this_computer();
};

// The result for the typed address, or one of the two address messages.
std::expected<SiteCheckResult, std::string> check_website(std::shared_ptr<const api::ApiClient> client,
                                                          std::string_view typed,
                                                          const CheckSources& sources);

// The facts of one check, before they are explained (the check's own steps).
SiteFacts gather_facts(std::shared_ptr<const api::ApiClient> client, const SiteAddress& site,
                       const CheckSources& sources);

}  // namespace app_lib::engine::site_check
