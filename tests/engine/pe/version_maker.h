// Builds version resources for tests, and small executable images that carry
// one in a resource section (type 16, the first name and language).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pe/pe_maker.h"

namespace app_lib::engine::testing {

using VersionBytes = std::vector<std::uint8_t>;

inline void put16(VersionBytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void pad4(VersionBytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One block: length, value length (UTF-16 units for text, else bytes), type,
// the key in UTF-16 with its NUL, the value and the children, each on a
// 4-byte boundary.
inline VersionBytes version_block(std::string_view key, const VersionBytes& value, std::uint16_t value_length,
                                  bool text, const std::vector<VersionBytes>& children = {}) {
  VersionBytes b(6, 0);
  for (char c : key) put16(b, static_cast<unsigned char>(c));
  put16(b, 0);
  pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& child : children) {
    pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  b[0] = static_cast<std::uint8_t>(b.size() & 0xFF);
  b[1] = static_cast<std::uint8_t>(b.size() >> 8);
  b[2] = static_cast<std::uint8_t>(value_length & 0xFF);
  b[3] = static_cast<std::uint8_t>(value_length >> 8);
  b[4] = text ? 1 : 0;
  return b;
}

inline VersionBytes string_value(std::string_view key, std::u16string_view value) {
  VersionBytes v;
  for (char16_t c : value) put16(v, c);
  return version_block(key, v, static_cast<std::uint16_t>(value.size()), true);
}

// A whole resource with one string table and, when given, a translation.
inline VersionBytes version_resource(std::string_view table, const std::vector<VersionBytes>& strings,
                                     std::optional<std::pair<std::uint16_t, std::uint16_t>> translation) {
  std::vector<VersionBytes> top = {
      version_block("StringFileInfo", {}, 0, true, {version_block(table, {}, 0, true, strings)})};
  if (translation) {
    VersionBytes pair;
    put16(pair, translation->first);
    put16(pair, translation->second);
    top.push_back(version_block("VarFileInfo", {}, 0, true, {version_block("Translation", pair, 4, false)}));
  }
  return version_block("VS_VERSION_INFO", VersionBytes(52, 0), 52, false, top);
}

// An executable image whose resource section holds the resource.
inline std::string pe_with_version(const VersionBytes& resource) {
  constexpr std::uint32_t kVa = 0x1000;
  std::string tree(88, '\0');
  const auto put32 = [&tree](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) tree[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
    tree[at + 14] = 1;  // one entry by id
    put32(at + 16, id);
    put32(at + 20, target);
  };
  directory(0, 16, 0x80000000u | 24);  // type 16: the version resource
  directory(24, 1, 0x80000000u | 48);  // its first name
  directory(48, 0x409, 72);            // its first language: a data entry
  put32(72, kVa + 88);
  put32(76, static_cast<std::uint32_t>(resource.size()));
  tree.append(resource.begin(), resource.end());
  PeLayout layout;
  layout.sections = {{.name = ".rsrc", .data = tree, .characteristics = 0x40000040}};
  layout.resource_rva = kVa;
  layout.resource_size = static_cast<std::uint32_t>(tree.size());
  return make_pe(layout);
}

}  // namespace app_lib::engine::testing
