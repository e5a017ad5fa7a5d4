// The filter's self-test: a fresh name under the test name asked directly of
// one listening address (only the filter answers it with exactly one record
// 0.0.0.0), and the control name asked through it (the filter still reaches
// the network's servers). Also the words of the system-resolver probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/web_protection/dns_message.h"
#include "platform/net/dns_sockets.h"

namespace app_lib::web_protection {

enum class WebCheckResult { Works = 0, Passed = 1, Offline = 2 };

// "check-{random u32}." and the test name.
std::string check_name();

// Whether a reply is the filter's answer to its test name.
bool is_filter_reply(std::span<const std::uint8_t> reply, std::uint16_t id);
// Whether a reply to the control name shows the question got an answer.
bool is_reached_reply(std::span<const std::uint8_t> reply, std::uint16_t id);

namespace redirect {
struct Asked {
  dns::Bytes reply;
  std::uint16_t id = 0;
};
std::optional<Asked> ask_dns(const platform::dns_sockets::Endpoint& server, std::string_view name,
                             std::chrono::milliseconds limit);
}  // namespace redirect

bool test_lookup(const platform::dns_sockets::Endpoint& server, std::chrono::milliseconds limit);
bool control_lookup(const platform::dns_sockets::Endpoint& server, std::chrono::milliseconds limit);

// "\"works\"", "\"passed\"" or "\"offline\"".
std::string self_test_word(WebCheckResult result);

}  // namespace app_lib::web_protection
