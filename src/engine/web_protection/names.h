// The names web protection compares: the normal form of a public website's
// host name, the shared suffixes under which anyone can register a site (never
// taken as a list entry or an allowed name), and the fixed names the filter
// answers in its own way.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::web_protection {

// The test name: the filter answers it, and every name under it, with 0.0.0.0.
inline constexpr std::string_view kTestName = "filter-check.web-protection.corvantis.net";
// A name the operating system's connectivity check resolves; it resolves anywhere.
inline constexpr std::string_view kControlName = "dns.msftncsi.com";
// The name browsers ask before they switch on their own secure DNS; a filtering
// network answers it NXDOMAIN.
inline constexpr std::string_view kCanaryName = "use-application-dns.net";
// How many brands the look-alike test knows.
inline constexpr std::size_t kBrandCount = 89;

// The 36 shared suffixes, compared with a whole normalised name.
extern const std::array<std::string_view, 36> kSharedSuffixes;
bool is_shared_suffix(std::string_view host);

// The normalised public host name, or none for local names, IP literals,
// single labels and names with characters outside [a-z0-9-._].
std::optional<std::string> public_host(std::string_view name);
// The same into `out`, its room kept from one name to the next; false (and
// `out` empty) for a name that has none.
bool public_host_into(std::string_view name, std::string& out);

// "check-" then 1 to 10 digits, ".", then the test name: the self-test's names.
bool is_self_test_name(std::string_view host);

// Whether `host` equals `parent` or ends with "." and `parent`.
bool at_or_below(std::string_view host, std::string_view parent);

}  // namespace app_lib::web_protection
