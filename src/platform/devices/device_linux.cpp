/*
 * Turns sysfs attributes, /proc text, the kernel's link list and smartctl's JSON into the plain
 * structs the device and location readers return. Readings that have a fixture look for it first,
 * and when its file exists the system is not asked, even if the file does not parse. The small
 * helpers at the top read text, numbers and JSON fields so that a missing or malformed value
 * becomes empty or none. Storage goes in two steps: disks are listed and given smartctl's answers,
 * then rows are shaped for the class asked for. The location part at the end reuses the same
 * fixture helpers.
 */
#include "platform/devices/device.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cctype>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/json/reader.h"
#include "base/shared.h"
#include "platform/fs/drives.h"
#include "platform/devices/edid.h"
#include "platform/process/hidden_run.h"
#include "platform/devices/host_sources.h"
#include "platform/devices/geoclue_linux.h"
#include "platform/devices/location.h"
#include "platform/system/paths.h"
#include "platform/devices/udev_data.h"
#include "platform/devices/usb_drives.h"
#include "platform/devices/v4l2.h"

namespace app_lib::platform::device {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFixtureLimit = 1 << 20;
constexpr std::size_t kMostSmartBytes = 4 << 20;

std::optional<std::string> read_small(const fs::path& file, std::size_t limit = kFixtureLimit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // sysfs and /proc files do not tell their true size, so the length comes from the read itself.
  // One byte more than the limit is asked for: with a limit of 4096, 4097 bytes read means the
  // file is too long and gives none, while 4096 are still accepted.
  std::string text(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > limit) return std::nullopt;
  text.resize(got);
  return text;
}

// A sysfs attribute without its final line end.
std::string attr(const fs::path& file) {
  // A file that is missing, unreadable or longer than 4096 bytes reads as empty text, so callers
  // cannot tell these from an empty attribute. Line breaks inside the text stay; the display mode
  // list needs them to find its first line.
  auto text = read_small(file, 4096).value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Takes plain decimal digits alone: a sign or a "0x" prefix gives none, so the hexadecimal PCI and
// virtio ids go through hex_number instead.
std::optional<std::uint64_t> attr_number(const fs::path& file) {
  const auto text = attr(file);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checks before multiplying that value * 10 plus the digit still fits. With value
    // 1844674407370955161 a next digit 5 gives exactly UINT64_MAX and passes, while 6 gives none.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The sort gives the same order on each call while the folder is unchanged. Storage rows number
// the disks by this order, so without it DeviceId 1 in one query could be another disk than Index
// 1 in the next. The order is by text, so "card10" comes before "card2". A missing folder gives an
// empty list.
std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// A fixture file's parsed value; none when there is no such file. A file
// that does not parse reads as an error object.
std::optional<json::Value> fixture(std::string_view name) {
  const auto file = fixture_folder() / fs::path(std::string(name));
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto text = read_small(file);
  // None would tell the caller to ask the real system. A file that exists but cannot be used
  // therefore comes back as an error object, so that it does not quietly turn into a reading of
  // the host.
  if (!text) return json::Value{{"error", "the fixture is too large"}};
  auto parsed = json::parse(*text);
  if (!parsed) return json::Value{{"error", "the fixture does not read: " + parsed.error().display()}};
  return *parsed;
}

// Takes a text error; storage fixtures carry a number under the same key, which storage_query
// checks itself.
std::optional<std::string> fixture_error(const json::Value& value) {
  if (value.is_object() && value.contains("error") && value["error"].is_string())
    return value["error"].get<std::string>();
  return std::nullopt;
}

std::string text_of(const json::Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return {};
  return v[key].get<std::string>();
}
template <class T>
std::optional<T> number_of(const json::Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_number()) return std::nullopt;
  return v[key].get<T>();
}
// A missing key, a null and a value of another kind all read as none, so the caller picks the
// default with value_or.
std::optional<bool> flag_of(const json::Value& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_boolean()) return std::nullopt;
  return v[key].get<bool>();
}
// With a null key the value itself must be the list; with a key, that member must be. Anything
// else gives a shared empty array, so callers can loop without a check. The result may refer into
// v, which has to outlive the loop.
const json::Value& list_of(const json::Value& v, const char* key) {
  static const json::Value empty = json::Value::array();
  if (v.is_array() && key == nullptr) return v;
  if (key && v.is_object() && v.contains(key) && v[key].is_array()) return v[key];
  return empty;
}

fs::path sysfs() {
  return host_sources().sysfs;
}

}  // namespace

fs::path fixture_folder() {
  return folders().root / "devices";
}

// ---- Battery ----

std::optional<bool> battery_present() {
  if (auto f = fixture("battery.json")) {
    if (f->is_object() && f->contains("present") && (*f)["present"].is_boolean())
      return (*f)["present"].get<bool>();
    // The explicit flag wins; when it is missing or null, a listed battery is enough for true. No
    // flag and no battery gives none, not false.
    if (!list_of(*f, "batteries").empty()) return true;
    return std::nullopt;
  }
  const auto folder = sysfs() / "class" / "power_supply";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  for (const auto& supply : sorted_entries(folder)) {
    // A scope of "Device" marks a battery inside a peripheral, such as a wireless mouse, which
    // does not power the computer. A missing scope counts as the computer's own.
    if (attr(supply / "type") == "Battery" && attr(supply / "scope") != "Device") return true;
  }
  return false;
}

std::expected<std::vector<RawBattery>, std::string> batteries() {
  std::vector<RawBattery> out;
  if (auto f = fixture("battery.json")) {
    if (auto error = fixture_error(*f)) return std::unexpected(*error);
    for (const auto& b : list_of(*f, "batteries")) {
      RawBattery raw;
      raw.designed = number_of<std::uint32_t>(b, "designed").value_or(0);
      raw.full_charge = number_of<std::uint32_t>(b, "full_charge").value_or(0);
      raw.cycle_count = number_of<std::uint32_t>(b, "cycle_count").value_or(0);
      raw.relative = flag_of(b, "relative").value_or(false);
      raw.system_battery = flag_of(b, "system").value_or(true);
      out.push_back(raw);
      if (out.size() == 8) break;
    }
    return out;
  }
  for (const auto& supply : sorted_entries(sysfs() / "class" / "power_supply")) {
    if (attr(supply / "type") != "Battery") continue;
    RawBattery raw;
    // Energy is kept in µWh (milliwatt-hours once divided); charge in µAh,
    // which is no energy unit and so counts as relative.
    auto design = attr_number(supply / "energy_full_design");
    auto full = attr_number(supply / "energy_full");
    // Both figures are replaced together when either is missing, so that designed and full_charge
    // stay in the same unit and their ratio keeps its meaning. A battery with neither pair reads 0
    // and 0 and is marked relative.
    if (!design || !full) {
      design = attr_number(supply / "charge_full_design");
      full = attr_number(supply / "charge_full");
      raw.relative = true;
    }
    // Micro units become milli units: 50000000 µWh gives 50000, and 4400000 µAh gives 4400. The
    // minimum holds a larger figure at UINT32_MAX instead of letting the cast wrap it.
    raw.designed = static_cast<std::uint32_t>(std::min<std::uint64_t>(design.value_or(0) / 1000, UINT32_MAX));
    raw.full_charge =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(full.value_or(0) / 1000, UINT32_MAX));
    raw.cycle_count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(attr_number(supply / "cycle_count").value_or(0), UINT32_MAX));
    // Unlike battery_present, this list keeps the batteries of peripherals and marks them, so the
    // caller has to look at system_battery.
    raw.system_battery = attr(supply / "scope") != "Device";
    out.push_back(raw);
    if (out.size() == 8) break;
  }
  return out;
}

std::optional<bool> on_mains_power_from(const fs::path& power_supply_folder) {
  std::error_code ec;
  if (!fs::is_directory(power_supply_folder, ec)) return std::nullopt;
  // A supply that is online decides at once, but an offline one cannot, since a later entry may be
  // online; false is therefore settled after the loop. A mains supply offline and a USB one online
  // gives true, both offline gives false, and a lone battery that reads "Full" gives none.
  bool saw_supply = false;
  bool discharging = false;
  for (const auto& supply : sorted_entries(power_supply_folder)) {
    const auto type = attr(supply / "type");
    if (type == "Mains" || type.starts_with("USB")) {
      const auto online = attr(supply / "online");
      // A supply without this attribute says nothing and is not counted as seen; counting it would
      // turn an unknown reading into "on battery".
      if (online.empty()) continue;
      saw_supply = true;
      // The attribute can also read 2, for a supply with programmable voltage, so anything but 0
      // counts as online.
      if (online != "0") return true;
    } else if (type == "Battery" && attr(supply / "scope") != "Device") {
      if (attr(supply / "status") == "Discharging") discharging = true;
    }
  }
  if (saw_supply || discharging) return false;
  return std::nullopt;
}

