// The watching reading as a company keeps it: the trimmed form that goes into
// the company report, who was told that it is shared, and keeping the newest
// reading in the settings row "fleet_watching" for the report to carry. The
// service keeps the readings of the people who joined this computer to the
// company and were told; the desktop app, working without the service, keeps
// its own under the empty person identifier.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/datetime.h"
#include "base/records/fleet.h"
#include "base/records/watching.h"
#include "store/db/database.h"

namespace app_lib::engine::watching::company {

inline constexpr std::string_view kReadingKey = "fleet_watching";
inline constexpr std::string_view kToldKey = "fleet_watching_told";
inline constexpr std::string_view kJoinedByKey = "fleet_joined_by";
inline constexpr std::size_t kMostReadingBytes = 204800;
inline constexpr std::size_t kMostNotRead = 20;
inline constexpr std::size_t kMostEntries = 200;

// The reading cut to what a company report carries: its time in UTC with whole
// seconds and "Z" (`now` when it does not read), version 1, the program's own
// entry left out, every list and text within its limit, and entries taken off
// its end while its JSON text is longer than 204,800 bytes.
WatchingReport cap_section(const WatchingReport& reading, const DateTime& now = DateTime::now());

// SHA-256 of the reading without its time: two readings that differ only in
// when they were taken have the same fingerprint.
std::string watching_fingerprint(const WatchingReport& reading);

// The people told that the reading is shared (empty when nothing is stored).
std::vector<std::string> watching_told_users(db::Database& database);
// Records that the person was told; a failed write is ignored.
void watching_told(db::Database& database, const std::string& person);

// The line of what the company sees that tells of the watching reading.
inline constexpr std::string_view kConsentLine =
    "Watching: what on this computer can see what is done online or control it (proxies, "
    "certificates, browser policies and extensions, remote-access and monitoring programs, who manages it), "
    "the verdict on each and whether you marked it known here, and what removed programs left behind \u2014 "
    "never what you do online";
// Completes an enrolled computer's status with that line and whether the
// person (empty: the app working by itself) was told.
void watching_consent_text(fleet::FleetStatus& status, db::Database& database, const std::string& person);

// Keeps the trimmed reading under "fleet_watching" when the person was told
// (and, for a person named, joined this computer to the company). True when
// the kept reading differs from the one kept before.
bool keep_watching_reading(db::Database& database, const std::string& person, const WatchingReport& reading);

}  // namespace app_lib::engine::watching::company
