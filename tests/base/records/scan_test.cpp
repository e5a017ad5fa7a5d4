/*
 * Writes the scanner's progress, history, threat and statistics records to JSON and compares the
 * exact text, then reads them back and expects equal records. Samples are built in code, turned
 * into text or a json::Value, and passed to the read helpers, which return either a record or an
 * error text. The later tests start from hand-written JSON to pin which fields may be missing and
 * how refusals are worded. The tests share no changing state and can run in any order.
 */
#include "base/records/scan.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using engine::scanner::AppStats;
using engine::scanner::ScanHistoryEntry;
using engine::scanner::ScanProgress;
using engine::scanner::ThreatInfo;

ThreatInfo sample_threat() {
  return {"d1",     "Malware.Known.Signature",   "C:\\a.exe", "high",
          "Trojan", "2025-03-01T08:15:00+00:00", "suspicious"};
}

TEST(ScanRecords, WrittenInDeclarationOrderByBothWriters) {
  ScanProgress p;
  p.duration = 12;
  p.status = "completed";
  p.scan_type = "quick";
  p.progress = 100.0;
  // This is 2 to the power 32, one more than a u32 can hold, so the count would be lost if the
  // field were narrowed.
  p.files_scanned = 4294967296;
  p.current_file = "";
  p.threats_found = 1;
  p.threats = {sample_threat()};
  p.quarantined_ids = {"d1"};
  p.cloud_unchecked = 2;
  p.not_checked = 3;
  p.unchanged = 4;
  p.skipped_folders = 5;
  const std::string text = codec::to_text(p);
  // progress keeps its ".0", so the text still shows a fraction type for a whole value.
  // reviewable_ids and system_ids were never set and are written as [].
  EXPECT_EQ(
      text,
      R"({"duration":12,"status":"completed","scan_type":"quick","progress":100.0,"files_scanned":4294967296,)"
      R"("current_file":"","threats_found":1,"threats":[{"id":"d1","name":"Malware.Known.Signature",)"
      R"("path":"C:\\a.exe","severity":"high","threat_type":"Trojan","detected_at":"2025-03-01T08:15:00+00:00",)"
      R"("verdict":"suspicious"}],"quarantined_ids":["d1"],"reviewable_ids":[],"cloud_unchecked":2,)"
      R"("not_checked":3,"unchanged":4,"skipped_folders":5,"system_ids":[]})");
  const json::Value v = codec::to_value(p);
  // Fields with defaults are written too, so the value has all 15 keys even though a reader would
  // accept fewer.
  EXPECT_EQ(v.size(), 15u);
  EXPECT_TRUE(v["progress"].is_number_float());
  EXPECT_EQ(must_read_value<ScanProgress>(value_text(p)), p);
  EXPECT_EQ(must_read<ScanProgress>(text), p);

  ScanHistoryEntry h{"full",     "2025-03-01T08:00:00Z", "2025-03-01T08:15:00+00:00", 10, 0, 900, 1, 2, 3,
                     "completed"};
  EXPECT_EQ(
      codec::to_text(h),
      R"({"scan_type":"full","started_at":"2025-03-01T08:00:00Z","completed_at":"2025-03-01T08:15:00+00:00",)"
      R"("files_scanned":10,"threats_found":0,"duration":900,"not_checked":1,"unchanged":2,)"
      R"("skipped_folders":3,"status":"completed"})");
  EXPECT_EQ(must_read_buffered<ScanHistoryEntry>(codec::to_text(h)), h);

  AppStats s{1, 2, 3, 4};
  EXPECT_EQ(codec::to_text(s),
            R"({"threats_blocked":1,"malware_detected":2,"scans_completed":3,"files_monitored":4})");
  // The keys are out of declared order and include an unknown x holding a list, which is skipped.
  EXPECT_EQ(must_read_buffered<AppStats>(R"({"files_monitored":4,"x":[1],"scans_completed":3,)"
                                         R"("malware_detected":2,"threats_blocked":1})"),
            s);
}

