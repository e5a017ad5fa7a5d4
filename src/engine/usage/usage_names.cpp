#include "engine/usage/usage_names.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/shared.h"
#include "platform/desktop/application_entries.h"

namespace app_lib::usage_names {

namespace usage_names_detail {

constexpr auto kFreshFor = std::chrono::minutes(10);

struct Names {
  std::mutex mutex;
  std::vector<std::filesystem::path> folders;
  std::optional<std::chrono::steady_clock::time_point> read_at;
  std::unordered_map<std::string, std::string> by_program;  // program path -> Name
  std::unordered_map<std::string, std::string> by_id;       // desktop file id, lower case -> Name
};

// Never destroyed: a counting thread may still ask while the process ends.
Names& names() {
  static auto* one = new Names;
  return *one;
}

}  // namespace usage_names_detail

namespace und = usage_names_detail;

std::optional<std::string> entry_name(const std::string& path, const std::optional<std::string>& family) {
  auto& n = und::names();
  std::lock_guard lock(n.mutex);
  const auto now = std::chrono::steady_clock::now();
  auto folders = platform::application_entries::folders();
  if (!n.read_at || now - *n.read_at > und::kFreshFor || folders != n.folders) {
    n.by_program.clear();
    n.by_id.clear();
    // The person's entries come last and stand for their ids and programs.
    for (const auto& folder : folders) {
      for (auto& entry : platform::application_entries::entries_below(folder)) {
        if (entry.name.empty()) continue;
        if (!entry.program.empty()) n.by_program[entry.program] = entry.name;
        n.by_id[text::ascii_lower(entry.id)] = std::move(entry.name);
      }
    }
    n.folders = std::move(folders);
    n.read_at = now;
  }
  if (family && !family->empty()) {
    if (auto found = n.by_id.find(text::ascii_lower(*family) + ".desktop"); found != n.by_id.end())
      return found->second;
    return std::nullopt;
  }
  if (auto found = n.by_program.find(path); found != n.by_program.end()) return found->second;
  return std::nullopt;
}

}  // namespace app_lib::usage_names
