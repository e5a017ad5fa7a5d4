/*
 * Keeps the host name's first label: "desk.lan" gives "desk", ".lan" none.
 */
#include "platform/system/host_name.h"

#include <unistd.h>

namespace app_lib::platform::host_name {

std::optional<std::string> computer_name() {
  char name[256] = {};
  // The last byte stays zero, so a cut name still ends.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  std::string out(name);
  if (const auto dot = out.find('.'); dot != std::string::npos) out.erase(dot);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace app_lib::platform::host_name
