/*
 * Reads the small part of YAML that installer manifests need and looks package ids up in a fixed
 * table. Text is first cut into lines with their indents; parse_block, parse_map and read_value
 * then call each other to build a tree of texts, lists and maps. They share one position, `at`,
 * which only moves forward, and each returns when it meets a line that belongs to its caller.
 * parse picks known fields out of that tree and copies them into a Manifest. Lines the tree
 * builder can't use are skipped, so errors come only from the installer list.
 */
#include "engine/software/manifest.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/shared.h"
#include "platform/packages/package_id.h"

namespace app_lib::engine::software::manifest {

namespace {

std::string_view manifest_trim(std::string_view s) {
  return text::trim_ascii(s);
}

// The blank after the dash matters: "-5" or "---x" is plain text, not a list item.
bool is_dash_line(std::string_view text) {
  return text == "-" || text.starts_with("- ");
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

ManifestNode text_node(std::string s) {
  return ManifestNode{std::move(s)};
}

// The value of a key whose value text was `value`, with the following lines
// from `at` that belong to it.
ManifestNode read_value(std::span<const ManifestLine> lines, std::size_t& at, std::size_t indent,
                        const std::string& value) {
  if (value.empty()) {
    // A nested block may be indented deeper than its key, but a list may also start in the key's
    // own column, as "Installers:" followed by "- InstallerType: exe" at the same indent. With
    // neither, the value is empty text.
    if (at < lines.size() &&
        (lines[at].indent > indent || (lines[at].indent == indent && is_dash_line(lines[at].text)))) {
      return parse_block(lines, at, lines[at].indent);
    }
    return text_node("");
  }
  const char first = value.front();
  // A quoted value may run over several lines. Deeper lines are joined with one blank until the
  // quote closes or the indent falls back, and only then is the whole unquoted.
  if ((first == '"' || first == '\'') && !quote_closed(value)) {
    std::string collected = value;
    while (at < lines.size() && lines[at].indent > indent && !quote_closed(collected)) {
      collected += ' ';
      collected += lines[at].text;
      ++at;
    }
    return text_node(clean_scalar(collected));
  }
  // Both block markers are handled alike: deeper lines are taken as they stand, joined by
  // newlines, without unquoting or cutting comments. Text after the marker on the key's line is
  // not used.
  if (first == '>' || first == '|') {
    std::string block;
    bool any = false;
    while (at < lines.size() && lines[at].indent > indent) {
      if (any) block += '\n';
      block += lines[at].text;
      any = true;
      ++at;
    }
    return text_node(std::move(block));
  }
  std::string collected = value;
  // A plain value goes on over deeper lines, so "/S" followed by "/norestart" reads as "/S
  // /norestart". A line that looks like a key or a list item ends it, so it is not swallowed as
  // text.
  while (at < lines.size() && lines[at].indent > indent && !split_key(lines[at].text) &&
         !is_dash_line(lines[at].text)) {
    collected += ' ';
    collected += lines[at].text;
    ++at;
  }
  return text_node(clean_scalar(collected));
}

// A decimal integer: an optional sign and digits only, inside the signed
// 64-bit range.
std::optional<std::int64_t> decimal_integer(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Checking digits after the sign is removed refuses "+-5" as well as hexadecimal such as "0x10".
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // std::from_chars takes a minus but no plus, so only the minus is put back. Parsing it together
  // with the digits lets the lowest 64-bit value through, whose positive counterpart would
  // overflow.
  const std::string whole = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), out);
  if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  return out;
}

// Lets later code compare these words exactly, as installer_command.cpp does with the installer
// type; none stays none.
std::optional<std::string> lowered(std::optional<std::string> s) {
  if (s) *s = text::ascii_lower(*s);
  return s;
}

// Signers are named once each and shared where several rows need them, as kSignerOpenJs is.
constexpr std::array<std::string_view, 1> kSignerWinScp{"WinSCP"};
constexpr std::array<std::string_view, 1> kSignerGit{"The Git Development Community"};
constexpr std::array<std::string_view, 1> kSignerNotepad{"NOTEPAD++"};
constexpr std::array<std::string_view, 1> kSignerVideoLan{"VideoLAN"};
constexpr std::array<std::string_view, 1> kSignerMozilla{"Mozilla Corporation"};
constexpr std::array<std::string_view, 1> kSignerGoogle{"Google LLC"};
constexpr std::array<std::string_view, 1> kSignerBrave{"Brave Software, Inc."};
constexpr std::array<std::string_view, 1> kSignerOpera{"Opera Norway AS"};
constexpr std::array<std::string_view, 1> kSignerRarLab{"win.rar GmbH"};
constexpr std::array<std::string_view, 1> kSignerZoom{"Zoom Communications, Inc."};
constexpr std::array<std::string_view, 1> kSignerAnyDesk{"AnyDesk Software GmbH"};
constexpr std::array<std::string_view, 1> kSignerMicrosoft{"Microsoft Corporation"};
constexpr std::array<std::string_view, 1> kSignerPython{"Python Software Foundation"};
constexpr std::array<std::string_view, 1> kSignerOpenJs{"OpenJS Foundation"};
constexpr std::array<std::string_view, 1> kSignerEclipse{"Eclipse Foundation"};
constexpr std::array<std::string_view, 1> kSignerDebian{"Debian"};

// Lookup goes from the top and stops at the first match. A Prefix id should keep its closing dot:
// "Python.Python.3." matches "Python.Python.3.12" but not "Python.Python.30". The array size must
// grow with each added row, or the table will not compile.
const std::array<ReviewedPackage, 18> kReviewedPackages{{
    {"WinSCP.WinSCP", Match::Exact, kSignerWinScp, true},
    {"Git.Git", Match::Exact, kSignerGit, true},
    {"Notepad++.Notepad++", Match::Exact, kSignerNotepad, true},
    {"VideoLAN.VLC", Match::Exact, kSignerVideoLan, true},
    {"Mozilla.Firefox", Match::Exact, kSignerMozilla, true},
    {"Google.Chrome", Match::Exact, kSignerGoogle, true},
    {"Google.Chrome.EXE", Match::Exact, kSignerGoogle, true},
    {"Brave.Brave", Match::Exact, kSignerBrave, true},
    {"Opera.Opera", Match::Exact, kSignerOpera, true},
    {"RARLab.WinRAR", Match::Exact, kSignerRarLab, true},
    {"Zoom.Zoom", Match::Exact, kSignerZoom, true},
    {"AnyDesk.AnyDesk", Match::Exact, kSignerAnyDesk, true},
    {"Microsoft.VisualStudioCode", Match::Exact, kSignerMicrosoft, true},
    {"Python.Python.3.", Match::Prefix, kSignerPython, false},
    {"OpenJS.NodeJS", Match::Exact, kSignerOpenJs, false},
    {"OpenJS.NodeJS.", Match::Prefix, kSignerOpenJs, false},
    {"EclipseAdoptium.Temurin.", Match::Prefix, kSignerEclipse, false},
    // The computer's own package archive: its packages, as the archive signs them.
    {platform::package_id::kArchivePrefix, Match::Prefix, kSignerDebian, false},
}};

}  // namespace

