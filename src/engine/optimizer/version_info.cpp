#include "engine/optimizer/version_info.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/optimizer/cmdline.h"
#include "engine/pe/reader.h"
#include "platform/fs/fs.h"

namespace app_lib::optimizer {

namespace version_info_detail {

// A sub-block path deeper than this names nothing a version resource holds.
constexpr std::size_t kMaxDepth = 8;

std::optional<std::uint16_t> u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  if (at > b.size() || b.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::size_t align4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// The UTF-16 units of the text, ASCII letters lower-cased (block keys are
// compared without regard to case).
std::u16string key_units(std::string_view text) {
  std::u16string out;
  for (char c : text::ascii_lower(text)) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// One block of the resource: its length, value length and type, its key (a
// NUL-terminated UTF-16 text), its value and then its children, each on a
// 4-byte boundary.
struct Block {
  std::size_t end = 0;
  std::u16string key;
  std::size_t value = 0, value_length = 0;
  std::size_t children = 0;
};

std::optional<Block> read_block(std::span<const std::uint8_t> b, std::size_t at, std::size_t limit) {
  const auto length = u16_at(b, at), value_length = u16_at(b, at + 2), type = u16_at(b, at + 4);
  if (!length || !value_length || !type || *length < 6 || limit > b.size() || at > limit ||
      limit - at < *length)
    return std::nullopt;
  Block block;
  block.end = at + *length;
  for (std::size_t k = at + 6;; k += 2) {
    const auto unit = u16_at(b, k);
    if (!unit || k + 2 > block.end) return std::nullopt;
    if (*unit == 0) {
      block.value = align4(k + 2);
      break;
    }
    block.key.push_back(static_cast<char16_t>(*unit >= 'A' && *unit <= 'Z' ? *unit + ('a' - 'A') : *unit));
  }
  block.value_length = *value_length;
  const std::size_t value_bytes = *type == 1 ? std::size_t{*value_length} * 2 : *value_length;
  block.children = align4(block.value + value_bytes);
  return block;
}

}  // namespace version_info_detail

namespace vid = version_info_detail;

std::optional<BlockValue> file_version_string(std::span<const std::uint8_t> resource,
                                              std::string_view sub_block) {
  auto root = vid::read_block(resource, 0, resource.size());
  if (!root) return std::nullopt;
  std::vector<std::u16string> parts;
  for (std::size_t pos = 0; pos <= sub_block.size();) {
    const auto next = sub_block.find('\\', pos);
    const auto piece =
        sub_block.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (!piece.empty()) parts.push_back(vid::key_units(piece));
    if (parts.size() > vid::kMaxDepth) return std::nullopt;
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  vid::Block current = *root;
  for (const auto& part : parts) {
    std::optional<vid::Block> found;
    // Each child is at least 6 bytes long, so the walk ends.
    for (std::size_t at = current.children; at < current.end;) {
      auto child = vid::read_block(resource, at, current.end);
      if (!child) break;
      if (child->key == part) {
        found = std::move(child);
        break;
      }
      at = vid::align4(child->end);
    }
    if (!found) return std::nullopt;
    current = std::move(*found);
  }
  return BlockValue{current.value, current.value_length};
}

std::optional<std::string> version_string(std::span<const std::uint8_t> resource, Translation translation,
                                          std::string_view name) {
  const std::string sub =
      fmt::format("\\StringFileInfo\\{:04x}{:04x}\\{}", translation.language, translation.code_page, name);
  const auto value = file_version_string(resource, sub);
  if (!value || value->offset > resource.size() || (resource.size() - value->offset) / 2 < value->length)
    return std::nullopt;
  std::u16string units;
  units.reserve(value->length);
  for (std::size_t i = 0; i < value->length; ++i)
    units.push_back(*vid::u16_at(resource, value->offset + i * 2));
  while (!units.empty() && units.back() == 0) units.pop_back();
  const std::string decoded = text::utf16_lossy(units);
  const std::string_view trimmed = trim_white(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<VersionStrings> version_strings(std::span<const std::uint8_t> resource) {
  if (!vid::read_block(resource, 0, resource.size())) return std::nullopt;
  Translation translation;
  if (auto t = file_version_string(resource, "\\VarFileInfo\\Translation");
      t && t->length >= 4 && t->offset <= resource.size() && resource.size() - t->offset >= t->length) {
    translation.language = *vid::u16_at(resource, t->offset);
    translation.code_page = *vid::u16_at(resource, t->offset + 2);
  }
  return VersionStrings{version_string(resource, translation, "FileDescription"),
                        version_string(resource, translation, "ProductName"),
                        version_string(resource, translation, "CompanyName")};
}

std::optional<VersionStrings> version_strings(const std::filesystem::path& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  auto file = platform::fs::ReadFile::open(real);
  if (!file || file->facts().size > kMaxImageBytes) return std::nullopt;
  // Only an executable image is read whole: most program files here are not.
  std::array<std::uint8_t, 2> mark{};
  if (auto got = file->read_at(0, mark); !got || *got != mark.size() || mark[0] != 'M' || mark[1] != 'Z')
    return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->facts().size));
  auto got = file->read_at(0, bytes);
  if (!got) return std::nullopt;
  bytes.resize(*got);
  const auto image = engine::pe::parse(bytes);
  if (!image || !image->version_resource) return std::nullopt;
  const auto [offset, size] = *image->version_resource;
  return version_strings(std::span<const std::uint8_t>(bytes).subspan(offset, size));
}

std::optional<std::string> program_description(const std::filesystem::path& path) {
  const auto strings = version_strings(path);
  if (!strings) return std::nullopt;
  for (const auto* name : {&strings->file_description, &strings->product_name}) {
    if (!*name) continue;
    const auto trimmed = trim_white(**name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace app_lib::optimizer
