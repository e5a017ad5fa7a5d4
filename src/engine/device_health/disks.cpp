/*
 * Reads the physical disks over WMI and turns them into one verdict with a summary and advice.
 * read_disks starts three probes before awaiting any of them, all under one deadline: the disk
 * list, the reliability counters and the failure predictions. Property rows pass through small
 * typed readers, and the counters and predictions are then joined onto the disk list by device id.
 * disk_reading judges each disk and disks_from_rows lets the worst one set the overall status.
 * Only the disk list is essential: without it the answer is NotAvailable, while a missing counter
 * or prediction just leaves fields empty.
 */
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/shared.h"
#include "engine/device_health/areas.h"
#include "platform/system/places.h"

namespace app_lib::engine::device_health {

namespace {

using platform::device::Property;
using platform::device::PropertyRow;

// Rows past this cap are dropped without an error, so a longer answer still counts as a successful
// query.
constexpr std::size_t kMostRows = 64;
constexpr std::size_t kMostCodes = 32;
constexpr std::size_t kMostDisks = 16;

// The pointer refers into the row, so it must not outlive it. Null means the row has no such
// property; callers still have to check the type.
const Property* find(const PropertyRow& row, std::string_view name) {
  auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

// Applied to both the prediction's instance name and the drive's PNP id, so that the prefix test
// in match_predictions ignores case. The cast to unsigned char matters because toupper is
// undefined for negative char values.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Accepts digits only, after trimming and at most one leading plus: "+42" gives 42, while "", "-1"
// and "4 2" give nothing. There is no partial result.
std::optional<std::uint64_t> decimal(std::string_view text) {
  text = text::trim_ascii(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 still fits and gives UINT64_MAX, but digit 6 lowers the limit
    // to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A missing property or one of another type gives an empty list, which the later steps read as "no
// codes" and not as an error.
std::vector<std::uint32_t> codes_of(const PropertyRow& row, std::string_view name) {
  std::vector<std::uint32_t> out;
  const auto* p = find(row, name);
  if (!p || p->type != Property::Type::IntArray) return out;
  // The cap counts positions in the source array, so entries skipped for being out of range use up
  // places too.
  for (std::size_t i = 0; i < p->numbers.size() && i < kMostCodes; ++i) {
    if (p->numbers[i] >= 0 && p->numbers[i] <= INT32_MAX)
      out.push_back(static_cast<std::uint32_t>(p->numbers[i]));
  }
  return out;
}

// None covers harmless codes and unknown ones alike; neither kind changes a disk's status.
enum class CodeClass { None, Warning, Failing };

// Each code given a class here also has a word in status_word. A code added here without a word
// there would still change the status, but the note would not say why.
CodeClass class_of(std::uint32_t code) {
  switch (code) {
    case 3:
    case 4:
    case 12:
    case 13:
    case 53255:
    case 53274:
    case 53285:
      return CodeClass::Warning;
    case 5:
    case 6:
    case 7:
    case 53252:
    case 53272:
    case 53273:
      return CodeClass::Failing;
    default:
      return CodeClass::None;
  }
}

// Begins with a space so that the caller can append it straight to a sentence: codes 2, 3 and 4
// with Warning wanted give " (Degraded, Stressed)". With no matching code it is empty, and the
// sentence stands without brackets.
std::string words_of_class(const std::vector<std::uint32_t>& codes, CodeClass wanted) {
  std::string out;
  for (auto code : codes) {
    if (class_of(code) != wanted) continue;
    if (auto word = status_word(code)) {
      if (!out.empty()) out += ", ";
      out += *word;
    }
  }
  return out.empty() ? out : " (" + out + ")";
}

}  // namespace

std::string WmiError::text() const {
  switch (kind) {
    case Kind::AccessDenied:
      return "only an administrator may read it";
    case Kind::NotAvailable:
      return "not on this computer";
    case Kind::Failed:
      return detail;
  }
  // The switch covers the three kinds and has no default, so this line is reached only by a value
  // outside the enum.
  return detail;
}

// The kind chosen here also decides what read_disks logs: a denied counter query stays silent, and
// a prediction error is logged only when it is Failed. Codes not listed become Failed with the
// number as detail, so 5 reads "0x00000005".
WmiError classify_error(std::uint32_t code) {
  switch (code) {
    case 0x80041002:
    case 0x8004100C:
    case 0x8004100E:
    case 0x80041010:
      return {WmiError::Kind::NotAvailable, {}};
    case 0x80041003:
    case 0x80070005:
      return {WmiError::Kind::AccessDenied, {}};
    case platform::device::kQueryTimedOut:
      return {WmiError::Kind::Failed, "no answer in time"};
    default:
      return {WmiError::Kind::Failed, fmt::format("0x{:08X}", code)};
  }
}

// A property of another type counts as absent; numbers are not converted to text.
std::optional<std::string> get_string(const PropertyRow& row, std::string_view name) {
  const auto* p = find(row, name);
  if (!p || p->type != Property::Type::Text) return std::nullopt;
  return text::lossy_utf8(p->text);
}

// Callers need not care how the provider typed the number. Negative values and text that is not a
// plain decimal are treated as absent.
std::optional<std::uint64_t> get_u64(const PropertyRow& row, std::string_view name) {
  const auto* p = find(row, name);
  if (!p) return std::nullopt;
  switch (p->type) {
    case Property::Type::Int:
      if (p->number < 0) return std::nullopt;
      return static_cast<std::uint64_t>(p->number);
    case Property::Type::UInt:
      return p->unsigned_number;
    // WMI hands 64-bit integers over as strings, so a property such as Size arrives as text and
    // has to be parsed.
    case Property::Type::Text:
      return decimal(p->text);
    default:
      return std::nullopt;
  }
}

PhysicalDiskRow physical_disk_row(const PropertyRow& row) {
  PhysicalDiskRow r;
  r.device_id = get_string(row, "DeviceId").value_or("");
  r.friendly_name = get_string(row, "FriendlyName").value_or("");
  // An absent media or bus type becomes 0, which matches no entry in disk_reading, so the label is
  // simply left unset.
  r.media_type = static_cast<std::uint16_t>(get_u64(row, "MediaType").value_or(0));
  r.bus_type = static_cast<std::uint16_t>(get_u64(row, "BusType").value_or(0));
  // A size of zero is taken as unknown and not as an empty disk.
  if (auto size = get_u64(row, "Size"); size && *size) r.size_bytes = size;
  // Left empty when absent. Defaulting to 0, as for the types above, would make disk_reading call
  // a silent disk healthy.
  if (auto health = get_u64(row, "HealthStatus")) r.health_status = static_cast<std::uint16_t>(*health);
  r.operational_status = codes_of(row, "OperationalStatus");
  return r;
}

ReliabilityCounterRow reliability_counter_row(const PropertyRow& row) {
  ReliabilityCounterRow r;
  r.device_id = get_string(row, "DeviceId").value_or("");
  if (auto wear = get_u64(row, "Wear")) {
    // A value over 100 cannot be a percentage and is dropped, so 255 leaves the wear unset. Zero
    // is kept as a real reading.
    const auto low = static_cast<std::uint32_t>(*wear);
    if (low <= 100) r.wear_percent = low;
  }
  if (auto t = get_u64(row, "Temperature")) {
    // Here zero means no reading, unlike wear, where it is a valid value.
    const auto low = static_cast<std::uint32_t>(*t);
    if (low) r.temperature_c = low;
  }
  r.read_errors_uncorrected = get_u64(row, "ReadErrorsUncorrected");
  r.write_errors_uncorrected = get_u64(row, "WriteErrorsUncorrected");
  return r;
}

// Both fields start empty and are filled only from properties of the expected type.
// match_predictions skips a row lacking either, so an unreadable flag never turns into "no failure
// predicted".
FailurePredictionRow failure_prediction_row(const PropertyRow& row) {
  FailurePredictionRow r;
  if (auto name = get_string(row, "InstanceName")) r.instance_name = upper(*name);
  if (const auto* p = find(row, "PredictFailure"); p && p->type == Property::Type::Bool)
    r.predict_failure = p->flag;
  return r;
}

DiskDriveRow disk_drive_row(const PropertyRow& row) {
  DiskDriveRow r;
  r.index = get_u64(row, "Index");
  if (auto id = get_string(row, "PNPDeviceID")) r.pnp_device_id = upper(*id);
  return r;
}

namespace {
// One query, at most 64 rows, never waiting past the deadline.
template <class Row>
std::expected<std::vector<Row>, WmiError> query_rows(std::string_view name_space, std::string_view query,
                                                     Deadline deadline, Row (*read)(const PropertyRow&)) {
  // Checked on both sides of the query: before it, so that no query starts once time is up, and
  // after it, so that an answer arriving late counts as a timeout even if it holds rows.
  if (Clock::now() >= deadline) return std::unexpected(WmiError{WmiError::Kind::Failed, "no answer in time"});
  auto rows = platform::device::storage_query(name_space, query, deadline);
  if (!rows) return std::unexpected(classify_error(rows.error()));
  if (Clock::now() > deadline) return std::unexpected(WmiError{WmiError::Kind::Failed, "no answer in time"});
  std::vector<Row> out;
  for (const auto& row : *rows) {
    if (out.size() == kMostRows) break;
    out.push_back(read(row));
  }
  return out;
}
}  // namespace

// The prediction class knows a disk by instance name and the disk list by number, so the drive
// rows serve as the bridge. An instance name is the PNP id plus a suffix: "SCSI\DISK\5&1_0" starts
// with "SCSI\DISK\5&1", and if that drive has index 0 the result is disk "0". The first drive that
// fits wins.
std::vector<DiskPrediction> match_predictions(const std::vector<FailurePredictionRow>& predictions,
                                              const std::vector<DiskDriveRow>& drives) {
  std::vector<DiskPrediction> out;
  for (const auto& p : predictions) {
    if (!p.instance_name || !p.predict_failure) continue;
    auto drive = std::find_if(drives.begin(), drives.end(), [&](const DiskDriveRow& d) {
      // An empty id is a prefix of every name and would claim every prediction, so it is ruled out
      // first.
      return d.pnp_device_id && !d.pnp_device_id->empty() &&
             d.pnp_device_id->size() <= p.instance_name->size() &&
             p.instance_name->starts_with(*d.pnp_device_id);
    });
    if (drive == drives.end() || !drive->index) continue;
    // The index becomes text because read_disks compares it with the physical disk's DeviceId,
    // which is a string.
    out.push_back({std::to_string(*drive->index), *p.predict_failure});
  }
  return out;
}

// The two queries run one after the other under the same deadline. If either fails the whole
// result is an error, because predictions without drives cannot be tied to a disk.
std::expected<std::vector<DiskPrediction>, WmiError> failure_predictions(Deadline deadline) {
  auto predictions =
      query_rows("ROOT\\WMI", "SELECT InstanceName, PredictFailure FROM MSStorageDriver_FailurePredictStatus",
                 deadline, failure_prediction_row);
  if (!predictions) return std::unexpected(predictions.error());
  auto drives =
      query_rows("ROOT\\CIMV2", "SELECT Index, PNPDeviceID FROM Win32_DiskDrive", deadline, disk_drive_row);
  if (!drives) return std::unexpected(drives.error());
  return match_predictions(*predictions, *drives);
}

// Gives nothing for codes it does not list, 2 among them, and callers leave those out. The views
// point at string literals, so they stay valid after the call.
std::optional<std::string_view> status_word(std::uint32_t code) {
  switch (code) {
    case 0:
      return "Unknown";
    case 1:
      return "Other";
    case 3:
      return "Degraded";
    case 4:
      return "Stressed";
    case 5:
      return "Predictive Failure";
    case 6:
      return "Error";
    case 7:
      return "Non-Recoverable Error";
    case 8:
      return "Starting";
    case 9:
      return "Stopping";
    case 10:
      return "Stopped";
    case 11:
      return "In Service";
    case 12:
      return "No Contact";
    case 13:
      return "Lost Communication";
    case 14:
      return "Aborted";
    case 15:
      return "Dormant";
    case 16:
      return "Supporting Entity in Error";
    case 17:
      return "Completed";
    case 18:
      return "Power Mode";
    case 19:
      return "Relocating";
    case 53252:
      return "Failed Media";
    case 53253:
      return "Split";
    case 53254:
      return "Stale Metadata";
    case 53255:
      return "IO Error";
    case 53256:
      return "Unrecognized Metadata";
    case 53269:
      return "Removing From Pool";
    case 53270:
      return "In Maintenance Mode";
    case 53271:
      return "Updating Firmware";
    case 53272:
      return "Device Hardware Error";
    case 53273:
      return "Not Usable";
    case 53274:
      return "Transient Error";
    case 53276:
      return "Starting Maintenance Mode";
    case 53277:
      return "Stopping Maintenance Mode";
    case 53285:
      return "Threshold Exceeded";
    case 53286:
      return "Abnormal Latency";
    default:
      return std::nullopt;
  }
}

std::string error_count_text(std::uint64_t n) {
  return fmt::format("{} {}", n, n == 1 ? "read or write error" : "read or write errors");
}

// Copies the readings over, then picks status and note together from the first rule that applies,
// the gravest first. The order of the branches is therefore the policy: a disk with health 0 and
// code 5 is Failing, with the note "The system reports it unhealthy (Predictive Failure)".
DiskReading disk_reading(const PhysicalDiskRow& row) {
  DiskReading d;
  auto name = std::string(text::trim_ascii(row.friendly_name));
  // A blank name would leave a gap in the summary sentences, which refer to disks by name, hence
  // the fallback.
  d.name = text::first_chars(name.empty() ? "Disk" : name, 120);
  switch (row.media_type) {
    case 3:
      d.media = "Hard disk";
      break;
    case 4:
      d.media = "SSD";
      break;
    case 5:
      d.media = "SCM";
      break;
    default:
      break;
  }
  static constexpr std::pair<std::uint16_t, std::string_view> kBus[] = {
      {1, "SCSI"}, {3, "ATA"},   {7, "USB"},      {8, "RAID"}, {9, "iSCSI"},
      {10, "SAS"}, {11, "SATA"}, {12, "SD card"}, {13, "MMC"}, {16, "Storage Spaces"},
      {17, "NVMe"}};
  for (const auto& [code, word] : kBus) {
    if (code == row.bus_type) d.bus = std::string(word);
  }
  // The health status is optional, and an empty optional does not equal 0, so a disk that gave no
  // status gets no word here.
  if (row.health_status == 0)
    d.windows_health = "Healthy";
  else if (row.health_status == 1)
    d.windows_health = "Warning";
  else if (row.health_status == 2)
    d.windows_health = "Unhealthy";
  d.size_bytes = row.size_bytes;
  d.wear_percent = row.wear_percent;
  d.temperature_c = row.temperature_c;
  d.read_errors_uncorrected = row.read_errors_uncorrected;
  d.write_errors_uncorrected = row.write_errors_uncorrected;
  d.predicts_failure = row.predicts_failure;
  for (auto code : row.operational_status) {
    if (code == 2) continue;
    // Lists codes that class_of ignores as well: 53286 shows as "Abnormal Latency" without
    // affecting the status.
    if (auto word = status_word(code)) d.operational.emplace_back(*word);
  }
  const auto has = [&](CodeClass c) {
    return std::any_of(row.operational_status.begin(), row.operational_status.end(),
                       [&](std::uint32_t code) { return class_of(code) == c; });
  };
  // A missing count adds nothing, so a disk that reports just one of the two is still judged on
  // that one.
  const std::uint64_t errors =
      row.read_errors_uncorrected.value_or(0) + row.write_errors_uncorrected.value_or(0);
  // Comparing with true keeps an empty optional apart from a prediction. A prediction of false
  // proves nothing healthy; the later rules still decide.
  if (row.predicts_failure == true) {
    d.status = HealthStatus::Failing;
    d.note = "The system predicts this disk will fail";
  } else if (row.health_status == 2 || has(CodeClass::Failing)) {
    d.status = HealthStatus::Failing;
    d.note = "The system reports it unhealthy" + words_of_class(row.operational_status, CodeClass::Failing);
  } else if (row.health_status == 1 || has(CodeClass::Warning)) {
    d.status = HealthStatus::Warning;
    d.note = "The system reports a problem with it" + words_of_class(row.operational_status, CodeClass::Warning);
  } else if (row.wear_percent && *row.wear_percent >= 90) {
    // The limit is inclusive: 90 warns, 89 falls through to the error counts.
    d.status = HealthStatus::Warning;
    d.note = fmt::format("The system says {}% of its rated wear is used", *row.wear_percent);
  } else if (errors != 0) {
    d.status = HealthStatus::Warning;
    d.note = fmt::format("The system counted {} it could not correct", error_count_text(errors));
  } else if (row.health_status == 0) {
    // Reached only when the system said 0 outright and no prediction, code, wear or error count
    // spoke against it.
    d.status = HealthStatus::Ok;
    d.note = "The system reports it healthy";
  } else {
    // Covers an absent health status as well as a value above 2; neither is taken for good news.
    d.status = HealthStatus::NotAvailable;
    d.note = platform::places().system + " did not say how this disk is";
  }
  return d;
}

// Rows that are absent mean the list could not be read, while an empty list means it was read and
// held nothing. Both end as NotAvailable, but with different summaries.
Disks disks_from_rows(const std::optional<std::vector<PhysicalDiskRow>>& rows, bool counters_read) {
  Disks out;
  out.counters_read = counters_read;
  out.status = HealthStatus::NotAvailable;
  if (!rows) {
    out.summary = platform::places().system + " did not say how this computer's disks are";
    return out;
  }
  for (const auto& row : *rows) {
    // Skipped before the cap is tested, so these entries do not take any of the 16 places.
    if (row.bus_type == 15) continue;
    if (out.disks.size() == kMostDisks) break;
    out.disks.push_back(disk_reading(row));
  }
  if (out.disks.empty()) {
    out.summary = "The system listed no disk in this computer";
    return out;
  }
  // Starting from Ok is sound only because the empty list has already returned above; otherwise no
  // disks would read as all healthy.
  HealthStatus worst = HealthStatus::Ok;
  for (const auto& d : out.disks) worst = worse(worst, d.status);
  out.status = worst;
  auto names_with = [&](HealthStatus s) {
    std::vector<std::string> names;
    for (const auto& d : out.disks) {
      if (d.status == s) names.push_back(d.name);
    }
    return names;
  };
  switch (worst) {
    case HealthStatus::Ok:
      out.summary = out.disks.size() == 1 ? "The system reports the disk healthy"
                    : out.disks.size() == 2
                        ? "The system reports both disks healthy"
                        : fmt::format("The system reports all {} disks healthy", out.disks.size());
      break;
    // Healthy disks are named apart from the silent ones. With A healthy and B silent it reads
    // "The system reports A healthy, and did not say how B is"; the verb follows the number of
    // silent disks.
    case HealthStatus::NotAvailable: {
      const auto ok = names_with(HealthStatus::Ok);
      const auto unknown = names_with(HealthStatus::NotAvailable);
      const char* verb = unknown.size() == 1 ? "is" : "are";
      out.summary = ok.empty() ? fmt::format("{} did not say how {} {}", platform::places().system, join_names(unknown), verb)
                               : fmt::format("The system reports {} healthy, and did not say how {} {}",
                                             join_names(ok), join_names(unknown), verb);
      break;
    }
    case HealthStatus::Warning:
      // Names just the disks at the worst status. Under a Warning or Failing summary, disks in a
      // milder state go unmentioned and are found only in the disk list.
      out.summary = "The system reports a problem with " + join_names(names_with(HealthStatus::Warning));
      out.advice = "Back up your files, and have the disk checked if this stays.";
      break;
    case HealthStatus::Failing:
      out.summary =
          fmt::format("The system reports {} as failing", join_names(names_with(HealthStatus::Failing)));
      out.advice = "Back up your files now, then have the disk replaced: the system expects it to fail.";
      break;
  }
  out.summary = person_text(out.summary);
  return out;
}

Disks read_disks(Deadline deadline) {
  using Physical = std::expected<std::vector<PhysicalDiskRow>, WmiError>;
  using Counters = std::expected<std::vector<ReliabilityCounterRow>, WmiError>;
  using Predictions = std::expected<std::vector<DiskPrediction>, WmiError>;
  // Each lambda copies the deadline, so a probe holds no reference into this function's stack
  // frame.
  auto physical = start_probe<Physical>("health-disk-physical", [deadline] {
    return query_rows(
        "ROOT\\Microsoft\\Windows\\Storage",
        "SELECT DeviceId, FriendlyName, MediaType, BusType, Size, HealthStatus, OperationalStatus FROM "
        "MSFT_PhysicalDisk",
        deadline, physical_disk_row);
  });
  auto counters = start_probe<Counters>("health-disk-counters", [deadline] {
    return query_rows(
        "ROOT\\Microsoft\\Windows\\Storage",
        "SELECT DeviceId, Wear, Temperature, ReadErrorsUncorrected, WriteErrorsUncorrected FROM "
        "MSFT_StorageReliabilityCounter",
        deadline, reliability_counter_row);
  });
  auto prediction = start_probe<Predictions>("health-disk-prediction",
                                             [deadline] { return failure_predictions(deadline); });

  // Each result has two layers: the outer one is empty when the probe gave no answer, and the
  // inner one holds either rows or a WmiError. Both must be tested before the rows are used.
  auto disks = await_probe<Physical>(physical, deadline, "disk list");
  auto counted = await_probe<Counters>(counters, deadline, "disk counters");
  auto predicted = await_probe<Predictions>(prediction, deadline, "disk failure prediction");
  if (!disks) return disks_from_rows(std::nullopt, false);
  if (!*disks) {
    read_log()->warn("Device health: MSFT_PhysicalDisk: {}", disks->error().text());
    return disks_from_rows(std::nullopt, false);
  }
  // Moves the rows out so that the joins below can fill them in place; the original result is not
  // used again.
  auto rows = std::move(**disks);
  bool counters_read = false;
  if (counted && *counted) {
    for (const auto& c : **counted) {
      // Counters for a device that is not in the list are dropped. Disks without a counter row
      // keep empty fields, since physical_disk_row never sets these.
      auto it = std::find_if(rows.begin(), rows.end(),
                             [&](const PhysicalDiskRow& r) { return r.device_id == c.device_id; });
      if (it == rows.end()) continue;
      it->wear_percent = c.wear_percent;
      it->temperature_c = c.temperature_c;
      it->read_errors_uncorrected = c.read_errors_uncorrected;
      it->write_errors_uncorrected = c.write_errors_uncorrected;
    }
    // Set once the query succeeds, even if no counter matched a disk.
    counters_read = true;
  } else if (counted && counted->error().kind != WmiError::Kind::AccessDenied) {
    // A denied query leaves no log line, while the other kinds, NotAvailable included, are logged.
    read_log()->warn("Device health: MSFT_StorageReliabilityCounter: {}", counted->error().text());
  }
  if (predicted && *predicted) {
    for (const auto& p : **predicted) {
      auto it = std::find_if(rows.begin(), rows.end(),
                             [&](const PhysicalDiskRow& r) { return r.device_id == p.disk_number; });
      if (it != rows.end()) it->predicts_failure = p.predicts_failure;
    }
    // Predictions alone are enough to set the flag, even where the counters were refused.
    counters_read = true;
  } else if (predicted && predicted->error().kind == WmiError::Kind::Failed) {
    // Narrower than for the counters: a prediction class that is absent or denied is passed over
    // in silence.
    read_log()->warn("Device health: failure prediction: {}", predicted->error().text());
  }
  return disks_from_rows(rows, counters_read);
}

}  // namespace app_lib::engine::device_health
