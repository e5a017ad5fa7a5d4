// The bytes of a shortcut (.lnk) file as the shell writes one, for tests that
// lay shortcuts in a Startup folder or a Start menu: header, link information
// naming the local target path, and the argument string. The program only
// reads shortcuts (platform/desktop/shell_link.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace app_lib::test_support {

inline std::string shell_link_bytes(const std::string& target, const std::string& arguments) {
  auto put_u16 = [](std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  auto put_u32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  constexpr std::uint32_t kHeaderSize = 0x4C;
  // The link class id 00021401-0000-0000-C000-000000000046 as stored.
  constexpr std::array<std::uint8_t, 16> kClass{0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  constexpr std::uint32_t kHasLinkInfo = 0x2, kHasArguments = 0x20, kIsUnicode = 0x80;
  std::string out;
  put_u32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kClass.data()), kClass.size());
  put_u32(out, kHasLinkInfo | kIsUnicode | (arguments.empty() ? 0 : kHasArguments));
  out.resize(kHeaderSize, '\0');
  // Link information: a 0x1C-byte header, an empty volume id, the base path
  // and an empty common path suffix.
  constexpr std::uint32_t kInfoHeader = 0x1C;
  constexpr std::uint32_t kVolumeSize = 0x10;
  const std::uint32_t base_at = kInfoHeader + kVolumeSize;
  const std::uint32_t suffix_at = base_at + static_cast<std::uint32_t>(target.size()) + 1;
  put_u32(out, suffix_at + 1);
  put_u32(out, kInfoHeader);
  put_u32(out, 0x1);  // volume id and local base path
  put_u32(out, kInfoHeader);
  put_u32(out, base_at);
  put_u32(out, 0);
  put_u32(out, suffix_at);
  put_u32(out, kVolumeSize);
  put_u32(out, 3);  // a fixed drive
  put_u32(out, 0);
  put_u32(out, kVolumeSize);
  out += target;
  out += '\0';
  out += '\0';
  if (!arguments.empty()) {
    std::vector<std::uint8_t> wide = platform::registry::encode_text(arguments);
    while (wide.size() >= 2 && wide[wide.size() - 1] == 0 && wide[wide.size() - 2] == 0)
      wide.resize(wide.size() - 2);
    put_u16(out, static_cast<std::uint16_t>(wide.size() / 2));
    out.append(wide.begin(), wide.end());
  }
  return out;
}

}  // namespace app_lib::test_support
