#include "engine/optimizer/installed.h"

#include <algorithm>

#include "engine/optimizer/cmdline.h"
#include "lib/shared.h"
#include "platform/registry.h"

namespace app_lib::optimizer {

namespace reg = platform::registry;

std::vector<software::InstalledProgram> installed_programs() {
  std::vector<software::InstalledProgram> out;
  for (const auto& [hive, path] : kUninstallRoots) {
    auto root = reg::open_key(hive, path, reg::Access::Read);
    if (!root) continue;
    auto subs = root->sub_keys();
    if (!subs) continue;
    for (const auto& sub : *subs) {
      auto key = root->open(sub, reg::Access::Read);
      if (!key) continue;
      auto text = [&](std::string_view name) -> std::optional<std::string> {
        auto v = key->read_string(name);
        if (!v) return std::nullopt;
        std::string t(trim_white(*v));
        if (t.empty()) return std::nullopt;
        return t;
      };
      auto name = text("DisplayName");
      if (!name) continue;
      if (auto system = key->read_dword("SystemComponent"); system && *system == 1) continue;
      if (text("ParentKeyName")) continue;
      if (auto release = text("ReleaseType");
          release && (text::equal_ignoring_ascii_case(*release, "Update") ||
                      text::equal_ignoring_ascii_case(*release, "Security Update") ||
                      text::equal_ignoring_ascii_case(*release, "Hotfix")))
        continue;
      software::InstalledProgram program;
      program.name = *name;
      program.version = text("DisplayVersion");
      program.publisher = text("Publisher");
      program.installed_on = text("InstallDate");
      if (auto size = key->read_dword("EstimatedSize")) program.size_bytes = std::uint64_t{*size} * 1024;
      program.for_this_user = hive == reg::Hive::CurrentUser;
      program.key = sub;
      out.push_back(std::move(program));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return text::lower_case(a.name) < text::lower_case(b.name);
  });
  return out;
}

}  // namespace app_lib::optimizer
