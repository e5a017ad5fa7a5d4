// What a caller of the protection service may touch on disk: every path except
// those inside other users' profile folders, or every path at all for an
// administrator. The service runs as the system account, so this test is what
// keeps one person's requests away from another person's files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/user_access.h"

namespace app_lib::protection_service::host {

// One entry of the computer's list of user profiles.
struct UserProfile {
  std::string sid;
  std::string folder;
};

// The text in which paths are compared: every "/" made "\", lower-cased, a
// leading "\\?\" removed.
std::string key_form(std::string_view path);

// The key form of the path with "." and ".." resolved and repeated "\"
// collapsed, so that another spelling of a folder compares as the folder. A
// ".." never climbs above the path's root.
std::string resolved_key(std::string_view path);

// The profile folder as it really is. The system's account list names it, so
// links on its own way (a /home that is a link) are the system's and are
// resolved here, once; nothing below it is ever followed for a person.
std::string real_profile_folder(std::string_view folder);

struct PathScope {
  // Other users' profile folders in resolved key form, each ending in "\".
  std::vector<std::string> other_users_folders;
  bool allow_all = false;
  // The caller's own profile folder in the same form; empty when the caller
  // has none.
  std::string own_folder;

  // The scope of a caller: every profile whose SID is not the caller's
  // (compared ignoring ASCII case) is another user's.
  static PathScope for_caller(std::span<const UserProfile> profiles, std::string_view caller_sid,
                              bool is_admin);

  // True when everything is allowed, or when the path, with links of an
  // existing path followed and "." and ".." resolved, lies inside none of the
  // other users' folders (whole folder names compared).
  bool allows(std::string_view path) const;
  // As `allows` for a path that is already real (the kernel's own path of an
  // open handle): it is not resolved again, which could reach another place
  // than the handle does.
  bool allows_real(std::string_view real) const;

  // Whether the real path lies inside the caller's own profile folder, for
  // administrators too (a list of what is watched for the caller).
  bool inside_own(std::string_view real) const;

  // The path as the caller may see it: itself, or "Another user's file".
  std::string shown_path(std::string_view path) const;

  // The person a caller who is no administrator is. A row that no person's
  // request wrote (an administrator's or the schedule's scan, the guards) is
  // shown to them only where they could list the file's folder themselves;
  // without a viewer every such row in the scope is shown.
  std::optional<platform::user_access::Identity> viewer;
  // Whether a row with this path and owner is shown: the scope allows the
  // path, and a row without an owner passes the viewer's folder test (asked
  // once per folder for the scope's life).
  bool shows_row(std::string_view path, const std::optional<std::string>& owner_sid) const;
  // The viewer's answers of the folder test, by folder.
  mutable std::map<std::string, bool, std::less<>> listable_folders;
};

// A test on a path text, handed to whatever keeps records by their paths.
using PathFilter = std::function<bool(std::string_view path)>;

// Owns the scopes: true at the first scope that allows the path, false when
// none does (also for an empty list). The company report keeps the rows of
// the people who joined with it.
PathFilter any_scope_allows(std::vector<PathScope> scopes);

// Borrows the caller's scope for one request, which must outlive the filter:
// what the caller's scope says of a path. The vault asks it before it takes
// over a quarantined file for that caller.
PathFilter scope_filter(const PathScope& scope);

}  // namespace app_lib::protection_service::host
