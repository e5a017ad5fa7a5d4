/*
 * Joins the general report sender to the protection host: the host's client, database and a wait
 * run on its threads become one sender, which is handed to `send_report`.
 */
#include "service/protection/problem_sender.h"

#include <utility>

#include "engine/fleet/enrollment.h"
#include "net/api/client.h"
#include "service/protection/host.h"
#include "service/protection/requests_web.h"

namespace app_lib::protection_service::host {

error_report::Sender service_problem_sender(std::shared_ptr<const api::ApiClient> client,
                                            std::shared_ptr<db::Database> database, error_report::Wait wait) {
  error_report::Sender sender;
  sender.source = std::string(error_report::kDesktopService);
  sender.client = std::move(client);
  // The callback shares ownership of the database, so it stays valid for as long as the sender
  // keeps the callback.
  sender.token = [database = std::move(database)]() -> std::optional<std::string> {
    if (!database) return std::nullopt;
    return fleet::device_token(*database);
  };
  sender.wait = std::move(wait);
  return sender;
}

error_report::Wait host_thread_wait(const std::shared_ptr<ProtectionHost>& host) {
  // A shared pointer captured here would keep the host alive for as long as the wait exists.
  const std::weak_ptr<ProtectionHost> weak = host;
  return [weak](std::chrono::seconds delay, std::function<void()> then) {
    auto held = weak.lock();
    if (!held || held->stopping.load()) return;
    (void)requests_web_detail::start_host_thread(
        *held, "problem-reports", [weak, delay, then = std::move(then)](const std::function<bool()>&) {
          {
            // This scope drops the shared pointer before `then` runs; only the pause holds the
            // host.
            auto waiting = weak.lock();
            if (!waiting || !pause_unless_stopping(*waiting, delay)) return;
          }
          then();
        });
  };
}

void start_problem_sender(const std::shared_ptr<ProtectionHost>& host) {
  if (!host || !host->api) return;
  error_report::send_report(service_problem_sender(host->api, host->database, host_thread_wait(host)));
}

}  // namespace app_lib::protection_service::host
