// The twenty numbers, each 0 to 1, that describe a Windows executable to the
// classifier: size and entropy, sections, imports and exports, header values
// and a few marks. A file that is not a readable executable image gives none.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace app_lib::engine::pe_features {

struct PeFeatures {
  std::array<float, 20> values{};
  bool is_dotnet = false;
  bool operator==(const PeFeatures&) const = default;
};

// Files over this size are not read (the per-file check refuses them before).
inline constexpr std::uint64_t kMaxFileBytes = 100u << 20;

// The features of the image's bytes (the scanner reads the file once and
// hands its bytes here).
std::optional<PeFeatures> extract(std::span<const std::uint8_t> bytes);

// Shannon entropy of the bytes' value frequencies, in bits per byte divided by
// 8; 0 for no bytes.
float normalized_entropy(std::span<const std::uint8_t> bytes);

}  // namespace app_lib::engine::pe_features
