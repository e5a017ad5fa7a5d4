#include "app/commands/security.h"

#include "app/app.h"
#include "app/commands/firewall.h"
#include "app/commands/software_check_run.h"
#include "base/log.h"
#include "engine/security_checks/runner.h"
#include "platform/process/thread.h"

namespace app_lib::commands::security {

std::shared_ptr<system::SecurityCheckEngine> make_engine(std::weak_ptr<App> app) {
  auto engine = std::make_shared<system::SecurityCheckEngine>();
  engine->report = [app] {
    const auto held = app.lock();
    return vulnerability::report(commands::firewall::reading_route(held.get()));
  };
  engine->fix = [app](const std::string& check_id) -> std::expected<std::string, std::string> {
    // A person's app switches the firewall on as the Firewall page does:
    // through the protection service, with an administrator's approval.
    if (check_id == "firewall") {
      const auto held = app.lock();
      if (auto route = commands::firewall::change_route(held.get()))
        return engine::firewall::set_all_profiles(true, route, commands::firewall::reading_route(held.get()));
    }
    return vulnerability::fix(check_id);
  };
  return engine;
}

void start(const std::shared_ptr<App>& app, software_checks::AdvisoryHooks hooks) {
  app->manage(make_engine(app));
  // Without hooks of its own the task runs the app's software check.
  if (!hooks.run_software_check) hooks = software_checks::advisory_hooks(app);
  std::weak_ptr<App> weak = app;
  auto started = platform::thread::spawn_detached("software-advisories", [weak, hooks = std::move(hooks)] {
    software_checks::ask_advisories(weak, hooks);
  });
  if (!started)
    log::logger("app_lib::software_checks")
        ->warn("The software advisories task could not start: {}", started.error().display());
}

}  // namespace app_lib::commands::security
