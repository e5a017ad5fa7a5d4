#include "engine/optimizer/disk.h"

#include <algorithm>

#include "base/shared.h"
#include "platform/fs/drives.h"
#include "platform/fs/file_care.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {

namespace stdfs = std::filesystem;
using platform::fs::FileKind;

namespace {

// The figures df gives: the blocks kept for the administrator count as
// neither used nor free.
DiskUsage usage_of(std::string drive, const platform::system_info::DiskSpace& space) {
  DiskUsage u;
  u.drive = std::move(drive);
  u.total_bytes = space.total_bytes;
  u.free_bytes = space.free_bytes;
  u.used_bytes = platform::system_info::used_bytes(space);
  u.usage_percent = platform::system_info::used_percent(space);
  return u;
}

// Whether `path` begins with `prefix`, compared component by component.
bool leads(const stdfs::path& prefix, const stdfs::path& path) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty() && std::next(q) == prefix.end()) return true;
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace

std::optional<platform::system_info::DiskSpace> disk_space(const stdfs::path& path) {
  return platform::system_info::disk_space(path);
}

stdfs::path host_folder(std::string_view root) {
  if (root.size() >= 2 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':' &&
      (root.size() == 2 || root[2] == '\\' || root[2] == '/')) {
    if (auto drive = platform::drive_root(root[0])) {
      std::string rest(root.size() > 3 ? root.substr(3) : std::string_view());
      std::replace(rest.begin(), rest.end(), '\\', '/');
      return rest.empty() ? *drive : *drive / rest;
    }
  }
  return stdfs::path(std::string(root));
}

std::vector<DriveUsage> disk_drives() {
  std::vector<DriveUsage> out;
  for (const auto& drive : platform::drives()) {
    const auto u = usage_of(drive.mount, disk_space(drive.root).value_or(platform::system_info::DiskSpace{}));
    out.push_back(DriveUsage{u.drive, u.total_bytes, u.used_bytes, u.free_bytes, u.usage_percent});
  }
  return out;
}

DiskUsage analyze_disk_usage(std::string_view root) {
  const stdfs::path folder = host_folder(root);
  platform::system_info::DiskSpace space;
  if (!root.empty()) {
    // The disk named exactly, else the one the folder lies on: where disks
    // are mounted inside each other ("/" and "/home"), the deepest that
    // leads to it.
    const auto disks = platform::drives();
    const platform::Drive* chosen = nullptr;
    for (const auto& drive : disks) {
      if (drive.mount == root) {
        chosen = &drive;
        break;
      }
      if (leads(drive.root, folder) &&
          (!chosen || std::distance(drive.root.begin(), drive.root.end()) >
                          std::distance(chosen->root.begin(), chosen->root.end())))
        chosen = &drive;
    }
    if (chosen) {
      if (auto read = disk_space(chosen->root)) space = *read;
    }
  }
  DiskUsage usage = usage_of(std::string(root), space);
  auto entries = root.empty() ? std::nullopt : std::optional(platform::care::list(folder));
  if (!entries || !*entries) return usage;
  for (const auto& entry : **entries) {
    if (entry.kind != FileKind::folder || entry.link) continue;
    const stdfs::path sub = folder / entry.name;
    std::uint64_t size = 0;
    if (auto inside = platform::care::list(sub)) {
      for (const auto& child : *inside) {
        if (child.kind != FileKind::folder && !child.link) size += child.size;
      }
    }
    if (size > 0)
      usage.top_folders.push_back(TopFolder{text::from_path(sub), text::from_path(entry.name), size});
  }
  std::stable_sort(usage.top_folders.begin(), usage.top_folders.end(),
                   [](const TopFolder& a, const TopFolder& b) { return a.size_bytes > b.size_bytes; });
  if (usage.top_folders.size() > kTopFolders) usage.top_folders.resize(kTopFolders);
  return usage;
}

}  // namespace app_lib::optimizer
