/*
 * Holds the argument checks and the exclusion lookups behind the scanner's decisions. The matcher
 * tests folders through the comparison function it was built with, and hashes through lower-cased
 * set and map lookups, going from the cheapest question to the dearest.
 */
#include "base/args.h"

#include <algorithm>

#include "base/shared.h"

namespace app_lib {

std::string error_text(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Scan:
    case AppError::Kind::Quarantine:
    case AppError::Kind::Config: return error.carried();
    default: return error.display();
  }
}

// The text comes back as given, with its letter case kept.
std::optional<std::string> hex_digest_arg(const std::optional<std::string>& text) {
  if (!text || text->size() != 64) return std::nullopt;
  for (char c : *text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  return text;
}

std::optional<std::string> utf8_arg_text(std::string_view bytes) {
  if (!text::decode_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string ExclusionMatcher::lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; bytes of multi-byte UTF-8 characters pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ExclusionMatcher::inside_a_folder(std::string_view path_text) const {
  for (const auto& folder : folders_) {
    if (compare_(path_text, folder) == PathPlace::Inside) return true;
  }
  return false;
}

bool ExclusionMatcher::folder_excludes_text(std::string_view path_text) const {
  if (folders_.empty() || !compare_) return false;
  if (inside_a_folder(path_text)) return true;
  if (!resolve_) return false;
  const std::string real = resolve_(path_text);
  // An unchanged path was already compared above, so only a path that resolves to something else
  // gets a second pass.
  return real != path_text && inside_a_folder(real);
}

bool ExclusionMatcher::folder_excludes(const std::filesystem::path& path) const {
  return folder_excludes_text(path.string());
}

bool ExclusionMatcher::hash_excluded(std::string_view sha256) const {
  if (hashes_.empty()) return false;
  return hashes_.contains(lower(sha256));
}

bool ExclusionMatcher::hash_excluded(std::string_view sha256,
                                     const std::function<std::string()>& file_owner_sid) const {
  if (hash_excluded(sha256)) return true;
  if (owned_hashes_.empty()) return false;
  // The key must be lower-cased as in build, or a digest given in capitals would miss its entry.
  const auto owners = owned_hashes_.find(lower(sha256));
  if (owners == owned_hashes_.end() || !file_owner_sid) return false;
  const std::string owner = lower(file_owner_sid());
  // Without this, an owner that could not be named would match a stored empty SID.
  if (owner.empty()) return false;
  return std::find(owners->second.begin(), owners->second.end(), owner) != owners->second.end();
}

}  // namespace app_lib
