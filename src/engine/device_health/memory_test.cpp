#include "engine/device_health/memory_test.h"

#include "hidden/run.h"
#include "lib/log.h"
#include "lib/shared.h"

namespace app_lib::engine::memory_diagnostic {

using device_health::MemoryTest;

std::optional<std::string> run_bcdedit(const std::vector<std::string>& args) {
  hidden::Command command{hidden::tool_path("bcdedit.exe"), args, hidden::kCreateNoWindow};
  auto ran = hidden::run_with_timeout(command, std::chrono::seconds(30));
  if (!ran || ran->status != 0) return std::nullopt;
  return std::string(ran->stdout_bytes.begin(), ran->stdout_bytes.end());
}

namespace {

// Whether the boot manager's boot sequence names the tester; none when the
// output does not tell.
std::optional<bool> in_boot_sequence(const std::string& output) {
  const auto lower = text::ascii_lower(output);
  const auto at = lower.find("bootsequence");
  if (at == std::string::npos) {
    return lower.find("identifier") != std::string::npos ? std::optional(false) : std::nullopt;
  }
  // The sequence goes on over the following indented lines.
  auto end = lower.find('\n', at);
  while (end != std::string::npos && end + 1 < lower.size() &&
         (lower[end + 1] == ' ' || lower[end + 1] == '\t'))
    end = lower.find('\n', end + 1);
  return lower.substr(at, end == std::string::npos ? std::string::npos : end - at).find(kTester) !=
         std::string::npos;
}

}  // namespace

MemoryTest scheduled(bool may_schedule, const Bcdedit& bcdedit) {
  MemoryTest t;
  t.can_schedule = may_schedule;
  auto boot = bcdedit({"/enum", std::string(kBootManager), "/v"});
  const auto in_sequence = boot ? in_boot_sequence(*boot) : std::nullopt;
  if (!in_sequence) {
    t.message =
        "Windows did not say whether a memory test is scheduled: only an administrator may read its boot "
        "settings.";
    return t;
  }
  auto tester = bcdedit({"/enum", std::string(kTester), "/v"});
  if (!tester || text::ascii_lower(*tester).find(kTester) == std::string::npos) {
    t.available = false;
    t.scheduled = false;
    t.message = "This computer does not have Windows Memory Diagnostic.";
    return t;
  }
  t.available = true;
  t.scheduled = *in_sequence;
  t.message =
      *in_sequence
          ? "Windows Memory Diagnostic will test this computer's memory the next time it restarts. It "
            "takes about 15 to 20 minutes, then Windows starts as usual, and the result shows here "
            "under Memory. Corvantis does not restart the computer."
          : "No memory test is scheduled.";
  return t;
}

MemoryTest schedule(bool may_schedule, const Bcdedit& bcdedit) {
  auto now = scheduled(may_schedule, bcdedit);
  if (now.available != true || now.scheduled == true) return now;
  const bool ran = bcdedit({"/bootsequence", std::string(kTester), "/addfirst"}).has_value();
  auto after = scheduled(may_schedule, bcdedit);
  if (ran && after.scheduled == true) return after;
  log::logger("app_lib::engine::memory_diagnostic::windows_side")
      ->warn("Windows did not schedule the memory test");
  after.message = "Windows did not schedule the memory test. Nothing was changed.";
  return after;
}

MemoryTest cancel(bool may_schedule, const Bcdedit& bcdedit) {
  auto now = scheduled(may_schedule, bcdedit);
  if (now.scheduled != true) return now;
  const bool ran = bcdedit({"/bootsequence", std::string(kTester), "/remove"}).has_value();
  auto after = scheduled(may_schedule, bcdedit);
  if (ran && after.scheduled == false) return after;
  after.message = "Windows did not take the memory test off the next restart.";
  return after;
}

}  // namespace app_lib::engine::memory_diagnostic
