/*
 * Builds a DNS question, sends it to one server and judges the raw reply bytes. Both look-ups go
 * through `ask_dns`, which hands back the reply with the id it was asked under, and differ in how
 * strictly they judge it. No reply within the limit counts as a failed look-up.
 */
#include "engine/web_protection/self_test.h"

#include <random>

#include "engine/web_protection/filter.h"
#include "engine/web_protection/names.h"

namespace app_lib::web_protection {

std::string check_name() {
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return "check-" + std::to_string(static_cast<std::uint32_t>(generator())) + "." + std::string(kTestName);
}

bool is_filter_reply(std::span<const std::uint8_t> reply, std::uint16_t id) {
  // A DNS header is 12 bytes; the length is checked first because the id, flags and counts are
  // read from it.
  if (reply.size() < 12 || dns::message_id(reply) != id || !dns::is_response(reply)) return false;
  if (dns::result_code(reply) != 0 || dns::answer_count(reply) != 1) return false;
  // The end of an A record: data length 4 as two bytes, then 0.0.0.0. The record must close the
  // message, so a reply with anything after it fails.
  static constexpr std::uint8_t kTail[] = {0, 4, 0, 0, 0, 0};
  return reply.size() >= 6 && std::equal(std::begin(kTail), std::end(kTail), reply.end() - 6);
}

bool is_reached_reply(std::span<const std::uint8_t> reply, std::uint16_t id) {
  // A name-does-not-exist result (code 3) still passes; of the result codes, only SERVFAIL fails.
  return reply.size() >= 12 && dns::message_id(reply) == id && dns::is_response(reply) &&
         dns::result_code(reply) != dns::kServFail;
}

namespace redirect {
std::optional<Asked> ask_dns(const platform::dns_sockets::Endpoint& server, std::string_view name,
                             std::chrono::milliseconds limit) {
  const std::uint16_t id = dns::random_id();
  const auto query = dns::build_dns_query(id, name);
  auto reply = platform::dns_sockets::ask_loopback(server, query, limit);
  if (!reply) return std::nullopt;
  return Asked{std::move(*reply), id};
}
}  // namespace redirect

bool test_lookup(const platform::dns_sockets::Endpoint& server, std::chrono::milliseconds limit) {
  const auto asked = redirect::ask_dns(server, check_name(), limit);
  return asked && is_filter_reply(asked->reply, asked->id);
}

bool control_lookup(const platform::dns_sockets::Endpoint& server, std::chrono::milliseconds limit) {
  const auto asked = redirect::ask_dns(server, kControlName, limit);
  return asked && is_reached_reply(asked->reply, asked->id);
}

std::string self_test_word(WebCheckResult result) {
  switch (result) {
    case WebCheckResult::Works: return "\"works\"";
    case WebCheckResult::Passed: return "\"passed\"";
    // Also catches values outside the enumerators.
    default: return "\"offline\"";
  }
}

}  // namespace app_lib::web_protection
