/*
 * Asks the server for verdicts on file hashes and for the facts about its threat database.
 * `lookup` posts the hashes with the client's token and returns technical error texts, while
 * `health` sets no token and answers with the sentences from the plain module. Both look at the
 * transport error first, then the status, then the body.
 */
#include "net/api/threat.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/api/plain.h"
#include "net/api/readers.h"

namespace app_lib::api::threat {

namespace {

struct LookupBody {
  std::vector<std::string> hashes;
};

}  // namespace

}  // namespace app_lib::api::threat

// Describes the record to the JSON code. A specialization has to stand in a namespace that
// encloses the template, which is why the threat namespace is closed above and reopened below, and
// it must come before `lookup` first uses it.
template <>
struct app_lib::codec::RecordInfo<app_lib::api::threat::LookupBody> {
  using T = app_lib::api::threat::LookupBody;
  static constexpr std::string_view name = "LookupBody";
  static constexpr auto fields = std::tuple{field("hashes", &T::hashes)};
};

namespace app_lib::api::threat {

std::expected<std::vector<ThreatLookupResult>, std::string> lookup(const ApiClient& client,
                                                                   std::span<const std::string> hashes) {
  // Returns before the client is touched, so an empty list succeeds even when the server cannot be
  // reached.
  if (hashes.empty()) return std::vector<ThreatLookupResult>{};
  // The record owns its strings and the span does not, hence the copy.
  LookupBody body{std::vector<std::string>(hashes.begin(), hashes.end())};
  auto request = Request::post_json(client.url("/api/v1/desktop/threat/lookup"), codec::to_text(body));
  request.bearer = client.token();
  auto response = client.send(request);
  if (!response) return std::unexpected(fmt::format("Network error: {}", error_chain_text(response.error())));
  if (!response->status.is_success()) {
    return std::unexpected(fmt::format("Hash lookup failed ({}): {}", response->status.display(),
                                       shown_body(response->text_lossy())));
  }
  auto results = read_reply<std::vector<ThreatLookupResult>>(*response);
  if (!results) return std::unexpected(fmt::format("Parse error: {}", error_chain_text(results.error())));
  return std::move(*results);
}

std::expected<threat_db::ThreatDatabase, std::string> health(const ApiClient& client) {
  auto response = client.send(Request::get(client.url("/api/health")));
  if (!response) return std::unexpected(plain::request_error_text(kHealthWhat, response.error()));
  const Status status = response->status;
  // Must come before the general check, which would catch these answers too. A 503 gets the server
  // text with an information line and no reference; a 404 gets the same text with a reference and
  // a warning.
  if (status.is_server_error())
    return std::unexpected(plain::server_error_text(plain::Answered{status}, kHealthWhat));
  if (!status.is_success()) return std::unexpected(plain::failure_text(kServerText, kHealthWhat, status));
  auto reply = read_reply<HealthResponse>(*response);
  if (!reply) return std::unexpected(plain::failure_text(kServerText, kHealthWhat, reply.error()));
  // A reply can be well formed and still lack this part, so it is tested before it is dereferenced
  // below.
  if (!reply->signatures)
    return std::unexpected(std::string("The server did not report its threat database."));
  return *reply->signatures;
}

}  // namespace app_lib::api::threat
