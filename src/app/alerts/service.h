// What the alert tasks ask of the protection service. Each request is a
// blocking pipe exchange; a task sends one only when `is_up` says the app is
// linked to a running service, and awaits it before the next. A failed
// exchange or an answer that does not read comes back as its error text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/settings.h"
#include "base/records/console.h"
#include "base/records/cutoff.h"
#include "base/records/datetime.h"
#include "base/records/findings.h"
#include "base/records/fleet.h"
#include "base/records/web_protection.h"

namespace app_lib::alerts {

template <class T>
using Asked = std::expected<T, std::string>;

class ServiceRequests {
 public:
  virtual ~ServiceRequests() = default;
  // True when the app is linked to a running service whose status it holds.
  virtual bool is_up() const = 0;
  // `record_alert` {row}: the service keeps a ransomware alert the app recorded.
  virtual Asked<void> record_alert(const db::ThreatLogEntry& row) = 0;
  // `console_changes`: the notes of settings the company console changed.
  virtual Asked<std::vector<fleet::ConsoleChange>> console_changes() = 0;
  // `detections` {limit}: the newest threat-log rows of the service.
  virtual Asked<std::vector<db::ThreatLogEntry>> detections(std::uint32_t limit) = 0;
  // `web_stopped` {since}: the sites web protection stopped since then.
  virtual Asked<web_protection::WebNews> web_stopped(const DateTime& since) = 0;
  // `network_cutoff`: the company's network cut-off as the person sees it.
  virtual Asked<network_cutoff::ForThePerson> network_cutoff() = 0;
  // `fleet_status`: the company enrolment's status.
  virtual Asked<fleet::FleetStatus> fleet_status() = 0;
};

// Sends one request and gives the checked reply's data.
using AskData = std::function<Asked<json::Value>(protection_service::Request request)>;

// The requests over the app's link: `is_up` and `record_alert` (answered
// done) through the link itself, the data requests through `ask_data` (by
// default the link's own requests), whose data is read as the expected
// record; an answer that does not read gives "The protection service's answer
// could not be read: " and the reader's error. A missing link is never up, and
// without a link or an `ask_data` every request answers `kNotLinked`.
inline constexpr std::string_view kNotLinked = "The app is not linked to the protection service.";
std::shared_ptr<ServiceRequests> link_requests(std::shared_ptr<commands::settings::ProtectionLink> link,
                                               AskData ask_data = {});

// The requests, as the link sends them.
protection_service::Request record_alert_request(const db::ThreatLogEntry& row);
protection_service::Request console_changes_request();
protection_service::Request detections_request(std::uint32_t limit);
protection_service::Request web_stopped_request(const DateTime& since);
protection_service::Request network_cutoff_request();
protection_service::Request fleet_status_request();

}  // namespace app_lib::alerts
