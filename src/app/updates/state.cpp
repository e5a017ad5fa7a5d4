#include "app/updates/state.h"

#include <utility>

#include "app/app.h"
#include "base/log.h"
#include "base/records/datetime.h"
#include "store/db/settings.h"

namespace app_lib::updates {

namespace {

// Changes the status under its lock, copies it, lets go, then tells the sink.
// A poisoned lock changes nothing and gives the empty record.
template <class Change>
UpdateStatus change_status(UpdatesState& state, const StatusSink& sink, Change&& change) {
  UpdateStatus copy;
  {
    auto status = state.status.lock();
    if (!status) {
      copy = empty_status();
    } else {
      std::forward<Change>(change)(**status);
      copy = **status;
    }
  }
  if (sink) sink(copy);
  return copy;
}


}  // namespace

StatusSink status_sink(App& app) {
  // Work that outlives its command (a download past its time limit) may still
  // report; it reaches the app only while the app lives.
  auto weak = app.weak_from_this();
  if (weak.expired()) return [&app](const UpdateStatus& status) { app.emit(kStatusEvent, codec::to_value(status)); };
  return [weak](const UpdateStatus& status) {
    if (auto held = weak.lock()) held->emit(kStatusEvent, codec::to_value(status));
  };
}

UpdateStatus empty_status() {
  return UpdateStatus{};
}

UpdateStatus status_snapshot(UpdatesState& state) {
  auto status = state.status.lock();
  if (!status) return empty_status();
  return **status;
}

AvailableUpdate summary_of(const KeptOffer& offer) {
  AvailableUpdate summary;
  summary.version = offer.version;
  summary.date = offer.date;
  if (offer.notes && !is_blank(*offer.notes)) summary.notes = offer.notes;
  return summary;
}

std::string now_text() {
  return DateTime::now().to_rfc3339_offset();
}

namespace transition {

UpdateStatus begin_check(UpdatesState& state, const StatusSink& sink) {
  return change_status(state, sink, [](UpdateStatus& s) {
    s.phase = UpdatePhase::Checking;
    s.error.reset();
  });
}

UpdateStatus offer_found(UpdatesState& state, const StatusSink& sink, AvailableUpdate summary,
                         std::string checked_at, bool clear_not_installed) {
  return change_status(state, sink, [&](UpdateStatus& s) {
    s.phase = UpdatePhase::Available;
    s.available = std::move(summary);
    s.last_checked_at = std::move(checked_at);
    if (clear_not_installed) s.not_installed.reset();
  });
}

UpdateStatus nothing_offered(UpdatesState& state, const StatusSink& sink, std::string checked_at,
                             bool clear_not_installed) {
  return change_status(state, sink, [&](UpdateStatus& s) {
    s.phase = UpdatePhase::UpToDate;
    s.available.reset();
    s.last_checked_at = std::move(checked_at);
    if (clear_not_installed) s.not_installed.reset();
  });
}

UpdateStatus check_failed(UpdatesState& state, const StatusSink& sink, std::string text, std::string checked_at) {
  return change_status(state, sink, [&](UpdateStatus& s) {
    s.phase = UpdatePhase::Error;
    s.error = std::move(text);
    s.last_checked_at = std::move(checked_at);
  });
}

UpdateStatus offer_rechecked(UpdatesState& state, const StatusSink& sink, std::optional<AvailableUpdate> summary,
                             bool clear_not_installed) {
  return change_status(state, sink, [&](UpdateStatus& s) {
    s.phase = summary ? UpdatePhase::Available : UpdatePhase::UpToDate;
    s.available = std::move(summary);
    s.progress.reset();
    s.last_checked_at = now_text();
    if (clear_not_installed) s.not_installed.reset();
  });
}

UpdateStatus begin_download(UpdatesState& state, const StatusSink& sink) {
  return change_status(state, sink, [](UpdateStatus& s) {
    s.phase = UpdatePhase::Downloading;
    s.progress = 0;
    s.error.reset();
  });
}

UpdateStatus progress(UpdatesState& state, const StatusSink& sink, std::uint8_t percent) {
  return change_status(state, sink, [&](UpdateStatus& s) { s.progress = percent > 100 ? 100 : percent; });
}

UpdateStatus download_done(UpdatesState& state, const StatusSink& sink) {
  return change_status(state, sink, [](UpdateStatus& s) {
    s.phase = UpdatePhase::Ready;
    s.progress = 100;
  });
}

UpdateStatus download_failed(UpdatesState& state, const StatusSink& sink, std::string text) {
  return change_status(state, sink, [&](UpdateStatus& s) {
    s.phase = UpdatePhase::Available;
    s.progress.reset();
    s.error = std::move(text);
  });
}

UpdateStatus not_installed(UpdatesState& state, const StatusSink& sink, std::string text) {
  return change_status(state, sink, [&](UpdateStatus& s) { s.not_installed = std::move(text); });
}

UpdateStatus auto_check_switched(UpdatesState& state, const StatusSink& sink, bool on) {
  return change_status(state, sink, [&](UpdateStatus& s) { s.auto_check = on; });
}

UpdateStatus whats_new_dismissed(UpdatesState& state, const StatusSink& sink) {
  return change_status(state, sink, [](UpdateStatus& s) {
    s.whats_new_from.reset();
    s.whats_new_notes.reset();
  });
}

}  // namespace transition

Settings app_settings(App& app) {
  Settings settings;
  settings.read = [&app](std::string_view key) -> std::optional<std::string> {
    auto database = app.state<db::Database>();
    if (!database) return std::nullopt;
    auto value = db::sqlite::get_setting(*database, key);
    if (!value) return std::nullopt;
    return std::move(*value);
  };
  settings.write = [&app](std::string_view key, std::string_view value) {
    auto database = app.state<db::Database>();
    if (!database) return;
    if (auto written = db::sqlite::set_setting(*database, key, value); !written)
      log::logger(kLogTarget)->warn("updates: the setting {} was not written: {}", key, written.error().display());
  };
  return settings;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::optional<std::string> text_member(const std::optional<std::string>& stored, std::string_view key) {
  if (!stored || stored->empty()) return std::nullopt;
  auto value = json::parse(*stored);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find(key);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void not_installed(const Settings& settings, std::string_view version, std::string_view message) {
  settings.put("updates_not_installed",
               codec::to_text(NotInstalled{std::string(message), std::string(version)}));
}

bool clear_stale_not_installed(const Settings& settings, const std::optional<std::string>& offered_version) {
  const auto version = text_member(settings.get("updates_not_installed"), "version");
  if (!version) return false;
  if (offered_version && *offered_version == *version) return false;
  settings.put("updates_not_installed", "");
  return true;
}

}  // namespace app_lib::updates
