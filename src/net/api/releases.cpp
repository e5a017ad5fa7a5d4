/*
 * Fetches the release list with one GET and turns each failure into a sentence with a reference.
 * It checks for an answer, then its status, then its body, so only the body of a successful answer
 * is parsed. The details go to the log through `failure_text`, while the caller gets just the
 * sentence.
 */
#include "net/api/releases.h"

#include "net/api/plain.h"
#include "net/api/readers.h"

namespace app_lib::api::releases {

std::string releases_path(std::string_view target, std::string_view arch) {
  // Encoding keeps an "&" or "#" inside a value from changing the rest of the query.
  return "/api/v1/desktop/releases?target=" + query_value(target) + "&arch=" + query_value(arch);
}

std::expected<std::vector<updates::ReleaseNote>, std::string> list(const ApiClient& client,
                                                                    std::string_view target,
                                                                    std::string_view arch) {
  auto request = Request::get(client.url(releases_path(target, arch)));
  request.header("Accept", "application/json");
  auto response = client.send(request);
  if (!response) {
    const std::string_view user =
        error_is_certificate(response.error()) ? kCertificateText : kCouldNotReachText;
    return std::unexpected(plain::failure_text(user, kReleasesWhat, error_chain_text(response.error())));
  }
  if (!response->status.is_success())
    return std::unexpected(plain::failure_text(kServerText, kReleasesWhat, response->status));
  auto notes = read_reply<std::vector<updates::ReleaseNote>>(*response);
  // The reader's refusal lies under the decoding error, so the whole chain is passed on for the
  // log to show where parsing stopped.
  if (!notes) return std::unexpected(plain::failure_text(kServerText, kReleasesWhat, error_chain_text(notes.error())));
  return std::move(*notes);
}

}  // namespace app_lib::api::releases
