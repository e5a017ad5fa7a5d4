/*
 * Decides whether an executable is an installed copy by comparing its path, as text, with the
 * program folder, which is looked up in the registry anew on each call. The paths are not resolved
 * on disk, so links and relative parts count as written.
 */
#include "platform/packages/install_folder.h"

#include "platform/registry/registry.h"

namespace app_lib::platform {
namespace {

constexpr std::string_view kLongPrefix = "\\\\?\\";

std::string lowered_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view without_long_prefix(std::string_view text) {
  if (text.starts_with(kLongPrefix)) text.remove_prefix(kLongPrefix.size());
  return text;
}

}  // namespace

std::expected<std::string, std::string> installed_program_folder() {
  auto key = registry::open_key(registry::Hive::LocalMachine, kProgramFolderKey, registry::Access::Read);
  // A missing key and a missing value both lead to the default folder; other errors are passed on,
  // so a failed read is not taken for an absent record.
  if (!key) {
    if (key.error().is_not_found()) return std::string(kDefaultProgramFolder);
    return std::unexpected(key.error().display());
  }
  auto value = key->read_string(kProgramFolderValue);
  if (!value) {
    if (value.error().is_not_found()) return std::string(kDefaultProgramFolder);
    return std::unexpected(value.error().display());
  }
  return *value;
}

bool in_program_folder(std::string_view executable, std::string_view folder) {
  const std::string exe = lowered_ascii(without_long_prefix(executable));
  std::string base = lowered_ascii(without_long_prefix(folder));
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  // The separator the executable's own path uses after the folder.
  const bool windows_form = exe.find('\\') != std::string::npos;
  // The added separator keeps sibling folders out: "/usr/lib" becomes "/usr/lib/", which
  // "/usr/library/app" does not begin with.
  base += windows_form ? '\\' : '/';
  return exe.size() > base.size() && exe.starts_with(base);
}

bool is_installed_copy(const std::filesystem::path& executable) {
  auto folder = installed_program_folder();
  return folder && in_program_folder(executable.string(), *folder);
}

}  // namespace app_lib::platform
