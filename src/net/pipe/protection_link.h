// What the program's parts need of the link to the protection service: an
// interface that the app's link implements (and registers as its managed state
// `link`), and the readers of the service's checked answers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/records/protection_pipe.h"

namespace app_lib::commands::settings {

// What these commands need of the link to the protection service; the link
// registers itself as the managed state `link` under this type.
class ProtectionLink {
 public:
  virtual ~ProtectionLink() = default;
  // True when the link holds a status that the service gave at its last refresh.
  virtual bool is_up() const = 0;
  // Sends one request and checks its reply: the reply's `data` (null for a
  // done reply), or one sentence for the person (the service's reason, an
  // approval's error, or the link's own text for a missing or unexpected
  // answer). Blocks for the exchange: call it from the blocking pool.
  virtual std::expected<json::Value, std::string> request(const protection_service::Request& request) = 0;
  // The module of this id in the status that the service last gave; none when
  // no status is held, no module has the id, or the link's lock is poisoned.
  // Sends nothing.
  virtual std::optional<protection_service::ModuleRun> module_run(std::string_view id) const {
    (void)id;
    return std::nullopt;
  }
};

// The failure of a data reply whose `data` does not read as what was asked for.
std::string unreadable_answer(std::string_view reader_error);

// A checked answer read as T: the failure as it is, or the unreadable-answer
// text when the data does not read as T (null, a done reply's, reads only as
// an optional record or as any JSON value).
template <class T>
std::expected<T, std::string> read_answer(std::expected<json::Value, std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto read = codec::from_value<T>(*answer);
  if (!read) return std::unexpected(unreadable_answer(read.error().display()));
  return std::move(*read);
}
// The same for a request that expects nothing: done, or data null.
std::expected<void, std::string> read_nothing(std::expected<json::Value, std::string> answer);

// Asks and reads the answer as T.
template <class T>
std::expected<T, std::string> ask_data_as(ProtectionLink& link, protection_service::Request request) {
  return read_answer<T>(link.request(std::move(request)));
}
// Asks for something to be done.
std::expected<void, std::string> ask_done(ProtectionLink& link, protection_service::Request request);

// Asks for a count (an unsigned 64-bit number).
std::expected<std::uint64_t, std::string> ask_count(ProtectionLink& link,
                                                    protection_service::Request request);

}  // namespace app_lib::commands::settings
