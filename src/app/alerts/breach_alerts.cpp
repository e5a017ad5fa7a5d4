/*
 * Compares the breaches the cloud reports for the account with the ids stored for its address, and
 * shows one notice for all the new ones together. The cloud is reached through an adapter that is
 * built anew for each round from the app's current API client, so a round never relies on a client
 * from an earlier one. A round that lacks the database, the sign-in or a finished check changes
 * nothing and waits for the next.
 */
#include "app/alerts/breach_alerts.h"

#include <algorithm>
#include <random>

#include <fmt/format.h>

namespace app_lib::breach_alerts {

namespace {

class ApiCloud final : public BreachCloud {
 public:
  ApiCloud(std::shared_ptr<api::ApiClient> client, StatusCall call)
      : client_(std::move(client)), call_(std::move(call)) {}

  bool signed_in() const override { return client_->has_token(); }
  alerts::Asked<breach_watch::BreachStatus> status() override {
    // An empty call becomes an ordinary error, which `round` treats like any failed request;
    // calling an empty `std::function` would throw.
    if (!call_) return std::unexpected(std::string("The breach check is not available in this build."));
    return call_(*client_);
  }

 private:
  std::shared_ptr<api::ApiClient> client_;
  StatusCall call_;
};

}  // namespace

CloudSource app_cloud(const std::shared_ptr<App>& app, StatusCall call) {
  // The weak pointer keeps this source from holding the app alive. `call` is copied into each
  // adapter, not moved, because the source is used again every round.
  return [weak = std::weak_ptr<App>(app), call = std::move(call)]() -> std::shared_ptr<BreachCloud> {
    auto held = weak.lock();
    if (!held) return nullptr;
    auto client = held->state<api::ApiClient>();
    if (!client) return nullptr;
    return std::make_shared<ApiCloud>(std::move(client), call);
  };
}

alerts::Seconds random_first_wait() {
  static thread_local std::mt19937 draw{std::random_device{}()};
  // The distribution includes both of its ends, hence the minus one: the largest possible draw is
  // 419, not 420.
  std::uniform_int_distribution<std::uint32_t> seconds(kFirstWaitFrom, kFirstWaitBelow - 1);
  return alerts::Seconds{seconds(draw)};
}

std::optional<alerts::Notice> texts(const std::vector<breach_watch::Breach>& fresh) {
  if (fresh.empty()) return std::nullopt;
  const auto& first = fresh.front();
  // A single breach is named with its domain when there is one; for several, only the first is
  // named beside the count.
  if (fresh.size() == 1) {
    const std::string where = first.domain ? fmt::format(" ({})", *first.domain) : std::string();
    return alerts::Notice{
        "Your email was found in a data breach",
        fmt::format("{}{} exposed your email address. Open Privacy to see what to do.", first.id, where),
        std::string(kPage)};
  }
  return alerts::Notice{fmt::format("Your email was found in {} data breaches", fresh.size()),
                        fmt::format("Including {}. Open Privacy to see what to do.", first.id),
                        std::string(kPage)};
}

std::optional<alerts::Seconds> BreachAlerts::round() {
  auto database = deps_.database ? deps_.database() : nullptr;
  auto cloud = deps_.cloud ? deps_.cloud() : nullptr;
  // A missing database gives a wait here rather than none, because none would end the task.
  if (!database || !cloud || !cloud->signed_in()) return kWait;

  auto status = cloud->status();
  if (!status || status->state != "checked") return kWait;
  const std::string email = status->email.value_or(std::string());

  std::vector<std::string> ids;
  if (auto stored = alerts::read_setting(*database, kToldKey)) {
    auto told = codec::from_text<Told>(*stored);
    // Ids stored for another address are left out, so `ids` starts empty and every breach of the
    // new address counts as new.
    if (told && text::equal_ignoring_ascii_case(told->email, email)) ids = std::move(told->ids);
  }

  std::vector<breach_watch::Breach> fresh;
  for (const auto& breach : status->breaches) {
    if (std::find(ids.begin(), ids.end(), breach.id) != ids.end()) continue;
    // Adding the id at once also means that a breach listed twice in one answer is counted once.
    ids.push_back(breach.id);
    fresh.push_back(breach);
  }

  if (auto notice = texts(fresh); notice && !alerts::threat_notices_off(database.get())) {
    alerts::tell(kTarget, *notice, deps_.notices);
  }
  // This runs even when notices are switched off, so turning them on later does not bring up
  // breaches found in the meantime.
  alerts::write_setting(*database, kToldKey, codec::to_text(Told{email, std::move(ids)}));
  return kWait;
}

}  // namespace app_lib::breach_alerts
