// A fixture tree of files and folders with their own modes and old
// modification times, and the facts a restore must give back (each file's
// bytes, mode and time, each folder's mode and time), read from the disk as
// `stat` reads them, to compare a tree put back with the one backed up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace app_lib::test_support {

struct TreeFacts {
  bool folder = false;
  std::string bytes;
  unsigned mode = 0;
  long long modified_ns = 0;
  bool operator==(const TreeFacts&) const = default;
};

// Every entry below `root` (and `root` itself as ""), by its relative path.
inline std::map<std::string, TreeFacts> tree_facts(const std::filesystem::path& root) {
  std::map<std::string, TreeFacts> out;
  const auto one = [](const std::filesystem::path& p) {
    struct stat st {};
    TreeFacts f;
    if (::lstat(p.c_str(), &st) != 0) return f;
    f.folder = S_ISDIR(st.st_mode);
    f.mode = st.st_mode & 07777;
    f.modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    if (!f.folder) {
      std::ifstream in(p, std::ios::binary);
      f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    return f;
  };
  out[""] = one(root);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out[std::filesystem::relative(e.path(), root).string()] = one(e.path());
  return out;
}

// Lays out `root` with files and folders of several modes and old times,
// among them an empty folder ("private/empty") and a folder that holds only
// a sub-folder ("archive"), the folders' facts set last and deepest first,
// so nothing made inside a folder afterwards changes its time. The paths of
// the files, in order.
inline std::vector<std::filesystem::path> make_dated_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  struct Item {
    const char* path;
    const char* bytes;
    unsigned mode;
    long long seconds;
  };
  const Item files[] = {
      {"a.txt", "alpha", 0644, 1500000000},
      {"private/key.pem", "secret", 0600, 1500000100},
      {"private/deeper/run.sh", "#!/bin/sh\n", 0755, 1500000200},
      {"shared/notes.txt", "notes", 0640, 1500000300},
      {"archive/2019/log.txt", "old log", 0444, 1500000400},
  };
  const std::pair<const char*, unsigned> folders[] = {
      {"private/deeper", 0750}, {"private/empty", 0705}, {"private", 0700}, {"archive/2019", 0755},
      {"archive", 0710},        {"shared", 0775},        {"", 0751}};
  std::vector<fs::path> made;
  for (const auto& f : files) {
    const fs::path p = root / f.path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << f.bytes;
    fs::permissions(p, fs::perms(f.mode));
    const struct timespec times[2] = {{f.seconds, 0}, {f.seconds, 123456789}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    made.push_back(p);
  }
  long long at = 1400000000;
  for (const auto& [folder, mode] : folders) {
    const fs::path p = root / folder;
    fs::create_directories(p);
    fs::permissions(p, fs::perms(mode));
    const struct timespec times[2] = {{at, 0}, {at, 5000}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    at += 1000;
  }
  return made;
}

}  // namespace app_lib::test_support
