#include "app/updates/startup.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/updates/check.h"
#include "base/uuid.h"
#include "base/version.h"
#include "net/api/plain.h"
#include "net/api/releases.h"
#include "net/pipe/pipe_settings.h"
#include "net/pipe/transport.h"
#include "platform/packages/package.h"

namespace app_lib::updates {
UpdateStatus startup_status(const Settings& settings, const StartFacts& facts) {
  const std::string& current = facts.current_version;
  const auto last = settings.get(kLastRunKey);
  const auto from_stored = settings.get(kWhatsNewFromKey);

  std::optional<std::string> from;
  if (!last || last->empty() || *last == current) {
    if (from_stored && !from_stored->empty() && newer_than(current, *from_stored)) from = from_stored;
  } else if (newer_than(current, *last)) {
    from = last;
  }

  const auto not_installed_stored = settings.get(kNotInstalledKey);
  std::optional<std::string> kept;
  {
    const auto version = text_member(not_installed_stored, "version");
    const auto message = text_member(not_installed_stored, "message");
    if (version && message && newer_than(*version, current)) kept = message;
  }
  const auto installed_notes = settings.get(kInstalledNotesKey);
  if (!kept) {
    const auto handed = text_member(installed_notes, "version");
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
  if (!kept && not_installed_stored && !not_installed_stored->empty()) settings.put(kNotInstalledKey, "");
  settings.put(kLastRunKey, current);
  settings.put(kWhatsNewFromKey, from.value_or(std::string()));

  UpdateStatus status;
  status.phase = UpdatePhase::Idle;
  status.current_version = current;
  status.whats_new_from = from;
  status.not_installed = kept;
  status.auto_check = settings.switched_on(kAutoCheckKey);
  if (from && text_member(installed_notes, "version") == current) {
    const auto notes = text_member(installed_notes, "notes");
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
  facts.service_running = protection_service::client::service_process_id(service).has_value();
  return std::make_shared<UpdatesState>(startup_status(app_settings(app), facts));
}

void keep_installed_notes(const Settings& settings, const KeptOffer& offer) {
  settings.put(kInstalledNotesKey,
               codec::to_text(InstalledNotes{offer.notes.value_or(std::string()), offer.version}));
}

std::optional<Choice> update_choice(App& app) {
  auto state = app.state<UpdatesState>();
  if (!state) return std::nullopt;
  Choice choice;
  choice.by_itself = status_snapshot(*state).auto_check;
  if (auto id = app_settings(app).read(kInstallIdKey); id && is_hyphenated_uuid(*id)) choice.install_id = id;
  return choice;
}

std::expected<std::vector<ReleaseNote>, std::string> get_release_notes(App& app) {
  auto client = app.state<api::ApiClient>();
  if (!client) return std::unexpected(std::string(api::kCouldNotReachText));
  return api::releases::list(*client, platform::package::kTarget, platform::package::kArch);
}

UpdateStatus dismiss_whats_new(App& app) {
  const Settings settings = app_settings(app);
  settings.put(kWhatsNewFromKey, "");
  settings.put(kInstalledNotesKey, "");
  auto state = app.state<UpdatesState>();
  if (!state) return empty_status();
  return transition::whats_new_dismissed(*state, status_sink(app));
}

UpdateStatus set_auto_check(App& app, bool enabled, const std::function<void()>& told) {
  app_settings(app).put(kAutoCheckKey, enabled ? "true" : "false");
  auto state = app.state<UpdatesState>();
  if (!state) return empty_status();
  const UpdateStatus status = transition::auto_check_switched(*state, status_sink(app), enabled);
  // Switched on, the automatic check looks at once rather than hours later.
  if (enabled) state->wake.request();
  if (told) told();
  return status;
}

}  // namespace app_lib::updates
