#include "platform/desktop/settings_pages.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/desktop/desktop_entries.h"
#include "platform/process/launch.h"
#include "platform/system/paths.h"

namespace app_lib::platform::settings_pages {

namespace stdfs = std::filesystem;

namespace {

struct Page {
  std::string_view address;
  std::string_view subject;
  std::vector<std::string_view> entries;
};

const std::vector<Page>& pages() {
  static const std::vector<std::string_view> software = {"org.gnome.Software", "org.kde.discover", "update-manager",
                                                         "synaptic"};
  static const std::vector<Page> all = {
      {"ms-settings:dateandtime", "date and time", {"gnome-datetime-panel", "kcm_clock", "xfce-time-settings"}},
      {"ms-settings:network-proxy", "the proxy", {"gnome-network-panel", "kcm_proxy"}},
      {"ms-settings:windowsupdate", "updates", software},
      {"ms-settings:windowsupdate-optionalupdates", "optional updates", software},
      {"ms-settings:appsfeatures", "installed apps", software},
      {"ms-settings:startupapps",
       "start-up apps",
       {"gnome-session-properties", "kcm_autostart", "xfce4-session-settings"}},
      {"system-protection", "System Protection", {"timeshift-gtk"}},
  };
  return all;
}

const Page* find_page(std::string_view address) {
  for (const auto& page : pages())
    if (page.address == address) return &page;
  return nullptr;
}

// The Exec line of the entry's [Desktop Entry] group, when it is there.
std::optional<std::string> exec_line(const stdfs::path& entry) {
  std::ifstream in(entry);
  if (!in) return std::nullopt;
  bool main_group = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '[') {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    if (main_group && line.starts_with("Exec=")) return line.substr(5);
  }
  return std::nullopt;
}

// A bare program name found in the absolute folders of PATH, then the fixed
// folders of the system's programs; a path is kept as it is.
stdfs::path program_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::vector<stdfs::path> folders;
  std::istringstream in(env("PATH").value_or(""));
  for (std::string folder; std::getline(in, folder, ':');)
    if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) folders.emplace_back(folder);
  for (const auto& folder : folders)
    if (::access((folder / name).c_str(), X_OK) == 0) return folder / name;
  return name;
}

}  // namespace

std::string page_subject(std::string_view page) {
  const Page* found = find_page(page);
  return std::string(found ? found->subject : page);
}

std::vector<std::string_view> page_entries(std::string_view page) {
  const Page* found = find_page(page);
  return found ? found->entries : std::vector<std::string_view>{};
}

std::vector<stdfs::path> entry_folders() {
  std::vector<stdfs::path> out;
  if (auto own = desktop_entries::places().applications; !own.empty()) out.push_back(own);
  std::string dirs = env("XDG_DATA_DIRS").value_or("");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::istringstream in(dirs);
  for (std::string folder; std::getline(in, folder, ':');)
    if (!folder.empty() && folder.front() == '/') out.push_back(stdfs::path(folder) / "applications");
  return out;
}

std::vector<std::string> exec_words(std::string_view exec) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        word += exec[++i];
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) out.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '%' && i + 1 < exec.size()) {
      if (exec[++i] == '%') {
        word += '%';
        in_word = true;
      }
      // Any other field code stands for nothing here.
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(std::move(word));
  return out;
}

std::expected<void, std::string> open(std::string_view page) {
  const std::string subject = page_subject(page);
  const auto folders = entry_folders();
  for (const auto name : page_entries(page)) {
    for (const auto& folder : folders) {
      auto exec = exec_line(folder / (std::string(name) + ".desktop"));
      if (!exec) continue;
      auto words = exec_words(*exec);
      if (words.empty()) continue;
      ProcessCommand command;
      command.program = program_path(words.front());
      command.args.assign(words.begin() + 1, words.end());
      if (auto started = launch::start_and_let_run(command); !started)
        return std::unexpected("The settings panel for " + subject + " did not open: " + started.error());
      return {};
    }
  }
  return std::unexpected("This computer has no settings panel for " + subject);
}

}  // namespace app_lib::platform::settings_pages
