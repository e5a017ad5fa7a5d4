// A small computer's start-up places laid out as Debian lays them out, below
// one fixture root: the person's ~/.config (autostart, systemd/user, and the
// program's own folder beside them), /etc/xdg/autostart, /etc/systemd/user and
// /usr/lib/systemd/user. The environment points there for the test's life
// (XDG_CONFIG_DIRS, CORVANTIS_HOST_ROOT; no user manager, a GNOME desktop).
#pragma once

#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <string_view>

#include "engine/scanner/scoped_env.h"
#include "platform/system/paths.h"
#include "support/temp_folder.h"

namespace app_lib::test_support {

class AutostartTree {
 public:
  AutostartTree() {
    saved_ = platform::folders();
    platform::Folders f = saved_;
    f.user_config = root() / "home/ann/.config/corvantis";
    f.app_data = root() / "home/ann/.local/share/corvantis";
    platform::set_folders(f);
    env_.emplace_back("XDG_CONFIG_DIRS", (root() / "etc/xdg").string());
    env_.emplace_back("CORVANTIS_HOST_ROOT", root().string());
    env_.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
    env_.emplace_back("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  }
  ~AutostartTree() { platform::set_folders(saved_); }
  AutostartTree(const AutostartTree&) = delete;
  AutostartTree& operator=(const AutostartTree&) = delete;

  const std::filesystem::path& root() const { return temp_.path(); }
  std::filesystem::path person_autostart() const { return root() / "home/ann/.config/autostart"; }
  std::filesystem::path system_autostart() const { return root() / "etc/xdg/autostart"; }
  std::filesystem::path person_units() const { return root() / "home/ann/.config/systemd/user"; }

  // Writes `text` at `path` (relative to the root), making its folders.
  std::filesystem::path write(std::string_view path, std::string_view text) const {
    const auto file = root() / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  // An autostart entry whose program is `exec`.
  static std::string entry(std::string_view name, std::string_view exec, std::string_view more = "") {
    return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + std::string(exec) +
           "\n" + std::string(more);
  }
  static std::string unit(std::string_view description, std::string_view exec_start) {
    return "[Unit]\nDescription=" + std::string(description) + "\n\n[Service]\nExecStart=" +
           std::string(exec_start) + "\n\n[Install]\nWantedBy=default.target\n";
  }
  // Links `wants` (relative to the root) to the unit at `target`, as
  // systemctl enable does; an absolute target names the computer's own path.
  void link(std::string_view wants, const std::filesystem::path& target) const {
    const auto at = root() / wants;
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
  }

 private:
  TempFolder temp_;
  platform::Folders saved_;
  std::list<engine::scanner::testing::ScopedEnv> env_;
};

}  // namespace app_lib::test_support
