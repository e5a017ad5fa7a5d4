// Reading the answer that carries the web-protection block list or the
// phishing feed: the entity tag from its header and the body under a fixed
// cap. The service's list refresh judges the status and keeps the list.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "net/api/client.h"

namespace app_lib::api::web_protection {

// The most bytes a list answer may hold; a body of exactly this size is taken.
inline constexpr std::size_t kListCap = 33554432;

struct ListAnswer {
  std::string body;
  // The ETag as sent when every byte is a tab or visible ASCII; none otherwise.
  std::optional<std::string> etag;
  bool operator==(const ListAnswer&) const = default;
};

// A GET of `url` whose body is read no further than the cap, with the copy
// already held named by `etag` (If-None-Match) when there is one.
Request list_request(std::string url, const std::optional<std::string>& etag = std::nullopt);

// The body and entity tag of an answer the caller judged to be 2xx. Errors:
// "the list is larger than 32 MB" (announced or found while reading), "the
// list did not arrive whole: {}".
std::expected<ListAnswer, std::string> read_list(Response answer);

}  // namespace app_lib::api::web_protection
