// The describing strings of a Windows program file's version resource: its
// description, product name and company, read by the project's own reader of
// executable images, under the file's own translation only. A file that is
// no such image, or whose resource does not read, has none. Every offset is
// checked against the resource's own length, and the walk is bounded, so a
// damaged or hostile file costs no more than its size.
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

// The string table a resource is read under: US English, UTF-16 when the
// resource names none.
struct Translation {
  std::uint16_t language = 0x0409;
  std::uint16_t code_page = 1200;
};

// Program files larger than this are not read for their description.
inline constexpr std::uint64_t kMaxImageBytes = 100u << 20;

// Where the value of a sub-block ("\VarFileInfo\Translation",
// "\StringFileInfo\040904b0\ProductName") of a version resource lies: its
// first byte and its length (UTF-16 units for text values, bytes otherwise);
// nothing when the block is missing or does not lie inside the resource.
struct BlockValue {
  std::size_t offset = 0;
  std::size_t length = 0;
};
std::optional<BlockValue> file_version_string(std::span<const std::uint8_t> resource,
                                              std::string_view sub_block);

// One string of the translation's table: decoded (an unpaired surrogate as
// U+FFFD), trailing NULs removed, trimmed; absent when missing, outside the
// resource or blank.
std::optional<std::string> version_string(std::span<const std::uint8_t> resource, Translation translation,
                                          std::string_view name);

// The three strings of a resource under its first translation; absent when the
// bytes are no version resource.
std::optional<VersionStrings> version_strings(std::span<const std::uint8_t> resource);
// The same of a program file (its links followed); absent when it is no
// executable image with a readable version resource, or is larger than
// kMaxImageBytes.
std::optional<VersionStrings> version_strings(const std::filesystem::path& path);

// The describing name of a program file: its description, else its product
// name; absent when it has neither.
std::optional<std::string> program_description(const std::filesystem::path& path);

}  // namespace app_lib::optimizer
