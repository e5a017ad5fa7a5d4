// The files of a network cut-off: "state.json" (the order in force and what
// the filters let through), "tries.json" (the wrong release codes counted) and
// "released.json" (a release the console has not heard of yet). Each is
// written indented with two spaces and read strictly.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/records/cutoff.h"
#include "base/records/datetime.h"
#include "base/records/record.h"

namespace app_lib::codec {

namespace cutoff_text {

// A value written as one JSON string and read back by `parse` (none: the
// text is refused with `refusal`).
template <class T, class Parse>
Result<T> read(TextReader& r, std::string_view expected, Parse parse, std::string_view refusal) {
  const int c = r.peek_ws();
  if (c < 0) return std::unexpected(r.error_at_peek("EOF while parsing a value"));
  if (c != '"') return std::unexpected(r.invalid_type_here(expected));
  r.eat();
  auto s = r.str();
  if (!s) return std::unexpected(s.error());
  auto value = parse(std::string(*s));
  if (!value) return std::unexpected(r.error_here(std::string(refusal)));
  return *value;
}

template <class T, class Parse>
Result<T> from_value(const Value& v, std::string_view expected, Parse parse, std::string_view refusal) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(json::found::of(v), expected));
  auto value = parse(v.get_ref<const std::string&>());
  if (!value) return std::unexpected(json::custom(std::string(refusal)));
  return *value;
}

}  // namespace cutoff_text

// An IP address as text: dotted decimal, or the compressed IPv6 form.
template <>
struct Json<asio::ip::address> {
  static constexpr std::string_view kExpected = "IP address";
  static std::optional<asio::ip::address> parse(const std::string& text) {
    asio::error_code failed;
    auto address = asio::ip::make_address(text, failed);
    if (failed) return std::nullopt;
    // Only the plain forms: no scope, no IPv4 written as IPv6 words.
    if (address.is_v6() && text.find('%') != std::string::npos) return std::nullopt;
    return address;
  }
  static void write(TextWriter& w, const asio::ip::address& v) { w.string(v.to_string()); }
  static Value to_value(const asio::ip::address& v) { return Value(v.to_string()); }
  static Result<asio::ip::address> read(TextReader& r) {
    return cutoff_text::read<asio::ip::address>(r, kExpected, parse, "invalid IP address syntax");
  }
  static Result<asio::ip::address> from_value(const Value& v, Mode) {
    return cutoff_text::from_value<asio::ip::address>(v, kExpected, parse, "invalid IP address syntax");
  }
};

// A socket address as text: "1.2.3.4:8080" or "[2001:db8::1]:8080".
template <>
struct Json<asio::ip::tcp::endpoint> {
  static constexpr std::string_view kExpected = "socket address";
  static std::string text(const asio::ip::tcp::endpoint& v) {
    const auto address = v.address().to_string();
    return (v.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(v.port());
  }
  static std::optional<asio::ip::tcp::endpoint> parse(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6)
      return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string port_text = text.substr(colon + 1);
    unsigned port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    auto address = Json<asio::ip::address>::parse(host);
    if (!address || address->is_v6() != bracketed) return std::nullopt;
    return asio::ip::tcp::endpoint(*address, static_cast<std::uint16_t>(port));
  }
  static void write(TextWriter& w, const asio::ip::tcp::endpoint& v) { w.string(text(v)); }
  static Value to_value(const asio::ip::tcp::endpoint& v) { return Value(text(v)); }
  static Result<asio::ip::tcp::endpoint> read(TextReader& r) {
    return cutoff_text::read<asio::ip::tcp::endpoint>(r, kExpected, parse, "invalid socket address syntax");
  }
  static Result<asio::ip::tcp::endpoint> from_value(const Value& v, Mode) {
    return cutoff_text::from_value<asio::ip::tcp::endpoint>(v, kExpected, parse,
                                                            "invalid socket address syntax");
  }
};

}  // namespace app_lib::codec

namespace app_lib::network_cutoff {

// This computer's proxy as the filters allow it: its host as configured and
// the address (IP and port) let through.
using ProxyPeer = std::pair<std::string, asio::ip::tcp::endpoint>;
// Each console host name with the addresses it resolved to (possibly none).
using ConsoleMap = std::map<std::string, std::vector<asio::ip::address>>;

// "state.json": present while the computer is cut off.
struct State {
  Order order;
  DateTime since;
  ConsoleMap console;
  std::optional<ProxyPeer> proxy;
  std::optional<DateTime> resolved_at;  // the last lookup that found an address
  std::vector<std::string> keys;        // the filters' keys from the last install
  bool operator==(const State&) const = default;
};

// "tries.json": the wrong release codes counted since the last wait.
struct Tries {
  std::uint32_t wrong = 0;
  std::optional<DateTime> wait_until;
  bool operator==(const Tries&) const = default;
};

// "released.json": how a cut-off ended, kept until the console has heard.
struct Released {
  std::string action;
  std::string how;  // "code", "console", "expired", "left" (other words read unchanged)
  DateTime at;
  bool operator==(const Released&) const = default;
};

}  // namespace app_lib::network_cutoff

template <>
struct app_lib::codec::RecordInfo<app_lib::network_cutoff::State> {
  using T = app_lib::network_cutoff::State;
  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::tuple{field("order", &T::order),
                                            field("since", &T::since),
                                            field("console", &T::console),
                                            field("proxy", &T::proxy, kDefault),
                                            field("resolved_at", &T::resolved_at, kDefault),
                                            field("keys", &T::keys, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::network_cutoff::Tries> {
  using T = app_lib::network_cutoff::Tries;
  static constexpr std::string_view name = "Tries";
  static constexpr auto fields =
      std::tuple{field("wrong", &T::wrong), field("wait_until", &T::wait_until, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::network_cutoff::Released> {
  using T = app_lib::network_cutoff::Released;
  static constexpr std::string_view name = "Released";
  static constexpr auto fields =
      std::tuple{field("action", &T::action), field("how", &T::how), field("at", &T::at)};
};
