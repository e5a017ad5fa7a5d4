// The breach alerts: a few minutes after start and then every six hours, asks
// the cloud service whether the email address of the signed-in account was
// found in data breaches, and tells the person of breaches not told before.
// What was told is kept in the setting `breach_alerts_told` as the address and
// the breach ids, so a restart tells nothing twice; a new address has all of
// its breaches told once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/alerts/notice.h"
#include "app/alerts/service.h"
#include "app/alerts/task.h"
#include "base/records/cloud.h"
#include "base/records/record.h"
#include "net/api/client.h"

namespace app_lib::breach_alerts {

inline constexpr std::string_view kTarget = "app_lib::breach_alerts";
inline constexpr std::string_view kToldKey = "breach_alerts_told";
inline constexpr std::string_view kPage = "/privacy";
inline constexpr alerts::Seconds kWait{21'600};  // 6 hours
// The first wait is a whole number of seconds in [180, 420).
inline constexpr std::uint32_t kFirstWaitFrom = 180;
inline constexpr std::uint32_t kFirstWaitBelow = 420;

// The setting `breach_alerts_told`.
struct Told {
  std::string email;             // the address the list belongs to
  std::vector<std::string> ids;  // the breaches already told
  bool operator==(const Told&) const = default;
};

// The notice for the new breaches; none when nothing is new.
std::optional<alerts::Notice> texts(const std::vector<breach_watch::Breach>& fresh);

// The cloud service as this task needs it.
class BreachCloud {
 public:
  virtual ~BreachCloud() = default;
  // The client holds a sign-in token.
  virtual bool signed_in() const = 0;
  // The breach status of the signed-in account.
  virtual alerts::Asked<breach_watch::BreachStatus> status() = 0;
};

// The breach-status call of the cloud client.
using StatusCall = std::function<alerts::Asked<breach_watch::BreachStatus>(api::ApiClient& client)>;
// The cloud client state of the app, taken afresh each round; null without one.
using CloudSource = std::function<std::shared_ptr<BreachCloud>()>;
// The app's managed API client with the given status call (held weakly).
CloudSource app_cloud(const std::shared_ptr<App>& app, StatusCall call);

// A whole number of seconds drawn uniformly from [180, 420).
alerts::Seconds random_first_wait();

struct BreachAlertDeps {
  alerts::DatabaseSource database;
  CloudSource cloud;
  alerts::NoticeSink notices;
  std::function<alerts::Seconds()> first_wait = random_first_wait;
};

class BreachAlerts final : public alerts::AlertTask {
 public:
  explicit BreachAlerts(BreachAlertDeps deps) : deps_(std::move(deps)) {}

  std::string_view target() const override { return kTarget; }
  alerts::Seconds first_wait() override {
    return deps_.first_wait ? deps_.first_wait() : random_first_wait();
  }
  std::optional<alerts::Seconds> round() override;

 private:
  BreachAlertDeps deps_;
};

}  // namespace app_lib::breach_alerts

template <>
struct app_lib::codec::RecordInfo<app_lib::breach_alerts::Told> {
  using T = app_lib::breach_alerts::Told;
  static constexpr std::string_view name = "Told";
  static constexpr auto fields = std::tuple{field("email", &T::email), field("ids", &T::ids)};
};
