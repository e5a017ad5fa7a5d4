// The computer's location service as the locate reader asks it: whether this
// program may read the position, the service's state, and one position.
//
// Here the service is GeoClue 2 on the system bus (geoclue_linux.h); where it
// does not run, no location service is registered on this computer. For
// tests a fixture file "<platform root>/devices/location.json" stands in:
//   {"access": "allowed"|"denied",
//    "status": "ready"|"disabled"|"not_available",
//    "position": {"lat", "lon", "accuracy", "source", "file_time"} or {"error": "access_denied"|"failed"},
//    "delay_ms": milliseconds the position takes to come}
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

namespace app_lib::platform::location {

enum class Access { Allowed, Denied, Unknown };
enum class Status { Ready, Disabled, NotAvailable, Unknown };
enum class Error { NotRegistered, AccessDenied, Failed };

// Whether this program may read the position.
Access request_access();
// The service's state; NotRegistered when there is no location service.
std::expected<Status, Error> status();

struct Position {
  double lat = 0;
  double lon = 0;
  std::optional<double> accuracy;
  std::int32_t source = 0;  // 0 cellular, 1 satellite, 2 wifi, 3 ip address, 5 default
  std::optional<std::uint64_t> file_time;
};
// One position; waits for the service as long as it takes.
std::expected<Position, Error> position();

}  // namespace app_lib::platform::location
