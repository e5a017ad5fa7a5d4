/*
 * Decides whether package ids and versions are well formed, and joins or strips the prefixes that
 * mark an id's source. The prefix picks the rules: archive ids go to the apt name check and two
 * version checks, while bundle ids and catalogue ids are held to the character rules here. Nothing
 * is stored and no package manager is asked, so a yes speaks of form only, not of whether the
 * package exists.
 */
#include "platform/packages/package_id.h"

#include "platform/packages/debian_version.h"
#include "platform/packages/package_manager_apt.h"

namespace app_lib::platform::package_id {

namespace {

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// The emulated catalogue's id and version characters.
bool catalogue_char(char c) {
  return ascii_letter(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '_';
}
// An empty text passes, so the callers test for emptiness themselves.
bool only_catalogue_chars(std::string_view s) {
  for (const char c : s) {
    if (!catalogue_char(c)) return false;
  }
  return true;
}

// A colon is not an allowed character, so an id with a known prefix cannot pass as a catalogue id.
bool catalogue_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && id.find('.') != std::string_view::npos && only_catalogue_chars(id);
}
bool catalogue_version(std::string_view version) {
  return !version.empty() && version.size() <= 64 && only_catalogue_chars(version);
}

// A bundle's id: at least three elements joined by ".", each of ASCII
// letters, digits, "_" and "-", none starting with a digit; at most 255.
bool bundle_app(std::string_view app) {
  if (app.empty() || app.size() > 255) return false;
  int elements = 0;
  std::size_t start = 0;
  // The index runs one past the end, so the end of the text closes the last element as a dot
  // would: "org.gnome.Calculator" closes elements at 3, 9 and 20.
  for (std::size_t i = 0; i <= app.size(); ++i) {
    if (i < app.size() && app[i] != '.') {
      const char c = app[i];
      if (!ascii_letter(c) && !ascii_digit(c) && c != '_' && c != '-') return false;
      continue;
    }
    const auto element = app.substr(start, i - start);
    // An empty element means a leading, trailing or doubled dot.
    if (element.empty() || ascii_digit(element.front())) return false;
    ++elements;
    start = i + 1;
  }
  return elements >= 3;
}
// A bundle's version as its listing shows it: nothing a tool could take for
// an option or for more than one word.
bool bundle_version(std::string_view version) {
  if (version.empty() || version.size() > 64 || !(ascii_letter(version.front()) || ascii_digit(version.front())))
    return false;
  for (const char c : version) {
    if (!catalogue_char(c) && c != '~') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> archive_name(std::string_view id) {
  if (!id.starts_with(kArchivePrefix)) return std::nullopt;
  const auto name = id.substr(kArchivePrefix.size());
  if (!package_manager::apt::plain_package_name(name)) return std::nullopt;
  return std::string(name);
}

// The prefix alone picks the branch: an "apt:" id that fails its checks is refused, not tried
// against the other forms.
bool valid_update(std::string_view id, std::string_view version) {
  if (id.starts_with(kArchivePrefix))
    return archive_name(id) && package_manager::apt::plain_package_version(version) &&
           debian_version::valid(version);
  if (id.starts_with(kBundlePrefix)) return bundle_app(id.substr(kBundlePrefix.size())) && bundle_version(version);
  return catalogue_id(id) && catalogue_version(version);
}

bool host_package(std::string_view id) {
  return id.starts_with(kArchivePrefix) || id.starts_with(kBundlePrefix);
}

// Joins without checking; archive_name gives the name back only if it is a plain one.
std::string archive_id(std::string_view name) {
  return std::string(kArchivePrefix) + std::string(name);
}

std::string bundle_id(std::string_view app) {
  return std::string(kBundlePrefix) + std::string(app);
}

}  // namespace app_lib::platform::package_id
