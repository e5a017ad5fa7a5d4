/*
 * Checks the requests the alert tasks send to the protection service and how the answers are read
 * back. Requests are compared as the exact line that goes through the pipe, so a renamed or
 * reordered field shows up here. The other tests cover the two ways a request can travel:
 * recording an alert goes over the link, while requests for data go to a separate asker when one
 * is given and over the link otherwise.
 */
#include "app/alerts/service.h"

#include <gtest/gtest.h>

#include "base/records/record.h"

namespace app_lib::alerts {
namespace {

// Keeps each request as a JSON value, so a test can look at what went over the link and not just
// at the result.
class FakeLink : public commands::settings::ProtectionLink {
 public:
  bool up = true;
  std::vector<json::Value> sent;
  bool is_up() const override { return up; }
  std::expected<json::Value, std::string> request(const protection_service::Request& request) override {
    sent.push_back(codec::to_value(request));
    return answer();
  }
  // Null by default, which is enough for record_alert to count as done. Virtual so that a test can
  // have the link answer with data.
  virtual json::Value answer() { return json::Value(); }
};

TEST(AlertsService, RequestsCarryTheirOpAndFields) {
  const db::ThreatLogEntry row{"r1",       "Ransom",     "C:\\Docs",
                               "critical", "ransomware", "2025-03-01T11:00:00+00:00",
                               "alerted",  std::nullopt};
  // Written as the pipe carries them: "op" first, then the fields in the
  // order of their records.
  using protection_service::encode_request_line;
  // A missing source is written as null, not left out, and each line ends with the newline that
  // closes a request.
  EXPECT_EQ(
      encode_request_line(record_alert_request(row)),
      R"({"op":"record_alert","row":{"id":"r1","name":"Ransom","path":"C:\\Docs","severity":"critical",)"
      R"("threat_type":"ransomware","detected_at":"2025-03-01T11:00:00+00:00","action":"alerted",)"
      R"("source":null}})"
      "\n");
  EXPECT_EQ(encode_request_line(console_changes_request()), "{\"op\":\"console_changes\"}\n");
  EXPECT_EQ(encode_request_line(detections_request(50)), "{\"op\":\"detections\",\"limit\":50}\n");
  // 500'000'000 nanoseconds are half a second, written as .500.
  EXPECT_EQ(encode_request_line(web_stopped_request(DateTime::from_civil(2025, 3, 1, 12, 0, 0, 500'000'000))),
            "{\"op\":\"web_stopped\",\"since\":\"2025-03-01T12:00:00.500Z\"}\n");
  EXPECT_EQ(encode_request_line(network_cutoff_request()), "{\"op\":\"network_cutoff\"}\n");
  EXPECT_EQ(encode_request_line(fleet_status_request()), "{\"op\":\"fleet_status\"}\n");
}

TEST(AlertsService, TheLinkCarriesDoneRequestsAndDataIsReadAsItsRecord) {
  auto link = std::make_shared<FakeLink>();
  std::vector<json::Value> asked;
  json::Value answer;
  auto requests = link_requests(link, [&](protection_service::Request request) -> Asked<json::Value> {
    asked.push_back(codec::to_value(request));
    return answer;
  });
  EXPECT_TRUE(requests->is_up());
  link->up = false;
  EXPECT_FALSE(requests->is_up());

  // This goes through the link and not the asker, and it is sent even though the link now reports
  // being down: is_up is for the caller to check first.
  EXPECT_TRUE(requests->record_alert(db::ThreatLogEntry{"r1"}).has_value());
  ASSERT_EQ(link->sent.size(), 1u);
  EXPECT_EQ(link->sent[0]["op"], "record_alert");

  answer = json::Value::parse(R"({"on":true,"sites":[]})");
  auto news = requests->web_stopped(DateTime::from_civil(2025, 3, 1, 12, 0, 0));
  ASSERT_TRUE(news.has_value()) << news.error();
  EXPECT_TRUE(news->on);

  // The answer is valid JSON, but "yes" is not a boolean. Reading it as the record fails, and the
  // caller gets an error text instead of a half-filled value.
  answer = json::Value::parse(R"({"on":"yes"})");
  auto cutoff = requests->network_cutoff();
  ASSERT_FALSE(cutoff.has_value());
  EXPECT_TRUE(cutoff.error().starts_with("The protection service's answer could not be read: "))
      << cutoff.error();

  answer = json::Value::parse(
      R"([{"id":"c1","at":"2025-03-01T10:00:00+00:00","text":"Acme turned on USB Guard"}])");
  auto changes = requests->console_changes();
  ASSERT_TRUE(changes.has_value()) << changes.error();
  EXPECT_EQ(
      *changes,
      (std::vector<fleet::ConsoleChange>{{"c1", "2025-03-01T10:00:00+00:00", "Acme turned on USB Guard"}}));
  // web_stopped, network_cutoff and console_changes reached the asker; record_alert did not.
  EXPECT_EQ(asked.size(), 3u);
}

// A null link is allowed: it reports down, and both kinds of request return kNotLinked. With a
// link and no asker, the data request is sent over the link itself.
TEST(AlertsService, WithoutAnAskerTheLinksOwnDataRequestsServeAndWithoutALinkNothingIsSent) {
  auto no_link = link_requests(nullptr);
  EXPECT_FALSE(no_link->is_up());
  EXPECT_EQ(no_link->record_alert(db::ThreatLogEntry{}).error(), kNotLinked);
  EXPECT_EQ(no_link->fleet_status().error(), kNotLinked);

  class DataLink : public FakeLink {
   public:
    json::Value answer() override {
      return json::Value::parse(R"([{"id":"c1","at":"2025-03-01T10:00:00+00:00","text":"t"}])");
    }
  };
  auto link = std::make_shared<DataLink>();
  auto requests = link_requests(link);
  auto changes = requests->console_changes();
  ASSERT_TRUE(changes.has_value()) << changes.error();
  EXPECT_EQ(changes->size(), 1u);
  ASSERT_EQ(link->sent.size(), 1u);
  EXPECT_EQ(link->sent[0]["op"], "console_changes");
}

}  // namespace
}  // namespace app_lib::alerts
