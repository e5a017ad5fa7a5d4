// The reply check: how a request of the desktop app's commands, background
// tasks and hand-overs reaches the service and how its reply becomes the
// value the caller expects or one sentence for the person. And the typed asks
// that move a request onto the blocking pool and give its result later.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "net/pipe/link.h"
#include "net/pipe/protection_link.h"

namespace app_lib::protection_service::client {

// One request, in this order: sent through the Link's transport; a
// needs-administrator answer asks the transport for an approval (whose error
// ends it at once, with no refresh and no report) and sends the same request
// once more; the Link's status refreshed after a request that may change it,
// whatever came back; then the answer: the data (null for a done reply), the
// service's reason unchanged for a refusal, "The protection service gave an
// unexpected answer: " and the debug form for a status, and for a failed
// exchange "The protection service did not answer: " and the transport's
// detail, with a problem report "service_no_answer" naming the op.
std::expected<json::Value, std::string> request_value(Link& link, const Request& request);

// The same, read as the expected value: a record, a list, a number, a flag,
// any JSON value, or nothing (void).
template <class T>
std::expected<T, std::string> request(Link& link, const Request& request) {
  if constexpr (std::is_void_v<T>) {
    return commands::settings::read_nothing(request_value(link, request));
  } else {
    return commands::settings::read_answer<T>(request_value(link, request));
  }
}

// The body of one blocking-pool task: it owns the request and its handle of
// the Link, and releases both when it ends.
template <class T>
std::expected<T, std::string> blocking_request(std::shared_ptr<Link> link, Request request) {
  return client::request<T>(*link, request);
}

}  // namespace app_lib::protection_service::client

namespace app_lib::protection_service::link {

// A typed ask: the request moves into a task on the blocking pool, and the
// future gives its result. A future dropped before the answer comes leaves
// the task running to its end, with all its effects; its result is dropped.
// A task that fails unexpectedly gives the failure's text.
template <class T>
std::future<std::expected<T, std::string>> ask(Runtime& runtime, std::shared_ptr<Link> link,
                                               Request request) {
  auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto result = promise->get_future();
  runtime.spawn_blocking([promise, link = std::move(link), request = std::move(request)]() mutable {
    try {
      promise->set_value(client::blocking_request<T>(std::move(link), std::move(request)));
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(std::string(e.what())));
    }
  });
  return result;
}

}  // namespace app_lib::protection_service::link
