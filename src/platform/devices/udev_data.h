// The device manager's database of what it learnt about each device: one
// file per device under /run/udev/data ("+pci:0000:00:03.0", "c189:1" ...)
// whose "E:KEY=value" lines are the device's properties, among them the
// vendor's and model's names from the hardware database. The files are read
// bounded; lines that are not properties are passed over.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace app_lib::platform::udev_data {

inline constexpr std::size_t kMostBytes = 64 * 1024;
inline constexpr std::size_t kMostProperties = 256;

using Properties = std::map<std::string, std::string, std::less<>>;

// The properties of one database file's text: at most kMostProperties, each
// key made of letters, digits and '_', the value up to the line's end (a
// carriage return before it dropped). The first of a repeated key holds.
Properties read_properties(std::string_view text);

// The properties of the device whose database file is `name` in `folder`;
// empty when there is no such file or it is over kMostBytes.
Properties properties_of(const std::filesystem::path& folder, std::string_view name);

}  // namespace app_lib::platform::udev_data
