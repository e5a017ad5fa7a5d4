#include "engine/optimizer/version_info.h"

#include <vector>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/optimizer/cmdline.h"
#include "engine/pe/reader.h"
#include "platform/fs/fs.h"

namespace app_lib::optimizer {

namespace {

// Program files larger than this are not read for their description.
constexpr std::size_t kMaxImageBytes = 256u << 20;
constexpr int kMaxDepth = 8;

std::optional<std::uint16_t> u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return std::nullopt;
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

struct Block {
  std::size_t start = 0, end = 0;  // the whole block
  std::u16string key;
  std::size_t value = 0, value_length = 0;
  std::size_t children = 0;
};

std::optional<Block> read_block(std::span<const std::uint8_t> b, std::size_t at, std::size_t limit) {
  auto length = u16_at(b, at), value_length = u16_at(b, at + 2), type = u16_at(b, at + 4);
  if (!length || !value_length || !type || *length < 6 || at + *length > limit) return std::nullopt;
  Block block;
  block.start = at;
  block.end = at + *length;
  std::size_t k = at + 6;
  while (true) {
    auto unit = u16_at(b, k);
    if (!unit || k + 2 > block.end) return std::nullopt;
    k += 2;
    if (*unit == 0) break;
    block.key.push_back(*unit < 0x80 ? static_cast<char16_t>(std::tolower(*unit))
                                     : static_cast<char16_t>(*unit));
  }
  block.value = align4(k);
  block.value_length = *value_length;
  const std::size_t value_bytes = *type == 1 ? std::size_t{*value_length} * 2 : *value_length;
  block.children = align4(block.value + value_bytes);
  return block;
}

}  // namespace

std::optional<BlockValue> file_version_string(std::span<const std::uint8_t> resource,
                                              std::string_view sub_block) {
  auto root = read_block(resource, 0, resource.size());
  if (!root) return std::nullopt;
  std::vector<std::u16string> parts;
  std::size_t pos = 0;
  while (pos < sub_block.size()) {
    const auto next = sub_block.find('\\', pos);
    const auto piece =
        sub_block.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (!piece.empty()) parts.push_back(key_units(piece));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  if (parts.size() > kMaxDepth) return std::nullopt;
  Block current = *root;
  for (const auto& part : parts) {
    std::optional<Block> found;
    for (std::size_t at = current.children; at < current.end;) {
      auto child = read_block(resource, at, current.end);
      if (!child) break;
      if (child->key == part) {
        found = child;
        break;
      }
      at = align4(child->end);
    }
    if (!found) return std::nullopt;
    current = *found;
  }
  return BlockValue{current.value, current.value_length};
}

std::optional<std::string> version_string(std::span<const std::uint8_t> resource, Translation translation,
                                          std::string_view name) {
  const std::string sub =
      fmt::format("\\StringFileInfo\\{:04x}{:04x}\\{}", translation.language, translation.code_page, name);
  auto value = file_version_string(resource, sub);
  if (!value) return std::nullopt;
  const std::size_t bytes = value->length * 2;
  if (value->offset + bytes > resource.size()) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < value->length; ++i) units.push_back(*u16_at(resource, value->offset + i * 2));
  while (!units.empty() && units.back() == 0) units.pop_back();
  const std::string out = text::utf16_lossy(units);
  const std::string trimmed(trim_white(out));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<VersionStrings> version_strings(std::span<const std::uint8_t> resource) {
  if (!read_block(resource, 0, resource.size())) return std::nullopt;
  Translation translation;
  if (auto t = file_version_string(resource, "\\VarFileInfo\\Translation");
      t && t->length >= 4 && t->offset + t->length <= resource.size()) {
    translation.language = *u16_at(resource, t->offset);
    translation.code_page = *u16_at(resource, t->offset + 2);
  }
  return VersionStrings{version_string(resource, translation, "FileDescription"),
                        version_string(resource, translation, "ProductName"),
                        version_string(resource, translation, "CompanyName")};
}

std::optional<VersionStrings> version_strings(const std::filesystem::path& path) {
  auto text = platform::fs::read_text_up_to(path, kMaxImageBytes);
  if (!text || text->size() > kMaxImageBytes) return std::nullopt;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()),
                                            text->size());
  auto image = engine::pe::parse(bytes);
  if (!image || !image->version_resource) return std::nullopt;
  const auto [offset, size] = *image->version_resource;
  return version_strings(bytes.subspan(offset, size));
}

}  // namespace app_lib::optimizer
