// Opening the folder of an item that a page lists. The page never sends a
// path: it sends the kind of item and the item's id, and the path is found
// among the items that the program itself listed for that page. A path the
// program did not list is never opened.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/router.h"
#include "engine/reveal_paths.h"

namespace app_lib::commands::reveal {

inline constexpr std::string_view kNotAnItem = "That is not an item on this page.";
inline constexpr std::string_view kUnknownKind = "Open folder does not know that kind of item.";
inline constexpr std::string_view kNoLongerListed =
    "That item is no longer listed. Check again, then open its folder.";
inline constexpr std::string_view kNotAFolderHere = "That is not a folder on this computer.";
inline constexpr std::string_view kFolderGone = "Its folder is no longer there.";
inline constexpr std::size_t kLongestId = 2048;

// ---- The items the listing pages showed ----

// Replaces the whole table of `kind` with the items just listed. Called by the
// listings of the pages "disk", "usage", "watching", "firewall", "large_files"
// and "duplicate_files".
void remember_shown(std::string_view kind, std::vector<ShownItem> items);
// A copy of the path listed under that kind and id, or none: when the kind or
// the id is not there, or the table's lock was left poisoned. The lock is held
// only for the look-up and the copy.
std::optional<std::string> find_item_path(std::string_view kind, std::string_view id);
// Empties every table (a fresh start, for tests).
void forget_all_shown();

// Turns every listed item into its (id, path) and remembers them for `kind`.
template <class Items, class IdOf, class PathOf>
void remember_listed(std::string_view kind, const Items& items, IdOf id_of, PathOf path_of) {
  std::vector<ShownItem> shown;
  for (const auto& item : items) shown.emplace_back(std::string(id_of(item)), std::string(path_of(item)));
  remember_shown(kind, std::move(shown));
}

// ---- The kinds looked up in other subsystems' lists ----

// Finds the path of the item with this id in its subsystem's own list: none
// when no item has that id, or the list's error text (the service link's,
// the database's ...), answered as it stands.
using Lookup = std::function<std::expected<std::optional<std::string>, std::string>(ipc::Invoke& call,
                                                                                    const std::string& id)>;

// The kinds whose subsystems find the item themselves: "detection",
// "quarantine", "exclusion", "startup" and "backup", each looked up in its own
// list by reveal_lookups.h. A look-up set here for a kind is asked first
// instead (tests set one to stand in for a subsystem's list); false for any
// other kind.
bool set_lookup(std::string_view kind, Lookup lookup);
void clear_lookups();

// ---- Opening ----

// The folder above a path, by its text ("\" and "/" both separate); none at
// the drive or file-system root.
std::optional<std::string> parent_text(std::string_view path);

// Shows the path's folder in the file manager, with the file picked out when
// it still exists; else the nearest folder above it that exists. Succeeds when
// the file manager was asked to show it; else the sentence for the person.
std::expected<void, std::string> open_in_explorer(std::string_view path);

// The body of `open_folder`: arguments `kind` and `id`.
ipc::Answer open_folder(ipc::Invoke& call);

// Adds open_folder.
void register_commands(CommandTable& table);

}  // namespace app_lib::commands::reveal
