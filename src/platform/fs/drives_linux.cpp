#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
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

std::vector<Drive> disks_of(const std::vector<mounts::Mount>& table) {
  // A later mount on the same folder hides the earlier one.
  std::unordered_map<std::string_view, const mounts::Mount*> last;
  for (const auto& mount : table) last[mount.mount_point] = &mount;
  std::vector<const mounts::Mount*> shown;
  for (const auto& mount : table)
    if (last[mount.mount_point] == &mount) shown.push_back(&mount);
  auto holds_files = [](const mounts::Mount& m) {
    // Read-only package images (snaps) are no disk of the person's.
    return m.source.starts_with("/dev/") && m.type != "squashfs";
  };
  std::vector<Drive> out;
  std::set<std::string> seen;
  auto add = [&](const mounts::Mount& m) {
    if (!seen.insert(m.device_number).second) return;
    out.push_back(Drive{m.mount_point, std::filesystem::path(m.mount_point)});
  };
  // The root file system is a disk whatever it is made of (an overlay in a
  // container, a network root).
  for (const auto* m : shown)
    if (m->mount_point == "/") add(*m);
  if (out.empty()) out.push_back(Drive{"/", "/"});
  // Then each device once, by mount point: where it is mounted whole if it
  // is, else (a subvolume) where it is first mounted.
  std::vector<const mounts::Mount*> rest;
  for (const auto* m : shown)
    if (m->mount_point != "/" && holds_files(*m)) rest.push_back(m);
  std::stable_sort(rest.begin(), rest.end(), [](const mounts::Mount* a, const mounts::Mount* b) {
    if ((a->fs_root == "/") != (b->fs_root == "/")) return a->fs_root == "/";
    return a->mount_point < b->mount_point;
  });
  for (const auto* m : rest) add(*m);
  std::sort(out.begin() + 1, out.end(), [](const Drive& a, const Drive& b) { return a.mount < b.mount; });
  return out;
}

std::vector<Drive> drives() {
  std::vector<Drive> out;
  if (!env("CORVANTIS_DRIVES")) return disks_of(mounts::read());
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (auto root = drive_root(letter)) out.push_back(Drive{std::string{letter} + ":\\", *root});
  }
  return out;
}

}  // namespace app_lib::platform
