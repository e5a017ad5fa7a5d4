/*
 * Carries the alert tasks' questions to the protection service and turns the replies into typed
 * records. Each data method builds its request with one of the free functions at the end, sends it
 * through the private `ask` and has the answer read as the type it returns. Recording an alert is
 * the exception: it expects no data and goes straight over the link.
 */
#include "app/alerts/service.h"

#include "base/records/record.h"

namespace app_lib::alerts {

namespace {

namespace ops = protection_service::ops;

class LinkRequests final : public ServiceRequests {
 public:
  LinkRequests(std::shared_ptr<commands::settings::ProtectionLink> link, AskData ask_data)
      : link_(std::move(link)), ask_data_(std::move(ask_data)) {
    // A given `ask_data` takes precedence; the link's own requests are only the default. The
    // lambda holds its own share of the link, so the link lives at least as long as the function
    // that uses it.
    if (!ask_data_ && link_) {
      ask_data_ = [link = link_](protection_service::Request request) {
        return link->request(std::move(request));
      };
    }
  }

  bool is_up() const override { return link_ && link_->is_up(); }

  Asked<void> record_alert(const db::ThreatLogEntry& row) override {
    // `ask_done` takes the link by reference, so a null link has to be answered before it is
    // dereferenced.
    if (!link_) return std::unexpected(std::string(kNotLinked));
    return commands::settings::ask_done(*link_, record_alert_request(row));
  }
  Asked<std::vector<fleet::ConsoleChange>> console_changes() override {
    return commands::settings::read_answer<std::vector<fleet::ConsoleChange>>(ask(console_changes_request()));
  }
  Asked<std::vector<db::ThreatLogEntry>> detections(std::uint32_t limit) override {
    return commands::settings::read_answer<std::vector<db::ThreatLogEntry>>(ask(detections_request(limit)));
  }
  Asked<web_protection::WebNews> web_stopped(const DateTime& since) override {
    return commands::settings::read_answer<web_protection::WebNews>(ask(web_stopped_request(since)));
  }
  Asked<network_cutoff::ForThePerson> network_cutoff() override {
    return commands::settings::read_answer<network_cutoff::ForThePerson>(ask(network_cutoff_request()));
  }
  Asked<fleet::FleetStatus> fleet_status() override {
    return commands::settings::read_answer<fleet::FleetStatus>(ask(fleet_status_request()));
  }

 private:
  Asked<json::Value> ask(protection_service::Request request) {
    // This is empty only when neither a function nor a link was given. With a function but no
    // link, data requests are still sent although `is_up` is false.
    if (!ask_data_) return std::unexpected(std::string(kNotLinked));
    return ask_data_(std::move(request));
  }

  std::shared_ptr<commands::settings::ProtectionLink> link_;
  AskData ask_data_;
};

}  // namespace

std::shared_ptr<ServiceRequests> link_requests(std::shared_ptr<commands::settings::ProtectionLink> link,
                                               AskData ask_data) {
  return std::make_shared<LinkRequests>(std::move(link), std::move(ask_data));
}

// The builders stand outside the class and need no link, so a request can be made and compared
// without sending it. Each returns its operation struct, which converts to the common `Request`
// type.
protection_service::Request record_alert_request(const db::ThreatLogEntry& row) {
  return ops::RecordAlert{row};
}

protection_service::Request console_changes_request() {
  return ops::ConsoleChanges{};
}

protection_service::Request detections_request(std::uint32_t limit) {
  return ops::Detections{limit};
}

protection_service::Request web_stopped_request(const DateTime& since) {
  return ops::WebStopped{since};
}

protection_service::Request network_cutoff_request() {
  return ops::NetworkCutoff{};
}

protection_service::Request fleet_status_request() {
  return ops::FleetStatus{};
}

}  // namespace app_lib::alerts
