// The app's one record of where its own update stands, and the small family of
// changes every update step makes to it. Each member of the state sits behind
// its own lock, and no two are ever held together; a change copies the status
// under its lock, lets go, and only then tells the front end
// ("update://status", the whole record as payload).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/records/app_updates.h"
#include "base/shared.h"
#include "net/api/app_update_check.h"

namespace app_lib {
class App;
}

namespace app_lib::updates {

inline constexpr std::string_view kStatusEvent = "update://status";
inline constexpr std::string_view kLogTarget = "app_lib::updates";

// The update endpoint's offer as the check kept it: what the download and the
// install need.
using KeptOffer = api::app_updates::AppOffer;

inline constexpr std::string_view kInstallIdKey = "updates_install_id";

struct UpdatesState {
  explicit UpdatesState(UpdateStatus first) : status(std::move(first)) {}

  Guarded<std::optional<KeptOffer>> offer;
  Guarded<std::optional<std::vector<std::uint8_t>>> installer;
  // The version of the last update notice that was considered.
  Guarded<std::optional<std::string>> last_notified;
  Guarded<UpdateStatus> status;
  // Wakes the automatic check early.
  WakeSignal wake;
  std::atomic<bool> installing{false};
  std::atomic<std::uint64_t> check_generation{0};
};

// Where a changed status goes; a failure to deliver it is the sink's own.
using StatusSink = std::function<void(const UpdateStatus&)>;

// The sink that emits "update://status" on the app's shell.
StatusSink status_sink(App& app);

// The record an inconsistent status lock gives: phase idle, no version, every
// optional field null, both flags off.
UpdateStatus empty_status();

// A copy of the status under its lock (the empty record when the lock is
// poisoned).
UpdateStatus status_snapshot(UpdatesState& state);

// The summary of an offer the front end sees: its version, the server's date
// text as it stands, and its notes (none when empty or only white space).
AvailableUpdate summary_of(const KeptOffer& offer);

// The current UTC time as the status writes it: RFC 3339, offset "+00:00",
// fraction digits only as far as needed.
std::string now_text();

// The changes. Each one changes the named fields under the status lock,
// copies the record, lets go, hands the copy to the sink and returns it.
namespace transition {

UpdateStatus begin_check(UpdatesState& state, const StatusSink& sink);
UpdateStatus offer_found(UpdatesState& state, const StatusSink& sink, AvailableUpdate summary,
                         std::string checked_at, bool clear_not_installed);
UpdateStatus nothing_offered(UpdatesState& state, const StatusSink& sink, std::string checked_at,
                             bool clear_not_installed);
UpdateStatus check_failed(UpdatesState& state, const StatusSink& sink, std::string text, std::string checked_at);
// The install-time or automatic re-check found another version (`summary`)
// or none.
UpdateStatus offer_rechecked(UpdatesState& state, const StatusSink& sink, std::optional<AvailableUpdate> summary,
                             bool clear_not_installed);
UpdateStatus begin_download(UpdatesState& state, const StatusSink& sink);
UpdateStatus progress(UpdatesState& state, const StatusSink& sink, std::uint8_t percent);
UpdateStatus download_done(UpdatesState& state, const StatusSink& sink);
UpdateStatus download_failed(UpdatesState& state, const StatusSink& sink, std::string text);
UpdateStatus not_installed(UpdatesState& state, const StatusSink& sink, std::string text);
UpdateStatus auto_check_switched(UpdatesState& state, const StatusSink& sink, bool on);
// Clears the what's-new hint and its notes.
UpdateStatus whats_new_dismissed(UpdatesState& state, const StatusSink& sink);

}  // namespace transition

// The settings the update steps read and write, through the app's database.
// A write that fails is logged as a warning and otherwise ignored; nothing is
// written, and nothing read, when the app has no database.
struct Settings {
  std::function<std::optional<std::string>(std::string_view key)> read;
  std::function<void(std::string_view key, std::string_view value)> write;

  // The text kept under `key`; none when there is none or no way to read.
  std::optional<std::string> get(std::string_view key) const { return read ? read(key) : std::nullopt; }
  // Keeps `value` under `key` when there is a way to write.
  void put(std::string_view key, std::string_view value) const {
    if (write) write(key, value);
  }
  // A switch kept as text: on unless it reads "false" (nothing kept is on).
  bool switched_on(std::string_view key) const {
    const auto value = get(key);
    return !(value && *value == "false");
  }
};
Settings app_settings(App& app);

// The text member `key` of the JSON object kept as `stored`; none when nothing
// is kept, the text is not an object or the member is missing or not a text.
std::optional<std::string> text_member(const std::optional<std::string>& stored, std::string_view key);

// Whether the text is empty or only white space.
bool is_blank(std::string_view text);

// Writes the not-installed record {"message", "version"}.
void not_installed(const Settings& settings, std::string_view version, std::string_view message);

// Called with the version now offered (or none) whenever a check finishes:
// clears a not-installed record that names another version, or that stands
// while nothing is offered. Keeps a record that is absent, not JSON, without
// a "version" text, or about the offered version. Answers whether it cleared.
bool clear_stale_not_installed(const Settings& settings, const std::optional<std::string>& offered_version);

}  // namespace app_lib::updates
