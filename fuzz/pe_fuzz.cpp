// Feeds arbitrary bytes to the PE reader and the feature extraction. Whatever
// the input, they end with features in 0..1 or with none, reading nothing
// outside the bytes given, and the entropies (taken from counts at block
// edges) equal those counted over each section's own bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "engine/pe/features.h"
#include "engine/pe/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)app_lib::engine::pe::parse(bytes);
  const auto features = app_lib::engine::pe_features::extract(bytes);
  if (!features) return 0;
  for (float v : features->values) {
    if (!(v >= 0.0f && v <= 1.0f)) std::abort();
  }
  const auto image = app_lib::engine::pe::parse(bytes);
  if (!image) std::abort();
  using app_lib::engine::pe_features::normalized_entropy;
  float lowest = std::numeric_limits<float>::infinity(), highest = -lowest, sum = 0.0f;
  for (const auto& s : image->sections) {
    float e = 0.0f;
    if (s.raw_offset < size && s.raw_size != 0) {
      const std::size_t end = std::min<std::size_t>(size, std::size_t{s.raw_offset} + s.raw_size);
      e = normalized_entropy(bytes.subspan(s.raw_offset, end - s.raw_offset));
    }
    lowest = std::min(lowest, e);
    highest = std::max(highest, e);
    sum += e;
  }
  const auto& v = features->values;
  const float mean = image->sections.empty() ? 0.0f : sum / static_cast<float>(image->sections.size());
  if (v[1] != normalized_entropy(bytes) || v[3] != std::clamp(lowest, 0.0f, 1.0f) ||
      v[4] != std::clamp(highest, 0.0f, 1.0f) || v[5] != mean) {
    std::abort();
  }
  return 0;
}
