// The one reader of whole JSON inputs: white space, one value of the record
// expected, white space, nothing else. A refusal carries the reader's message
// and " at line L column C" where reading stopped, and never a partial record.
// Nesting deeper than 127 arrays and objects is refused.
#pragma once

#include <expected>
#include <string_view>

#include "base/records/record.h"
#include "net/api/http.h"

namespace app_lib::api {

template <class R>
std::expected<R, json::Error> parse_json(std::string_view input) {
  return codec::from_text<R>(input);
}

// The body of an answer read as R, as the HTTP client's own JSON reading does:
// a body that did not arrive whole gives its error, a refused body gives a
// decoding error ("error decoding response body") with the refusal under it.
template <class R>
std::expected<R, HttpError> read_reply(const Response& response) {
  if (response.body_error) return std::unexpected(*response.body_error);
  auto read = parse_json<R>(response.body);
  if (!read) {
    return std::unexpected(
        HttpError(HttpError::Kind::Decode, "error decoding response body", {{read.error().display()}}));
  }
  return std::move(*read);
}

}  // namespace app_lib::api
