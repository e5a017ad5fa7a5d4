// The server's verdicts on file hashes, and its facts about its threat
// database. Each call is one request and one answer, with no retry and no
// cache; the calls block their thread (run them on the blocking pool).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/records/api_replies.h"
#include "base/records/threat_db.h"
#include "net/api/client.h"

namespace app_lib::api::threat {

// The verdicts on `hashes` (sent as given, in order, duplicates kept) in the
// order the server wrote them. No hashes: no request, an empty list. Errors:
// "Network error: {}", "Hash lookup failed ({status}): {body}", "Parse error: {}".
std::expected<std::vector<ThreatLookupResult>, std::string> lookup(const ApiClient& client,
                                                                   std::span<const std::string> hashes);

// What the failure texts name as being reached by `health`.
inline constexpr std::string_view kHealthWhat = "threat database";

// The server's threat-database facts, or one of the sentences for the person
// (see plain.h), or "The server did not report its threat database.".
std::expected<threat_db::ThreatDatabase, std::string> health(const ApiClient& client);

}  // namespace app_lib::api::threat
