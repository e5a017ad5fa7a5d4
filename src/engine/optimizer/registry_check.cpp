#include "engine/optimizer/registry_check.h"

#include <fmt/format.h>

#include "engine/optimizer/cmdline.h"
#include "engine/optimizer/disk.h"
#include "engine/optimizer/installed.h"
#include "engine/optimizer/processes.h"
#include "platform/fs/file_care.h"
#include "platform/registry/registry.h"

namespace app_lib::optimizer {

namespace reg = platform::registry;

namespace {

std::optional<std::string> listed_text(const reg::Key& key, std::string_view name) {
  auto value = key.read_value(name);
  if (!value) return std::nullopt;
  switch (value->type) {
    case reg::ValueType::Sz:
    case reg::ValueType::ExpandSz:
      return reg::decode_text(value->data);
    case reg::ValueType::MultiSz: {
      auto texts = key.read_multi_string(name);
      if (!texts) return std::nullopt;
      std::string joined;
      for (const auto& t : *texts) joined += t;
      return joined;
    }
    default:
      return std::nullopt;
  }
}

void push_registry_issue(std::vector<RegistryIssue>& list, std::string_view key_path, std::string name,
                         std::string_view label, std::string_view path) {
  list.push_back(
      RegistryIssue{std::string(key_path), std::move(name), fmt::format("{} missing: {}", label, path)});
}

std::string file_name_of(std::string_view path) {
  const auto at = path.find_last_of("\\/");
  const auto name = at == std::string_view::npos ? path : path.substr(at + 1);
  return std::string(name.empty() ? path : name);
}

}  // namespace

std::string clean_registry_path(std::string_view text) {
  std::string_view t = trim_white(text);
  if (t.starts_with('"')) {
    t.remove_prefix(1);
    const auto close = t.find('"');
    if (close != std::string_view::npos) t = t.substr(0, close);
  }
  return expand_env_vars(t);
}

bool is_missing_path(std::string_view path) {
  if (path.size() < 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':') return false;
  if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return false;
  const auto root = host_folder(path.substr(0, 2));
  if (!platform::care::facts(root, true) || root == std::filesystem::path(std::string(path.substr(0, 2))))
    return false;
  auto facts = platform::care::facts(host_folder(path), true);
  if (facts) return false;
  return facts.error().os_code && (*facts.error().os_code == ENOENT || *facts.error().os_code == ENOTDIR);
}

std::vector<RegistryIssue> scan_registry() {
  std::vector<RegistryIssue> issues;
  for (const auto& [hive, path] : kUninstallRoots) {
    each_sub_key(hive, path, [&](const std::string& sub, const reg::Key& key) {
      auto location = listed_text(key, "InstallLocation");
      if (!location) return;
      const std::string cleaned = clean_registry_path(*location);
      if (!is_missing_path(cleaned)) return;
      push_registry_issue(issues, "UNINSTALL", listed_text(key, "DisplayName").value_or(sub), "Install path",
                          cleaned);
    });
  }
  each_sub_key(reg::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
               [&](const std::string& sub, const reg::Key& key) {
                 auto program = listed_text(key, "");
                 if (!program) return;
                 const std::string cleaned = clean_registry_path(*program);
                 if (is_missing_path(cleaned)) push_registry_issue(issues, "APP_PATH", sub, "Executable", cleaned);
               });
  if (auto key =
          reg::open_key(reg::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                        reg::Access::Read)) {
    if (auto values = key->values()) {
      const std::string windows = windows_folder();
      for (const auto& value : *values) {
        const std::string cleaned = clean_registry_path(value.name);
        if (!is_missing_path(cleaned) || is_under_folder(cleaned, windows)) continue;
        push_registry_issue(issues, "SHARED_DLL", file_name_of(cleaned), "DLL", cleaned);
      }
    }
  }
  return issues;
}

}  // namespace app_lib::optimizer
