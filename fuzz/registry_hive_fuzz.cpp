// Feeds arbitrary bytes to the reader of the registry's hive files: a damaged
// file must give an error, never a crash; a hive that reads must write out and
// read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace store = app_lib::platform::registry::store;
  auto hive = store::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (hive) {
    const std::string text = store::serialize(*hive);
    auto again = store::parse(text);
    if (!again || store::serialize(*again) != text) std::abort();
  }
  return 0;
}
