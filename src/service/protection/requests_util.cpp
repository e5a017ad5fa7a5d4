#include "service/protection/requests_util.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "engine/device_health/areas.h"
#include "platform/process/thread.h"

namespace app_lib::protection_service::host {
namespace {

// The non-empty components of a path split at either separator.
std::vector<std::string_view> util_path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t k = 0; k <= path.size(); ++k) {
    if (k == path.size() || path[k] == '/' || path[k] == '\\') {
      if (k > start) parts.push_back(path.substr(start, k - start));
      start = k + 1;
    }
  }
  return parts;
}

bool util_is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(std::filesystem::path(path), ec) && !ec;
}

}  // namespace

std::vector<std::string> finding_paths_in_scope(std::span<const db::Finding> findings,
                                                const PathScope& scope) {
  std::vector<std::string> paths;
  for (const auto& finding : findings) {
    if (scope.allows(finding.path)) paths.push_back(finding.path);
  }
  return paths;
}

std::optional<db::ThreatLogEntry> threat_by_id(std::span<const db::ThreatLogEntry> entries,
                                               std::string_view id) {
  for (const auto& entry : entries) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

bool same_path(std::string_view a, std::string_view b) {
  // A rooted path and a relative one never match, whatever their names.
  const auto rooted = [](std::string_view p) { return !p.empty() && (p[0] == '/' || p[0] == '\\'); };
  if (rooted(a) != rooted(b)) return false;
  return util_path_parts(a) == util_path_parts(b);
}

std::vector<std::string> quick_scan_folders(const ScanFolderSource& source) {
  std::vector<std::string> joined;
  if (source.signed_in) {
    for (auto& person : source.signed_in()) joined.insert(joined.end(), person.begin(), person.end());
  }
  if (source.profiles) {
    auto folders = source.profiles();
    joined.insert(joined.end(), folders.begin(), folders.end());
  }
  if (source.common) {
    auto folders = source.common();
    joined.insert(joined.end(), folders.begin(), folders.end());
  }
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (auto& folder : joined) {
    if (!util_is_folder(folder) || seen.contains(folder)) continue;
    seen.insert(folder);
    out.push_back(std::move(folder));
  }
  return out;
}

engine::scanner::ScanTools scan_tools_of(const DispatchParts& parts) {
  engine::scanner::ScanTools tools;
  tools.database = parts.database;
  tools.vault = parts.vault;
  tools.cache = parts.cache;
  tools.rules = parts.rules;
  tools.model = parts.model;
  // The service reads with more rights than the person asking: a starting
  // folder that leads through a link is never walked.
  tools.root_rule.links = engine::scanner::RootRule::Links::Refuse;
  return tools;
}

std::string missing_part(std::string_view what) {
  return fmt::format("The protection service was started without its {}.", what);
}

}  // namespace app_lib::protection_service::host

namespace app_lib::protection_service::quick_fix {
namespace {

// The one-slot channel between the runner thread and its waiter.
struct FixSignal {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
};

constexpr std::string_view kFixActions[] = {"graphics_driver", "dns_cache", "explorer"};

}  // namespace

bool run_on_thread(std::chrono::nanoseconds limit, std::function<void()> work) {
  auto signal = std::make_shared<FixSignal>();
  auto started = platform::thread::spawn_detached("quick-fix", [signal, work = std::move(work)] {
    try {
      if (work) work();
    } catch (...) {
      // The waiter learns of the end all the same; what failed is the work's to say.
    }
    {
      std::lock_guard lock(signal->mutex);
      signal->done = true;
    }
    signal->ready.notify_one();
  });
  if (!started) return false;
  std::unique_lock lock(signal->mutex);
  return signal->ready.wait_for(lock, limit, [&] { return signal->done; });
}

quick_fixes::QuickFixOutcome new_outcome(int action, std::string status, bool done, std::string message) {
  const std::string_view name = action >= 0 && action <= 2 ? kFixActions[action] : kFixActions[1];
  return {std::string(name), std::move(status), done, std::move(message)};
}

quick_fixes::QuickFixOutcome outcome_with_text(int action, std::string_view status, bool done,
                                               std::string_view message) {
  return {std::string(action == 2 ? kFixActions[2] : kFixActions[1]), std::string(status), done,
          std::string(message)};
}

}  // namespace app_lib::protection_service::quick_fix

namespace app_lib::protection_service::host {

app_lib::device_health::DeviceHealth refresh_network_for_report(
    ReportHealth& host, app_lib::device_health::DeviceHealth reading) {
  auto last = host.last_network_refresh.lock();
  if (!last) return reading;
  const auto now = host.now();
  if (**last && now - ***last < ReportHealth::kNetworkEvery) return reading;
  std::optional<app_lib::device_health::Network> fresh =
      host.probe ? host.probe() : engine::device_health::read_network_within(std::chrono::seconds(5));
  if (!fresh) return reading;
  reading.network = *fresh;
  if (auto cached = host.cached.lock(); cached && **cached) (**cached)->network = *fresh;
  **last = now;
  return reading;
}

}  // namespace app_lib::protection_service::host
