// A display's identification block as its connector hands it over: the
// monitor's name and maker read from the first 128 bytes. The bytes come from
// the display itself, so every read checks the block's header and lengths and
// keeps only printable characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace app_lib::platform::edid {

struct Monitor {
  std::string maker;  // the three-letter maker code, "DEL"; empty when the code is not letters
  std::string name;   // the name the monitor gives itself; empty when it gives none
};

// None when the bytes are no identification block (short, or a wrong header).
std::optional<Monitor> read_monitor(std::span<const std::uint8_t> block);

}  // namespace app_lib::platform::edid
