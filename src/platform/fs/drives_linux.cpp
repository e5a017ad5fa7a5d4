#include <cctype>
#include <string>
#include <string_view>

#include "platform/fs/drives.h"
#include "platform/system/paths.h"

namespace app_lib::platform {

namespace {
char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
}  // namespace

std::optional<std::filesystem::path> drive_root(char letter) {
  const char wanted = upper(letter);
  if (wanted < 'A' || wanted > 'Z') return std::nullopt;
  const auto listed = env("CORVANTIS_DRIVES");
  if (!listed) {
    if (wanted == 'C') return std::filesystem::path("/");
    return std::nullopt;
  }
  std::string_view rest(*listed);
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const std::string_view item = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // "X=folder": one letter, "=", and a folder that is not empty.
    if (item.size() < 3 || item[1] != '=' || upper(item[0]) != wanted) continue;
    return std::filesystem::path(std::string(item.substr(2)));
  }
  return std::nullopt;
}

std::vector<Drive> drives() {
  std::vector<Drive> out;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (auto root = drive_root(letter)) out.push_back(Drive{std::string{letter} + ":\\", *root});
  }
  return out;
}

}  // namespace app_lib::platform
