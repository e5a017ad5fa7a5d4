/*
 * Builds the JSON requests that the alerts code sends over the protection link and turns the
 * answers into typed records. Each request is an object whose "op" names the operation, with any
 * arguments beside it. The reads share one replaceable ask function and are decoded by the same
 * template, so a failed call and an unreadable answer both reach the caller as an error. Recording
 * an alert goes through the link itself.
 */
#include "alerts/service.h"

#include "records/record.h"

namespace app_lib::alerts {

namespace {

json::Value op(std::string_view word) {
  json::Value request = json::Value::object();
  request["op"] = std::string(word);
  return request;
}

// An error from the asking passes through unchanged; only an answer that arrived but does not read
// as T becomes the unreadable-answer text.
template <class T>
Asked<T> read_answer(const Asked<json::Value>& answer) {
  if (!answer) return std::unexpected(answer.error());
  auto read = codec::from_value<T>(*answer);
  if (!read) return std::unexpected(commands::settings::unreadable_answer(read.error().display()));
  return std::move(*read);
}

class LinkRequests final : public ServiceRequests {
 public:
  LinkRequests(std::shared_ptr<commands::settings::ProtectionLink> link, AskData ask_data)
      : link_(std::move(link)), ask_data_(std::move(ask_data)) {
    // A given function wins over the link. The fallback captures its own shared pointer rather
    // than this object, so the link lives as long as the function does. With neither, ask_data_
    // stays empty and ask returns kNotLinked.
    if (!ask_data_ && link_) {
      ask_data_ = [link = link_](const json::Value& request) { return link->ask_data(request); };
    }
  }

  bool is_up() const override { return link_ && link_->is_up(); }

  // Needs the link even when an ask function was given: with a null link and a working function,
  // the reads can still answer while this returns kNotLinked.
  Asked<void> record_alert(const db::ThreatLogEntry& row) override {
    if (!link_) return std::unexpected(std::string(kNotLinked));
    return link_->ask_done(record_alert_request(row));
  }
  Asked<std::vector<fleet::ConsoleChange>> console_changes() override {
    return read_answer<std::vector<fleet::ConsoleChange>>(ask(console_changes_request()));
  }
  Asked<std::vector<db::ThreatLogEntry>> detections(std::uint32_t limit) override {
    return read_answer<std::vector<db::ThreatLogEntry>>(ask(detections_request(limit)));
  }
  Asked<web_protection::WebNews> web_stopped(const DateTime& since) override {
    return read_answer<web_protection::WebNews>(ask(web_stopped_request(since)));
  }
  Asked<network_cutoff::ForThePerson> network_cutoff() override {
    return read_answer<network_cutoff::ForThePerson>(ask(network_cutoff_request()));
  }
  Asked<fleet::FleetStatus> fleet_status() override {
    return read_answer<fleet::FleetStatus>(ask(fleet_status_request()));
  }

 private:
  Asked<json::Value> ask(const json::Value& request) {
    if (!ask_data_) return std::unexpected(std::string(kNotLinked));
    return ask_data_(request);
  }

  std::shared_ptr<commands::settings::ProtectionLink> link_;
  AskData ask_data_;
};

}  // namespace

std::shared_ptr<ServiceRequests> link_requests(std::shared_ptr<commands::settings::ProtectionLink> link,
                                               AskData ask_data) {
  return std::make_shared<LinkRequests>(std::move(link), std::move(ask_data));
}

json::Value record_alert_request(const db::ThreatLogEntry& row) {
  auto request = op("record_alert");
  request["row"] = codec::to_value(row);
  return request;
}

json::Value console_changes_request() {
  return op("console_changes");
}

json::Value detections_request(std::uint32_t limit) {
  auto request = op("detections");
  request["limit"] = limit;
  return request;
}

json::Value web_stopped_request(const DateTime& since) {
  auto request = op("web_stopped");
  request["since"] = codec::to_value(since);
  return request;
}

json::Value network_cutoff_request() {
  return op("network_cutoff");
}

json::Value fleet_status_request() {
  return op("fleet_status");
}

}  // namespace app_lib::alerts
