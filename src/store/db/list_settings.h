// Several stored lists changed in one write transaction, for lists that must
// change together (the console's orders taken and those still pending), so
// that neither process ever sees one change without the other.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/db/settings.h"

namespace app_lib::db::sqlite {

// `change` gets the stored values in the order of `keys` and gives one change
// per key; each list that did not read whole is kept aside (see
// `update_list_setting`) before its new value is written.
using ListSettingsChange =
    std::function<std::vector<ListChange>(const std::vector<std::optional<std::string>>& stored)>;
DbResult<void> update_list_settings(Database& database, std::span<const std::string_view> keys,
                                    const ListSettingsChange& change);

}  // namespace app_lib::db::sqlite
