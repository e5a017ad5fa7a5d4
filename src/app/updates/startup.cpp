#include "app/updates/startup.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/updates/check.h"
#include "base/version.h"
#include "net/api/plain.h"
#include "net/api/releases.h"
#include "net/pipe/pipe_settings.h"
#include "platform/package.h"
#include "platform/service_manager.h"

namespace app_lib::updates {
namespace {

std::optional<std::string> read_text(const Settings& settings, std::string_view key) {
  if (!settings.read) return std::nullopt;
  return settings.read(key);
}

void write_text(const Settings& settings, std::string_view key, std::string_view value) {
  if (settings.write) settings.write(key, value);
}

// A JSON object's text member, or none.
std::optional<std::string> member(const std::optional<std::string>& stored, std::string_view key) {
  if (!stored || stored->empty()) return std::nullopt;
  auto value = json::parse(*stored);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find(key);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}


}  // namespace

UpdateStatus startup_status(const Settings& settings, const StartFacts& facts) {
  const std::string& current = facts.current_version;
  const auto last = read_text(settings, kLastRunKey);
  const auto from_stored = read_text(settings, kWhatsNewFromKey);

  std::optional<std::string> from;
  if (!last || last->empty() || *last == current) {
    if (from_stored && !from_stored->empty() && newer_than(current, *from_stored)) from = from_stored;
  } else if (newer_than(current, *last)) {
    from = last;
  }

  const auto not_installed_stored = read_text(settings, kNotInstalledKey);
  std::optional<std::string> kept;
  {
    const auto version = member(not_installed_stored, "version");
    const auto message = member(not_installed_stored, "message");
    if (version && message && newer_than(*version, current)) kept = message;
  }
  const auto installed_notes = read_text(settings, kInstalledNotesKey);
  if (!kept) {
    const auto handed = member(installed_notes, "version");
    if (handed && newer_than(*handed, current) && (!last || *last != *handed)) {
      const std::string text = api::plain::failure_text(
          fmt::format("Version {} did not install the last time it was tried. Try again from here. If it still "
                      "does not install, write to {}.",
                      *handed, kSupportAddress),
          kInstallWhat, fmt::format("an install of {} was begun, and {} started again", *handed, current));
      not_installed(settings, *handed, text);
      kept = text;
    }
  }
  if (!kept && not_installed_stored && !not_installed_stored->empty()) write_text(settings, kNotInstalledKey, "");
  write_text(settings, kLastRunKey, current);
  write_text(settings, kWhatsNewFromKey, from.value_or(std::string()));

  UpdateStatus status;
  status.phase = UpdatePhase::Idle;
  status.current_version = current;
  status.whats_new_from = from;
  status.not_installed = kept;
  const auto auto_check = read_text(settings, kAutoCheckKey);
  status.auto_check = !(auto_check && *auto_check == "false");
  if (from && member(installed_notes, "version") == current) {
    const auto notes = member(installed_notes, "notes");
    if (notes && !is_blank(*notes)) status.whats_new_notes = notes;
  }
  if (facts.store_install) {
    status.phase = UpdatePhase::ManagedByStore;
    status.service_updates = false;
  } else {
    status.service_updates = facts.service_running;
  }
  return status;
}

std::shared_ptr<UpdatesState> startup_check(App& app) {
  StartFacts facts;
  facts.current_version = app_version(app);
  const auto service = protection_service::pipe::pipe_settings(product_name(app)).service_name;
  facts.service_running = platform::service_manager::running_process_id(service).has_value();
  return std::make_shared<UpdatesState>(startup_status(app_settings(app), facts));
}

void keep_installed_notes(const Settings& settings, const KeptOffer& offer) {
  write_text(settings, kInstalledNotesKey,
             codec::to_text(InstalledNotes{offer.notes.value_or(std::string()), offer.version}));
}

std::optional<Choice> update_choice(App& app) {
  auto state = app.state<UpdatesState>();
  if (!state) return std::nullopt;
  Choice choice;
  choice.by_itself = status_snapshot(*state).auto_check;
  if (auto id = app_settings(app).read(kInstallIdKey); id && is_uuid(*id)) choice.install_id = id;
  return choice;
}

std::expected<std::vector<ReleaseNote>, std::string> get_release_notes(App& app) {
  auto client = app.state<api::ApiClient>();
  if (!client) return std::unexpected(std::string(api::kCouldNotReachText));
  return api::releases::list(*client, platform::package::kTarget, platform::package::kArch);
}

UpdateStatus dismiss_whats_new(App& app) {
  const Settings settings = app_settings(app);
  write_text(settings, kWhatsNewFromKey, "");
  write_text(settings, kInstalledNotesKey, "");
  auto state = app.state<UpdatesState>();
  if (!state) return empty_status();
  return transition::whats_new_dismissed(*state, status_sink(app));
}

UpdateStatus set_auto_check(App& app, bool enabled, const std::function<void()>& told) {
  write_text(app_settings(app), kAutoCheckKey, enabled ? "true" : "false");
  auto state = app.state<UpdatesState>();
  if (!state) return empty_status();
  const UpdateStatus status = transition::auto_check_switched(*state, status_sink(app), enabled);
  // Switched on, the automatic check looks at once rather than hours later.
  if (enabled) state->wake.request();
  if (told) told();
  return status;
}

}  // namespace app_lib::updates
