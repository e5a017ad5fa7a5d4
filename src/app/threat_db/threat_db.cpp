/*
 * Copies the server's signature count and last-success time into the app's shared facts, on a
 * repeating timer and on command. Both ways go through refresh_once, which answers kStillStarting
 * until the API client and the app state are registered. The timer holds the app weakly between
 * runs and stops rearming once it is gone.
 */
#include "app/threat_db/threat_db.h"

#include "base/records/threat_db.h"
#include "base/shared.h"
#include "engine/state.h"
#include "net/api/log.h"
#include "net/api/threat.h"

namespace app_lib::threat_db {
namespace {

constexpr std::string_view kLogTarget = "app_lib::threat_db";

void schedule(std::weak_ptr<App> weak, std::chrono::steady_clock::duration delay,
              std::chrono::steady_clock::duration period) {
  auto app = weak.lock();
  if (!app) return;
  // The next wait is set only after this refresh has ended, whether it worked or not, so runs of
  // one loop never overlap.
  app->runtime().after(delay, [weak, period] {
    auto app = weak.lock();
    if (!app) return;
    if (auto refreshed = refresh_once(*app); !refreshed) {
      api::logger(kLogTarget)->info("Threat database facts not refreshed: {}", refreshed.error());
    }
    schedule(weak, period, period);
  });
}

}  // namespace

std::expected<std::string, std::string> refresh_once(const App& app) {
  const auto client = app.state<api::ApiClient>();
  if (!client) return std::unexpected(std::string(kStillStarting));
  // The server is asked before the lock is taken, so readers of the facts do not wait for the
  // network.
  auto facts = api::threat::health(*client);
  if (!facts) return std::unexpected(facts.error());
  const auto state = app.state<state::AppState>();
  if (!state || !state->threat_facts) return std::unexpected(std::string(kStillStarting));
  auto guard = state->threat_facts->lock();
  if (!guard) return std::unexpected(guard.error());
  state::ThreatFacts& stored = **guard;
  stored.signature_count = facts->signatures;
  stored.count_text = text::grouped_digits(facts->signatures);
  // Without a last success the stored text becomes empty instead of keeping the older time.
  stored.last_update = facts->last_success_at.value_or(std::string());
  return stored.count_text;
}

void refresh_facts(std::shared_ptr<App> app, std::chrono::steady_clock::duration first,
                   std::chrono::steady_clock::duration period) {
  schedule(app, first, period);
}

ipc::Answer update_definitions(ipc::Invoke& call) {
  if (!call.app) return std::unexpected(std::string(kStillStarting));
  auto refreshed = refresh_once(*call.app);
  if (!refreshed) return std::unexpected(refreshed.error());
  return json::Value(*refreshed);
}

void register_commands(CommandTable& table) {
  // It waits for the server's answer.
  table.add("update_definitions", CommandKind::Blocking, update_definitions);
}

}  // namespace app_lib::threat_db
