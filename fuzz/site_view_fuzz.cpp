// Feeds arbitrary bytes to the reader of the server's answer about a website
// and maps what reads to the site check's view. Each read ends with a record
// or a clear error, and a view never carries more than the cleaned-up
// certificate facts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/site_check/server_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace app_lib::engine::site_check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto answer = app_lib::codec::from_text<ServerAnswer>(text);
  if (!answer) {
    if (answer.error().message.empty()) std::abort();
    return 0;
  }
  const ServerView view = server_view(*answer);
  if (view.certificate.has_value() != (view.state == SiteState::Seen)) std::abort();
  if (view.certificate) {
    for (char c : view.certificate->sha256) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    if (view.certificate->issuer.size() > 80 * 4) std::abort();
  }
  return 0;
}
