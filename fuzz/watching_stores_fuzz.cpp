// Feeds arbitrary bytes to the readers of what the watching checks find on
// the computer: a scheduled task's XML definition, the removal journal, and
// the proxy and script addresses of the traffic checks. Each answers or
// refuses, and a masked text never keeps a user-info part.
#include <cstdint>
#include <string_view>

#include "base/records/lenient_list.h"
#include "base/records/removal.h"
#include "engine/watching/traffic.h"
#include "platform/registry/task_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)app_lib::platform::tasks::parse_definition(text);
  (void)app_lib::codec::read_lenient_list<app_lib::engine::watching::remove::Removed>(text);
  namespace traffic = app_lib::engine::watching::traffic;
  (void)traffic::parse_host_port(text);
  (void)traffic::parse_script_address(text);
  const std::string masked = traffic::mask_credentials(text);
  if (masked.find("@") != std::string::npos) {
    // Every "@" left is the one the mask wrote, right after its ellipsis.
    for (std::size_t at = masked.find('@'); at != std::string::npos; at = masked.find('@', at + 1))
      if (at < 3 || masked.compare(at - 3, 3, "\xE2\x80\xA6") != 0) __builtin_trap();
  }
  return 0;
}
