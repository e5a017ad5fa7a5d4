/*
 * Finds a device's database file by name, reads it under a size cap and scans it line by line into
 * a key-to-value map, passing over lines that do not fit.
 */
#include "platform/devices/udev_data.h"

#include "platform/fs/fs.h"

namespace app_lib::platform::udev_data {

namespace {

bool key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Properties read_properties(std::string_view text) {
  Properties out;
  std::size_t start = 0;
  while (start < text.size() && out.size() < kMostProperties) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    // Set before the checks below, so that each `continue` goes on to the next line.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("E:")) continue;
    line.remove_prefix(2);
    const auto eq = line.find('=');
    if (eq == 0 || eq == std::string_view::npos) continue;
    const auto key = line.substr(0, eq);
    bool good = true;
    for (char c : key) good = good && key_char(c);
    if (!good) continue;
    // The first '=' splits the line: "E:A=b=c" gives A the value "b=c".
    out.emplace(std::string(key), std::string(line.substr(eq + 1)));
  }
  return out;
}

Properties properties_of(const std::filesystem::path& folder, std::string_view name) {
  // The name has to be a single path component, so that joining it cannot lead out of `folder`.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return {};
  auto text = platform::fs::read_text_up_to(folder / std::string(name), kMostBytes);
  if (!text || text->size() > kMostBytes) return {};
  return read_properties(*text);
}

}  // namespace app_lib::platform::udev_data