// Drops blank lines, comment lines and document markers, so the later steps never meet an empty
// line. "    Silent: /S" becomes the text "Silent: /S" with indent 4.
std::vector<ManifestLine> manifest_lines(std::string_view text) {
  std::vector<ManifestLine> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    const std::string_view trimmed = manifest_trim(piece);
    if (!trimmed.empty() && trimmed != "---" && trimmed != "..." && trimmed.front() != '#') {
      // Only spaces count as indent; a leading tab stays in the text.
      std::size_t indent = 0;
      while (indent < piece.size() && piece[indent] == ' ') ++indent;
      out.push_back({std::string(piece.substr(indent)), indent});
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Reads a list when the line at `at` is a dash line at this indent, and a map otherwise. Lines
// that end the block are left for the caller.
ManifestNode parse_block(std::span<const ManifestLine> lines, std::size_t& at, std::size_t indent) {
  if (at < lines.size() && lines[at].indent == indent && is_dash_line(lines[at].text)) {
    ManifestNode::List list;
    while (at < lines.size() && lines[at].indent == indent && is_dash_line(lines[at].text)) {
      const std::string& line = lines[at].text;
      std::string_view rest = std::string_view(line).substr(1);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      if (!rest.empty()) {
        if (auto kv = split_key(rest)) {
          // The item's first key sits after the dash, and its other keys must line up with it: for
          // "- Scope: user" at indent 2, the column is 2 + 2 = 4. Lines at indent 4 then join the
          // same map.
          const std::size_t column = indent + (line.size() - rest.size());
          // The dash line is passed before parse_map runs, because its key and value are handed
          // over as the first pair.
          ++at;
          list.push_back(parse_map(lines, at, column, std::move(*kv)));
        } else {
          list.push_back(text_node(clean_scalar(rest)));
          ++at;
        }
        continue;
      }
      // A dash on its own takes the deeper block below it as its item, or empty text if there is
      // none.
      ++at;
      if (at < lines.size() && lines[at].indent > indent) {
        list.push_back(parse_block(lines, at, lines[at].indent));
      } else {
        list.push_back(text_node(""));
      }
    }
    return ManifestNode{std::move(list)};
  }
  return parse_map(lines, at, indent);
}

ManifestNode parse_map(std::span<const ManifestLine> lines, std::size_t& at, std::size_t indent,
                       std::optional<std::pair<std::string, std::string>> first) {
  ManifestNode::Map map;
  // The first pair has no line of its own left to read, but its value may still go on over the
  // lines that follow.
  if (first) map.insert_or_assign(first->first, read_value(lines, at, indent, first->second));
  while (at < lines.size()) {
    const ManifestLine& line = lines[at];
    if (line.indent < indent) break;
    // A dash in the map's own column belongs to a list further out, so the map ends here.
    if (line.indent == indent && is_dash_line(line.text)) break;
    // Deeper lines left at this point were not claimed by any value. They are stepped over, which
    // also keeps the loop moving.
    if (line.indent > indent) {
      ++at;
      continue;
    }
    auto kv = split_key(line.text);
    ++at;
    if (!kv) continue;
    // `at` already stands after the key's line, as read_value expects. A repeated key replaces the
    // earlier value.
    map.insert_or_assign(kv->first, read_value(lines, at, indent, kv->second));
  }
  return ManifestNode{std::move(map)};
}

// Splits at the first colon followed by a blank, or at a closing colon. "Path: C:\x" gives "Path"
// and "C:\x", since the second colon has no blank after it. Text starting with a quote is never a
// key.
std::optional<std::pair<std::string, std::string>> split_key(std::string_view text) {
  if (text.empty() || text.front() == '"' || text.front() == '\'') return std::nullopt;
  std::string_view key;
  std::string_view value;
  if (const std::size_t colon = text.find(": "); colon != std::string_view::npos) {
    key = text.substr(0, colon);
    value = text.substr(colon + 1);
  } else if (text.back() == ':') {
    key = text.substr(0, text.size() - 1);
  } else {
    return std::nullopt;
  }
  if (key.empty()) return std::nullopt;
  // The narrow key alphabet keeps prose from being taken for a key: "see also: this" has a blank
  // before the colon, so it stays plain text.
  for (const char c : key) {
    if (!is_key_char(c)) return std::nullopt;
  }
  return std::pair{std::string(key), std::string(manifest_trim(value))};
}

// Tells whether the quote that opens the text is closed somewhere in it, not necessarily at its
// end. Text that doesn't start with a quote gives false.
bool quote_closed(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '"') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        // Skips the escaped character, so in "a\" the last quote does not close the text.
        ++i;
      } else if (text[i] == '"') {
        return true;
      }
    }
    return false;
  }
  if (text.front() == '\'') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] != '\'') continue;
      // Two single quotes in a row stand for one quote character, so 'it''s is still open.
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      return true;
    }
  }
  return false;
}

