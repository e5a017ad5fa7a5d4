/*
 * Builds the capped GET for a list and turns its response into a body with an entity tag. The
 * request carries the cap, and read_list turns the response's two body failures into texts.
 */
#include "net/api/web_protection.h"

#include <fmt/format.h>

#include "net/api/plain.h"

namespace app_lib::api::web_protection {

namespace {
// 33554432 / 1048576 = 32, the number the error text prints.
constexpr std::size_t kCapInMessage = kListCap / (1024 * 1024);

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}
}  // namespace

Request list_request(std::string url, const std::optional<std::string>& etag) {
  Request request = Request::get(std::move(url));
  request.max_body_bytes = kListCap;
  if (etag && !etag->empty()) request.header("If-None-Match", *etag);
  return request;
}

std::expected<ListAnswer, std::string> read_list(Response answer) {
  if (answer.body_too_large)
    return std::unexpected(fmt::format("the list is larger than {} MB", kCapInMessage));
  if (answer.body_error) {
    return std::unexpected(
        fmt::format("the list did not arrive whole: {}", error_chain_text(*answer.body_error)));
  }
  ListAnswer out;
  // A tag with any other byte is dropped and the body is still returned.
  if (auto etag = answer.header("ETag"); etag && visible_ascii(*etag)) out.etag = std::move(*etag);
  out.body = std::move(answer.body);
  return out;
}

}  // namespace app_lib::api::web_protection
