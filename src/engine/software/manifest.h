// The package manager's manifest of one package version, read by a small
// line-based reader of the YAML subset that such manifests use (texts, maps
// and lists by indentation), the table of packages the program is willing to
// update, and the three numbers of a release version text.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/version.h"

namespace app_lib::engine::software::manifest {

// One kept line: its text without the leading spaces and trailing carriage
// returns, and how many spaces led it (a tab is text, not indentation).
struct ManifestLine {
  std::string text;
  std::size_t indent = 0;
  bool operator==(const ManifestLine&) const = default;
};

// A text, a map (keys in byte order, each once) or a list.
struct ManifestNode {
  using Map = std::map<std::string, ManifestNode, std::less<>>;
  using List = std::vector<ManifestNode>;
  std::variant<std::string, Map, List> value;

  const std::string* text() const { return std::get_if<std::string>(&value); }
  const Map* map() const { return std::get_if<Map>(&value); }
  const List* list() const { return std::get_if<List>(&value); }
  bool operator==(const ManifestNode&) const = default;
};

struct ReturnCode {
  std::int64_t code = 0;
  std::string response;
  bool operator==(const ReturnCode&) const = default;
};

// What the installer run uses of a manifest. Texts are trimmed and absent when
// missing, not a text or blank; the installer's fields come from the single
// entry of `Installers`.
struct Manifest {
  std::optional<std::string> package_identifier;
  std::optional<std::string> package_version;
  std::optional<std::string> installer_type;         // ASCII letters lowered
  std::optional<std::string> nested_installer_type;  // ASCII letters lowered
  std::optional<std::string> installer_sha256;
  std::optional<std::string> installer_url;
  std::optional<std::string> scope;  // ASCII letters lowered
  std::optional<std::string> elevation_requirement;
  std::optional<std::string> upgrade_behavior;
  std::optional<std::string> silent;
  std::optional<std::string> silent_with_progress;
  std::optional<std::string> custom;
  std::optional<std::string> upgrade;
  std::optional<std::string> log;
  std::vector<std::int64_t> success_codes;
  std::vector<ReturnCode> expected_return_codes;
  bool has_dependencies = false;
  std::vector<std::string> install_modes;
  bool operator==(const Manifest&) const = default;
};

// The lines of a text: empty lines, document markers and comment lines left out.
std::vector<ManifestLine> manifest_lines(std::string_view text);

// The block at `indent` from line `at` (a list or a map); `at` moves past it.
ManifestNode parse_block(std::span<const ManifestLine> lines, std::size_t& at, std::size_t indent);
// The map at `indent` from line `at`; `first` is a key and value already taken
// from the line before `at` (a list item's first key).
ManifestNode parse_map(std::span<const ManifestLine> lines, std::size_t& at, std::size_t indent,
                       std::optional<std::pair<std::string, std::string>> first = std::nullopt);
// The key and the trimmed value of a key line; none for any other line.
std::optional<std::pair<std::string, std::string>> split_key(std::string_view text);
// Whether a text that begins with a quote closes it.
bool quote_closed(std::string_view text);
// A plain or quoted value as its text.
std::string clean_scalar(std::string_view text);

// The trimmed text under `key` of a map node; none when it is not a map, the
// key is missing, the value is not a text or is blank.
std::optional<std::string> btree_get_string(const ManifestNode& node, std::string_view key);

// Reads a whole manifest. Fails with "the manifest has no installer" or "the
// manifest has {n} installers, not the one winget chose".
std::expected<Manifest, std::string> parse(std::string_view text);

enum class Match { Exact, Prefix };

// A package the program offers to update and is willing to install.
struct ReviewedPackage {
  std::string_view id;
  Match match = Match::Exact;
  std::span<const std::string_view> signers;  // the names its installer's signer may carry
  bool crosses_majors = false;                // its updates may move to another major version
};

std::span<const ReviewedPackage> reviewed_packages();
// The first row that the trimmed id matches (ASCII case ignored); none for an
// empty id.
std::optional<ReviewedPackage> reviewed_package(std::string_view id);

// (major, minor, patch) of a release version text such as 1.2.3-beta.4.
using app_lib::parse_version_numbers;

}  // namespace app_lib::engine::software::manifest
