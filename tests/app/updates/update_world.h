// The app the update tests drive: a shell that keeps every event and
// notification, the app's database in a fresh folder, and a client of a
// stand-in update server.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/updates/state.h"
#include "base/context.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::updates::testing {

// Where the update check of version 1.2.3 asks.
inline constexpr const char* kPath = "/api/v1/desktop/update/linux/x86_64/1.2.3";

// Keeps events, notifications and exit codes under one mutex, since calls may come from threads
// other than the test's. The window calls and restart do nothing, and no window counts as visible.
class KeepingShell : public Shell {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  void show_window(std::string_view) override {}
  bool window_visible(std::string_view) const override { return false; }
  void exit(int code) override {
    std::lock_guard lock(mutex);
    // Only noted: the process goes on, so a test can look at the state after the app has asked to
    // end.
    exits.push_back(code);
  }
  void restart() override {}
  // Toasts and plain notifications go into one list in the same "title | body" form, so told()
  // does not show which of the two was used. Both report success.
  std::expected<void, std::string> show_toast(const Toast& toast) override {
    std::lock_guard lock(mutex);
    notices.push_back(toast.title + " | " + toast.body);
    return {};
  }
  std::expected<void, std::string> show_plain_notification(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex);
    notices.push_back(std::string(title) + " | " + std::string(body));
    return {};
  }

  // The progress of every "update://status" event so far, in order.
  std::vector<json::Value> statuses() {
    // Copies the payloads out, so the caller can look at them without the lock while more events
    // come in.
    std::lock_guard lock(mutex);
    std::vector<json::Value> out;
    for (const auto& [name, payload] : events)
      if (name == kStatusEvent) out.push_back(payload);
    return out;
  }
  std::vector<std::string> told() {
    std::lock_guard lock(mutex);
    return notices;
  }

  // Public so that a test can hold it while reading the lists directly, as exited_within does with
  // exits.
  std::mutex mutex;
  std::vector<std::pair<std::string, json::Value>> events;
  std::vector<std::string> notices;
  std::vector<int> exits;
};

// Wires the parts in the order they need each other: the app gets the shell, then the database and
// the client are registered with it. The update state is not among them; with_state or as_product
// must add it before a test uses it.
struct UpdateWorld {
  UpdateWorld() {
    app = std::make_shared<App>(std::make_shared<Runtime>(1, 2), shell);
    // value() throws if the database cannot be opened, so a broken set-up ends the test at once.
    // The same holds for the client below.
    database = db::Database::open(folder.path() / "data").value();
    app->manage(database);
    client = api::ApiClient::create(std::nullopt, false, {.base_url = stub.base_url()}).value();
    app->manage(client);
  }
  // A key that was never stored gives nullopt, so a comparison with an empty text holds only if an
  // empty text was really written.
  std::optional<std::string> setting(std::string_view key) {
    return db::sqlite::get_setting(*database, key).value();
  }
  void set(std::string_view key, std::string_view value) { (void)db::sqlite::set_setting(*database, key, value); }
  // Registers the update state with this first status.
  std::shared_ptr<UpdatesState> with_state(UpdateStatus first) {
    // The app and the caller share this one object, so a change made by either is seen by both.
    auto state = std::make_shared<UpdatesState>(std::move(first));
    app->manage(state);
    return state;
  }
  // The app as version 1.2.3 of `product`, with its update state.
  std::shared_ptr<UpdatesState> as_product(std::string product, bool auto_check = false,
                                           bool service_updates = false) {
    auto context = std::make_shared<AppContext>();
    // Must match the version at the end of kPath: a check by another version would ask a path the
    // stub has no reply for.
    context->version = "1.2.3";
    context->product_name = std::move(product);
    app->manage(context);
    UpdateStatus first;
    first.current_version = "1.2.3";
    first.auto_check = auto_check;
    first.service_updates = service_updates;
    return with_state(first);
  }
  // The update endpoint offers `version` with its notes, downloaded from
  // "/downloads/a.deb".
  void offer(std::string version, std::string notes = "Faster scans") {
    stub.reply("GET", kPath,
               test_support::StubReply::json(200, json::Value{{"version", version},
                                                              {"notes", notes},
                                                              {"pub_date", "2026-12-28T09:30:00Z"},
                                                              {"url", stub.base_url() + "/downloads/a.deb"},
                                                              {"signature", "c2lnbmF0dXJl"}}
                                                      .dump()));
  }
  // A downloaded 1.3.0 ("Faster scans"), ready to install.
  void ready(UpdatesState& state, bool with_installer = true) {
    // Has the version, notes and signature that offer() gives, but no date. It is put straight
    // into the state, so no request to the stub is needed.
    KeptOffer offer{"1.3.0", std::nullopt, "Faster scans", stub.base_url() + "/a.deb", "c2lnbmF0dXJl", "{}"};
    (void)state.offer.with([&](std::optional<KeptOffer>& o) { o = offer; });
    // With false, the installer is left as it is and not emptied, so bytes from an earlier ready()
    // would stay.
    if (with_installer)
      (void)state.installer.with(
          [](std::optional<std::vector<std::uint8_t>>& b) { b = std::vector<std::uint8_t>{'!', '<'}; });
    // Goes through the real transitions, so phase, offer and progress agree as after a true
    // download. The sink is null, so these steps send no events to the shell.
    transition::offer_found(state, nullptr, summary_of(offer), now_text(), false);
    transition::begin_download(state, nullptr);
    transition::download_done(state, nullptr);
  }

  // Members are destroyed from the last to the first, so the client, the database and the app let
  // go before the stub and the folder they use are gone. Keep the folder and the stub at the top.
  test_support::TempFolder folder;
  test_support::ApiStub stub;
  std::shared_ptr<KeepingShell> shell = std::make_shared<KeepingShell>();
  std::shared_ptr<App> app;
  std::shared_ptr<db::Database> database;
  std::shared_ptr<api::ApiClient> client;
};

}  // namespace app_lib::updates::testing
