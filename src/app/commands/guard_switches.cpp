#include "app/commands/guard_switches.h"

#include <memory>
#include <string>

#include "app/commands/protection.h"

namespace app_lib::commands::guards {

namespace {

class GuardSwitch final : public protection::ModuleMonitor {
 public:
  explicit GuardSwitch(std::shared_ptr<engine::guards::GuardModule> guard) : guard_(std::move(guard)) {}
  std::string id() const override { return std::string(guard_->id()); }
  std::expected<void, std::string> start() override { return guard_->start(); }
  void stop() override { guard_->stop(); }
  bool running() const override { return guard_->running(); }
  std::optional<std::string> last_error() const override { return guard_->last_error(); }

 private:
  std::shared_ptr<engine::guards::GuardModule> guard_;
};

}  // namespace

void plug_into_switches(App& app, const GuardMonitors& monitors) {
  auto set = protection::monitor_set(app);
  if (!set) return;
  for (const std::string_view id : {"usb-guard", "webcam", "process"})
    if (auto guard = monitors.module(id)) set->add(std::make_shared<GuardSwitch>(std::move(guard)));
  (void)protection::apply_switches(app);
}

}  // namespace app_lib::commands::guards
