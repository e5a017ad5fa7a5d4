// What starts when the person signs in: the Run values of the person and of
// the computer and the files of the person's Startup folder. An entry is
// switched the way Windows' own Startup settings switch it, by the approval
// value kept beside it under Explorer\StartupApproved; the entry itself is
// never changed, and entries of the computer are only shown.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/records/shell_results.h"
#include "platform/registry/registry.h"

namespace app_lib::optimizer {

inline constexpr std::string_view kApprovalBase =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRun32Key =
    "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";

inline constexpr std::string_view kOwnStartRefused =
    "Corvantis's own start is set in Settings, under Start on Boot.";
inline constexpr std::string_view kComputerRefused =
    "This one starts for everyone on this computer, and only an administrator can change it. Windows' "
    "Startup "
    "settings can.";
inline constexpr std::string_view kRunGone = "It is no longer set to start with Windows.";
inline constexpr std::string_view kFolderGone = "It is no longer in the Startup folder.";
inline constexpr std::string_view kUnknownScope = "Corvantis does not know where this one is set.";
inline constexpr std::string_view kNotKept = "Windows did not keep the change.";

// The text of a Run value's data; nothing for a number of the wrong length.
std::optional<std::string> command_text(const platform::registry::Value& value);

// The reading rule: enabled without a key, a value or data, else when the
// first byte is even.
bool startup_approval_enabled(const platform::registry::Key* key, std::string_view value_name);

// The 12 bytes written: 02 and zeros to enable; 03, zeros and the time as a
// FILETIME to disable.
std::vector<std::uint8_t> approval_bytes(bool enabled, std::int64_t unix_seconds);

std::expected<void, std::string> write_startup_approval(platform::registry::Hive hive, std::string_view key,
                                                        std::string_view value_name, bool enabled);

std::vector<StartupItem> startup_items(bool with_descriptions);

std::expected<void, std::string> set_startup_enabled(std::string_view scope, std::string_view name,
                                                     std::string_view path, bool enabled);

}  // namespace app_lib::optimizer
