// The computer's packet filter, as the network cut-off and the firewall use
// it: each its own table, read back as the filter lists it and replaced whole
// in one transaction, and the same rules kept where they are loaded when the
// computer starts. Here the packet filter is the kernel's nftables, driven by the `nft`
// tool with a time limit.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::platform::packet_filter {

// The table's text as the packet filter lists it (with each rule's handle),
// none when the table is not there, or why the filter could not be asked.
// `table` is "FAMILY NAME", such as "inet corvantis_cutoff".
std::expected<std::optional<std::string>, std::string> list_table(std::string_view table);

// Loads a ruleset in one transaction: all of it or nothing.
std::expected<void, std::string> load(const std::string& ruleset);

// The ruleset file `name`.nft loaded when the computer starts (under the
// platform root), such as "corvantis-cutoff".
std::filesystem::path boot_file(std::string_view name);

// Keeps the ruleset in the boot file `name` for the next start, or removes
// the file for none.
std::expected<void, std::string> keep_for_boot(std::string_view name, const std::optional<std::string>& ruleset);

// The whole live ruleset as the packet filter lists it in JSON (`nft -j list
// ruleset`), or why the filter could not be asked.
std::expected<std::string, std::string> list_ruleset_json();

}  // namespace app_lib::platform::packet_filter
