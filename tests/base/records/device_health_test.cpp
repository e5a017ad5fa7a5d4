/*
 * Pins the JSON form of the device health report: key order, which unset members become null or
 * disappear, and what may be missing on reading. The tests start from one filled-in report, write
 * it, or turn it into a json::Value and add, rename or erase keys before reading it back. Smaller
 * records are read from literal text, with the exact error message compared. Because the expected
 * strings are literal, renaming or moving a member in a record makes them fail.
 */
#include "base/records/device_health.h"

#include <gtest/gtest.h>

#include "base/records/read_errors.h"

namespace app_lib::records_test {
namespace {

using namespace device_health;

// Returns a new report on each call, so a test may change its copy freely. The braces fill members
// by position, so a member inserted in the middle of a record shifts the values after it.
DeviceHealth sample() {
  DeviceHealth h;
  h.checked_at = "2026-03-02T08:00:00.250+00:00";
  h.battery = {HealthStatus::Ok,
               "Battery fine",
               std::nullopt,
               true,
               {{50000, 45000, false, 90, 120, HealthStatus::Ok}}};
  h.disks = {
      HealthStatus::Ok,
      "Disks fine",
      std::nullopt,
      true,
      {{"Disk", "SSD", "NVMe", 512000000000, "Healthy", {}, false, 3, 41, 0, 0, HealthStatus::Ok, "Fine"}}};
  h.memory = {
      HealthStatus::Ok, "No memory errors logged",  std::nullopt, 0, 0, true, std::nullopt, std::nullopt,
      std::nullopt,     "2026-01-01T00:00:00+00:00"};
  // The last value is the unset bluetooth member, whose key the writer leaves out altogether.
  h.network = {HealthStatus::Ok, "Connected", std::nullopt, true, {{"Wi-Fi", "Intel", "wifi", "connected"}},
               std::nullopt};
  // The last two values are access_allowed and apps_allowed. Unset, the first is written as null
  // and the second is left out.
  h.camera = {HealthStatus::Ok,
              "Windows reports Cam working",
              std::nullopt,
              true,
              {{"Cam", "working", std::nullopt, HealthStatus::Ok, "Windows reports it working"}},
              true,
              std::nullopt};
  return h;
}

TEST(DeviceHealthRecords, KeysInDeclarationOrder) {
  const std::string text = codec::to_text(sample());
  // sample() never sets version, so the 2 at the front is the record's default.
  EXPECT_TRUE(text.starts_with(
      R"({"version":2,"checked_at":"2026-03-02T08:00:00.250+00:00","battery":{"status":"ok",)"
      R"("summary":"Battery fine","advice":null,"present":true,"batteries":[{"design_capacity":50000,)"));
  // This piece spans the seam between two sections: adapters is followed directly by camera, with
  // no bluetooth key between them.
  EXPECT_NE(
      text.find(R"("network":{"status":"ok","summary":"Connected","advice":null,"internet":true,"adapters":[)"
                R"({"name":"Wi-Fi","description":"Intel","kind":"wifi","state":"connected"}]},"camera":{)"),
      std::string::npos);
  EXPECT_EQ(must_read_value<DeviceHealth>(value_text(sample())), sample());
  // Stands for a report from a newer writer. Unknown keys, at the top or inside a section, are
  // skipped and the rest reads as before.
  json::Value newer = codec::to_value(sample());
  newer["sound"] = json::Value::object({{"status", "ok"}});
  newer["battery"]["charging"] = true;
  EXPECT_EQ(codec::from_value<DeviceHealth>(newer).value(), sample());
}

TEST(DeviceHealthRecords, ReadingRules) {
  json::Value old = codec::to_value(sample());
  old.erase("camera");
  const DeviceHealth without_camera = codec::from_value<DeviceHealth>(old).value();
  EXPECT_EQ(without_camera.camera, camera_not_checked());
  EXPECT_EQ(
      codec::to_text(without_camera.camera),
      R"({"status":"not_available","summary":"Not checked by this version","advice":null,"listed":false,)"
      R"("cameras":[],"access_allowed":null})")
      << "the person's setting is left out when it was not read; the computer's is written as null";
  // A setting of false is still a setting: the key is dropped only when the optional is unset.
  Camera with_setting = camera_not_checked();
  with_setting.apps_allowed = false;
  EXPECT_TRUE(codec::to_text(with_setting).ends_with(R"("access_allowed":null,"apps_allowed":false})"));
  EXPECT_EQ(codec::to_value(without_camera.camera).contains("apps_allowed"), false);
  EXPECT_EQ(must_read_value<Camera>(value_text(with_setting)), with_setting);

  // Keys are matched by exact case, so Status is just an unknown key and status counts as missing.
  json::Value capital = codec::to_value(sample());
  capital["battery"]["Status"] = capital["battery"]["status"];
  capital["battery"].erase("status");
  EXPECT_EQ(codec::from_value<DeviceHealth>(capital).error().display(), "missing field `status`");

  json::Value no_memory = codec::to_value(sample());
  no_memory.erase("memory");
  EXPECT_EQ(codec::from_value<DeviceHealth>(no_memory).error().display(), "missing field `memory`");

  // Only name, operational, status and note are given; the other nine members are read as unset.
  EXPECT_EQ(must_read_value<DiskReading>(R"({"name":"D","operational":[],"status":"warning","note":"n"})"),
            (DiskReading{"D", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, HealthStatus::Warning, "n"}));
  EXPECT_EQ(value_error<DiskReading>(R"({"name":"D","operational":[],"status":"bad","note":"n"})"),
            "unknown variant `bad`, expected one of `ok`, `not_available`, `warning`, `failing`");
  // The lists of a section are required, even though advice and internet may be left out.
  EXPECT_EQ(value_error<Network>(R"({"status":"ok","summary":"s"})"), "missing field `adapters`");
  EXPECT_EQ(must_read_value<Network>(R"(["ok","s",null,null,[],null])").bluetooth, std::nullopt);
  EXPECT_EQ(value_error<Adapter>(R"({"name":"a","description":"d","kind":"wifi"})"), "missing field `state`");
  EXPECT_EQ(must_read_value<Bluetooth>(R"({"name":"BT","state":"on"})").note, std::nullopt);
  EXPECT_EQ(value_error<Battery>(R"({"status":"ok","summary":"s"})"), "missing field `batteries`");
  EXPECT_EQ(value_error<Memory>(R"({"status":"ok","summary":"s"})"), "missing field `counted_all`");
  EXPECT_EQ(value_error<CameraReading>(R"({"name":"c","state":"working","status":"ok"})"),
            "missing field `note`");

  // The two rules meet here: an unset bluetooth leaves no key, but once it is present its own
  // unset note is written as null.
  Network with_bluetooth = sample().network;
  with_bluetooth.bluetooth = Bluetooth{"BT", "off", std::nullopt};
  EXPECT_TRUE(
      codec::to_text(with_bluetooth).ends_with(R"("bluetooth":{"name":"BT","state":"off","note":null}})"));
  EXPECT_EQ(codec::to_text(sample().network).find("bluetooth"), std::string::npos);
}

}  // namespace
}  // namespace app_lib::records_test
