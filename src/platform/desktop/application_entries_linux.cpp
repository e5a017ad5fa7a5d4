#include "platform/desktop/application_entries.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/desktop/desktop_entries.h"
#include "platform/fs/fs.h"
#include "platform/host_tools/host_files.h"
#include "platform/system/paths.h"

namespace app_lib::platform::application_entries {

namespace application_entries_detail {

constexpr std::size_t kEntryLimit = 1u << 20;
constexpr std::size_t kStateLimit = 1u << 20;
constexpr int kDeepest = 4;
// A menu holds some hundreds of entries; this bounds a folder tree gone wrong.
constexpr std::size_t kMostEntries = 20000;

std::vector<std::string> split_on(std::string_view text, char separator) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto cut = text.find(separator);
    const auto piece = text.substr(0, cut);
    if (!piece.empty()) out.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return out;
}

}  // namespace application_entries_detail

namespace aed = application_entries_detail;

std::string program_path(std::string_view program_text) {
  const std::string program(program_text);
  if (program.empty()) return {};
  std::error_code ec;
  std::vector<std::filesystem::path> candidates;
  if (program.find('/') != std::string::npos) {
    candidates.emplace_back(program);
  } else {
    std::string path = env("PATH").value_or("");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& folder : aed::split_on(path, ':'))
      if (folder.front() == '/') candidates.push_back(std::filesystem::path(folder) / program);
  }
  for (const auto& candidate : candidates) {
    if (!std::filesystem::is_regular_file(candidate, ec) || ::access(candidate.c_str(), X_OK) != 0) continue;
    const auto real = std::filesystem::canonical(candidate, ec);
    return ec ? candidate.string() : real.string();
  }
  return {};
}

namespace application_entries_detail {

void walk(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
          std::vector<std::filesystem::path>& files) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end && files.size() < kMostEntries; it.increment(ec)) {
    std::error_code type_ec;
    const auto status = it->status(type_ec);
    if (type_ec) continue;
    if (status.type() == std::filesystem::file_type::directory) {
      if (depth < kDeepest) walk(root, it->path(), depth + 1, files);
    } else if (status.type() == std::filesystem::file_type::regular && it->path().extension() == ".desktop") {
      files.push_back(it->path());
    }
  }
}

std::optional<std::string> attribute(std::string_view element, std::string_view name) {
  for (std::size_t at = 0; (at = element.find(name, at)) != std::string_view::npos; at += name.size()) {
    const bool starts =
        at > 0 && (element[at - 1] == ' ' || element[at - 1] == '\t' || element[at - 1] == '\n');
    const auto rest = element.substr(at + name.size());
    if (!starts || !rest.starts_with("=\"")) continue;
    const auto close = rest.find('"', 2);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(2, close - 2));
  }
  return std::nullopt;
}

}  // namespace application_entries_detail

std::vector<std::filesystem::path> folders() {
  std::vector<std::filesystem::path> out;
  for (const auto& folder : aed::split_on(env("XDG_DATA_DIRS").value_or(""), ':'))
    if (folder.front() == '/') out.push_back(std::filesystem::path(folder) / "applications");
  if (out.empty()) {
    out.push_back(host_tools::host_file("/usr/local/share/applications"));
    out.push_back(host_tools::host_file("/usr/share/applications"));
  }
  // $XDG_DATA_DIRS names the most important folder first.
  std::reverse(out.begin(), out.end());
  out.push_back(desktop_entries::places().applications);
  return out;
}

std::vector<Entry> entries_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  aed::walk(folder, folder, 0, files);
  std::sort(files.begin(), files.end());
  std::vector<Entry> out;
  for (const auto& file : files) {
    auto text = fs::read_text_up_to(file, aed::kEntryLimit);
    if (!text || text->size() > aed::kEntryLimit) continue;
    const auto keys = desktop_entries::entry_keys(*text);
    const auto type = keys.find("Type");
    const auto exec = keys.find("Exec");
    if (type == keys.end() || type->second != "Application" || exec == keys.end()) continue;
    Entry entry;
    std::string id = file.lexically_relative(folder).string();
    std::replace(id.begin(), id.end(), '/', '-');
    entry.id = std::move(id);
    if (const auto name = keys.find("Name"); name != keys.end()) entry.name = name->second;
    entry.exec = exec->second;
    entry.program = program_path(desktop_entries::exec_program(entry.exec));
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::pair<std::string, std::int64_t>> read_app_state(std::string_view text) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  constexpr std::string_view kOpen = "<application ";
  for (std::size_t at = 0; (at = text.find(kOpen, at)) != std::string_view::npos;) {
    const auto end = text.find('>', at);
    if (end == std::string_view::npos) break;
    const auto element = text.substr(at, end - at);
    at = end;
    const auto id = aed::attribute(element, "id");
    const auto seen = aed::attribute(element, "last-seen");
    if (!id || id->empty() || !seen) continue;
    std::int64_t seconds = 0;
    const auto [stop, error] = std::from_chars(seen->data(), seen->data() + seen->size(), seconds);
    if (error != std::errc() || stop != seen->data() + seen->size() || seconds <= 0) continue;
    out.emplace_back(*id, seconds);
  }
  return out;
}

std::vector<std::pair<std::string, std::int64_t>> shell_app_use() {
  const auto file =
      desktop_entries::places().applications.parent_path() / "gnome-shell" / "application_state";
  auto text = fs::read_text_up_to(file, aed::kStateLimit);
  if (!text || text->size() > aed::kStateLimit) return {};
  return read_app_state(*text);
}

}  // namespace app_lib::platform::application_entries
