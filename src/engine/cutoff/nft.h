// The cut-off's filters on this computer's packet filter: the filter objects
// of the Windows form kept as one table of ours, "inet corvantis_cutoff", with
// a base chain for each kind of layer (connections made, connections taken,
// packets out, packets in, forwarding) and one rule per filter carrying the
// filter's key in its comment. A change is the whole table replaced in one
// transaction; the table is also kept where it is loaded when the computer
// starts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cutoff/wfp.h"

namespace app_lib::network_cutoff::nft {

inline constexpr std::string_view kTable = "inet corvantis_cutoff";
// The file the table is kept in for the next start.
inline constexpr std::string_view kBootName = "corvantis-cutoff";
inline constexpr std::uint32_t kChangeRefused = 0x80004005;

// The rule text of one filter of ours (without its chain).
std::string rule_text(const wfp::FilterRecord& filter);

// The ruleset that replaces our table by these objects (or removes it when
// the provider is gone).
std::string ruleset(const wfp::EngineObjects& objects);

// The objects in a listing of our table (none listed: no table). Each rule
// keeps its own text; its key is its comment, or "handle-N" when it has none.
wfp::EngineObjects read_listing(const std::optional<std::string>& listing);

// Sessions with the packet filter in the engine's form.
wfp::EngineMaker packet_filter_engine();

// The cut-off's filters on this computer.
std::unique_ptr<CutoffFilters> system_filters();

}  // namespace app_lib::network_cutoff::nft
