#include "platform/desktop/shell_link.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "base/shared.h"
#include "platform/registry/registry.h"

namespace app_lib::platform::shell_link {
namespace {

constexpr std::uint32_t kLinkHeaderSize = 0x4C;
// The link class id 00021401-0000-0000-C000-000000000046 as stored.
constexpr std::array<std::uint8_t, 16> kLinkClass{0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kLinkHasIdList = 0x1;
constexpr std::uint32_t kLinkHasLinkInfo = 0x2;
constexpr std::uint32_t kLinkHasName = 0x4;
constexpr std::uint32_t kLinkHasRelativePath = 0x8;
constexpr std::uint32_t kLinkHasWorkingDir = 0x10;
constexpr std::uint32_t kLinkHasArguments = 0x20;
constexpr std::uint32_t kLinkIsUnicode = 0x80;
constexpr std::uint32_t kLinkVolumeAndLocalPath = 0x1;
// Shortcut files are small; anything larger is not read.
constexpr std::size_t kLinkLargestLink = 1u << 20;

struct LinkBytes {
  const std::string& data;
  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (at + 4 > data.size() || at + 4 < at) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<std::uint8_t>(data[at + static_cast<std::size_t>(i)]);
    return v;
  }
  std::optional<std::uint16_t> u16(std::size_t at) const {
    if (at + 2 > data.size() || at + 2 < at) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) |
                                      (static_cast<std::uint8_t>(data[at + 1]) << 8));
  }
  // A NUL-ended text in the system's code page, read as Latin-1 → UTF-8.
  std::optional<std::string> ansi_counted(std::size_t at, std::size_t n) const {
    std::string copy = data.substr(at, n);
    copy += '\0';
    const std::string& saved = copy;
    return LinkBytes{saved}.ansi(0, saved.size());
  }
  std::optional<std::string> ansi(std::size_t at, std::size_t end) const {
    std::string out;
    for (std::size_t i = at; i < end && i < data.size(); ++i) {
      const auto c = static_cast<unsigned char>(data[i]);
      if (c == 0) return out;
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return std::nullopt;
  }
  // UTF-16 text: up to its NUL (or `end`), or exactly `units` units.
  std::string utf16(std::size_t at, std::size_t end) const {
    const auto* first = reinterpret_cast<const std::uint8_t*>(data.data());
    return registry::decode_text(std::span(first + at, std::min(end, data.size()) - at));
  }
};

}  // namespace

std::optional<Shortcut> read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  data.resize(kLinkLargestLink + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  if (data.size() > kLinkLargestLink) return std::nullopt;
  const LinkBytes b{data};
  if (b.u32(0) != kLinkHeaderSize || data.size() < kLinkHeaderSize) return std::nullopt;
  for (std::size_t i = 0; i < kLinkClass.size(); ++i)
    if (static_cast<std::uint8_t>(data[4 + i]) != kLinkClass[i]) return std::nullopt;
  const std::uint32_t flags = *b.u32(0x14);
  std::size_t at = kLinkHeaderSize;
  if (flags & kLinkHasIdList) {
    auto size = b.u16(at);
    if (!size) return std::nullopt;
    at += 2 + *size;
  }
  Shortcut link;
  if (flags & kLinkHasLinkInfo) {
    auto size = b.u32(at);
    auto header = b.u32(at + 4);
    auto info_flags = b.u32(at + 8);
    if (!size || !header || !info_flags || at + *size > data.size()) return std::nullopt;
    const std::size_t end = at + *size;
    if (*info_flags & kLinkVolumeAndLocalPath) {
      auto base_offset = b.u32(at + 16);
      auto suffix_offset = b.u32(at + 24);
      std::optional<std::string> base;
      std::optional<std::string> suffix;
      if (*header >= 0x24) {
        auto wide_base = b.u32(at + 28);
        auto wide_suffix = b.u32(at + 32);
        if (wide_base && *wide_base && at + *wide_base < end) base = b.utf16(at + *wide_base, end);
        if (wide_suffix && *wide_suffix && at + *wide_suffix < end) suffix = b.utf16(at + *wide_suffix, end);
      }
      if (!base && base_offset) base = b.ansi(at + *base_offset, end);
      if (!suffix && suffix_offset) suffix = b.ansi(at + *suffix_offset, end);
      if (base) link.target = *base + suffix.value_or("");
    }
    at = end;
  }
  const bool unicode = flags & kLinkIsUnicode;
  for (std::uint32_t bit : {kLinkHasName, kLinkHasRelativePath, kLinkHasWorkingDir, kLinkHasArguments}) {
    if (!(flags & bit)) continue;
    auto count = b.u16(at);
    if (!count) return std::nullopt;
    const std::size_t bytes = unicode ? 2u * *count : *count;
    if (at + 2 + bytes > data.size()) return std::nullopt;
    if (bit == kLinkHasArguments) {
      link.arguments = unicode ? b.utf16(at + 2, at + 2 + bytes) : *b.ansi_counted(at + 2, bytes);
    }
    at += 2 + bytes;
  }
  if (link.target.empty()) return std::nullopt;
  return link;
}

}  // namespace app_lib::platform::shell_link
