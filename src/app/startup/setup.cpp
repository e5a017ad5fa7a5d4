#include "app/startup/setup.h"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "app/alerts/start.h"
#include "app/auth/pending.h"
#include "app/checkin/check_in.h"
#include "app/commands/backup.h"
#include "app/commands/fleet.h"
#include "app/commands/guard_switches.h"
#include "app/commands/guards.h"
#include "app/commands/guards_monitors.h"
#include "app/commands/passwords.h"
#include "app/commands/protection_monitors.h"
#include "app/commands/quick_fix_keys.h"
#include "app/commands/ransomware_folders.h"
#include "app/commands/security.h"
#include "app/commands/software.h"
#include "app/commands/system.h"
#include "app/commands/usage.h"
#include "app/commands/watching.h"
#include "app/fleet_client.h"
#include "app/install_location/install_location.h"
#include "app/quit/quit.h"
#include "app/service_watch.h"
#include "app/startup/login_start.h"
#include "app/threat_db/threat_db.h"
#include "app/updates/automatic.h"
#include "app/updates/startup.h"
#include "app/usage/locate_watch.h"
#include "base/build_info.h"
#include "base/context.h"
#include "base/log.h"
#include "engine/ai/classifier.h"
#include "engine/cache/file_hash_cache.h"
#include "engine/fleet/enrollment.h"
#include "engine/fleet/report_state.h"
#include "engine/fleet/status.h"
#include "engine/integrity/integrity.h"
#include "engine/openers.h"
#include "engine/rules/engine.h"
#include "engine/scheduler/scheduler.h"
#include "engine/usage/app_counter.h"
#include "engine/usage/counter.h"
#include "engine/usage/counter_start.h"
#include "engine/usage/internet.h"
#include "engine/usage/locate.h"
#include "engine/usage/sharing.h"
#include "engine/vault/vault.h"
#include "net/api/breaches.h"
#include "net/api/client.h"
#include "net/api/machine_proxy.h"
#include "net/error_report/sender.h"
#include "net/pipe/link.h"
#include "net/pipe/protection_link.h"
#include "platform/process/thread.h"
#include "platform/system/paths.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/stats.h"

