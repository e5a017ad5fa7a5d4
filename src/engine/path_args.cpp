#include "engine/path_args.h"

#include <fmt/format.h>

namespace app_lib::commands {

namespace {
bool is_separator(char c) {
  return c == '\\' || c == '/';
}
}  // namespace

bool is_windows_whole_path(std::string_view text) {
  const bool drive = text.size() >= 3 &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':' && is_separator(text[2]);
  const bool share =
      text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
  return drive || share;
}

std::expected<std::filesystem::path, std::string> whole_path_arg(std::string_view text,
                                                                 std::string_view what) {
  if (text.empty()) return std::unexpected(fmt::format("Choose a {} first.", what));
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("That is not a {} path: it holds a NUL character.", what));
  std::filesystem::path path{std::string(text)};
  if (!path.is_absolute() && !is_windows_whole_path(text)) {
    return std::unexpected(
        fmt::format("{} is not a whole path: give the {}'s path from the top of its drive.", text, what));
  }
  return path;
}

}  // namespace app_lib::commands
