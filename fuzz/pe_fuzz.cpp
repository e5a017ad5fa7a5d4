// Feeds arbitrary bytes to the PE reader and the feature extraction. Whatever
// the input, they end with features in 0..1 or with none, reading nothing
// outside the bytes given.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/pe/features.h"
#include "engine/pe/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)app_lib::engine::pe::parse(bytes);
  const auto features = app_lib::engine::pe_features::extract_from_bytes(bytes);
  if (!features) return 0;
  for (float v : features->values) {
    if (!(v >= 0.0f && v <= 1.0f)) std::abort();
  }
  return 0;
}
