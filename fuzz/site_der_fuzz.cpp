// Feeds arbitrary bytes to the site check's certificate reader and its
// hosts-file and address readers. Each read ends with a certificate, nothing,
// or one of the two address messages; names never grow past their limits.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "engine/site_check/address.h"
#include "engine/site_check/der.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib::engine::site_check;
  if (auto read = der::read_certificate(std::span(data, size))) {
    if (read->names.size() > 20 || read->sha256.size() != 64) std::abort();
    for (const auto& name : read->names) {
      if (name.empty() || name.size() > 80 * 4) std::abort();
    }
    if (read->issuer.size() > 80 * 4 || read->issuer_common_name.size() > 80 * 4) std::abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)hosts_entry_for(text, "example.com");
  auto site = parse_address(text);
  if (!site && site.error() != kNothingTyped && site.error() != kNotAnAddress) std::abort();
  if (site && (site->host.empty() || !usable_server_name(trim_two_chars(site->host)))) std::abort();
  return 0;
}
