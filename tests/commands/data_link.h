// A test link to the protection service that also answers data requests and
// holds a service status with its modules, and a way to leave a lock poisoned
// as a task that failed inside it would.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_test_support.h"
#include "lib/guarded.h"
#include "records/pipe_pieces.h"

namespace app_lib::commands::testing {

class DataLink : public FakeLink {
 public:
  // The `data` of the service's data reply; none answers as a done reply would.
  std::optional<json::Value> data;
  // The modules of the status the service last gave.
  std::vector<protection_service::ModuleRun> modules;

  std::expected<json::Value, std::string> ask_data(const json::Value& request) override {
    sent.push_back(request);
    if (refusal) return std::unexpected(*refusal);
    if (!data) return std::unexpected(std::string("The protection service's answer could not be read: done"));
    return *data;
  }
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
