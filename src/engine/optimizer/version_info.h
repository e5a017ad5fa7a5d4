// The describing strings of a program file's version resource: its
// description, product name and company, read from the image by the
// project's own reader, under the file's own translation only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::optimizer {

struct VersionStrings {
  std::optional<std::string> file_description;
  std::optional<std::string> product_name;
  std::optional<std::string> company_name;
  bool operator==(const VersionStrings&) const = default;
};

struct Translation {
  std::uint16_t language = 0x0409;
  std::uint16_t code_page = 1200;
};

// The value of a sub-block ("\VarFileInfo\Translation",
// "\StringFileInfo\040904b0\ProductName") of a version resource, as the
// system's query gives it: the value's first byte and its length (UTF-16
// units for text values, bytes otherwise); nothing when the block is missing
// or does not lie inside the resource.
struct BlockValue {
  std::size_t offset = 0;
  std::size_t length = 0;
};
std::optional<BlockValue> file_version_string(std::span<const std::uint8_t> resource,
                                              std::string_view sub_block);

// One string of the translation's table: decoded, trailing NULs removed,
// trimmed; absent when missing, outside the resource or blank.
std::optional<std::string> version_string(std::span<const std::uint8_t> resource, Translation translation,
                                          std::string_view name);

// The three strings of the file's resource under its first translation (US
// English, UTF-16 when it names none); absent when the file has no readable
// version resource.
std::optional<VersionStrings> version_strings(std::span<const std::uint8_t> resource);
std::optional<VersionStrings> version_strings(const std::filesystem::path& path);

}  // namespace app_lib::optimizer
