// The control file of a Debian package, read from the package's bytes by our
// own bounded reader: the package is an ar archive whose member
// "control.tar" (as it is, or gzip-compressed, as this program's packages
// are built) holds the file "./control", whose first paragraph names the
// package, its version and its architecture. Every length is checked against
// the bytes it lies in and the unpacked control archive is capped, so a
// hostile package costs no more than a few megabytes whatever it claims.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace app_lib::updates {

struct DebControl {
  std::string package;
  std::string version;
  std::string architecture;
  bool operator==(const DebControl&) const = default;
};

// The unpacked control archive and the control file are never larger.
inline constexpr std::size_t kMostControlArchive = 4u << 20;
inline constexpr std::size_t kMostControlFile = 1u << 20;

// The package's control fields, or why they cannot be read.
std::expected<DebControl, std::string> read_deb_control(std::span<const std::uint8_t> bytes);

// The first paragraph's Package, Version and Architecture of a control file's
// text (continued lines and other fields left aside).
DebControl control_fields(std::string_view text);

}  // namespace app_lib::updates
