/*
 * Asks the server for the newest model or signature release and returns it as a variant. `latest`
 * builds the address with `latest_path`, sorts the answer by status, and leaves the body to
 * `read_latest` with the record type that fits the kind. The same `kind` picks the path, the error
 * wording and the record, so a new kind needs a change in each of those places.
 */
#include "net/api/updates.h"

#include <fmt/format.h>

#include "net/api/plain.h"
#include "net/api/readers.h"

namespace app_lib::api::updates {

namespace {

// `R` decides which alternative the result holds, so the caller must pass the type that belongs to
// the kind it asked for.
template <class R>
std::expected<std::optional<Latest>, std::string> read_latest(const Response& response) {
  auto release = read_reply<R>(response);
  if (!release) return std::unexpected(fmt::format("Parse error: {}", error_chain_text(release.error())));
  // Wrapped in a filled optional, because an empty one stands for "nothing newer".
  return std::optional<Latest>(Latest(std::move(*release)));
}

}  // namespace

std::string latest_path(Kind kind, std::string_view current_version) {
  // The version comes from the front end: encoded, so that "&", "#", "?" or a
  // blank in it cannot change the request.
  return fmt::format("/api/v1/desktop/{}/latest?current={}", kind == Kind::Model ? "models" : "signatures",
                     query_value(current_version));
}

std::expected<std::optional<Latest>, std::string> latest(const ApiClient& client, Kind kind,
                                                         std::string_view current_version) {
  auto request = Request::get(client.url(latest_path(kind, current_version)));
  request.bearer = client.token();
  auto response = client.send(request);
  if (!response) return std::unexpected(fmt::format("Network error: {}", error_chain_text(response.error())));
  // Has to precede the success check: 304 is outside 200-299 and would otherwise be reported as a
  // failed update check.
  if (response->status.code == 304) return std::optional<Latest>();
  if (!response->status.is_success()) {
    return std::unexpected(fmt::format("{} update check failed ({}): {}",
                                       kind == Kind::Model ? "Model" : "Signature",
                                       response->status.display(), shown_body(response->text_lossy())));
  }
  if (kind == Kind::Model) return read_latest<ModelUpdate>(*response);
  return read_latest<SignatureUpdate>(*response);
}

}  // namespace app_lib::api::updates