TEST(ScanRecords, DefaultedFieldsMayBeMissing) {
  // Leaves out duration, unchanged, skipped_folders and system_ids, and writes progress as the
  // whole number 12, which must come back as 12.0.
  const std::string without = R"({"status":"scanning","scan_type":"quick","progress":12,"files_scanned":3,)"
                              R"("current_file":"C:\\x","threats_found":0,"threats":[],"quarantined_ids":[],)"
                              R"("reviewable_ids":[],"cloud_unchecked":0,"not_checked":0})";
  auto p = must_read_value<ScanProgress>(without);
  EXPECT_EQ(p.duration, 0u);
  EXPECT_EQ(p.unchanged, 0u);
  EXPECT_EQ(p.skipped_folders, 0u);
  EXPECT_EQ(p.progress, 12.0);
  std::string no_not_checked = without;
  // The 16 characters are the comma, the quoted key of 13, the colon and the 0. Taking the comma
  // along keeps the rest valid JSON, so the failure is about the field and not the syntax.
  no_not_checked.replace(no_not_checked.find(R"(,"not_checked":0)"), 16, "");
  // not_checked is required in ScanProgress, while ScanHistoryEntry gives the field of the same
  // name a default of 0.
  EXPECT_EQ(value_error<ScanProgress>(no_not_checked), "missing field `not_checked`");

  const ScanHistoryEntry six{"quick", "a", "b", 4294967296, 7, 60, 0, 0, 0, ""};
  EXPECT_EQ(must_read_buffered<ScanHistoryEntry>(
                R"({"scan_type":"quick","started_at":"a","completed_at":"b","files_scanned":4294967296,)"
                R"("threats_found":7,"duration":60})"),
            six);
  EXPECT_EQ(must_read_buffered<ScanHistoryEntry>(R"(["quick","a","b",4294967296,7,60])"), six);
  // Five elements stop just before duration, which is required, whereas the six above end with it.
  EXPECT_EQ(buffered_error<ScanHistoryEntry>(R"(["quick","a","b",4294967296,7])"),
            "invalid length 5, expected struct ScanHistoryEntry with 10 elements");
}

TEST(ScanRecords, ReaderErrors) {
  // Has the required fields except threats_found, so each row adds that one key and its value
  // alone decides the error.
  const std::string entry =
      R"("scan_type":"quick","started_at":"a","completed_at":"b","files_scanned":1,"duration":1)";
  // In "[1]" the first element already has the wrong type, and that is reported before the array
  // is found to be too short.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + entry + R"(,"threats_found":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"{" + entry + R"(,"threats_found":-1})", "invalid value: integer `-1`, expected u32"},
      {"{" + entry + R"(,"threats_found":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"{" + entry + R"(,"threats_found":"1"})", "invalid type: string \"1\", expected u32"},
      {"[1]", "invalid type: integer `1`, expected a string"},
      {"7", "invalid type: integer `7`, expected struct ScanHistoryEntry"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(buffered_error<ScanHistoryEntry>(text), want) << text;

  EXPECT_EQ(value_error<AppStats>(R"({"threats_blocked":1,"malware_detected":2,"scans_completed":3})"),
            "missing field `files_monitored`");
  // One element too many is refused and not cut down to the four fields.
  EXPECT_EQ(buffered_error<AppStats>("[1,2,3,4,5]"), "invalid length 5, expected 4 elements in sequence");
  // A repeated key can be noticed while reading text, but a json::Value object holds one value per
  // key. Column 98 is the closing quote of the second "detected_at": the text up to the comma
  // before it takes 85 characters, and the quoted key takes 13.
  EXPECT_EQ(text_error<ThreatInfo>(R"({"id":"a","name":"n","path":"p","severity":"low","threat_type":"t",)"
                                   R"("detected_at":"x","detected_at":"y","verdict":"v"})"),
            "duplicate field `detected_at` at line 1 column 98");
}

}  // namespace
}  // namespace app_lib::records_test
