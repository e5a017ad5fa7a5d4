// Small helpers that commands and the run modes share: the answer text of an
// engine error, checks of command-line argument texts, the exclusion matcher
// the scanner consults, and the words that stand in for a missing field.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/path_place.h"
#include "base/records/record.h"

namespace app_lib {

// What the front end shows for an engine error: the held message for scan,
// quarantine and configuration errors (written for the person), the display
// text with its prefix for the others.
std::string error_text(const AppError& error);

// A result with its engine error turned into that text.
template <class T>
std::expected<T, std::string> with_error_text(std::expected<T, AppError> result) {
  if (!result) return std::unexpected(error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The text when it is exactly 64 hexadecimal digits (either case), else none.
std::optional<std::string> hex_digest_arg(const std::optional<std::string>& text);
// The text when the bytes are valid UTF-8, else none.
std::optional<std::string> utf8_arg_text(std::string_view bytes);
// An operating-system argument string as text; on this platform arguments are
// bytes, so this is the UTF-8 check.
inline std::optional<std::string> os_arg_text(std::string_view arg) { return utf8_arg_text(arg); }

// The folders and hashes of the exclusions table, in the form the scanner
// compares against: folders as stored (a folder is stored with its links
// followed), compared with the paths by the host's own path comparison (given
// to `build`), at whole components; hashes lower-cased. A trust of a file's
// content counts for everyone when it has no owner, else only for the files of
// the person who gave it.
class ExclusionMatcher {
 public:
  // From any rows with `kind` ("file" or "folder"), `path` and an optional
  // `sha256`, and, when the rows carry one, an optional `owner_sid`. With
  // `resolve`, a path outside every folder as it is named is compared again
  // with its links followed, so a file reached through a link to an excluded
  // folder, or an excluded folder named through a link, is still inside.
  template <class Rows>
  static ExclusionMatcher build(const Rows& rows, PathCompare compare, PathResolve resolve = nullptr) {
    ExclusionMatcher m;
    m.compare_ = compare;
    m.resolve_ = resolve;
    for (const auto& row : rows) {
      if (row.kind == "file") {
        if (!row.sha256) continue;
        if constexpr (requires { row.owner_sid; }) {
          if (row.owner_sid) {
            m.owned_hashes_[lower(*row.sha256)].push_back(lower(*row.owner_sid));
            continue;
          }
        }
        m.hashes_.insert(lower(*row.sha256));
      } else if (row.kind == "folder") {
        m.folders_.push_back(std::string(row.path));
      }
    }
    return m;
  }

  // Whether the path lies inside an excluded folder (the folder itself is not
  // inside it), as the comparison given to `build` says.
  bool folder_excludes(const std::filesystem::path& path) const;
  bool folder_excludes_text(std::string_view path_text) const;
  // Whether content of this hash is trusted for everyone.
  bool hash_excluded(std::string_view sha256) const;
  // Whether content of this hash is trusted for a file whose owner's SID
  // `file_owner_sid` gives: for everyone, or by that owner (ASCII case
  // ignored; an empty SID is no one's). The owner is asked for only when a
  // person's trust has the hash.
  bool hash_excluded(std::string_view sha256, const std::function<std::string()>& file_owner_sid) const;

 private:
  static std::string lower(std::string_view text);
  bool inside_a_folder(std::string_view path_text) const;
  PathCompare compare_ = nullptr;
  PathResolve resolve_ = nullptr;
  std::vector<std::string> folders_;
  std::unordered_set<std::string> hashes_;
  std::unordered_map<std::string, std::vector<std::string>> owned_hashes_;  // hash → lower-cased SIDs
};

inline constexpr std::string_view kUnknownField = "unknown";

}  // namespace app_lib