std::optional<bool> on_mains_power() {
  if (auto f = fixture("battery.json")) {
    if (f->is_object() && f->contains("on_mains") && (*f)["on_mains"].is_boolean())
      return (*f)["on_mains"].get<bool>();
    return std::nullopt;
  }
  return on_mains_power_from(sysfs() / "class" / "power_supply");
}

// ---- Storage query ----

namespace {

Property text_property(std::string text) {
  Property p;
  p.type = Property::Type::Text;
  p.text = std::move(text);
  return p;
}
Property uint_property(std::uint64_t value) {
  Property p;
  p.type = Property::Type::UInt;
  p.unsigned_number = value;
  return p;
}
Property bool_property(bool value) {
  Property p;
  p.type = Property::Type::Bool;
  p.flag = value;
  return p;
}

// A fixture property: JSON booleans, integers, texts and integer arrays keep
// their kinds; a {"type": "other"} object stands for a value of another type.
Property property_of(const json::Value& v) {
  Property p;
  if (v.is_boolean()) return bool_property(v.get<bool>());
  // The unsigned test comes before the signed one, so 5 becomes a UInt and -5 an Int; with the two
  // swapped, 5 could become an Int.
  if (v.is_number_unsigned()) return uint_property(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    p.type = Property::Type::Int;
    p.number = v.get<std::int64_t>();
    return p;
  }
  if (v.is_string()) return text_property(v.get<std::string>());
  if (v.is_array()) {
    p.type = Property::Type::IntArray;
    for (const auto& e : v) {
      // Elements of another kind are dropped: [1, "x", 3] becomes {1, 3}.
      if (e.is_number_integer()) p.numbers.push_back(e.get<std::int64_t>());
    }
    return p;
  }
  return p;
}

// Takes what follows the last " FROM " (six characters, in capitals) to the end, so the class name
// must be the last thing in the query. "SELECT * FROM Win32_DiskDrive " gives "Win32_DiskDrive"; a
// query without FROM gives an empty name.
std::string class_of(std::string_view query) {
  const auto from = query.rfind(" FROM ");
  if (from == std::string_view::npos) return {};
  auto rest = query.substr(from + 6);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return std::string(rest);
}

// A tool at hidden::tool_path comes before the system folders, so one placed there is run instead
// of the installed one. An empty path means no smartctl was found, and storage_query then builds
// its rows without health figures.
fs::path smartctl_path() {
  const auto standin = hidden::tool_path("smartctl");
  std::error_code ec;
  if (fs::is_regular_file(standin, ec)) return standin;
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/usr/local/sbin"}) {
    const auto candidate = fs::path(folder) / "smartctl";
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

// Follows the sysfs link to the device's real path and reads the bus from the folders in it:
// ".../usb1/1-2/.../block/sdb" gives "usb". The first match wins, so a disk behind virtio is
// "virtio" whatever lies further down. A path that does not resolve is empty and ends at "scsi".
std::string transport_of(const fs::path& block) {
  std::error_code ec;
  const auto real = fs::canonical(block, ec).string();
  if (real.find("/nvme") != std::string::npos) return "nvme";
  if (real.find("/usb") != std::string::npos) return "usb";
  if (real.find("/virtio") != std::string::npos) return "virtio";
  if (real.find("/ata") != std::string::npos) return "sata";
  if (real.find("/mmc") != std::string::npos) return "mmc";
  return "scsi";
}

std::uint64_t bus_code(const std::string& transport) {
  if (transport == "nvme") return 17;
  if (transport == "usb") return 7;
  if (transport == "sata") return 11;
  if (transport == "mmc") return 13;
  if (transport == "scsi") return 1;
  // A transport without a code in this list, such as "virtio", gives 0.
  return 0;
}

struct Smart {
  std::optional<bool> passed;
  std::optional<std::uint64_t> temperature;
  std::optional<std::uint64_t> wear;
  std::optional<std::uint64_t> read_errors;
  std::optional<std::uint64_t> write_errors;
};

// Fields the answer lacks stay none, and text that is no JSON object leaves them all none. NVMe
// drives report in their health log and ATA drives in the attribute table; both ways fill the same
// fields.
Smart smart_of(const std::string& text) {
  Smart s;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return s;
  const auto& v = *parsed;
  if (v.contains("smart_status") && v["smart_status"].is_object())
    s.passed = flag_of(v["smart_status"], "passed");
  if (v.contains("temperature") && v["temperature"].is_object())
    s.temperature = number_of<std::uint64_t>(v["temperature"], "current");
  if (v.contains("nvme_smart_health_information_log") && v["nvme_smart_health_information_log"].is_object()) {
    const auto& log = v["nvme_smart_health_information_log"];
    s.wear = number_of<std::uint64_t>(log, "percentage_used");
    s.read_errors = number_of<std::uint64_t>(log, "media_errors");
  }
  if (v.contains("ata_smart_attributes") && v["ata_smart_attributes"].is_object()) {
    for (const auto& a : list_of(v["ata_smart_attributes"], "table")) {
      const auto id = number_of<int>(a, "id").value_or(0);
      std::optional<std::uint64_t> raw;
      if (a.contains("raw") && a["raw"].is_object()) raw = number_of<std::uint64_t>(a["raw"], "value");
      const auto normal = number_of<std::uint64_t>(a, "value");
      if (id == 187) s.read_errors = raw;   // reported uncorrectable
      if (id == 198) s.write_errors = raw;  // offline uncorrectable
      // The normalised value counts down from 100 as the drive wears, while wear counts up: 97
      // gives 3. Values above 100 are ignored, since the unsigned subtraction would wrap. The
      // first of these attributes in table order wins.
      if ((id == 177 || id == 231 || id == 233) && normal && *normal <= 100 && !s.wear)
        s.wear = 100 - *normal;  // life left as the drive normalises it
    }
  }
  return s;
}

// The index keeps two disks of one model apart: "Samsung SSD" at index 1 gives
// "SCSI\DISK&VEN_&PROD_SAMSUNG_SSD\1". InstanceName and PNPDeviceID are both built from it with
// the same index, so rows of the two classes can be matched by this text.
std::string pnp_id(const DiskFacts& d, std::size_t index) {
  std::string model = d.model;
  for (auto& c : model) c = c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "SCSI\\DISK&VEN_&PROD_" + model + "\\" + std::to_string(index);
}

}  // namespace

std::vector<DiskFacts> disks_from_sysfs(const fs::path& block_folder) {
  std::vector<DiskFacts> out;
  std::error_code ec;
  for (const auto& block : sorted_entries(block_folder)) {
    if (!fs::exists(block / "device", ec)) continue;  // loop, zram, dm and md devices have none
    DiskFacts d;
    d.name = block.filename().string();
    d.model = attr(block / "device" / "model");
    // eMMC and SD cards keep their product name under "name" instead of "model".
    if (d.model.empty()) d.model = attr(block / "device" / "name");
    d.rotational = attr(block / "queue" / "rotational") == "1";
    d.transport = transport_of(block);
    // sysfs counts the size in 512-byte sectors whatever the disk's own block size is: 1953525168
    // gives 1000204886016 bytes.
    d.size_bytes = attr_number(block / "size").value_or(0) * 512;
    out.push_back(std::move(d));
  }
  return out;
}

std::expected<std::vector<PropertyRow>, std::uint32_t> rows_for_class(std::string_view class_name,
                                                                      const std::vector<DiskFacts>& disks) {
  std::vector<PropertyRow> rows;
  // Both are taken over all disks before the loop, because a class that needs health figures fails
  // as a whole only when no disk gave an answer. One disk that answered is enough, and another's
  // refusal then no longer shows in the result.
  const bool any_smart =
      std::any_of(disks.begin(), disks.end(), [](const DiskFacts& d) { return d.smart_json.has_value(); });
  const bool denied =
      std::any_of(disks.begin(), disks.end(), [](const DiskFacts& d) { return d.smart_denied; });
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const auto& d = disks[i];
    const Smart smart = d.smart_json ? smart_of(*d.smart_json) : Smart{};
    PropertyRow row;
    if (class_name == "MSFT_PhysicalDisk") {
      // DeviceId is the disk's position in the list, as text. The other classes use the same
      // position, so rows of different queries belong together by it.
      row["DeviceId"] = text_property(std::to_string(i));
      // A disk that names no model (a virtual disk) goes by its kernel name.
      row["FriendlyName"] = text_property(d.model.empty() ? d.name : d.model);
      row["MediaType"] = uint_property(d.rotational ? 3 : 4);
      row["BusType"] = uint_property(bus_code(d.transport));
      row["Size"] = uint_property(d.size_bytes);
      // Without a verdict from the drive both status properties are left out of the row, so a
      // reader sees "not told" instead of a made-up health. A pass gives 0 and {2}, a failure 2
      // and {5}.
      if (smart.passed) {
        row["HealthStatus"] = uint_property(*smart.passed ? 0 : 2);
        Property codes;
        codes.type = Property::Type::IntArray;
        codes.numbers = {*smart.passed ? 2 : 5};
        row["OperationalStatus"] = codes;
      }
    } else if (class_name == "MSFT_StorageReliabilityCounter") {
      // A refusal is told apart from a host where no disk gives figures: the first yields the
      // access-denied code, the second says the class does not exist.
      if (!any_smart) return std::unexpected(denied ? kQueryAccessDenied : kQueryInvalidClass);
      // Skipping does not renumber: when the second of three disks gave no answer, the rows carry
      // DeviceId 0 and 2.
      if (!d.smart_json) continue;
      row["DeviceId"] = text_property(std::to_string(i));
      if (smart.wear) row["Wear"] = uint_property(*smart.wear);
      if (smart.temperature) row["Temperature"] = uint_property(*smart.temperature);
      if (smart.read_errors) row["ReadErrorsUncorrected"] = uint_property(*smart.read_errors);
      if (smart.write_errors) row["WriteErrorsUncorrected"] = uint_property(*smart.write_errors);
    } else if (class_name == "MSStorageDriver_FailurePredictStatus") {
      if (!any_smart) return std::unexpected(denied ? kQueryAccessDenied : kQueryNotSupported);
      if (!smart.passed) continue;
      row["InstanceName"] = text_property(pnp_id(d, i) + "_0");
      // The flag is the reverse of the drive's verdict: a pass gives PredictFailure false.
      row["PredictFailure"] = bool_property(!*smart.passed);
    } else if (class_name == "Win32_DiskDrive") {
      row["Index"] = uint_property(i);
      row["PNPDeviceID"] = text_property(pnp_id(d, i));
    } else {
      return std::unexpected(kQueryInvalidClass);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::vector<PropertyRow>, std::uint32_t> storage_query(
    std::string_view name_space, std::string_view query, std::chrono::steady_clock::time_point deadline) {
  if (name_space != "ROOT\\Microsoft\\Windows\\Storage" && name_space != "ROOT\\WMI" &&
      name_space != "ROOT\\CIMV2")
    return std::unexpected(kQueryInvalidNamespace);
  const auto class_name = class_of(query);
  if (auto f = fixture("wmi/" + class_name + ".json")) {
    // The fixture's number becomes the failure code as it stands: 2147749891 is 0x80041003,
    // kQueryAccessDenied.
    if (f->is_object() && f->contains("error") && (*f)["error"].is_number_unsigned())
      return std::unexpected((*f)["error"].get<std::uint32_t>());
    if (auto wait = number_of<std::int64_t>(*f, "hang_ms")) {
      // A query that hangs: it answers only after the wait, or not at all
      // before the deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(*wait));
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(kQueryTimedOut);
    }
    std::vector<PropertyRow> rows;
    // A bare array is the row list itself; an object holds the list under "rows", which leaves
    // room for "hang_ms" beside it.
    for (const auto& object : list_of(*f, f->is_array() ? nullptr : "rows")) {
      PropertyRow row;
      if (object.is_object())
        for (const auto& [key, value] : object.items()) row[key] = property_of(value);
      rows.push_back(std::move(row));
    }
    return rows;
  }
  auto disks = disks_from_sysfs(sysfs() / "block");
  // Win32_DiskDrive rows hold just the index and the id, so smartctl is not started for them and
  // the deadline plays no part.
  const bool wants_smart = class_name != "Win32_DiskDrive";
  const auto tool = wants_smart ? smartctl_path() : fs::path();
  if (!tool.empty()) {
    for (auto& d : disks) {
      // The deadline is shared by all disks, and each run gets what the earlier ones left. With 10
      // seconds in all and a first disk that takes 4, the second has at most 6. Running out fails
      // the whole query, even when earlier disks answered.
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(kQueryTimedOut);
      hidden::Command command{tool, {"--json", "-a", "/dev/" + d.name}, 0};
      // A disk's whole answer is some kilobytes; one far past that is not
      // read, and the tool is ended there.
      auto ran = hidden::run_with_timeout(command, left, kMostSmartBytes);
      if (!ran) return std::unexpected(kQueryTimedOut);
      if (ran->cut_short) continue;
      // Bits 0 and 1 of smartctl's status: it could not tell the device's
      // kind, or could not open it. For root either is a disk that gives no
      // figures (a virtual disk, say), not a refusal.
      if (ran->status & 3) {
        // Status 2 for an ordinary user marks the disk as denied; status 1, or either bit as root,
        // just leaves it without figures. A status with only higher bits, such as 64, does not
        // come here, and its JSON is kept.
        d.smart_denied = (ran->status & 2) != 0 && ::geteuid() != 0;
        continue;
      }
      d.smart_json = std::string(ran->stdout_bytes.begin(), ran->stdout_bytes.end());
    }
  }
  return rows_for_class(class_name, disks);
}

// ---- Cameras ----

std::expected<std::vector<CameraDevice>, std::string> cameras() {
  std::vector<CameraDevice> out;
  if (auto f = fixture("cameras.json")) {
    if (auto error = fixture_error(*f)) return std::unexpected(*error);
    for (const auto& c : list_of(*f, nullptr)) {
      CameraDevice d;
      d.name = text_of(c, "name");
      const auto kind = text_of(c, "kind");
      d.kind = kind == "working"      ? CameraDevice::Kind::Working
               : kind == "turned_off" ? CameraDevice::Kind::TurnedOff
               : kind == "problem"    ? CameraDevice::Kind::Problem
                                      : CameraDevice::Kind::Unknown;
      d.problem = number_of<std::uint32_t>(c, "problem").value_or(0);
      out.push_back(std::move(d));
    }
    return out;
  }
  // Each video node is asked what it is: a node that captures pictures is a
  // camera (one in use by an app answers busy and works); the metadata node
  // a camera brings beside it, and outputs or codecs, are passed over. A node
  // this person may not open is listed by its kernel name, its state unknown.
  for (const auto& node : sorted_entries(sysfs() / "class" / "video4linux")) {
    const auto answer = v4l2::query(fs::path("/dev") / node.filename());
    if (answer.kind == v4l2::Answer::Kind::Other) continue;
    CameraDevice d;
    // The name the device gives comes first; the one in sysfs fills in when the answer carries
    // none.
    d.name = answer.card.empty() ? attr(node / "name") : answer.card;
    d.kind = answer.kind == v4l2::Answer::Kind::Capture || answer.kind == v4l2::Answer::Kind::Busy
                 ? CameraDevice::Kind::Working
                 : CameraDevice::Kind::Unknown;
    out.push_back(std::move(d));
    if (out.size() == 32) break;
  }
  return out;
}

// ---- Network ----

std::vector<InterfaceRow> interfaces_from_sysfs(const fs::path& net_folder) {
  std::vector<InterfaceRow> out;
  std::error_code ec;
  for (const auto& link : sorted_entries(net_folder)) {
    // Hardware interfaces have a device; loopback, bridges, tunnels and
    // virtual interfaces have none.
    if (!fs::exists(link / "device", ec)) continue;
    InterfaceRow row;
    row.alias = link.filename().string();
    row.description = attr(link / "device" / "uevent");
    if (auto driver = fs::read_symlink(link / "device" / "driver", ec); !ec)
      row.description = driver.filename().string();
    else
      row.description = row.alias;
    const auto arp = attr_number(link / "type").value_or(0);
    // Wi-Fi interfaces report hardware type 1 just as wired Ethernet does, so the wireless folders
    // are looked at first; testing arp first would give them type 6. A mobile modem is likewise
    // told by its DEVTYPE before the fallback on arp.
    if (fs::exists(link / "wireless", ec) || fs::exists(link / "phy80211", ec))
      row.type = 71;
    else if (attr(link / "uevent").find("DEVTYPE=wwan") != std::string::npos)
      row.type = 243;
    else if (arp == 1)
      row.type = 6;
    else
      row.type = 1;
    const auto flags = attr(link / "flags");
    // The flags are hexadecimal: "0x1003" has bit 0 set, so the interface is switched on, while
    // "0x1002" does not and counts as turned off. An empty attribute reads as 0, so as turned off
    // too.
    const auto flag_bits = flags.empty() ? 0ul : std::stoul(flags, nullptr, 16);
    row.turned_off = (flag_bits & 1u) == 0;  // IFF_UP clear: switched off by the administrator
    // The kernel refuses to give the carrier while an interface is switched off; attr then returns
    // empty text and the row is not up.
    row.up = attr(link / "operstate") == "up" && attr(link / "carrier") == "1";
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<InterfaceRow> interfaces_from_links(const std::vector<netlink::Link>& links,
                                                const fs::path& net_folder) {
  constexpr std::uint16_t kEthernet = 1;
  std::vector<InterfaceRow> out;
  std::error_code ec;
  for (const auto& link : links) {
    if (link.loopback || !link.kind.empty() || link.name.empty()) continue;
    // The name becomes a folder name below net_folder, so one that would lead elsewhere is passed
    // over.
    if (link.name.find('/') != std::string::npos || link.name == "." || link.name == "..") continue;
    const auto folder = net_folder / link.name;
    InterfaceRow row;
    row.alias = link.name;
    // The link may have no folder here, since net_folder can belong to another network namespace
    // than the link list. The description then falls back to the link's name, and hardware_type
    // alone decides the type.
    if (auto driver = fs::read_symlink(folder / "device" / "driver", ec); !ec)
      row.description = driver.filename().string();
    else
      row.description = link.name;
    if (fs::exists(folder / "wireless", ec) || fs::exists(folder / "phy80211", ec))
      row.type = 71;
    else if (attr(folder / "uevent").find("DEVTYPE=wwan") != std::string::npos)
      row.type = 243;
    else if (link.hardware_type == kEthernet)
      row.type = 6;
    else
      row.type = 1;
    row.turned_off = !link.switched_on;
    row.up = link.switched_on && link.carrier && link.operational;
    out.push_back(std::move(row));
  }
  return out;
}

std::expected<std::vector<InterfaceRow>, std::string> interfaces() {
  if (auto f = fixture("network.json")) {
    if (auto error = fixture_error(*f)) return std::unexpected(*error);
    std::vector<InterfaceRow> out;
    for (const auto& r : list_of(*f, "interfaces")) {
      InterfaceRow row;
      row.alias = text_of(r, "alias");
      row.description = text_of(r, "description");
      row.type = number_of<std::uint32_t>(r, "type").value_or(0);
      row.up = flag_of(r, "up").value_or(false);
      row.turned_off = flag_of(r, "turned_off").value_or(false);
      out.push_back(std::move(row));
    }
    return out;
  }
  // The kernel's own link list tells the links of this process's network;
  // sysfs tells those of the network it was mounted in, so it only stands in
  // when the kernel does not answer.
  if (auto links = netlink::links()) return interfaces_from_links(*links, sysfs() / "class" / "net");
  std::error_code ec;
  if (!fs::is_directory(sysfs() / "class" / "net", ec))
    return std::unexpected(std::string("GetIfTable2: WIN32_ERROR(2)"));
  return interfaces_from_sysfs(sysfs() / "class" / "net");
}

namespace internet_reach {

// Whether the kernel has a default route, beyond which the internet lies.
bool has_default_route() {
  const auto routes = read_small("/proc/net/route", 1 << 16).value_or("");
  std::istringstream lines(routes);
  std::string line;
  // The first line is the heading. In the others the second column is the destination in
  // hexadecimal, so a line that begins "eth0 00000000" is a default route.
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination;
    fields >> name >> destination;
    if (destination == "00000000") return true;
  }
  const auto v6 = read_small("/proc/net/ipv6_route", 1 << 20).value_or("");
  return v6.find("00000000000000000000000000000000 00 ") != std::string::npos &&
         v6.find(" lo\n") != v6.find("00000000000000000000000000000000 00 ");
}

// An address on this computer or its own network: reaching it says nothing
// of the internet.
bool nearby_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    const auto first = a >> 24;
    return first == 127 || first == 10 || first == 0 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
           (a >> 16) == 0xA9FE || (a >> 22) == 0x191;  // 172.16/12, 192.168/16, 169.254/16, 100.64/10
  }
  if (address->sa_family == AF_INET6) {
    // The mask in the last test ignores the lowest bit of the first byte, so both fc and fd
    // addresses, the private range fc00::/7, count as nearby.
    const auto& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_V4MAPPED(&a) ||
           IN6_IS_ADDR_UNSPECIFIED(&a) || (a.s6_addr[0] & 0xFE) == 0xFC;
  }
  // An address of another family counts as nearby, so reaches leaves it out when it looks beyond
  // this network.
  return true;
}

enum class Connect { Answered, Unreachable, NoAnswer };

// The socket is non-blocking, so connect returns at once and the wait is bounded by `until`, not
// by the kernel's own much longer connection time-out. Once the socket is open the branches all
// meet at the one close, and errno is read before it.
Connect try_connect(const addrinfo& at, std::chrono::steady_clock::time_point until) {
  const int fd = ::socket(at.ai_family, at.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at.ai_protocol);
  if (fd < 0) return Connect::NoAnswer;
  auto outcome = [](int error) {
    if (error == 0 || error == ECONNREFUSED) return Connect::Answered;
    if (error == ENETUNREACH || error == EHOSTUNREACH) return Connect::Unreachable;
    return Connect::NoAnswer;
  };
  Connect said = Connect::NoAnswer;
  if (::connect(fd, at.ai_addr, at.ai_addrlen) == 0) {
    said = Connect::Answered;
  } else if (errno != EINPROGRESS) {
    said = outcome(errno);
  } else {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLOUT, 0};
    // When no time is left, or poll ends without the socket being ready, the result stays
    // NoAnswer.
    if (left.count() > 0 && ::poll(&waiting, 1, static_cast<int>(left.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      // A writable socket says that the attempt is over, not how it ended; SO_ERROR holds the
      // outcome, 0 for a connection. Without this read an unreachable host would look connected.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0) said = outcome(error);
    }
  }
  ::close(fd);
  return said;
}

}  // namespace internet_reach

namespace ir = internet_reach;

std::optional<bool> reaches(const ReachProbe& probe) {
  // The clock starts before the name lookup and runs on over all addresses together, so a slow
  // lookup or first address leaves less time for the next.
  const auto until = std::chrono::steady_clock::now() + probe.limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const auto port = std::to_string(probe.port);
  if (probe.host.empty() || ::getaddrinfo(probe.host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
  // Frees the address list on each way out below; `at` points into it, so it must live as long as
  // the loop.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, ::freeaddrinfo);
  bool unreachable = false;
  bool unanswered = false;
  int tried = 0;
  for (const addrinfo* at = found; at != nullptr && tried < 4; at = at->ai_next) {
    if (probe.beyond_this_network && ir::nearby_address(at->ai_addr)) continue;
    // Addresses passed over as nearby do not count toward the four tries.
    ++tried;
    switch (ir::try_connect(*at, until)) {
      case ir::Connect::Answered: return true;
      case ir::Connect::Unreachable: unreachable = true; break;
      case ir::Connect::NoAnswer: unanswered = true; break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  // False needs an unreachable address and no silent one. IPv6 unreachable with IPv4 timed out
  // gives none, since the silent address may yet lie on a working path; IPv6 unreachable alone
  // gives false. When no address was tried at all, the answer is none too.
  if (unreachable && !unanswered) return false;
  return std::nullopt;
}

std::optional<bool> internet_access(const std::optional<ReachProbe>& probe) {
  // A null or missing "internet" reads as none, and the fixture ends the reading before the
  // network is touched.
  if (auto f = fixture("network.json")) return flag_of(*f, "internet");
  // Without a default route nothing beyond this network is reached; with one
  // a host beyond it must answer.
  if (!ir::has_default_route()) return false;
  if (!probe) return std::nullopt;
  return reaches(*probe);
}

// ---- Bluetooth ----

std::expected<std::vector<BluetoothAdapter>, std::string> bluetooth_adapters() {
  std::vector<BluetoothAdapter> out;
  if (auto f = fixture("bluetooth.json")) {
    if (auto error = fixture_error(*f)) return std::unexpected(*error);
    for (const auto& a : list_of(*f, "adapters")) {
      BluetoothAdapter b;
      b.name = text_of(a, "name");
      b.enumerator = text_of(a, "enumerator");
      const auto state = text_of(a, "state");
      b.state = state == "working"       ? BluetoothAdapter::State::Working
                : state == "not_started" ? BluetoothAdapter::State::NotStarted
                : state == "disabled"    ? BluetoothAdapter::State::Disabled
                : state == "problem"     ? BluetoothAdapter::State::Problem
                                         : BluetoothAdapter::State::Unknown;
      b.problem = number_of<std::uint32_t>(a, "problem").value_or(0);
      out.push_back(std::move(b));
    }
    return out;
  }
  for (const auto& hci : sorted_entries(sysfs() / "class" / "bluetooth")) {
    if (hci.filename().string().find(':') != std::string::npos) continue;  // connections, not adapters
    BluetoothAdapter b;
    b.name = attr(hci / "name");
    std::error_code ec;
    const auto bus = fs::canonical(hci, ec).string();
    // A USB adapter's path usually also runs through the PCI controller it hangs on, so "/usb" has
    // to be tested before "/pci".
    b.enumerator = bus.find("/usb") != std::string::npos   ? "USB"
                   : bus.find("/pci") != std::string::npos ? "PCI"
                                                           : "ACPI";
    // No state is read here: an adapter the kernel lists counts as working. Whether its radio is
    // switched on comes from bluetooth_radio.
    b.state = BluetoothAdapter::State::Working;
    out.push_back(std::move(b));
    if (out.size() == 64) break;
  }
  return out;
}

std::expected<Radio, std::string> bluetooth_radio() {
  if (auto f = fixture("bluetooth.json")) {
    const auto radio = text_of(*f, "radio");
    if (radio == "on") return Radio::On;
    if (radio == "off") return Radio::Off;
    if (radio == "disabled") return Radio::Disabled;
    if (radio == "unknown") return Radio::Unknown;
    return Radio::None;
  }
  // A radio that is on decides at once; otherwise the first one found stands for all, so an off
  // radio followed by a disabled one gives Off. No Bluetooth entry gives None.
  std::optional<Radio> first;
  for (const auto& kill : sorted_entries(sysfs() / "class" / "rfkill")) {
    if (attr(kill / "type") != "bluetooth") continue;
    Radio state = Radio::Unknown;
    // A hard block is a switch that software cannot undo, so it is tested before the soft one, and
    // a radio blocked both ways reads Disabled. When neither test matches, the state stays
    // Unknown.
    if (attr(kill / "hard") == "1")
      state = Radio::Disabled;
    else if (attr(kill / "soft") == "1")
      state = Radio::Off;
    else if (attr(kill / "soft") == "0")
      state = Radio::On;
    if (state == Radio::On) return Radio::On;
    if (!first) first = state;
  }
  return first.value_or(Radio::None);
}

// ---- Sound ----

std::expected<std::vector<SoundEndpoint>, std::string> sound_endpoints() {
  std::vector<SoundEndpoint> out;
  if (auto f = fixture("sound.json")) {
    if (auto error = fixture_error(*f)) return std::unexpected(*error);
    // Recording endpoints wait in their own list, so playback ones come first whatever order the
    // fixture has.
    std::vector<SoundEndpoint> inputs;
    std::size_t outputs = 0;
    for (const auto& e : list_of(*f, nullptr)) {
      SoundEndpoint s;
      s.id = text_of(e, "id");
      s.name = text_of(e, "name");
      s.form_factor = number_of<std::uint32_t>(e, "form_factor");
      s.output = flag_of(e, "output").value_or(true);
      s.active = flag_of(e, "active").value_or(false);
      s.is_default = flag_of(e, "default");
      if (s.output) {
        if (outputs++ < 16) out.push_back(std::move(s));
      } else if (inputs.size() < 16) {
        inputs.push_back(std::move(s));
      }
    }
    out.insert(out.end(), inputs.begin(), inputs.end());
    return out;
  }
  // The sound cards' playback and capture devices as the kernel lists them.
  std::error_code ec;
  // Without the kernel's sound system there is no such folder; that is an empty list, not an
  // error.
  if (!fs::is_directory("/proc/asound", ec)) return out;
  const auto pcm = read_small("/proc/asound/pcm", 1 << 16).value_or("");
  std::istringstream lines(pcm);
  std::string line;
  std::vector<SoundEndpoint> inputs;
  while (std::getline(lines, line)) {
    // "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1"
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const auto id = line.substr(0, colon);
    auto rest = line.substr(colon + 2);
    // For the line above, id is "00-00" and name is "ALC892 Analog". The device then gives two
    // endpoints, "out:00-00" and "in:00-00"; the prefixes keep their ids apart.
    const auto name = rest.substr(0, rest.find(" :"));
    if (line.find("playback") != std::string::npos && out.size() < 16)
      out.push_back({"out:" + id, name, std::nullopt, true, true, std::nullopt});
    if (line.find("capture") != std::string::npos && inputs.size() < 16)
      inputs.push_back({"in:" + id, name, std::nullopt, false, true, std::nullopt});
  }
  out.insert(out.end(), inputs.begin(), inputs.end());
  return out;
}

// ---- Displays ----

std::vector<DisplayTarget> displays_from_sysfs(const fs::path& drm_folder) {
  std::vector<DisplayTarget> out;
  for (const auto& connector : sorted_entries(drm_folder)) {
    const auto name = connector.filename().string();
    const auto dash = name.find('-');
    // Connectors are named like "card0-HDMI-A-1", and what follows the first dash, "HDMI-A-1", is
    // the kind. The card itself ("card0") and render nodes ("renderD128") have no dash and are
    // passed over.
    if (dash == std::string::npos || !name.starts_with("card")) continue;
    if (attr(connector / "status") != "connected") continue;
    DisplayTarget t;
    const auto kind = name.substr(dash + 1);
    t.name = kind;
    if (auto block = read_small(connector / "edid", 32 * 1024)) {
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(block->data()), block->size());
      // The connector name set above stays when the block does not parse or names no monitor.
      if (auto monitor = edid::read_monitor(bytes); monitor && !monitor->name.empty()) t.name = monitor->name;
    }
    t.device_path = connector.string();
    if (kind.starts_with("HDMI"))
      t.technology = 5;
    else if (kind.starts_with("DP"))
      t.technology = 10;
    else if (kind.starts_with("DVI"))
      t.technology = 4;
    else if (kind.starts_with("VGA"))
      t.technology = 0;
    t.active = attr(connector / "enabled") == "enabled";
    // The first mode the display lists is its preferred one.
    const auto modes = attr(connector / "modes");
    const auto first = modes.substr(0, modes.find('\n'));
    const auto x = first.find('x');
    if (x != std::string::npos) {
      // stoul stops at the first character that is no digit, so "1920x1080i" gives 1920 and 1080.
      // It throws when there is no number or one too large; both sides are then reset, so that a
      // width does not stand without its height.
      try {
        t.preferred_width = static_cast<std::uint32_t>(std::stoul(first.substr(0, x)));
        t.preferred_height = static_cast<std::uint32_t>(std::stoul(first.substr(x + 1)));
        // The mode in use is not read: an active display is taken to run at its preferred size,
        // and refresh_hz stays none.
        if (t.active) {
          t.width = t.preferred_width;
          t.height = t.preferred_height;
        }
      } catch (...) {
        t.preferred_width.reset();
        t.preferred_height.reset();
      }
    }
    out.push_back(std::move(t));
    if (out.size() == 16) break;
  }
  return out;
}

std::expected<std::vector<DisplayTarget>, std::string> display_targets() {
  if (auto f = fixture("displays.json")) {
    if (auto error = fixture_error(*f)) return std::unexpected(*error);
    std::vector<DisplayTarget> out;
    for (const auto& d : list_of(*f, nullptr)) {
      DisplayTarget t;
      t.name = text_of(d, "name");
      t.device_path = text_of(d, "path");
      t.refresh_hz = number_of<std::uint32_t>(d, "refresh_hz");
      t.width = number_of<std::uint32_t>(d, "width");
      t.height = number_of<std::uint32_t>(d, "height");
      t.preferred_width = number_of<std::uint32_t>(d, "preferred_width");
      t.preferred_height = number_of<std::uint32_t>(d, "preferred_height");
      t.technology = number_of<std::uint32_t>(d, "technology").value_or(0xFFFFFFFF);
      t.active = flag_of(d, "active").value_or(false);
      out.push_back(std::move(t));
    }
    return out;
  }
  return displays_from_sysfs(sysfs() / "class" / "drm");
}

// ---- USB drives ----

namespace {
const json::Value* usb_entry(char letter) {
  // The returned pointer leads into this value, which each call reads anew. It is good until the
  // next usb_entry on the same thread; thread_local keeps other threads from replacing it.
  static thread_local std::optional<json::Value> held;
  held = fixture("usb_drives.json");
  if (!held) return nullptr;
  for (const auto& d : list_of(*held, nullptr)) {
    const auto l = text_of(d, "letter");
    if (!l.empty() &&
        std::toupper(static_cast<unsigned char>(l[0])) == std::toupper(static_cast<unsigned char>(letter)))
      return &d;
  }
  return nullptr;
}
}  // namespace

std::vector<char> usb_drive_letters() {
  std::vector<char> out;
  auto f = fixture("usb_drives.json");
  if (!f) return out;  // this host names no drive letter after a USB stick
  // Walking the alphabet instead of the list gives the letters in order and, with the break, once
  // each even when the fixture repeats one. A lower-case "e" is listed as 'E'.
  for (char c = 'A'; c <= 'Z'; ++c) {
    for (const auto& d : list_of(*f, nullptr)) {
      const auto l = text_of(d, "letter");
      if (!l.empty() && std::toupper(static_cast<unsigned char>(l[0])) == c) {
        out.push_back(c);
        break;
      }
    }
  }
  return out;
}

RawVolume read_volume(char letter) {
  RawVolume v;
  const auto* d = usb_entry(letter);
  if (!d) return v;
  // A missing or unfamiliar state text counts as Ready. A letter without an entry has already
  // returned above with the struct's default, Unreadable.
  const auto state = text_of(*d, "state");
  if (state == "not_ready")
    v.state = RawVolume::State::NotReady;
  else if (state == "unrecognised")
    v.state = RawVolume::State::Unrecognised;
  else if (state == "unreadable")
    v.state = RawVolume::State::Unreadable;
  else
    v.state = RawVolume::State::Ready;
  v.label = text_of(*d, "label");
  v.file_system = text_of(*d, "file_system");
  v.serial = number_of<std::uint32_t>(*d, "serial").value_or(0);
  v.size_bytes = number_of<std::uint64_t>(*d, "size");
  // A size of 0 is no capacity, so it is given as none, as usb_volumes_of does.
  if (v.size_bytes == 0u) v.size_bytes.reset();
  v.free_bytes = number_of<std::uint64_t>(*d, "free");
  v.read_only = flag_of(*d, "read_only").value_or(false);
  // volume_is_dirty calls usb_entry again, which replaces the value d points into. This has to
  // stay after the last use of d; reading *d below it would touch freed data.
  v.dirty = volume_is_dirty(letter);
  return v;
}

std::optional<bool> volume_is_dirty(char letter) {
  const auto* d = usb_entry(letter);
  if (!d) return std::nullopt;
  return flag_of(*d, "dirty");
}

namespace usb_volume_facts {

// The file system as people know it.
std::string shown_file_system(std::string_view kernel_name) {
  if (kernel_name == "vfat" || kernel_name == "msdos") return "FAT32";
  if (kernel_name == "exfat") return "exFAT";
  if (kernel_name == "ntfs" || kernel_name == "ntfs3") return "NTFS";
  // Names not listed above, ext4 for one, are shown as the kernel gives them.
  return std::string(kernel_name);
}

// The volume's serial from its file system's id: a FAT or exFAT id
// ("1A2B-3C4D") is that serial; of a longer one, its first eight hex digits.
std::uint32_t serial_of(std::string_view uuid) {
  std::uint32_t value = 0;
  int digits = 0;
  for (const char c : uuid) {
    if (digits == 8) break;
    const int digit = text::hex_digit_value(c);
    if (digit < 0) continue;
    // Each digit adds four bits and the dash is skipped, so "1A2B-3C4D" becomes 0x1A2B3C4D. An id
    // with fewer than eight digits gives 0, the same as no id.
    value = (value << 4) | static_cast<std::uint32_t>(digit);
    ++digits;
  }
  return digits == 8 ? value : 0;
}

bool flag_file(const fs::path& file) {
  auto text = read_small_text(file, 64);
  return text && text->starts_with("1");
}

}  // namespace usb_volume_facts

std::vector<UsbVolume> usb_volumes_of(const SystemTree& tree) {
  namespace uvf = usb_volume_facts;
  std::vector<UsbVolume> out;
  for (const auto& mounted : usb::mounted_volumes(tree)) {
    if (!mounted.on_usb || mounted.kind != usb::DriveKind::Removable || mounted.system) continue;
    if (out.size() == 16) break;
    UsbVolume item;
    item.name = mounted.root;
    auto& v = item.volume;
    // A mount without a file system name counts as unrecognised; a failing statvfs below replaces
    // either state with Unreadable.
    v.state = mounted.file_system.empty() ? RawVolume::State::Unrecognised : RawVolume::State::Ready;
    v.label = mounted.label;
    v.file_system = uvf::shown_file_system(mounted.file_system);
    v.serial = uvf::serial_of(mounted.fs_uuid);
    struct statvfs space{};
    if (::statvfs(mounted.root.c_str(), &space) == 0) {
      // The counts are in units of f_frsize: 7812500 blocks of 4096 bytes give 32000000000. The
      // cast comes first so that the product is formed in 64 bits. f_bavail, used for the free
      // space, is what ordinary users may fill, which can be less than all free blocks.
      v.size_bytes = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
      if (v.size_bytes == 0u) v.size_bytes.reset();
      v.free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
      v.read_only = (space.f_flag & ST_RDONLY) != 0;
    } else {
      v.state = RawVolume::State::Unreadable;
    }
    // A write-protect switch shows as the device's read-only flag.
    const auto block = tree.sys / "class" / "block";
    // The mount, the partition and the whole disk can each be read-only, and one of the three is
    // enough. The two flag files are read even when statvfs failed.
    v.read_only = v.read_only || uvf::flag_file(block / mounted.device / "ro") || uvf::flag_file(block / mounted.disk / "ro");
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<UsbVolume> usb_volumes() {
  std::vector<UsbVolume> out;
  // The fixture is read here just to see whether it exists; the letters and volumes below read it
  // again themselves.
  if (fixture("usb_drives.json")) {
    for (const char letter : usb_drive_letters()) {
      if (out.size() == 16) break;
      out.push_back({fmt::format("{}:", letter), read_volume(letter)});
    }
    return out;
  }
  auto tree = SystemTree::host();
  // Puts the sysfs root the other readings use in place of the tree's own, so that a changed host
  // source applies to USB drives too.
  tree.sys = sysfs();
  return usb_volumes_of(tree);
}

// ---- Memory ----

namespace {

// The number after `key` on its line of a "Key: value" or "key value" file.
std::optional<std::uint64_t> field_number(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(at, end - at);
    at = end + 1;
    // The first line that begins with the key decides. "MemTotal:       16303412 kB" gives
    // 16303412: the blanks are skipped and the digits end at the space before kB. A value without
    // digits, or one past 64 bits, gives none without a look at later lines.
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char c : line) {
      if (c < '0' || c > '9') break;
      if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

MemoryReadings memory_from(const fs::path& meminfo, const fs::path& controllers, const fs::path& stat) {
  MemoryReadings m;
  if (auto text = read_small(meminfo, 1 << 16)) {
    // meminfo counts in KiB, and the bound keeps the product inside 64 bits: 16303412 gives
    // 16694693888 bytes.
    if (auto kib = field_number(*text, "MemTotal:"); kib && *kib <= UINT64_MAX / 1024) m.total_bytes = *kib * 1024;
  }
  for (const auto& mc : sorted_entries(controllers)) {
    const auto name = mc.filename().string();
    // Takes "mc0", "mc1" and so on; a name of size 2 is a bare "mc" without a number.
    if (!name.starts_with("mc") || name.size() == 2) continue;
    const auto corrected = attr_number(mc / "ce_count");
    const auto uncorrected = attr_number(mc / "ue_count");
    if (!corrected && !uncorrected) continue;
    // Both totals turn from none into numbers at the first controller that reports either count.
    // Counts of 3 and 2 add up to 5; a controller with just one of the files adds 0 to the other
    // total.
    m.corrected = m.corrected.value_or(0) + corrected.value_or(0);
    m.uncorrected = m.uncorrected.value_or(0) + uncorrected.value_or(0);
  }
  if (auto text = read_small(stat, 1 << 20)) {
    if (auto at = field_number(*text, "btime"); at && *at <= static_cast<std::uint64_t>(INT64_MAX))
      m.started_at = static_cast<std::int64_t>(*at);
  }
  return m;
}

MemoryReadings memory_readings() {
  return memory_from("/proc/meminfo", sysfs() / "devices" / "system" / "edac" / "mc", "/proc/stat");
}

// ---- Drivers ----

namespace {

constexpr std::size_t kMostDevices = 4096;

std::string kernel_release() {
  utsname names{};
  if (::uname(&names) != 0) return "Unknown";
  return names.release;
}

// Gives the last part of where the link points: a driver link ending in "drivers/e1000e" gives
// "e1000e". A device without a bound driver has no such link and gives empty text, from which the
// callers work out code 28.
std::string link_name(const fs::path& link) {
  std::error_code ec;
  auto target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

// The version its module gives a driver, else the kernel's release (a driver
// built into the kernel, or a module that names no version).
std::string driver_version(const fs::path& device, const fs::path& sysfs_root, const std::string& release) {
  const auto module = link_name(device / "driver" / "module");
  if (!module.empty()) {
    if (auto v = attr(sysfs_root / "module" / module / "version"); !v.empty()) return v;
  }
  return release;
}

// Keeps the id as text with its leading zeros, for names and for the vendor comparison; hex_number
// is for ids that are calculated with.
std::string hex_id(const fs::path& file) {
  auto text = attr(file);
  if (text.starts_with("0x")) text.erase(0, 2);
  return text;
}

std::optional<std::uint32_t> hex_number(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  // Eight hexadecimal digits fill 32 bits, so a longer text is refused and the loop cannot
  // overflow.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = text::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A PCI class code's device class, and whether a device of it does nothing
// without a driver (storage, network, display, sound, USB and wireless
// controllers).
std::pair<std::string, bool> pci_class(std::uint32_t code) {
  // The class is three bytes: base, subclass and programming interface. 0x0C0330 has base 0x0C and
  // sub 0x03, a USB controller. Code 0, which add_pci passes for an unreadable class, ends at the
  // default.
  const auto base = (code >> 16) & 0xFF;
  const auto sub = (code >> 8) & 0xFF;
  switch (base) {
    case 0x01: return {"HDC", true};
    case 0x02: return {"NET", true};
    case 0x03: return {"DISPLAY", true};
    case 0x04: return {"MEDIA", true};
    case 0x05:
    case 0x06:
    case 0x08:
    case 0x11: return {"SYSTEM", false};
    case 0x07: return {"PORTS", false};
    case 0x09: return {"HIDCLASS", false};
    case 0x0B: return {"PROCESSOR", false};
    case 0x0C: return sub == 0x03 ? std::pair<std::string, bool>{"USB", true} : std::pair<std::string, bool>{"SYSTEM", false};
    case 0x0D: return {sub == 0x11 ? "BLUETOOTH" : "NET", true};
    case 0x10: return {"SECURITYDEVICES", false};
    default: return {"", false};
  }
}

// A USB interface class's device class.
std::string usb_class(std::uint32_t code) {
  // An empty result lets add_usb go on to the device's next interface for a class. 0xFF, which it
  // also passes when the attribute is missing, ends that way.
  switch (code) {
    case 0x01: return "MEDIA";
    case 0x02:
    case 0x0A: return "PORTS";
    case 0x03: return "HIDCLASS";
    case 0x06: return "IMAGE";
    case 0x07: return "PRINTER";
    case 0x08:
    case 0x09: return "USB";
    case 0x0B: return "SMARTCARDREADER";
    case 0x0E: return "CAMERA";
    case 0xE0: return "BLUETOOTH";
    default: return "";
  }
}

// The virtual devices a virtual machine's host hands over, by device id.
std::pair<std::string, std::string> virtio_kind(std::uint32_t id) {
  // These are virtio's own device types. add_virtio reads them straight from the bus, while
  // add_pci first works them out of the PCI id.
  switch (id) {
    case 1: return {"Virtual network adapter", "NET"};
    case 2: return {"Virtual disk", "HDC"};
    case 3: return {"Virtual console", "PORTS"};
    case 4: return {"Virtual random number source", "SYSTEM"};
    case 5: return {"Virtual memory balloon", "SYSTEM"};
    case 8: return {"Virtual storage controller", "SCSIADAPTER"};
    case 9: return {"Virtual shared folder", "SYSTEM"};
    case 16: return {"Virtual display adapter", "DISPLAY"};
    case 18: return {"Virtual input device", "HIDCLASS"};
    case 19: return {"Virtual socket", "NET"};
    case 26: return {"Virtual file system", "SYSTEM"};
    default: return {fmt::format("Virtual device {}", id), ""};
  }
}

std::string udev_name(const udev_data::Properties& p) {
  auto model = p.find("ID_MODEL_FROM_DATABASE");
  if (model != p.end() && !model->second.empty()) return model->second;
  return {};
}

void add_pci(const fs::path& sysfs_root, const fs::path& udev, const std::string& release,
             std::vector<DeviceDriver>& out) {
  for (const auto& device : sorted_entries(sysfs_root / "bus" / "pci" / "devices")) {
    if (out.size() >= kMostDevices) return;
    DeviceDriver d;
    const auto slot = device.filename().string();
    // The device manager files a device under its bus and name, for example "+pci:0000:00:1f.2".
    // Without an entry the name stays empty and the fallbacks below fill it.
    d.name = udev_name(udev_data::properties_of(udev, "+pci:" + slot));
    const auto vendor = hex_id(device / "vendor");
    const auto id = hex_number(attr(device / "device")).value_or(0);
    auto [cls, needs_driver] = pci_class(hex_number(attr(device / "class")).value_or(0));
    // A virtual machine's virtual devices sit on PCI under one vendor, the
    // kind in the device id (0x1040 and up, after the older 0x1000 ones).
    if (vendor == "1af4" && id >= 0x1000 && id <= 0x107F) {
      static constexpr std::uint32_t kOlderKinds[] = {1, 2, 5, 3, 8, 4, 0, 0, 0, 9};
      // Newer ids carry the type directly: 0x1041 gives 1, a network adapter. Older ones go
      // through the table: 0x1002 gives 5, the memory balloon. The table's zeros and the ids from
      // 0x100A to 0x103F give 0, and the device is then treated like any other on PCI.
      const auto kind = id >= 0x1040 ? id - 0x1040 : (id - 0x1000 < 10 ? kOlderKinds[id - 0x1000] : 0);
      if (kind != 0) {
        auto [virtual_name, virtual_class] = virtio_kind(kind);
        // add_virtio may list the same virtual device again from its own bus; the "(PCI)" ending
        // keeps the two names apart.
        if (d.name.empty()) d.name = virtual_name + " (PCI)";
        if (cls.empty()) cls = virtual_class;
        // The device on the virtio bus appears only once a driver is bound to this PCI side, so a
        // missing one counts as 28 even in a class that otherwise needs none.
        needs_driver = true;
      }
    }
    if (d.name.empty()) d.name = fmt::format("PCI device {}:{}", vendor, hex_id(device / "device"));
    d.device_class = cls;
    d.driver = link_name(device / "driver");
    d.version = d.driver.empty() ? release : driver_version(device, sysfs_root, release);
    // A missing driver alone is no fault on PCI: a host bridge without one stays at 0, while a
    // network card without one gets 28.
    d.code = d.driver.empty() && needs_driver ? 28 : 0;
    out.push_back(std::move(d));
  }
}

void add_virtio(const fs::path& sysfs_root, const std::string& release, std::vector<DeviceDriver>& out) {
  for (const auto& device : sorted_entries(sysfs_root / "bus" / "virtio" / "devices")) {
    if (out.size() >= kMostDevices) return;
    DeviceDriver d;
    auto [name, cls] = virtio_kind(hex_number(attr(device / "device")).value_or(0));
    d.name = std::move(name);
    d.device_class = std::move(cls);
    d.driver = link_name(device / "driver");
    d.version = d.driver.empty() ? release : driver_version(device, sysfs_root, release);
    // Unlike on PCI, a missing driver gives 28 here whatever the class.
    d.code = d.driver.empty() ? 28 : 0;
    out.push_back(std::move(d));
  }
}

void add_usb(const fs::path& sysfs_root, const fs::path& udev, const std::string& release,
             std::vector<DeviceDriver>& out) {
  // The folder holds devices ("1-2") and interfaces ("1-2:1.0") side by side. It is read once: the
  // outer loop takes the devices, and the inner one searches the same list for their interfaces.
  const auto entries = sorted_entries(sysfs_root / "bus" / "usb" / "devices");
  for (const auto& device : entries) {
    if (out.size() >= kMostDevices) return;
    const auto id = device.filename().string();
    if (id.find(':') != std::string::npos) continue;  // an interface of a device, read with it
    DeviceDriver d;
    const auto props = udev_data::properties_of(udev, "+usb:" + id);
    d.name = udev_name(props);
    if (d.name.empty()) d.name = attr(device / "product");
    if (d.name.empty()) d.name = fmt::format("USB device {}:{}", attr(device / "idVendor"), attr(device / "idProduct"));
    // The device's drivers are those of its interfaces ("1-2:1.0" ...).
    std::vector<std::string> drivers;
    fs::path first_bound;
    for (const auto& entry : entries) {
      const auto name = entry.filename().string();
      // The colon belongs to the prefix: without it device "1-2" would also claim "1-2.1:1.0", an
      // interface of a device plugged in behind it.
      if (!name.starts_with(id + ":")) continue;
      // The first interface with a known class names the whole device: a vendor-specific 0xFF
      // followed by 0x03 gives "HIDCLASS".
      if (d.device_class.empty()) d.device_class = usb_class(hex_number(attr(entry / "bInterfaceClass")).value_or(0xFF));
      const auto driver = link_name(entry / "driver");
      if (driver.empty()) continue;
      if (first_bound.empty()) first_bound = entry;
      // One driver often serves several interfaces and is listed once: a headset bound to
      // snd-usb-audio twice and to usbhid reads "snd-usb-audio, usbhid".
      if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(driver);
    }
    for (const auto& driver : drivers) d.driver += (d.driver.empty() ? "" : ", ") + driver;
    // With several drivers, the version is that of the first bound interface's driver.
    d.version = first_bound.empty() ? release : driver_version(first_bound, sysfs_root, release);
    d.code = drivers.empty() ? 28 : 0;
    out.push_back(std::move(d));
  }
}

void add_hid(const fs::path& sysfs_root, const std::string& release, std::vector<DeviceDriver>& out) {
  for (const auto& device : sorted_entries(sysfs_root / "bus" / "hid" / "devices")) {
    if (out.size() >= kMostDevices) return;
    DeviceDriver d;
    const auto uevent = read_small(device / "uevent", 4096).value_or("");
    if (auto at = uevent.find("HID_NAME="); at != std::string::npos) {
      const auto end = uevent.find('\n', at);
      // 9 is the length of "HID_NAME=", so the name is what lies between it and the line end; on a
      // last line without a line end it runs to the end of the text.
      d.name = uevent.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
    }
    if (d.name.empty()) d.name = "Input device " + device.filename().string();
    d.device_class = "HIDCLASS";
    d.driver = link_name(device / "driver");
    d.version = d.driver.empty() ? release : driver_version(device, sysfs_root, release);
    d.code = d.driver.empty() ? 28 : 0;
    out.push_back(std::move(d));
  }
}

}  // namespace

std::vector<DeviceDriver> drivers_from_sysfs(const fs::path& sysfs_root, const fs::path& udev_folder,
                                             const std::string& release) {
  // The four buses share one list and one limit of 4096, so a later bus gets what the earlier ones
  // left.
  std::vector<DeviceDriver> out;
  add_pci(sysfs_root, udev_folder, release, out);
  add_virtio(sysfs_root, release, out);
  add_usb(sysfs_root, udev_folder, release, out);
  add_hid(sysfs_root, release, out);
  return out;
}

std::vector<DeviceDriver> device_drivers() {
  return drivers_from_sysfs(sysfs(), "/run/udev/data", kernel_release());
}

std::optional<std::vector<LedgerNetwork>> ledger_fixture() {
  auto f = fixture("network_usage.json");
  if (!f) return std::nullopt;
  std::vector<LedgerNetwork> out;
  // A file that does not parse, or has no "profiles" list, gives an empty ledger, which is not the
  // same as none.
  for (const auto& n : list_of(*f, "profiles")) {
    LedgerNetwork network{
        text_of(n, "name"), text_of(n, "adapter"), flag_of(n, "connected").value_or(false), {}};
    for (const auto& i : list_of(n, "items")) {
      network.items.push_back({text_of(i, "app"), number_of<std::uint64_t>(i, "received").value_or(0),
                               number_of<std::uint64_t>(i, "sent").value_or(0),
                               number_of<std::int64_t>(i, "at").value_or(0)});
    }
    out.push_back(std::move(network));
  }
  return out;
}

}  // namespace app_lib::platform::device

// ---- The location service: GeoClue, or the fixture that stands in for it ----

namespace app_lib::platform::location {

namespace {
// How long the service may take for a fix, as the Windows reader's time-out.
constexpr int kFixWaitMs = 60'000;

// The fixture helpers sit in an unnamed namespace inside device, so they can be named from here
// only because this code is in the same source file.
std::optional<json::Value> location_fixture() {
  return device::fixture("location.json");
}
}  // namespace

Access request_access() {
  auto f = location_fixture();
  // The location service is not asked here: without a fixture the answer is Unknown.
  if (!f) return Access::Unknown;
  const auto access = device::text_of(*f, "access");
  return access == "allowed" ? Access::Allowed : access == "denied" ? Access::Denied : Access::Unknown;
}

std::expected<Status, Error> status() {
  auto f = location_fixture();
  if (!f) return geoclue::status();
  const auto status = device::text_of(*f, "status");
  if (status == "ready") return Status::Ready;
  if (status == "disabled") return Status::Disabled;
  if (status == "not_available") return Status::NotAvailable;
  return Status::Unknown;
}

std::expected<Position, Error> position() {
  auto f = location_fixture();
  if (!f) return geoclue::position(kFixWaitMs);
  // The delay comes before the checks, so a fixture can make a failing answer slow as well as a
  // good one.
  if (auto delay = device::number_of<std::uint32_t>(*f, "delay_ms"))
    std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
  if (!f->contains("position") || !(*f)["position"].is_object()) return std::unexpected(Error::Failed);
  const auto& p = (*f)["position"];
  // The error sits inside "position", not at the top level: {"position": {"error":
  // "access_denied"}} gives AccessDenied, another text gives Failed.
  if (auto error = device::fixture_error(p))
    return std::unexpected(*error == "access_denied" ? Error::AccessDenied : Error::Failed);
  auto lat = device::number_of<double>(p, "lat");
  auto lon = device::number_of<double>(p, "lon");
  // Both coordinates are required. The accuracy and the time may stay none, and a missing source
  // reads as 0.
  if (!lat || !lon) return std::unexpected(Error::Failed);
  Position out;
  out.lat = *lat;
  out.lon = *lon;
  out.accuracy = device::number_of<double>(p, "accuracy");
  out.source = device::number_of<std::int32_t>(p, "source").value_or(0);
  out.file_time = device::number_of<std::uint64_t>(p, "file_time");
  return out;
}

}  // namespace app_lib::platform::location
