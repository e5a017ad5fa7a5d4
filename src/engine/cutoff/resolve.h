// The console's addresses for the cut-off: the service asks the DNS servers of
// the network adapters itself, over UDP, and reads the answers itself, so the
// lookups pass the cut-off's allowance for its own DNS traffic.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cutoff/engine.h"

namespace app_lib::network_cutoff::resolve {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::size_t kMostServers = 4;

// A standard query with recursion desired for the host (trailing dots dropped,
// each label cut to 63 bytes).
std::vector<std::uint8_t> build_query(std::uint16_t id, std::string_view host, std::uint16_t type);

// The name at `offset` (compression pointers followed, at most 16) and the
// offset just behind it; none when it cannot be read.
std::optional<std::pair<std::string, std::size_t>> read_name(std::span<const std::uint8_t> message,
                                                             std::size_t offset);

// The addresses of an answer to the query with this id for this host, or none
// when the answer is not one to take (wrong id, not an answer, an error code,
// another question, a record running past the end).
std::optional<std::vector<asio::ip::address>> read_answer(std::span<const std::uint8_t> message,
                                                          std::uint16_t id, std::string_view host);

// Asks one server one question and gives the datagram it answered, or none.
using AskServer = std::function<std::optional<std::vector<std::uint8_t>>(
    const asio::ip::udp::endpoint& server, std::span<const std::uint8_t> query)>;

// The real one: a connected UDP socket, one datagram of up to 1500 bytes
// awaited for 2 seconds.
std::optional<std::vector<std::uint8_t>> ask_udp(const asio::ip::udp::endpoint& server,
                                                 std::span<const std::uint8_t> query);

class AdapterDnsResolver final : public ConsoleResolver {
 public:
  // The servers come from `servers` (the adapters' servers when empty) and are
  // asked through `ask` (real UDP when empty).
  explicit AdapterDnsResolver(std::function<std::vector<asio::ip::udp::endpoint>()> servers = {},
                              AskServer ask = {});
  std::vector<asio::ip::address> resolve(const std::string& host) override;

 private:
  std::function<std::vector<asio::ip::udp::endpoint>()> servers_;
  AskServer ask_;
};

}  // namespace app_lib::network_cutoff::resolve
