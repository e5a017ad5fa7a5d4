// A test link to the protection service that also holds a service status
// with its modules, and a way to leave a lock poisoned as a task that failed
// inside it would.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_test_support.h"
#include "base/guarded.h"
#include "base/records/pipe_pieces.h"

namespace app_lib::commands::testing {

class DataLink : public FakeLink {
 public:
  // The modules of the status the service last gave.
  std::vector<protection_service::ModuleRun> modules;

  std::optional<protection_service::ModuleRun> module_run(std::string_view id) const override {
    if (!up) return std::nullopt;
    for (const auto& m : modules) {
      if (m.id == id) return m;
    }
    return std::nullopt;
  }
};

// Leaves the value's lock poisoned.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    (void)guarded.with([](T&) { throw std::runtime_error("a task failed inside"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace app_lib::commands::testing
