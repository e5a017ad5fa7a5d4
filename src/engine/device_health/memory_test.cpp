#include "engine/device_health/memory_test.h"

#include "engine/optimizer/checks.h"

// The reading and the changes of the boot sequence are the PC-care tools'
// (one implementation of the memory tester's setting); these take bcdedit in
// the device-health form, whose answer is the output of a run that ended
// with 0.
namespace app_lib::engine::memory_diagnostic {

using device_health::MemoryTest;

std::optional<std::string> run_bcdedit(const std::vector<std::string>& args) {
  if (args.size() != 3) return std::nullopt;
  auto ran = optimizer::run_bcdedit(args[0], args[1], args[2]);
  if (!ran || !ran->ok) return std::nullopt;
  return std::move(ran->output);
}

namespace {

optimizer::Bcdedit as_tool(const Bcdedit& bcdedit) {
  return [&bcdedit](std::string_view a, std::string_view b,
                    std::string_view c) -> std::optional<optimizer::ToolRun> {
    auto out = bcdedit({std::string(a), std::string(b), std::string(c)});
    if (!out) return std::nullopt;
    return optimizer::ToolRun{true, std::move(*out)};
  };
}

}  // namespace

MemoryTest scheduled(bool may_schedule, const Bcdedit& bcdedit) {
  return optimizer::memory_test_look(may_schedule, as_tool(bcdedit));
}

MemoryTest schedule(bool may_schedule, const Bcdedit& bcdedit) {
  return optimizer::memory_test_schedule(may_schedule, as_tool(bcdedit));
}

MemoryTest cancel(bool may_schedule, const Bcdedit& bcdedit) {
  return optimizer::memory_test_take_off(may_schedule, as_tool(bcdedit));
}

}  // namespace app_lib::engine::memory_diagnostic
