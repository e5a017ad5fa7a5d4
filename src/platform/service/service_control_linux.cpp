#include "platform/service/service_control.h"

#include <filesystem>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/system/paths.h"
#include "platform/registry/registry.h"

namespace app_lib::platform::service_control {
namespace {

namespace stdfs = std::filesystem;
using registry::Hive;

bool plain_service_name(std::string_view name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("\\/") == std::string_view::npos &&
         name != "." && name != "..";
}

std::string service_key(std::string_view name) {
  return std::string(kServicesKey) + "\\" + std::string(name);
}

stdfs::path running_marker(std::string_view name) {
  return folders().root / "scm" / "running" / std::string(name);
}

std::string quoted_if_spaced(const std::string& text) {
  return text.find_first_of(" \t") == std::string::npos ? text : "\"" + text + "\"";
}

}  // namespace

std::expected<State, std::string> state(std::string_view name) {
  if (!plain_service_name(name)) return std::unexpected(std::string("The name is invalid."));
  auto key = registry::open_key(Hive::LocalMachine, service_key(name), registry::Access::Read);
  if (!key) {
    if (key.error().is_not_found()) return State::Gone;
    return std::unexpected(key.error().message());
  }
  std::error_code ec;
  return stdfs::exists(running_marker(name), ec) ? State::Running : State::Stopped;
}

std::expected<void, std::string> remove(std::string_view name) {
  auto now = state(name);
  if (!now) return std::unexpected(now.error());
  if (*now == State::Gone) return std::unexpected(std::string(kNoSuchService));
  if (*now == State::Running)
    return std::unexpected(std::string("The service cannot accept control messages at this time."));
  if (auto deleted = registry::delete_tree(Hive::LocalMachine, service_key(name)); !deleted)
    return std::unexpected(deleted.error().message());
  return {};
}

std::expected<void, std::string> create(std::string_view name, const NewService& service) {
  auto now = state(name);
  if (!now) return std::unexpected(now.error());
  if (*now != State::Gone) return std::unexpected(std::string(kServiceExists));
  auto key = registry::create_key(Hive::LocalMachine, service_key(name));
  if (!key) return std::unexpected(key.error().message());
  std::string image = quoted_if_spaced(service.program);
  for (const auto& arg : service.args) image += " " + quoted_if_spaced(arg);
  auto set_all = [&]() -> std::expected<void, registry::Error> {
    if (auto r = key->set_value("Type", registry::Value::dword(service.type)); !r) return r;
    if (auto r = key->set_value("Start", registry::Value::dword(service.start)); !r) return r;
    if (auto r = key->set_value("ErrorControl", registry::Value::dword(service.error_control)); !r) return r;
    if (auto r = key->set_value("ImagePath", registry::Value::expand_sz(image)); !r) return r;
    if (auto r = key->set_value("DisplayName", registry::Value::sz(service.display_name)); !r) return r;
    if (auto r = key->set_value("ObjectName", registry::Value::sz(service.account.value_or("LocalSystem")));
        !r)
      return r;
    if (!service.depend_on_services.empty())
      if (auto r = key->set_value("DependOnService", registry::Value::multi_sz(service.depend_on_services));
          !r)
        return r;
    if (!service.depend_on_groups.empty())
      if (auto r = key->set_value("DependOnGroup", registry::Value::multi_sz(service.depend_on_groups)); !r)
        return r;
    return {};
  };
  if (auto set = set_all(); !set) return std::unexpected(set.error().message());
  return {};
}

std::expected<void, std::string> set_running(std::string_view name, bool running) {
  if (!plain_service_name(name)) return std::unexpected(std::string("The name is invalid."));
  const stdfs::path marker = running_marker(name);
  std::error_code ec;
  if (!running) {
    stdfs::remove(marker, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  stdfs::create_directories(marker.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto written = fs::replace_file(marker, "running\n"); !written)
    return std::unexpected(written.error().display());
  return {};
}

std::string unit_name(std::string_view name) {
  std::string unit;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      if (!unit.empty()) unit += '-';
      unit += static_cast<char>(c - 'A' + 'a');
    } else {
      unit += c;
    }
  }
  return unit + ".service";
}

std::optional<std::expected<void, std::string>> start_managed_unit(std::string_view unit) {
  std::error_code ec;
  if (!stdfs::is_directory("/run/systemd/system", ec) || !stdfs::exists("/usr/bin/systemctl", ec))
    return std::nullopt;
  auto child = ChildProcess::start({"/usr/bin/systemctl", {"start", "--no-block", std::string(unit)}});
  if (!child) return std::unexpected(fmt::format("{}: {}", unit, child.error()));
  OutputPipe output = child->take_output();
  (void)output.read_all();
  // With --no-block it ends as soon as the start is queued.
  std::optional<std::int32_t> code;
  for (int i = 0; i < 3000 && !code; ++i) {
    auto status = child->exit_status();
    if (!status) return std::unexpected(fmt::format("{}: {}", unit, status.error()));
    code = *status;
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!code) return std::unexpected(fmt::format("{}: systemctl did not end", unit));
  child->wait();
  if (*code != 0) return std::unexpected(fmt::format("{}: systemctl ended with code {}", unit, *code));
  return std::expected<void, std::string>{};
}

}  // namespace app_lib::platform::service_control