std::string clean_scalar(std::string_view raw) {
  const std::string_view s = manifest_trim(raw);
  // Needs two characters, so a lone quote isn't taken as both the opening and the closing one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    const std::string_view inner = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) {
        const char c = inner[i + 1];
        switch (c) {
          case '"':
            out += '"';
            break;
          case '/':
            out += '/';
            break;
          case '\\':
            out += '\\';
            break;
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          default:
            // An unknown escape keeps its backslash, so "\S" stays as written.
            out += '\\';
            out += c;
        }
        // Stepping over the escaped character makes an escaped backslash followed by n a backslash
        // and an n, not a newline.
        ++i;
      } else {
        out += inner[i];
      }
    }
    return out;
  }
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
    const std::string_view inner = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      // Writes a doubled quote once: 'it''s' becomes it's.
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  std::string_view cut = s;
  // A comment needs a blank before its '#': "/S # quiet" gives "/S", while "a#b" stays whole.
  if (const std::size_t hash = cut.find(" #"); hash != std::string_view::npos) cut = cut.substr(0, hash);
  while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t' || cut.back() == '\r' ||
                          cut.back() == '\n' || cut.back() == '\v' || cut.back() == '\f'))
    cut.remove_suffix(1);
  return std::string(cut);
}

// A missing key, a node that is not a map, a value that is not text and a blank text all give
// none. An empty "Silent" therefore counts as absent, and the default switch of the installer type
// can apply.
std::optional<std::string> btree_get_string(const ManifestNode& node, std::string_view key) {
  const auto* map = node.map();
  if (!map) return std::nullopt;
  const auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  const auto* s = it->second.text();
  if (!s) return std::nullopt;
  const std::string_view trimmed = manifest_trim(*s);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<Manifest, std::string> parse(std::string_view text) {
  const auto lines = manifest_lines(text);
  std::size_t at = 0;
  const ManifestNode root = parse_block(lines, at, 0);
  const auto* map = root.map();
  const ManifestNode::List* installers = nullptr;
  if (map) {
    // The pointer stays null when "Installers" is missing or not a list; both give the error
    // below. It points into root, which must outlive it.
    if (const auto it = map->find("Installers"); it != map->end()) installers = it->second.list();
  }
  if (!installers) return std::unexpected(std::string("the manifest has no installer"));
  if (installers->size() != 1)
    return std::unexpected(
        fmt::format("the manifest has {} installers, not the one winget chose", installers->size()));
  const ManifestNode& entry = installers->front();

  Manifest out;
  // The id and version come from the top level, but the other fields come from the single
  // installer entry; the same keys at the top level are not consulted.
  out.package_identifier = btree_get_string(root, "PackageIdentifier");
  out.package_version = btree_get_string(root, "PackageVersion");
  out.installer_type = lowered(btree_get_string(entry, "InstallerType"));
  out.nested_installer_type = lowered(btree_get_string(entry, "NestedInstallerType"));
  out.installer_sha256 = btree_get_string(entry, "InstallerSha256");
  out.installer_url = btree_get_string(entry, "InstallerUrl");
  out.scope = lowered(btree_get_string(entry, "Scope"));
  out.elevation_requirement = btree_get_string(entry, "ElevationRequirement");
  out.upgrade_behavior = btree_get_string(entry, "UpgradeBehavior");

  const ManifestNode::Map* fields = entry.map();
  auto child = [&](std::string_view key) -> const ManifestNode* {
    if (!fields) return nullptr;
    const auto it = fields->find(key);
    return it == fields->end() ? nullptr : &it->second;
  };
  if (const auto* switches = child("InstallerSwitches"); switches && switches->map()) {
    out.silent = btree_get_string(*switches, "Silent");
    out.silent_with_progress = btree_get_string(*switches, "SilentWithProgress");
    out.custom = btree_get_string(*switches, "Custom");
    out.upgrade = btree_get_string(*switches, "Upgrade");
    out.log = btree_get_string(*switches, "Log");
  }
  if (const auto* codes = child("InstallerSuccessCodes"); codes && codes->list()) {
    for (const auto& item : *codes->list()) {
      const auto* s = item.text();
      if (!s) continue;
      // An entry that is not a decimal number is passed over without failing the whole manifest;
      // the expected return codes below are treated the same way.
      if (auto n = decimal_integer(manifest_trim(*s))) out.success_codes.push_back(*n);
    }
  }
  if (const auto* codes = child("ExpectedReturnCodes"); codes && codes->list()) {
    for (const auto& item : *codes->list()) {
      const auto code = btree_get_string(item, "InstallerReturnCode");
      const auto response = btree_get_string(item, "ReturnResponse");
      if (!code || !response) continue;
      if (auto n = decimal_integer(*code)) out.expected_return_codes.push_back({*n, *response});
    }
  }
  if (const auto* deps = child("Dependencies"); deps && deps->map())
    out.has_dependencies = !deps->map()->empty();
  if (const auto* modes = child("InstallModes"); modes && modes->list()) {
    for (const auto& item : *modes->list()) {
      const auto* s = item.text();
      if (!s) continue;
      const std::string_view trimmed = manifest_trim(*s);
      if (!trimmed.empty()) out.install_modes.emplace_back(trimmed);
    }
  }
  return out;
}

std::span<const ReviewedPackage> reviewed_packages() {
  return kReviewedPackages;
}

// Letter case and surrounding blanks in the id don't matter.
std::optional<ReviewedPackage> reviewed_package(std::string_view id) {
  const std::string_view trimmed = manifest_trim(id);
  if (trimmed.empty()) return std::nullopt;
  for (const auto& row : kReviewedPackages) {
    if (row.match == Match::Exact) {
      // A prefix row needs at least one more character than the prefix, so the bare
      // "Python.Python.3." finds nothing. The size test comes first for that reason.
      if (text::equal_ignoring_ascii_case(trimmed, row.id)) return row;
    } else if (trimmed.size() > row.id.size() &&
               text::equal_ignoring_ascii_case(trimmed.substr(0, row.id.size()), row.id)) {
      return row;
    }
  }
  return std::nullopt;
}

}  // namespace app_lib::engine::software::manifest
