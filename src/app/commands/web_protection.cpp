/*
 * Connects the page to three parties: the protection service, which holds the web protection's
 * mode and its allowed and stopped sites; the web API, which takes reports of safe sites; and the
 * system resolver, which the self-test questions. Commands that change the service's state or test
 * it answer kServiceDown without a running link, while web_protection_status answers a default
 * view instead. Reporting a site and opening the test site do not need the service.
 */
#include "app/commands/web_protection.h"

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "app/app.h"
#include "app/commands/openers.h"
#include "app/commands/settings.h"
#include "app/ipc.h"
#include "base/log.h"
#include "base/records/record.h"
#include "engine/web_protection/browser_dns.h"
#include "engine/web_protection/names.h"
#include "engine/web_protection/self_test.h"
#include "platform/net/dns_sockets.h"

namespace app_lib::commands::web_protection {

namespace wp = app_lib::web_protection;
using settings::ProtectionLink;

namespace web_commands_detail {

// Folds no app, no link and a link that is down into one null, so callers need a single test. The
// shared pointer keeps the link alive through the request that follows.
std::shared_ptr<ProtectionLink> up_link(ipc::Invoke& call) {
  if (!call.app) return nullptr;
  auto link = call.app->state<ProtectionLink>();
  if (!link || !link->is_up()) return nullptr;
  return link;
}

// The system resolver's answer for a fresh name under the test name.
wp::WebCheckResult resolver_test() {
  const auto answer = platform::dns_sockets::system_lookup_v4(wp::check_name());
  using Kind = platform::dns_sockets::SystemAnswer::Kind;
  if (answer.kind == Kind::Failed) return wp::WebCheckResult::Offline;
  for (const auto& a : answer.addresses)
    if (a == "0.0.0.0") return wp::WebCheckResult::Works;
  return wp::WebCheckResult::Passed;
}

}  // namespace web_commands_detail

std::expected<void, std::string> report_safe_site(const api::ApiClient& client, std::string_view host) {
  const auto domain = wp::public_host(host);
  if (!domain) return std::unexpected(std::string(kNotAWebsite));
  const auto token = client.token();
  if (!token) return std::unexpected(std::string(kSignInToReport));
  // The domain is dumped as a JSON value, which quotes and escapes it; the rest of the body is
  // fixed text.
  auto request = api::Request::post_json(client.url("/api/v1/desktop/web-protection/reports"),
                                         "{\"domain\":" + json::Value(*domain).dump() + ",\"verdict\":\"safe\"}");
  request.bearer = *token;
  request.header("Accept", "application/json");
  const auto answer = client.send(request);
  if (!answer) return std::unexpected(std::string(kReportUnreachable));
  const int code = answer->status.code;
  // A 401 gets the same sentence as a missing token, and a 429 its own. Other refusals, a 503 for
  // example, are logged with their code and answered with kReportNotTaken.
  if (answer->status.is_success()) return {};
  if (code == 401) return std::unexpected(std::string(kSignInToReport));
  if (code == 429) return std::unexpected(std::string(kReportTooMany));
  log::logger("app_lib::api::web_protection")->warn("Web Protection: a site reported as safe was answered {}", code);
  return std::unexpected(std::string(kReportNotTaken));
}

void register_commands(CommandTable& table) {
  table.add("report_safe_site", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto host = call.arg<std::string>("host");
    if (!host) return std::unexpected(host.error());
    auto client = call.state<api::ApiClient>("api");
    if (!client) return std::unexpected(client.error());
    if (auto sent = report_safe_site(**client, *host); !sent) return std::unexpected(sent.error());
    return json::Value();
  });
  table.add("set_web_protection", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto on = call.arg<bool>("on");
    if (!on) return std::unexpected(on.error());
    auto link = web_commands_detail::up_link(call);
    if (!link) return std::unexpected(std::string(kServiceDown));
    // Sending a mode changes the setting; web_protection_status sends the same request with no
    // mode to read it.
    return link->request(protection_service::ops::WebProtection{*on ? wp::Mode::On : wp::Mode::Off});
  });
  table.add("web_protection_status", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    wp::WebProtectionView view;
    auto link = web_commands_detail::up_link(call);
    // A stopped service is an answer here, not an error. A running service whose request fails
    // does give an error, so the page can tell the two apart.
    if (!link) return codec::to_value(view);
    auto status = link->request(protection_service::ops::WebProtection{std::nullopt});
    if (!status) return std::unexpected(status.error());
    view.available = true;
    view.status = std::move(*status);
    view.goes_past = wp::browser_secure_dns_job();
    return codec::to_value(view);
  });
  table.add("allow_web_site", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto host = call.arg<std::string>("host");
    if (!host) return std::unexpected(host.error());
    auto allow = call.arg<bool>("allow");
    if (!allow) return std::unexpected(allow.error());
    // Counts bytes: 253, the longest a domain name can be in text form, still passes and 254 is
    // refused.
    if (host->size() >= 254) return std::unexpected(std::string(kNotAWebsite));
    auto link = web_commands_detail::up_link(call);
    if (!link) return std::unexpected(std::string(kServiceDown));
    if (auto done = settings::ask_done(*link, protection_service::ops::WebAllow{*host, *allow}); !done)
      return std::unexpected(done.error());
    return json::Value();
  });
  table.add("forget_stopped_sites", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    auto link = web_commands_detail::up_link(call);
    if (!link) return std::unexpected(std::string(kServiceDown));
    if (auto done = settings::ask_done(*link, protection_service::ops::WebForget{}); !done)
      return std::unexpected(done.error());
    return json::Value();
  });
  table.add("check_web_protection", CommandKind::Blocking, [](ipc::Invoke& call) -> ipc::Answer {
    if (!web_commands_detail::up_link(call)) return std::unexpected(std::string(kServiceDown));
    // The resolver may hang: it runs aside and is given 15 seconds.
    auto result = std::make_shared<std::promise<wp::WebCheckResult>>();
    auto future = result->get_future();
    std::thread([result] { result->set_value(web_commands_detail::resolver_test()); }).detach();
    const auto word = future.wait_for(std::chrono::seconds(15)) == std::future_status::ready
                          ? future.get()
                          : wp::WebCheckResult::Offline;
    // The word is parsed, so self_test_word has to return valid JSON text.
    return json::Value::parse(wp::self_test_word(word));
  });
  table.add("open_web_test_site", CommandKind::Blocking, [](ipc::Invoke&) -> ipc::Answer {
    if (auto opened = openers::open_in_browser("https://" + std::string(wp::kTestName)); !opened)
      return std::unexpected(fmt::format("The browser did not open: {}", opened.error()));
    return json::Value();
  });
}

}  // namespace app_lib::commands::web_protection
