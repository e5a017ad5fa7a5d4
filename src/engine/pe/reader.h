// Our own reader of Windows executable images (PE): the headers, the section
// table, the imported and exported functions and which data directories are
// present. Every offset it follows is checked against the real length of the
// bytes it was given, and every table it walks has a bound, so a damaged or
// hostile file costs no more than its own size.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace app_lib::engine::pe {

struct Section {
  std::array<std::uint8_t, 8> name{};  // raw, NUL padded
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;
};

struct OptionalHeader {
  std::uint16_t magic = 0;  // 0x10b for 32-bit images, 0x20b for 64-bit ones
  std::uint32_t entry_point = 0;
  std::uint32_t size_of_code = 0;
  std::uint32_t size_of_headers = 0;
};

struct Image {
  std::vector<Section> sections;
  std::optional<OptionalHeader> optional_header;
  // One entry per imported function; ordinal imports have an empty name, and
  // so do names once the names read hold as many bytes as the file.
  std::vector<std::string> imports;
  std::size_t export_count = 0;
  bool has_resources = false;
  // Where the data of the first version resource lies in the file (offset,
  // size), when the image has one that lies wholly inside the file.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> version_resource;
  bool has_tls = false;
  bool has_clr_header = false;
};

// Bounds of the tables walked.
inline constexpr std::size_t kMaxImportDescriptors = 4096;
inline constexpr std::size_t kMaxImports = 65536;
inline constexpr std::size_t kMaxExports = 65536;
inline constexpr std::size_t kMaxNameBytes = 1024;

// Parses the image; the error names what was wrong.
std::expected<Image, std::string> parse(std::span<const std::uint8_t> bytes);

}  // namespace app_lib::engine::pe
