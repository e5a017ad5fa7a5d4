// Feeds arbitrary bytes to the reader of a package's control file. Whatever
// the input, it ends with the three fields or with a sentence, reading
// nothing outside the bytes given and unpacking no more than its cap.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/updates/deb_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = app_lib::updates::read_deb_control(std::span<const std::uint8_t>(data, size));
  if (read && (read->package.empty() || read->version.empty() || read->architecture.empty())) std::abort();
  if (!read && read.error().empty()) std::abort();
  return 0;
}