namespace app_lib::startup {

StartupStatus startup_outcome(const App& app) {
  auto outcome = app.state<StartupOutcome>();
  if (!outcome) return {};
  auto copy = outcome->status.with([](StartupStatus& s) { return s; });
  return copy ? *copy : StartupStatus{};
}

void apply_module_switches(Guarded<state::Protection>& protection, const SettingReader& read) {
  (void)protection.with([&](state::Protection& p) {
    for (auto& module : p.modules) {
      if (auto stored = read(fmt::format("module.{}.enabled", module.id)))
        module.enabled = *stored != "false";
    }
    const auto* realtime = p.find("realtime");
    p.realtime = realtime && realtime->enabled;
  });
}

bool gaming_mode_from(const std::optional<std::string>& value) {
  return value && *value == "true";
}

bool service_link_on(const std::optional<std::string>& value) {
  return !value || *value != "false";
}

alerts::AlertSetup desktop_alert_setup(const std::shared_ptr<App>& app) {
  alerts::AlertSetup setup;
  setup.breach_status = [](api::ApiClient& client) { return api::breaches::status(client); };
  setup.watching_check = [weak = std::weak_ptr<App>(app)](const engine::watching::KnownSet& known, bool hand_over)
      -> alerts::Asked<std::vector<engine::watching::WatcherReport>> {
    auto held = weak.lock();
    if (!held) return std::unexpected(std::string("the app has ended"));
    return commands::watching::alert_check(held->state<commands::settings::ProtectionLink>().get(),
                                           held->state<db::Database>().get(), known, hand_over);
  };
  return setup;
}

void register_service_facts(App& app) {
  auto link = app.state<commands::settings::ProtectionLink>();
  if (!link) return;
  commands::system::ServiceCounters counters;
  counters.is_up = [link] { return link->is_up(); };
  counters.app_stats = [link] {
    return commands::settings::ask_data_as<engine::scanner::AppStats>(*link,
                                                                      protection_service::ops::AppStats{});
  };
  app.manage(std::make_shared<commands::system::ServiceCounters>(std::move(counters)));
  auto facts = std::make_shared<quit::QuitFacts>();
  facts->link_up = [link] { return link->is_up(); };
  facts->service_fleet_status = [link]() -> std::optional<fleet::FleetStatus> {
    auto status =
        commands::settings::ask_data_as<fleet::FleetStatus>(*link, protection_service::ops::FleetStatus{});
    if (!status) return std::nullopt;
    return std::move(*status);
  };
  // Without the service the app's own enrolment is the company's.
  const std::weak_ptr<db::Database> weak_database = app.state<db::Database>();
  facts->settings_fleet_status = [weak_database]() -> std::optional<fleet::FleetStatus> {
    auto database = weak_database.lock();
    if (!database) return std::nullopt;
    return fleet::company_status(*database);
  };
  app.manage(std::move(facts));
}

namespace {
// The shield's folders while the person has stored none: Documents,
// Pictures, Desktop, Videos and Music of the person's profile folder, or of
// the person's user folders.
std::vector<std::filesystem::path> default_shield_folders() {
  return engine::realtime::protected_folders();
}

// Makes a guard, loads its stored list and registers it; without a database
// there is nothing to load.
template <class Shared, class Guard>
std::expected<void, std::string> register_guard(SetupContext& c,
                                                std::expected<void, std::string> (*load)(const Guard&,
                                                                                         db::Database&)) {
  auto guard = std::make_shared<Shared>();
  if (auto database = c.app->state<db::Database>()) {
    auto held = guard->lock();
    if (!held) return std::unexpected(held.error());
    if (auto loaded = load(**held, *database); !loaded) return loaded;
  }
  c.app->manage(std::move(guard));
  return {};
}
}  // namespace

std::vector<SetupStep> setup_steps(SetupContext& c) {
  std::vector<SetupStep> steps;
  steps.push_back({"data folder", true, [&c]() -> std::expected<void, std::string> {
                     const auto folder = platform::folders().app_data;
                     if (folder.empty()) {
                       return std::unexpected(
                           std::string("Failed to get app data dir: no home folder is known"));
                     }
                     std::error_code ec;
                     std::filesystem::create_directories(folder, ec);
                     if (ec)
                       return std::unexpected(fmt::format("Failed to get app data dir: {}", ec.message()));
                     c.data_folder = folder;
                     return {};
                   }});
  steps.push_back(
      {"database", true, [&c]() -> std::expected<void, std::string> {
         auto database = db::Database::open(c.data_folder);
         if (!database) {
           return std::unexpected(fmt::format("Failed to init database: {}", database.error().display()));
         }
         c.app->manage(*database);
         c.read_setting = [database = *database](std::string_view key) -> std::optional<std::string> {
           auto value = db::sqlite::get_setting(*database, key);
           if (!value) return std::nullopt;
           return *value;
         };
         return {};
       }});
  steps.push_back({"quarantine vault", false, [&c]() -> std::expected<void, std::string> {
                     // Touches no file: the key and the folder appear with the first item.
                     c.app->manage(engine::vault::Vault::open_app_vault(c.data_folder));
                     return {};
                   }});
  // The client is kept here between its creation and its registration, so
  // that the sign-in token is in it before any command can reach it.
  auto client = std::make_shared<std::shared_ptr<api::ApiClient>>();
  steps.push_back({"API client", true, [client]() -> std::expected<void, std::string> {
                     auto made = api::ApiClient::create(api::machine_proxy::read(), false);
                     if (!made)
                       return std::unexpected(
                           fmt::format("Failed to init API client: {}", made.error().display()));
                     *client = *made;
                     return {};
                   }});
  // A device token an older release kept in the clear is sealed now, before
  // anything reads it.
  steps.push_back({"fleet device token", false, [&c]() -> std::expected<void, std::string> {
                     if (auto database = c.app->state<db::Database>()) fleet::store_sealed_token(*database);
                     return {};
                   }});
  steps.push_back({"sign-in token", false, [&c, client]() -> std::expected<void, std::string> {
                     auto database = c.app->state<db::Database>();
                     if (!database || !*client) return {};
                     auto token = db::sqlite::get_sealed_setting(*database, "auth_token",
                                                                 db::sqlite::SealPurpose::SignInToken);
                     if (token && *token && !(*token)->empty()) (*client)->set_token(**token);
                     return {};
                   }});
  steps.push_back({"register API client", false, [&c, client]() -> std::expected<void, std::string> {
                     if (*client) c.app->manage(*client);
                     c.app->manage(std::make_shared<auth::PendingSignIn>());
                     return {};
                   }});
  steps.push_back({"check-in", false, [&c]() -> std::expected<void, std::string> {
                     c.app->manage(std::make_shared<checkin::CheckInNow>());
                     checkin::start(c.app);
                     return {};
                   }});
  steps.push_back({"problem report upload", false, [&c, client]() -> std::expected<void, std::string> {
                     error_report::send_report(
                         error_report::desktop_sender(*client, c.app->runtime_handle()));
                     return {};
                   }});
  steps.push_back({"app statistics", false, [&c]() -> std::expected<void, std::string> {
                     auto database = c.app->state<db::Database>();
                     auto app_state = c.app->state<state::AppState>();
                     if (!database || !app_state) return {};
                     auto stats = db::sqlite::app_stats(*database);
                     if (!stats) return std::unexpected(stats.error().display());
                     (void)app_state->stats->with([&](state::AppStats& s) { s = *stats; });
                     return {};
                   }});
  steps.push_back({"module switches", false, [&c]() -> std::expected<void, std::string> {
                     auto app_state = c.app->state<state::AppState>();
                     if (app_state && c.read_setting)
                       apply_module_switches(*app_state->protection, c.read_setting);
                     return {};
                   }});
  steps.push_back({"quick fix shortcuts", false, [&c]() -> std::expected<void, std::string> {
                     if (auto database = c.app->state<db::Database>())
                       commands::quick_fixes::load_shortcuts(*c.app, *database);
                     return {};
                   }});
  steps.push_back({"gaming mode", false, [&c]() -> std::expected<void, std::string> {
                     auto app_state = c.app->state<state::AppState>();
                     if (app_state && c.read_setting && gaming_mode_from(c.read_setting("gaming_mode"))) {
                       app_state->gaming_mode->store(true);
                     }
                     return {};
                   }});
  steps.push_back({"file hash cache", true, [&c]() -> std::expected<void, std::string> {
                     auto database = c.app->state<db::Database>();
                     if (!database)
                       return std::unexpected(std::string("Failed to init file hash cache: no database"));
                     auto cache = engine::cache::FileHashCache::open(*database);
                     if (!cache) {
                       return std::unexpected(
                           fmt::format("Failed to init file hash cache: {}", cache.error().display()));
                     }
                     c.app->manage(*cache);
                     engine::cache::start_pruning(*cache, database);
                     return {};
                   }});
  steps.push_back({"rule engine", false, [&c]() -> std::expected<void, std::string> {
                     c.app->manage(
                         engine::yara::YaraEngine::create(c.data_folder / engine::yara::kRulesFolderName));
                     return {};
                   }});
  steps.push_back({"model", false, [&c]() -> std::expected<void, std::string> {
                     c.app->manage(std::make_shared<engine::ai::AiEngine>(
                         engine::ai::load_model(c.data_folder / "models")));
                     return {};
                   }});
  steps.push_back({"monitor slots", false, [&c]() -> std::expected<void, std::string> {
                     // The process monitor's slot, with no monitor running;
                     // its status command reads it.
                     c.app->manage(std::make_shared<commands::guards::SharedProcessMonitor>());
                     return {};
                   }});
  steps.push_back({"ransomware shield", false, [&c]() -> std::expected<void, std::string> {
                     // The person's stored list; like the guards' lists, one
                     // that cannot be read leaves the shield unregistered, so
                     // no change can store a list without what was stored.
                     commands::ransomware_folders::RansomwareShield shield;
                     shield.folders = default_shield_folders();
                     if (auto database = c.app->state<db::Database>()) {
                       auto folders = commands::ransomware_folders::starting_folders(*database,
                                                                                     std::move(shield.folders));
                       if (!folders) return std::unexpected(folders.error());
                       shield.folders = std::move(*folders);
                     }
                     c.app->manage(std::make_shared<commands::ransomware_folders::SharedRansomwareShield>(
                         std::move(shield)));
                     return {};
                   }});
  // The guards start with the person's stored lists. A list that cannot be
  // read leaves its guard unregistered (its commands answer that they are not
  // available), so no change can store a list without what was stored.
  steps.push_back({"USB guard", false, [&c]() -> std::expected<void, std::string> {
                     return register_guard<commands::guards::SharedUsbGuard>(
                         c, commands::guards::load_usb_trusted_drives);
                   }});
  steps.push_back({"webcam guard", false, [&c]() -> std::expected<void, std::string> {
                     return register_guard<commands::guards::SharedWebcamGuard>(
                         c, commands::guards::load_webcam_allow_list);
                   }});
  steps.push_back({"protection service link", false, [&c]() -> std::expected<void, std::string> {
                     // The Link asks for the service's status once here,
                     // before any command can see it.
                     auto link = protection_service::link::make_link(
                         protection_service::pipe_transport(
                             protection_service::protection_endpoint(build_context().product_name)),
                         service_link_on(c.read_setting("protection.service")));
                     // Commands find the link by the interface they use.
                     c.app->manage(std::static_pointer_cast<commands::settings::ProtectionLink>(link));
                     c.app->manage(link);
                     protection_service::link::start_watch(
                         link, protection_service::link::desktop_watch_hooks(c.app));
                     // The statistics and the quit question ask the service through it.
                     register_service_facts(*c.app);
                     return {};
                   }});
  // The report state the fleet commands raise, the app's own company report
  // (it stands aside while the service runs) and the programs' hand-over for
  // the company's report, started once.
  steps.push_back({"fleet report", false, [&c]() -> std::expected<void, std::string> {
                     fleet_client::start(c.app);
                     commands::fleet::hand_programs_loop(c.app);
                     return {};
                   }});
  steps.push_back({"security checks", false, [&c]() -> std::expected<void, std::string> {
                     commands::security::start(c.app);
                     return {};
                   }});
  // The app's own monitors, started as far as their switches are on and the
  // service does not run them.
  steps.push_back({"protection monitors", false, [&c]() -> std::expected<void, std::string> {
                     commands::protection::install_monitors(*c.app);
                     return {};
                   }});
  steps.push_back({"guard monitors", false, [&c]() -> std::expected<void, std::string> {
                     // Device arrival starts here; the other guards as their switches and the link say.
                     // The guards then follow the protection switches as the watcher does.
                     if (auto monitors = commands::guards::register_guard_monitors(c.app))
                       commands::guards::plug_into_switches(*c.app, *monitors);
                     return {};
                   }});
  steps.push_back(
      {"usage counter", false, [&c]() -> std::expected<void, std::string> {
         std::filesystem::path own;
         if (auto program = platform::executable_path()) own = program->parent_path();
         c.app->manage<commands::usage::UsageCounter>(std::make_shared<usage_counter::AppUsageCounter>(own));
         const std::weak_ptr<App> app = c.app;
         usage_counter::start(
             {[app] { usage_counter::counting(app); }, [app] { usage_counter::internet(app); }});
         // The company's working hours: the plan for the counter and the
         // hourly hand-over of their figures.
         if (auto started = usage::start_company_thread(app); !started)
           log::logger("app_lib::startup")
               ->warn("Usage: the company's usage sharing did not start: {}", started.error());
         // The console's locate questions, picked up from the service.
         (void)platform::thread::spawn_detached("locate-watch", [app] { usage_locate::watch(app); });
         return {};
       }});
  steps.push_back(
      {"password vault", false, [&c]() -> std::expected<void, std::string> {
         commands::passwords::BreachRange range{std::string(commands::passwords::kDefaultBreachRange), {}};
         // The setting, else the environment's address (a test's stand-in).
         std::optional<std::string> url;
         if (c.read_setting) url = c.read_setting(commands::passwords::kBreachRangeSetting);
         if (!url || url->empty()) url = platform::env("CORVANTIS_BREACH_RANGE_URL");
         if (url && !url->empty()) range.base_url = *url;
         c.app->manage(std::make_shared<commands::passwords::BreachRange>(std::move(range)));
         // A vault that does not open takes only the passwords away: its
         // commands say why, and the rest of the app starts.
         auto vault = engine::password::PasswordVault::open(c.data_folder);
         if (!vault) {
           c.app->mark_unavailable<commands::passwords::SharedPasswordVault>(
               fmt::format(fmt::runtime(kVaultUnavailable), vault.error().carried()));
           return std::unexpected("Failed to init password vault: " + vault.error().carried());
         }
         c.app->manage(std::make_shared<commands::passwords::SharedPasswordVault>(std::move(*vault)));
         return {};
       }});
  steps.push_back({"backup manager", false, [&c]() -> std::expected<void, std::string> {
                     auto store = engine::backup::BackupManager::open(c.data_folder);
                     if (!store) {
                       c.app->mark_unavailable<commands::backup::SharedBackupManager>(
                           fmt::format(fmt::runtime(kBackupsUnavailable), store.error()));
                       return std::unexpected("Failed to init backup manager: " + store.error());
                     }
                     c.app->manage(
                         std::make_shared<commands::backup::SharedBackupManager>(std::move(*store)));
                     return {};
                   }});
  // The settings-page openers and the usage clock the commands use: the
  // system's own (a test registers stand-ins in their place).
  steps.push_back(
      {"openers and clock", false, [&c]() -> std::expected<void, std::string> {
         c.app->manage(
             std::make_shared<commands::openers::SettingsPageOpeners>(commands::openers::SettingsPageOpeners{
                 [](commands::openers::Place place) { return commands::openers::open_place(place); },
                 [] { return commands::openers::open_system_protection_dialog(); }}));
         c.app->manage(std::make_shared<commands::usage::UsageClock>(
             commands::usage::UsageClock{commands::usage::system_now, commands::usage::system_utc_offset}));
         return {};
       }});
  steps.push_back({"integrity baseline", false, [&c]() -> std::expected<void, std::string> {
                     auto database = c.app->state<db::Database>();
                     if (!database) return {};
                     // The program's own file is watched with the person's
                     // files, so a change to it shows as a tampered file.
                     std::vector<std::filesystem::path> watched;
                     if (auto program = platform::executable_path()) watched.push_back(*program);
                     c.app->manage(engine::integrity::build_at_startup(c.data_folder, *database,
                                                                       std::string(build::version()), watched));
                     return {};
                   }});
  steps.push_back({"software updates", false, [&c]() -> std::expected<void, std::string> {
                     commands::software::set_up(c.app);
                     return {};
                   }});
  // The app's own updates: this start's bookkeeping and first status (the
  // update commands answer from it).
  steps.push_back({"app updates", false, [&c]() -> std::expected<void, std::string> {
                     c.app->manage(updates::startup_check(*c.app));
                     return {};
                   }});
  // Automatic updating: the check task and the install task.
  steps.push_back({"app update tasks", false, [&c]() -> std::expected<void, std::string> {
                     updates::start_background_task(c.app);
                     return {};
                   }});
  steps.push_back({"scan scheduler", false, [&c]() -> std::expected<void, std::string> {
                     auto started = engine::scheduler::start_desktop_scheduler(*c.app);
                     if (!started) return std::unexpected(started.error());
                     return {};
                   }});
  steps.push_back({"threat database refresh", false, [&c]() -> std::expected<void, std::string> {
                     threat_db::refresh_facts(c.app);
                     return {};
                   }});
  // The breach, console-change, watching, web-block and cut-off alerts, all
  // started by one call in that order; each only schedules its first round.
  steps.push_back({"alerts", false, [&c]() -> std::expected<void, std::string> {
                     alerts::start_alert_tasks(c.app, desktop_alert_setup(c.app));
                     return {};
                   }});
  // The two calls of the background rows that this build has: the move of a
  // per-person copy to the machine-wide location, and start at login switched
  // on once.
  steps.push_back({"install location", false, []() -> std::expected<void, std::string> {
                     install_location::move_to_machine();
                     return {};
                   }});
  steps.push_back({"start at login", false, [&c]() -> std::expected<void, std::string> {
                     auto database = c.app->state<db::Database>();
                     if (!database) return {};
                     login_start::Settings settings;
                     settings.get = c.read_setting;
                     settings.set = [database](std::string_view key,
                                               std::string_view value) -> std::expected<void, std::string> {
                       auto done = db::sqlite::set_setting(*database, key, value);
                       if (!done) return std::unexpected(done.error().display());
                       return {};
                     };
                     login_start::Options options;
                     options.program = platform::executable_path();
                     login_start::ensure_default(settings, options);
                     return {};
                   }});
  return steps;
}

std::expected<void, std::string> background_setup(const std::shared_ptr<App>& app) {
  SetupContext context;
  context.app = app;
  // Until the database step has run, nothing is stored: switches keep their defaults.
  context.read_setting = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto log = log::logger("app_lib::startup");
  for (auto& step : setup_steps(context)) {
    const auto began = std::chrono::steady_clock::now();
    auto done = step.run();
    // A slow step is named, so that a slow start can be traced to it.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (took >= std::chrono::seconds(2)) log->info("Set-up step {} took {:.1f} s", step.name, took.count());
    if (!done && step.fatal) return done;
    if (!done) log->warn("{}: {}", step.name, done.error());
  }
  return {};
}

bool main_window_shown_once(App& app) {
  return app.main_window_shown_once().load();
}

void show_main_window_once(App& app) {
  if (app.main_window_shown_once().exchange(true)) return;
  app.shell().show_window("main");
}

void run_background_setup(const std::shared_ptr<App>& app) {
  std::expected<void, std::string> result;
  try {
    result = background_setup(app);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(*e.what() ? e.what() : "an unexpected error"));
  } catch (...) {
    result = std::unexpected(std::string("an unexpected error"));
  }
  auto outcome = app->state<StartupOutcome>();
  if (result) {
    if (outcome) (void)outcome->status.with([](StartupStatus& s) { s = {true, std::nullopt}; });
    // The commands kept meanwhile are served now.
    app->setup_gate().end(std::nullopt);
    return;
  }
  log::logger("app_lib::startup")->error("Corvantis could not start: {}", result.error());
  if (outcome) (void)outcome->status.with([&](StartupStatus& s) { s = {false, result.error()}; });
  app->setup_gate().end(result.error());
  show_main_window_once(*app);
}

void restart_app(const std::shared_ptr<App>& app) {
  app->shell().restart();
}

}  // namespace app_lib::startup
