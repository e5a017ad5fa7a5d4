/*
 * Resolves settings paths, below another root if one is set, and reads them with a size limit.
 */
#include "platform/host_tools/host_files.h"

#include "platform/fs/fs.h"
#include "platform/system/paths.h"

namespace app_lib::platform::host_tools {

namespace {
constexpr std::size_t kMostSettingsBytes = 1u << 20;
}  // namespace

std::filesystem::path host_file(std::string_view absolute) {
  const std::filesystem::path file(absolute);
  if (auto root = env("CORVANTIS_HOST_ROOT"); root && !root->empty())
    return std::filesystem::path(*root) / file.relative_path();
  return file;
}

std::optional<std::string> host_text(std::string_view absolute) {
  auto text = platform::fs::read_text_up_to(host_file(absolute), kMostSettingsBytes);
  // The reader may return more than the limit, so the size is checked again.
  if (!text || text->size() > kMostSettingsBytes) return std::nullopt;
  return std::move(*text);
}

}  // namespace app_lib::platform::host_tools
