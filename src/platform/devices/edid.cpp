#include "platform/devices/edid.h"

#include <array>

namespace app_lib::platform::edid {

namespace {

constexpr std::size_t kBlockSize = 128;
constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The four 18-byte descriptors of the base block.
constexpr std::array<std::size_t, 4> kDescriptors = {54, 72, 90, 108};
constexpr std::uint8_t kNameTag = 0xFC;

// A descriptor's text: up to 13 bytes, ended by a line feed, padded with
// spaces; anything not printable ASCII ends it too.
std::string descriptor_text(std::span<const std::uint8_t> text) {
  std::string out;
  for (auto byte : text) {
    if (byte == 0x0A || byte < 0x20 || byte > 0x7E) break;
    out.push_back(static_cast<char>(byte));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size() && out[lead] == ' ') ++lead;
  return out.substr(lead);
}

}  // namespace

std::optional<Monitor> read_monitor(std::span<const std::uint8_t> block) {
  if (block.size() < kBlockSize) return std::nullopt;
  for (std::size_t i = 0; i < kHeader.size(); ++i) {
    if (block[i] != kHeader[i]) return std::nullopt;
  }
  Monitor m;
  // Three letters of five bits each, 1 = 'A', big-endian in bytes 8 and 9.
  const unsigned code = (static_cast<unsigned>(block[8]) << 8) | block[9];
  const std::array<unsigned, 3> letters = {(code >> 10) & 0x1F, (code >> 5) & 0x1F, code & 0x1F};
  bool letters_ok = (code & 0x8000) == 0;
  for (auto l : letters) letters_ok = letters_ok && l >= 1 && l <= 26;
  if (letters_ok) {
    for (auto l : letters) m.maker.push_back(static_cast<char>('A' + l - 1));
  }
  for (auto at : kDescriptors) {
    const auto d = block.subspan(at, 18);
    // A display descriptor starts with two zero bytes, a zero, then its tag.
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != kNameTag) continue;
    m.name = descriptor_text(d.subspan(5, 13));
    if (!m.name.empty()) break;
  }
  return m;
}

}  // namespace app_lib::platform::edid
