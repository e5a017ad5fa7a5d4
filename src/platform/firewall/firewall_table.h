// The firewall's rules as the kernel's packet filter enforces them: one
// nftables table of the program's own, rebuilt whole from the firewall's store
// on every change and kept for the next start of the computer.
//
// The table has an inbound and an outbound chain whose policy is accept: only
// the stored rules act (a block rule drops, an allow rule accepts), and a
// connection no rule names passes, as it did before the firewall was set up.
// Block rules come first, so a block outweighs an allow. A rule acts when it
// is on and one of its profiles is on; with all three profiles off there is
// no table at all.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/firewall/firewall_store.h"

namespace app_lib::platform::firewall {

inline constexpr std::string_view kTable = "inet corvantis_firewall";
// The name of the file the table is kept in for the next start.
inline constexpr std::string_view kBootName = "corvantis-firewall";

// The nftables match for a stored port list ("8080", "8080,9000-9001",
// "*"/"Any"/empty for every port): "" for every port, "8080" or
// "{ 8080, 9000-9001 }"; none when a port is not a number from 0 to 65535 or
// a range runs backwards.
std::optional<std::string> port_match(std::string_view ports);

// The nftables rule for a stored rule (without its chain); none when it cannot
// be enforced here (its ports are not numbers, or it names a program, which
// the packet filter cannot tell apart).
std::optional<std::string> rule_line(const StoredRule& rule);

// The whole ruleset for the store: it declares and deletes the table first,
// so loading it replaces the table in one transaction whether it was there or
// not, and with every profile off it only deletes it.
std::string firewall_ruleset(const Store& store);

// Loads the store's ruleset into the packet filter in one transaction; the
// filter's refusal changes nothing.
std::expected<void, std::string> apply(const Store& store);

// Keeps the store's ruleset where it is loaded when the computer starts, or
// removes that file when there is no table.
std::expected<void, std::string> keep_for_next_start(const Store& store);

// Puts the kept table back in place (after the packet filter's rules were
// flushed, say), only when a kept file is there: true when it was loaded,
// false when none is kept.
std::expected<bool, std::string> put_back_kept();

}  // namespace app_lib::platform::firewall
