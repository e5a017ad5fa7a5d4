// What the person typed, turned into the site the check looks at; the hosts
// file and its lookup; the judgement of the connectivity test's answer and the
// HTTP date form both the connect test and the server view read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

namespace app_lib::engine::site_check {

// The site a check looks at: the host in lower case without trailing dots (an
// IPv6 literal keeps its brackets) and the port, 443 unless the address named
// another.
struct SiteAddress {
  std::string host;
  std::uint16_t port = 443;
  bool operator==(const SiteAddress&) const = default;
};

inline constexpr std::string_view kNothingTyped = "Type the website's address first.";
inline constexpr std::string_view kNotAnAddress =
    "That is not a website's address. Type it as in the browser, such as example.com.";
// The longest typed text that is parsed at all.
inline constexpr std::size_t kLongestAddress = 2048;
// The largest hosts file that is read.
inline constexpr std::uintmax_t kHostsFileLimit = 32u << 20;

// The text with every leading and trailing character equal to `a` or `b`
// removed (walked as characters).
std::string trim_two_chars(std::string_view text, char32_t a = U'[', char32_t b = U']');

// The typed text as a site, or one of the two messages above.
std::expected<SiteAddress, std::string> parse_address(std::string_view typed);

// Whether the host (brackets already trimmed) can be a TLS server name: a DNS
// name of letters, digits, "-" and "_" labels whose last label is not all
// digits, a dotted-decimal IPv4 address or an IPv6 address.
bool usable_server_name(std::string_view host);

// The address the host text reads as (brackets trimmed), or none.
std::optional<asio::ip::address> address_literal(std::string_view host);

// The hosts file: <Windows folder>\System32\drivers\etc\hosts, the Windows
// folder from SystemRoot or C:\Windows.
std::filesystem::path hosts_file_path();
// The file's text (invalid UTF-8 replaced); none when it is missing,
// unreadable or larger than 32 MiB.
std::optional<std::string> read_hosts_file(const std::filesystem::path& path);

// The address of the first line that names the host, or none.
std::optional<asio::ip::address> hosts_entry_for(std::string_view text, std::string_view host);

enum class ConnectAnswer : std::uint8_t { Expected = 0, Intercepted = 1, Other = 2 };

// The text the connectivity test's page holds when the internet answers.
inline constexpr std::string_view kConnectTestText = "Microsoft Connect Test";

ConnectAnswer judge_connect_answer(int status, std::string_view body);

// Seconds since 1970 of an HTTP Date header (RFC 2822 form, such as "Sun, 06
// Nov 1994 08:49:37 GMT"); none when the text holds anything but tab and
// visible ASCII, or does not parse.
std::optional<std::int64_t> http_date_seconds(std::string_view text);

}  // namespace app_lib::engine::site_check
