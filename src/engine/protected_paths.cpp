/*
 * Builds the list of protected folders and tests paths against it. Both sides are brought to one
 * form, lower case with "\" between components, so that a plain text comparison is enough.
 * system_folders gathers the raw folders and passes them through trim_trailing_separators_all,
 * whose closing "\" is_protected_location relies on; a list made any other way must keep that
 * form.
 */
#include "engine/protected_paths.h"

#include <array>
#include <optional>

#include "base/context.h"
#include "base/shared.h"
#include "platform/system/folders.h"
#include "platform/system/paths.h"

namespace app_lib {
namespace {

constexpr std::array<std::string_view, 5> kFolderVariables = {"SystemRoot", "windir", "ProgramFiles",
                                                              "ProgramFiles(x86)", "ProgramW6432"};

void slashes_to_backslashes(std::string& text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without white space at either end (the text is valid UTF-8).
std::string trim_white_space(const std::string& text) {
  const auto points = text::decode_utf8(text);
  // Text that does not decode loses only its ASCII blanks and is otherwise kept as it is.
  if (!points) return std::string(text::trim_ascii(text));
  std::size_t first = 0;
  std::size_t last = points->size();
  while (first < last && is_white_space((*points)[first])) ++first;
  while (last > first && is_white_space((*points)[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) text::append_utf8(out, (*points)[i]);
  return out;
}

}  // namespace

std::vector<std::string> trim_trailing_separators_all(std::vector<std::string> paths) {
  std::vector<std::string> folders;
  folders.reserve(paths.size());
  for (auto& value : paths) {
    std::string_view raw = value;
    while (!raw.empty() && (raw.back() == '\\' || raw.back() == '/')) raw.remove_suffix(1);
    std::string entry(raw);
    slashes_to_backslashes(entry);
    entry = text::lower_case(entry);
    // Without this, "c:" would become "c:\" and protect the whole drive, and a lone "/" would
    // become "\" and match every path that starts at the root.
    if (entry.size() < 3) continue;
    entry += '\\';
    folders.push_back(std::move(entry));
  }
  return folders;
}

std::vector<std::string> system_folders() {
  std::vector<std::string> raw;
  for (std::string_view name : kFolderVariables) {
    if (auto value = platform::env(name); value && text::decode_utf8(*value)) raw.push_back(*value);
  }
  // Without an emulated Windows folder, the system's own trees and its
  // configuration stand for the Windows and program folders.
  if (!platform::env("SystemRoot")) {
    for (auto& tree : platform::system_trees()) raw.push_back(std::move(tree));
    for (auto& tree : platform::config_trees()) raw.push_back(std::move(tree));
  }
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    raw.push_back(text::from_path(exe->parent_path()));
  }
  return trim_trailing_separators_all(std::move(raw));
}

bool is_protected_location(const std::vector<std::string>& folders, std::string_view path_text) {
  std::string text = trim_white_space(text::lossy_utf8(path_text));
  slashes_to_backslashes(text);
  text = text::lower_case(text);
  for (const auto& folder : folders) {
    if (text.starts_with(folder)) return true;
    // The folder itself, written without its closing "\". With "c:\windows\" in the list,
    // "c:\windows" matches here and "c:\windows\a" above, while "c:\windows2" matches neither.
    if (!folder.empty() && std::string_view(folder).substr(0, folder.size() - 1) == text) return true;
  }
  const std::string identifier = text::lower_case(build_context().identifier);
  std::size_t start = 0;
  // Runs one step past the end so that the last component is tested too: "d:\a\b" gives "d:", "a"
  // and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\') {
      const std::string_view part = std::string_view(text).substr(start, i - start);
      // The text is in lower case by now, so the folder name constant must be as well. An empty
      // identifier is ruled out because it would equal the empty component that a doubled or
      // closing "\" leaves.
      if (part == kProgramFolderName || (!identifier.empty() && part == identifier)) return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace app_lib
