// The computer-wide proxy setting that services use for their own connections
// (the one `netsh winhttp set proxy` sets on Windows). Here it is kept as a
// small JSON file under the platform root, "proxy/winhttp.json":
//
//   {"access_type": 3, "proxy": "http=a:8080;https=b:8443", "bypass": "<local>;*.corp"}
//
// With no file the computer goes direct, as a computer whose setting was never
// changed does.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::platform::proxy {

// Access types of the setting.
inline constexpr std::uint32_t kAccessDefault = 0;
inline constexpr std::uint32_t kAccessNoProxy = 1;
inline constexpr std::uint32_t kAccessNamedProxy = 3;
inline constexpr std::uint32_t kAccessAutomatic = 4;

struct MachineSetting {
  std::uint32_t access_type = kAccessNoProxy;
  // The proxy list and the bypass list exactly as set; absent when not set.
  std::optional<std::string> proxy;
  std::optional<std::string> bypass;
  bool operator==(const MachineSetting&) const = default;
};

// Where the setting is kept: <platform root>/proxy/winhttp.json.
std::filesystem::path machine_setting_path();

// The setting in force. A missing file gives direct access. Errors (a file that
// cannot be read, is over 64 KiB or is not a setting) are the texts
// "could not read {path}: {error}" and "{path} is not a proxy setting: {error}".
std::expected<MachineSetting, std::string> read_machine_setting();

// Replaces the setting (the file is written whole and renamed into place).
std::expected<void, std::string> write_machine_setting(const MachineSetting& setting);

}  // namespace app_lib::platform::proxy
