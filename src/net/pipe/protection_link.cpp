/*
 * Turns the link's checked answers into typed results: an error from the link passes through
 * unchanged, while data of the wrong shape becomes the unreadable-answer sentence.
 */
#include "net/pipe/protection_link.h"

#include <fmt/format.h>

namespace app_lib::commands::settings {

std::string unreadable_answer(std::string_view reader_error) {
  return fmt::format("The protection service's answer could not be read: {}", reader_error);
}

std::expected<void, std::string> read_nothing(std::expected<json::Value, std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A done reply arrives as null, so any other value, even false or an empty object, is an error
  // here.
  if (!answer->is_null())
    return std::unexpected(unreadable_answer(json::invalid_type(json::found::of(*answer), "unit").display()));
  return {};
}

std::expected<void, std::string> ask_done(ProtectionLink& link, protection_service::Request request) {
  return read_nothing(link.request(std::move(request)));
}

std::expected<std::uint64_t, std::string> ask_count(ProtectionLink& link,
                                                    protection_service::Request request) {
  return ask_data_as<std::uint64_t>(link, std::move(request));
}

}  // namespace app_lib::commands::settings
