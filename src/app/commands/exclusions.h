// The exclusion commands: list, add (a folder chosen in the folder picker)
// and remove exclusions, and settle the exclusions left in the app's own
// database after its data moved into the protection service: list them,
// hand them to the service batch by batch, or forget them. While the link is
// up the service's list is the one in force; otherwise the app's own table.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc.h"
#include "app/router.h"
#include "base/records/exclusion.h"

namespace app_lib::commands::exclusions {

using app_lib::quarantine::Exclusion;

inline constexpr std::string_view kPickerTitle = "Choose a folder to exclude from scanning";
inline constexpr std::string_view kMovedAcrossKey = "service.moved_across";
// The most bytes of exclusion texts (each counted with one separator but the
// last) that one hand-over request carries.
inline constexpr std::size_t kHandOverBytes = 49'151;

// The exclusions in list order cut into hand-over batches; an exclusion
// whose compact JSON text alone is longer than kHandOverBytes is in none.
std::vector<std::vector<Exclusion>> split_exclusions_for_hand_over(std::span<const Exclusion> list);

// The list in force: the service's while the link is up, else the app's own.
// Also what Open folder finds an exclusion's path in.
std::expected<std::vector<Exclusion>, std::string> hand_to_service(ipc::Invoke& call);

ipc::Answer list_exclusions(ipc::Invoke& call);
ipc::Answer add_excluded_folder(ipc::Invoke& call);
ipc::Answer remove_exclusion(ipc::Invoke& call);
ipc::Answer carried_over_exclusions(ipc::Invoke& call);
ipc::Answer keep_carried_over_exclusions(ipc::Invoke& call);
ipc::Answer forget_carried_over_exclusions(ipc::Invoke& call);

void register_commands(CommandTable& table);

}  // namespace app_lib::commands::exclusions

namespace app_lib::commands {

// The folder picker of `add_excluded_folder`: blocks until the person chooses
// a folder (answered) or closes it (none).
std::optional<std::filesystem::path> pick_exclusion_folder(App& app);

}  // namespace app_lib::commands
