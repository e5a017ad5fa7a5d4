// Feeds arbitrary bytes to the readers of sssd's and Samba's configuration
// texts: each answers a joined domain with a name, or nothing.
#include <cstdint>
#include <string_view>

#include "platform/security/domain_join.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace domain = app_lib::platform::domain;
  for (const auto& join : {domain::join_from_sssd(text), domain::join_from_samba(text)}) {
    if (join && (join->status != domain::JoinInfo::Status::domain || join->name.empty())) __builtin_trap();
  }
  return 0;
}
