/*
 * Fixes the JSON of the records for network scans, firewall rules and connections, security checks
 * and device access. Each is written to text in the order of its fields and read back from its
 * object and its array form. The signs of a lookalike address are a tagged choice instead, where
 * "kind" says which fields follow. A renamed or reordered field breaks the expected texts below.
 */
#include "base/records/network.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

TEST(NetworkRecords, Written) {
  // A scan without devices still writes the list, as empty brackets.
  EXPECT_EQ(codec::to_text(network::NetworkScanResult{{}, "192.168.1.20", "192.168.1.0/24", 1500}),
            R"({"devices":[],"local_ip":"192.168.1.20","subnet":"192.168.1.0/24","scan_duration_ms":1500})");
  // The host name is unset and must appear as null. The port is a number here, unlike the ports of
  // the firewall records.
  const network::NetworkDevice printer{"192.168.1.5", std::nullopt, {{631, "ipp", true}}, "printer", false};
  EXPECT_EQ(codec::to_text(printer),
            R"({"ip":"192.168.1.5","hostname":null,"open_ports":[{"port":631,"service":"ipp",)"
            R"("open":true}],"device_type":"printer","is_local":false})");
  // Rule ports are strings, since "*" has to fit as well as "80". The backslash in the program
  // path is doubled by JSON escaping.
  EXPECT_EQ(
      codec::to_text(
          firewall::FirewallRule{"r", "Rule", true, "in", "allow", "TCP", "80", "*", "C:\\a.exe", "any", "Any",
                                 "10.0.0.0/8"}),
      R"({"name":"r","display_name":"Rule","enabled":true,"direction":"in","action":"allow","protocol":"TCP",)"
      R"("local_port":"80","remote_port":"*","program":"C:\\a.exe","profile":"any","local_address":"Any",)"
      R"("remote_address":"10.0.0.0/8"})");
  // Empty remote fields are written as empty strings and are not left out or turned into null.
  EXPECT_EQ(
      codec::to_text(firewall::NetConnection{"TCP", "0.0.0.0", "445", "", "", "LISTEN", 4, "System"}),
      R"({"protocol":"TCP","local_address":"0.0.0.0","local_port":"445","remote_address":"","remote_port":"",)"
      R"("state":"LISTEN","pid":4,"process_name":"System"})");
  // The status is an enum written as its name, capital letter included, while the severity is a
  // free string. An unset recommendation is written as null.
  EXPECT_EQ(
      codec::to_text(vulnerability::SecurityCheck{"fw", "Network", "Firewall", "Is it on",
                                                  vulnerability::CheckStatus::Warning, "high", std::nullopt}),
      R"({"id":"fw","category":"Network","name":"Firewall","description":"Is it on","status":"Warning",)"
      R"("severity":"high","recommendation":null})");
  EXPECT_EQ(
      codec::to_text(monitor::DeviceAccessEvent{"app.exe", 0, "camera", "2026-03-02T08:00:00+00:00", true}),
      R"({"process_name":"app.exe","process_id":0,"device_type":"camera","timestamp":"2026-03-02T08:00:00+00:00",)"
      R"("allowed":true})");
}

TEST(NetworkRecords, LookalikeSign) {
  using namespace web_protection;
  // The last two signs carry no data, so their object holds nothing but the kind.
  const std::pair<Sign, std::string> cases[] = {
      {{ScamWords{{"login", "verify"}}}, R"({"kind":"scam_words","words":["login","verify"]})"},
      {{RiskyTld{"zip"}}, R"({"kind":"risky_tld","tld":"zip"})"},
      {{LookAlikeLetters{}}, R"({"kind":"look_alike_letters"})"},
      {{Misspelled{}}, R"({"kind":"misspelled"})"},
  };
  for (const auto& [sign, text] : cases) {
    // Going through a parsed value sorts the keys, as the ModuleRun test shows. "kind" sorts
    // before "tld" and "words", so it still comes first.
    EXPECT_EQ(value_text(sign), text);
    EXPECT_EQ(must_read_value<Sign>(text), sign);
  }
}

TEST(NetworkRecords, ReadBackFromObjectAndArray) {
  // Nested records use the array form too: a port is [631,"ipp",true] inside its device, which is
  // itself an array.
  expect_reads_back(
      network::NetworkScanResult{{{"192.168.1.5", "printer.lan", {{631, "ipp", true}}, "printer", false}},
                                 "192.168.1.20",
                                 "192.168.1.0/24",
                                 1500},
      R"([[["192.168.1.5","printer.lan",[[631,"ipp",true]],"printer",false]],"192.168.1.20","192.168.1.0/24",1500])");
  expect_reads_back(
      firewall::FirewallRule{"r", "Rule", true, "in", "allow", "TCP", "80", "*", "C:\\a.exe", "any", "Any", "10.0.0.1"},
      R"(["r","Rule",true,"in","allow","TCP","80","*","C:\\a.exe","any","Any","10.0.0.1"])");
  expect_reads_back(firewall::NetConnection{"TCP", "0.0.0.0", "445", "", "", "LISTEN", 4, "System"},
                    R"(["TCP","0.0.0.0","445","","","LISTEN",4,"System"])");
  // The unset recommendation keeps its place as a closing null.
  expect_reads_back(vulnerability::SecurityCheck{"fw", "Network", "Firewall", "Is it on",
                                                 vulnerability::CheckStatus::Warning, "high", std::nullopt},
                    R"(["fw","Network","Firewall","Is it on","Warning","high",null])");
  expect_reads_back(monitor::DeviceAccessEvent{"app.exe", 0, "camera", "2026-03-02T08:00:00+00:00", true},
                    R"(["app.exe",0,"camera","2026-03-02T08:00:00+00:00",true])");
}

}  // namespace
}  // namespace app_lib::records_test
