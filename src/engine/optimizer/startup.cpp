#include "engine/optimizer/startup.h"

#include <chrono>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/optimizer/cmdline.h"
#include "engine/optimizer/version_info.h"
#include "platform/fs/file_care.h"
#include "platform/system/paths.h"

namespace app_lib::optimizer {

namespace stdfs = std::filesystem;
namespace reg = platform::registry;
using platform::fs::FileKind;

namespace {

constexpr std::array<std::string_view, 15> kStartupExtensions = {
    "lnk", "exe", "com", "bat", "cmd", "pif", "scr", "vbs", "vbe", "js", "jse", "wsf", "wsh", "msc", "url"};

std::string approval_key(std::string_view sub) {
  return fmt::format("{}\\{}", kApprovalBase, sub);
}

std::optional<stdfs::path> startup_folder() {
  auto appdata = platform::env("APPDATA");
  if (!appdata || appdata->empty()) return std::nullopt;
  return stdfs::path(*appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
}

std::uint64_t little_endian(std::span<const std::uint8_t> data) {
  std::uint64_t v = 0;
  for (std::size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

// The extension after the last dot ("" when the name has none).
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string without_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace

std::optional<std::string> command_text(const reg::Value& value) {
  switch (value.type) {
    case reg::ValueType::Sz:
    case reg::ValueType::ExpandSz:
      return reg::decode_text(value.data);
    case reg::ValueType::MultiSz: {
      std::string out;
      std::size_t start = 0;
      const auto& d = value.data;
      bool first = true;
      for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
        if (d[i] == 0 && d[i + 1] == 0) {
          if (i == start) break;
          if (!first) out += '\n';
          out += reg::decode_text(std::span(d).subspan(start, i - start + 2));
          first = false;
          start = i + 2;
        }
      }
      return out;
    }
    case reg::ValueType::Dword:
      if (value.data.size() != 4) return std::nullopt;
      return std::to_string(little_endian(value.data));
    case reg::ValueType::Qword:
      if (value.data.size() != 8) return std::nullopt;
      return std::to_string(little_endian(value.data));
    default: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.data.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(value.data[i]);
      }
      return out + "]";
    }
  }
}

bool startup_approval_enabled(const reg::Key* key, std::string_view value_name) {
  if (!key) return true;
  auto value = key->read_value(value_name);
  if (!value || value->data.empty()) return true;
  return (value->data.front() & 1) == 0;
}

std::vector<std::uint8_t> approval_bytes(bool enabled, std::int64_t unix_seconds) {
  std::vector<std::uint8_t> out(12, 0);
  out[0] = enabled ? 2 : 3;
  if (!enabled && unix_seconds >= 0) {
    const std::uint64_t filetime =
        static_cast<std::uint64_t>(unix_seconds) * 10000000ull + 116444736000000000ull;
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(filetime >> (8 * i));
  }
  return out;
}

std::expected<void, std::string> write_startup_approval(reg::Hive hive, std::string_view key,
                                                        std::string_view value_name, bool enabled) {
  auto opened = reg::create_key(hive, key, reg::Access::Write);
  if (!opened)
    return std::unexpected(
        fmt::format("Windows did not let Corvantis change it ({}).", opened.error().message()));
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (auto set = opened->set_binary(value_name, approval_bytes(enabled, now)); !set)
    return std::unexpected(
        fmt::format("Windows did not let Corvantis change it ({}).", set.error().message()));
  if (startup_approval_enabled(&*opened, value_name) != enabled)
    return std::unexpected(std::string(kNotKept));
  return {};
}

std::vector<StartupItem> startup_items(bool with_descriptions) {
  std::vector<StartupItem> out;
  std::optional<std::string> own_exe;
  if (auto exe = platform::executable_path()) own_exe = text::lower_case(text::from_path(*exe));

  struct Source {
    std::string_view scope;
    reg::Hive hive;
    std::string_view key;
    std::string_view approval;
  };
  const Source sources[] = {{"user", reg::Hive::CurrentUser, kRunKey, "Run"},
                            {"computer", reg::Hive::LocalMachine, kRunKey, "Run"},
                            {"computer", reg::Hive::LocalMachine, kRun32Key, "Run32"}};
  for (const auto& source : sources) {
    auto key = reg::open_key(source.hive, source.key, reg::Access::Read);
    if (!key) continue;
    auto approval = reg::open_key(source.hive, approval_key(source.approval), reg::Access::Read);
    auto values = key->values();
    if (!values) continue;
    for (const auto& value : *values) {
      auto text = command_text(value.value);
      if (!text) continue;
      const SplitCommand split = split_command_line(*text);
      StartupItem item;
      item.name = value.name;
      item.display_name = value.name;
      item.path = split.program;
      item.arguments = split.arguments;
      if (with_descriptions) {
        const std::string expanded = expand_env_vars(split.program);
        const stdfs::path program(expanded);
        auto facts = platform::care::facts(program, true);
        if (text::equal_ignoring_ascii_case(extension_of(program.filename().string()), "exe") && facts &&
            facts->kind == FileKind::file) {
          if (auto strings = version_strings(program)) {
            if (strings->file_description) {
              item.display_name = *strings->file_description;
            } else if (strings->product_name) {
              item.display_name = *strings->product_name;
            }
            if (strings->company_name) item.publisher = *strings->company_name;
          }
        }
      }
      item.enabled = startup_approval_enabled(approval ? &*approval : nullptr, value.name);
      item.own = own_exe && text::lower_case(*text).find(*own_exe) != std::string::npos;
      item.scope = std::string(source.scope);
      out.push_back(std::move(item));
    }
  }

  auto folder = startup_folder();
  if (!folder || !platform::care::facts(*folder, true)) return out;
  auto entries = platform::care::list(*folder);
  if (!entries) return out;
  auto approval = reg::open_key(reg::Hive::CurrentUser, approval_key("StartupFolder"), reg::Access::Read);
  for (const auto& entry : *entries) {
    const stdfs::path path = *folder / entry.name;
    auto followed = platform::care::facts(path, true);
    if (!followed || followed->kind != FileKind::file) continue;
    if (text::equal_ignoring_ascii_case(entry.name, "desktop.ini")) continue;
    const auto both = platform::fs::attr::hidden | platform::fs::attr::system;
    if ((entry.attributes & both) == both) continue;
    const std::string_view ext = extension_of(entry.name);
    if (ext.size() > 15 || !text::decode_utf8(ext)) continue;
    bool known = false;
    for (auto candidate : kStartupExtensions)
      known = known || text::equal_ignoring_ascii_case(ext, candidate);
    if (!known) continue;
    StartupItem item;
    item.name = without_extension(entry.name);
    item.display_name = item.name;
    item.path = text::from_path(path);
    item.scope = "folder";
    item.enabled = startup_approval_enabled(approval ? &*approval : nullptr, entry.name);
    out.push_back(std::move(item));
  }
  return out;
}

std::expected<void, std::string> set_startup_enabled(std::string_view scope, std::string_view name,
                                                     std::string_view path, bool enabled) {
  for (const auto& item : startup_items(true)) {
    if (item.own && item.scope == scope && item.name == name)
      return std::unexpected(std::string(kOwnStartRefused));
  }
  if (scope == "computer") return std::unexpected(std::string(kComputerRefused));
  if (scope == "user") {
    auto key = reg::open_key(reg::Hive::CurrentUser, kRunKey, reg::Access::Read);
    if (!key || !key->read_value(name)) return std::unexpected(std::string(kRunGone));
    return write_startup_approval(reg::Hive::CurrentUser, approval_key("Run"), name, enabled);
  }
  if (scope == "folder") {
    auto folder = startup_folder();
    const stdfs::path file{std::string(path)};
    auto facts = platform::care::facts(file, true);
    if (!folder || file.parent_path() != *folder || !facts || facts->kind != FileKind::file)
      return std::unexpected(std::string(kFolderGone));
    return write_startup_approval(reg::Hive::CurrentUser, approval_key("StartupFolder"),
                                  text::from_path(file.filename()), enabled);
  }
  return std::unexpected(std::string(kUnknownScope));
}

}  // namespace app_lib::optimizer
