// The computer's location service here: GeoClue 2 on the system message bus
// (org.freedesktop.GeoClue2), asked through one connection of its own for
// the whole conversation, since GeoClue ties a client to its caller.
#pragma once

#include "platform/devices/location.h"

namespace app_lib::platform::location::geoclue {

// Whether GeoClue runs on the system bus or the bus can start it; NotRegistered
// when there is no system bus or no GeoClue on it.
std::expected<Status, Error> status();

// One position: Manager.GetClient, the client's DesktopId and
// DistanceThreshold, Start, then the first Location's Latitude, Longitude,
// Accuracy and Timestamp; at most `wait_ms` for the fix.
std::expected<Position, Error> position(int wait_ms);

}  // namespace app_lib::platform::location::geoclue
