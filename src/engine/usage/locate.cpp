#include "engine/usage/locate.h"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/records/datetime.h"
#include "engine/device_health/probe.h"
#include "engine/usage/position.h"
#include "engine/usage/report_parts.h"
#include "net/pipe/protection_link.h"
#include "platform/devices/location.h"
#include "platform/registry/registry.h"

namespace app_lib::usage_locate {

namespace {

namespace dh = engine::device_health;
namespace loc = platform::location;

constexpr std::string_view kProbeKind = "locate";
constexpr double kLongestAccuracy = 100'000'000;

auto reader_log() {
  return log::logger("app_lib::engine::usage::locate::on_windows");
}

double six_decimals(double v) {
  return std::round(v * 1'000'000) / 1'000'000;
}


std::string_view failure_line(Failure failure) {
  switch (failure) {
    case Failure::LocationOff:
      return "Location services are off on this computer, so it was not read.";
    case Failure::Denied:
      return "The system's location service (GeoClue) did not let Corvantis read it.";
    case Failure::NobodySignedIn:
      return "Nobody was signed in.";
    case Failure::NotSupported:
      return "GeoClue (the system's location service) is not running, so this computer cannot say where it is.";
    case Failure::NoFix:
    case Failure::NoAnswer:
      break;
  }
  return "The system's location service could not work out where it is.";
}

}  // namespace

std::string local_clock_now() {
  const auto now = commands::usage::system_now();
  const auto local = (now + commands::usage::system_utc_offset(now)) % 86400;
  const auto day_second = local < 0 ? local + 86400 : local;
  return fmt::format("{}:{:02}", day_second / 3600, day_second % 3600 / 60);
}

std::string_view outcome_word(const Outcome& outcome) {
  if (std::holds_alternative<Reading>(outcome.value)) return "located";
  return fleet::locate::kept_failure_word(std::get<Failure>(outcome.value));
}

Outcome within_limits(Reading r) {
  if (!std::isfinite(r.lat) || !std::isfinite(r.lon) || std::abs(r.lat) > 90 || std::abs(r.lon) > 180)
    return Outcome{Failure::NoFix};
  r.lat = six_decimals(r.lat);
  r.lon = six_decimals(r.lon);
  if (r.accuracy_m && std::isfinite(*r.accuracy_m) && *r.accuracy_m >= 0)
    r.accuracy_m = std::min(std::round(*r.accuracy_m), kLongestAccuracy);
  else
    r.accuracy_m.reset();
  if (r.at) {
    std::expected<DateTime, std::string> parsed = std::unexpected(std::string("too long"));
    if (r.at->size() <= 40) parsed = DateTime::parse_rfc3339(*r.at);
    if (parsed) {
      r.at = parsed->to_rfc3339_seconds_z();
    } else {
      r.at.reset();
    }
  }
  static constexpr std::string_view kSources[] = {"unknown", "cellular", "wifi", "satellite", "ip"};
  if (std::find(std::begin(kSources), std::end(kSources), r.source) == std::end(kSources))
    r.source = "unknown";
  return Outcome{std::move(r)};
}

Failure denial_kind() {
  namespace reg = platform::registry;
  bool off = false;
  if (auto key = reg::open_key(
          reg::Hive::LocalMachine,
          "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
          "location",
          reg::Access::Read)) {
    auto value = key->read_string("Value");
    off = value && *value == "Deny";
  }
  if (auto key =
          reg::open_key(reg::Hive::LocalMachine, "SOFTWARE\\Policies\\Microsoft\\Windows\\LocationAndSensors",
                        reg::Access::Read)) {
    auto value = key->read_dword("DisableLocation");
    off = off || (value && *value == 1);
  }
  return off ? Failure::LocationOff : Failure::Denied;
}

Outcome read_now() {
  if (loc::request_access() == loc::Access::Denied) return Outcome{denial_kind()};
  auto status = loc::status();
  if (!status && status.error() == loc::Error::NotRegistered) return Outcome{Failure::NotSupported};
  if (status && *status == loc::Status::NotAvailable) return Outcome{Failure::NotSupported};
  if (status && *status == loc::Status::Disabled) return Outcome{denial_kind()};
  auto position = loc::position();
  if (!position) {
    if (position.error() == loc::Error::AccessDenied) return Outcome{denial_kind()};
    return Outcome{Failure::NoFix};
  }
  auto reading = usage::reading_from_position(position->lat, position->lon, position->accuracy,
                                              position->source, position->file_time);
  if (!reading) return Outcome{reading.error()};
  return within_limits(std::move(*reading));
}

Outcome read_within(std::chrono::nanoseconds wait, std::function<Outcome()> read) {
  if (dh::probe_guard::running(kProbeKind)) {
    reader_log()->warn("Locate: the last read is still waiting on the location service");
    return Outcome{Failure::NoFix};
  }
  auto receiver = dh::start_probe<Outcome>(std::string(kProbeKind), std::move(read));
  auto outcome = receiver.wait_for(wait);
  if (!outcome) {
    reader_log()->warn("Locate: the location service did not answer within {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    return Outcome{Failure::NoFix};
  }
  return std::move(*outcome);
}

Told told_text(std::string_view company, const Outcome& outcome, std::string_view time) {
  if (std::holds_alternative<Reading>(outcome.value))
    return {"Located from the console", fmt::format("{} located this computer at {}.", company, time)};
  return {"Asked where this computer is", fmt::format("{} asked where this computer is at {}. {}", company, time,
                                                    failure_line(std::get<Failure>(outcome.value)))};
}

}  // namespace app_lib::usage_locate
