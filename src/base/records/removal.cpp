/*
 * Sorts removal records by the variant alternative they hold, reading nothing from the system and
 * keeping no state. One change that touches the person is enough to mark a whole journal entry.
 * The id split looks each asked id up among the given items, so its answer is only as fresh as
 * that list.
 */
#include "base/records/removal.h"

#include <algorithm>

namespace app_lib::engine::watching {

bool touches_person(const Change& change) {
  return std::visit(
      [](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        // Neither type has a hive field, so without this case both would end as false.
        if constexpr (std::is_same_v<C, ShortcutChange> || std::is_same_v<C, UserProxyChange>) {
          return true;
        } else if constexpr (requires { c.hive; }) {
          return c.hive == Hive::CurrentUser;
        } else {
          // Tasks, services, host files and packages end here, as would a new hive-less type not
          // named above.
          return false;
        }
      },
      change.value);
}

}  // namespace app_lib::engine::watching

namespace app_lib::engine::watching::remove {

namespace {

bool removed_by_admin(const Removal& removal) {
  return std::holds_alternative<RemoveByAdmin>(removal.value);
}

template <class Item, class ForAdmin>
IdSplit split(std::span<const std::string> ids, std::span<const Item> items, ForAdmin for_admin) {
  IdSplit out;
  // Ids past the limit enter neither list: of 60 asked, the last 10 are left out. The min keeps
  // first() within the span.
  for (const std::string& id : ids.first(std::min(ids.size(), kIdsTakenAtOnce))) {
    auto item = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
    if (item != items.end() && for_admin(*item)) {
      out.for_admin.push_back(id);
    } else {
      out.others.push_back(id);
    }
  }
  return out;
}

}  // namespace

bool needs_user(const Removed& entry) {
  return std::any_of(entry.changes.begin(), entry.changes.end(),
                     [](const Change& c) { return touches_person(c); });
}

IdSplit split_leftover_ids(std::span<const std::string> ids, std::span<const LeftoverView> leftovers) {
  return split(ids, leftovers, [](const LeftoverView& l) { return removed_by_admin(l.removal); });
}

}  // namespace app_lib::engine::watching::remove
