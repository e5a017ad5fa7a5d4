/*
 * Decides by comparing text whether a path lies inside someone's profile folder. for_caller
 * prepares the folders once per scope; `allows` follows a path's links and hands the result to
 * `allows_real`, while `inside_own` takes a path that is already real. Both sides of a comparison
 * are brought to the resolved key form with a closing "\", so that a plain prefix test respects
 * whole folder names. The row test and the two filters build on `allows`.
 */
#include "service/protection/path_scope.h"

#include <filesystem>
#include <system_error>

#include "base/shared.h"

namespace app_lib::protection_service::host {
namespace {

// The length of the root that ".." never removes: a drive ("c:"), a share
// ("\\server\share") or the single "\" of a rooted path; 0 for a relative path.
std::size_t root_length(std::string_view key) {
  if (key.size() >= 2 && key[1] == ':') return 2;
  // Tested before the single "\", which a share also starts with. For "\\srv\share\a" the root is
  // the first 11 characters, "\\srv\share".
  if (key.starts_with("\\\\")) {
    std::size_t server_end = key.find('\\', 2);
    if (server_end == std::string_view::npos) return key.size();
    std::size_t share_end = key.find('\\', server_end + 1);
    return share_end == std::string_view::npos ? key.size() : share_end;
  }
  if (key.starts_with('\\')) return 1;
  return 0;
}

// Follows links of a path of this computer that exists (wholly or in part); a
// path in another form, or one that cannot be resolved, stays as it is.
std::string follow_links(std::string_view path) {
  std::filesystem::path host(std::string{path});
  if (!host.is_absolute()) return std::string(path);
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(host, ec);
  if (ec) return std::string(path);
  return text::from_path(real);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return text::equal_ignoring_ascii_case(a, b);
}

}  // namespace

std::string key_form(std::string_view path) {
  std::string out(path);
  // The slashes are turned before the prefix is looked for, so "//?/C:/X" also loses it and
  // becomes "c:\x".
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  out = text::lower_case(out);
  if (out.starts_with("\\\\?\\")) out.erase(0, 4);
  return out;
}

std::string resolved_key(std::string_view path) {
  const std::string key = key_form(path);
  const std::size_t root = root_length(key);
  std::string out = key.substr(0, root);
  // These views point into `key`, which must stay unchanged until the result is joined.
  // "C:\A\.\B\..\C" leaves the parts "a" and "c" and gives "c:\a\c".
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(key).substr(root);
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With nothing left to remove, the ".." is dropped, so "c:\..\x" becomes "c:\x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  const bool rooted = root > 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (rooted || k > 0) {
      // The root "\" already ends in a separator and gets no second one; "c:" needs one. A
      // relative path gets none in front.
      if (!out.ends_with('\\')) out += '\\';
    }
    out += parts[k];
  }
  return out;
}

std::string real_profile_folder(std::string_view folder) {
  return follow_links(folder);
}

PathScope PathScope::for_caller(std::span<const UserProfile> profiles, std::string_view caller_sid,
                                bool is_admin) {
  PathScope scope;
  scope.allow_all = is_admin;
  for (const UserProfile& profile : profiles) {
    std::string folder = resolved_key(follow_links(profile.folder));
    // Without the closing "\", the folder "\home\a" would also match "\home\ab\file".
    if (!folder.ends_with('\\')) folder += '\\';
    if (profile.sid.size() == caller_sid.size() && ascii_iequal(profile.sid, caller_sid)) {
      // An empty folder has become "\" by now, and keeping it would put every rooted path inside
      // the caller's own folder. The entry is still skipped as the caller's, never added to the
      // others.
      if (!profile.folder.empty()) scope.own_folder = std::move(folder);
      continue;
    }
    scope.other_users_folders.push_back(std::move(folder));
  }
  return scope;
}

bool PathScope::allows(std::string_view path) const {
  if (allow_all) return true;
  // Links are followed while each ".." is still in place: removing ".." as text first would name
  // another folder when the part before it is a link.
  return allows_real(follow_links(path));
}

bool PathScope::allows_real(std::string_view real) const {
  if (allow_all) return true;
  std::string key = resolved_key(real);
  // The path gets the closing "\" too, so the profile folder itself is refused along with what
  // lies in it.
  if (!key.ends_with('\\')) key += '\\';
  for (const std::string& given : other_users_folders) {
    // Both sides in the same form, whoever filled the list.
    std::string folder = resolved_key(given);
    if (!folder.ends_with('\\')) folder += '\\';
    if (key.starts_with(folder)) return false;
  }
  return true;
}

bool PathScope::inside_own(std::string_view real) const {
  if (own_folder.empty()) return false;
  std::string key = resolved_key(real);
  if (!key.ends_with('\\')) key += '\\';
  // `own_folder` is compared as it stands, so whoever fills it must give the resolved key form
  // ending in "\", as for_caller does.
  return key.starts_with(own_folder);
}

std::string PathScope::shown_path(std::string_view path) const {
  return allows(path) ? std::string(path) : std::string("Another user's file");
}

bool PathScope::shows_row(std::string_view path, const std::optional<std::string>& owner_sid) const {
  if (!allows(path)) return false;
  // The scope has already allowed the path; only a row without an owner, seen by a viewer who is
  // no administrator, goes on to the folder test.
  if (owner_sid || allow_all || !viewer) return true;
  std::string folder = std::filesystem::path(std::string(path)).parent_path().string();
  // Files in one folder share the first answer. The map is filled from a const method without a
  // lock, so one scope must not serve two threads at once.
  if (auto known = listable_folders.find(folder); known != listable_folders.end()) return known->second;
  const bool listable = platform::user_access::could_list_folder_of(*viewer, std::filesystem::path(std::string(path)));
  listable_folders.emplace(std::move(folder), listable);
  return listable;
}

PathFilter any_scope_allows(std::vector<PathScope> scopes) {
  return [scopes = std::move(scopes)](std::string_view path) {
    // Each scope follows the path's links anew, until one allows it.
    return std::any_of(scopes.begin(), scopes.end(),
                       [&](const PathScope& scope) { return scope.allows(path); });
  };
}

PathFilter scope_filter(const PathScope& scope) {
  return [&scope](std::string_view path) { return scope.allows(path); };
}

}  // namespace app_lib::protection_service::host
