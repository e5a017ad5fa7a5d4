// The rows that describe what the quarantine vault holds: "quarantined" while
// the file is in the vault, "restored" once it was put back. Only quarantined
// rows are listed; restored rows stay in the table.
#pragma once

#include <string_view>
#include <vector>

#include "base/records/quarantine.h"
#include "store/db/database.h"

namespace app_lib::db::sqlite {

using quarantine::QuarantineItem;

// Newest `quarantined_at` first; a NULL, negative or unreadable size reads as
// 0. Only the rows that `visible_to` sees.
DbResult<std::vector<QuarantineItem>> quarantined_items(Database& database, const VisibleTo& visible_to = {});
// Writes the row as a whole (status "quarantined", with both owners),
// replacing one with the id.
DbResult<void> add_quarantine_item(Database& database, const QuarantineItem& item);
// Each gives whether a row had the id.
DbResult<bool> mark_quarantine_restored(Database& database, std::string_view id);
DbResult<bool> delete_quarantine_item(Database& database, std::string_view id);

}  // namespace app_lib::db::sqlite
