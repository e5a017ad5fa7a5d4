// Moving passwords into and out of the vault as CSV text.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "base/shared.h"
#include "engine/password/vault.h"

namespace app_lib::engine::password {

std::string_view trim_white_space(std::string_view text) {
  auto is_space_at = [&](std::size_t i, std::size_t& used) {
    char32_t c = 0;
    used = text::utf8_char_at(text, i, c);
    return used != 0 && u_isUWhiteSpace(static_cast<UChar32>(c));
  };
  std::size_t begin = 0;
  std::size_t used = 0;
  while (begin < text.size() && is_space_at(begin, used)) begin += used;
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_space_at(start, used) || start + used != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::vector<std::string>> csv_rows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  auto end_cell = [&] { row.push_back(std::exchange(cell, {})); };
  auto end_row = [&] {
    end_cell();
    rows.push_back(std::exchange(row, {}));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        cell += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case ',':
        end_cell();
        break;
      case '\n':
        end_row();
        break;
      case '\r':
        end_row();
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      case '"':
        quoted = true;
        break;
      default:
        cell += c;
    }
  }
  if (!cell.empty() || !row.empty()) end_row();
  return rows;
}

namespace {
// Whether a spreadsheet would take the text for a formula: it starts with
// "=", "+", "-" or "@", after any number of "'" (so that a text that already
// starts with the mark keeps it through a round trip).
bool reads_as_formula(std::string_view value) {
  const auto first = value.find_first_not_of('\'');
  return first != std::string_view::npos &&
         std::string_view("=+-@").find(value[first]) != std::string_view::npos;
}
}  // namespace

std::string_view csv_unmarked(std::string_view cell) {
  if (cell.starts_with('\'') && reads_as_formula(cell)) cell.remove_prefix(1);
  return cell;
}

std::string csv_field(std::string_view value) {
  // A cell a spreadsheet would run as a formula is written as text: one "'"
  // before it, inside quotes.
  const bool formula = reads_as_formula(value);
  if (!formula && value.find_first_of(",\"\n") == std::string_view::npos) return std::string(value);
  std::string out = formula ? "\"'" : "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::expected<std::string, AppError> PasswordVault::export_csv() const {
  auto items = list();
  if (!items) return std::unexpected(items.error());
  std::string out = "name,url,username,password,notes,category\n";
  for (const auto& item : *items) {
    auto entry = get(item.id);
    if (!entry) return std::unexpected(entry.error());
    const std::array<std::string_view, 6> fields = {entry->site_name, entry->site_url, entry->username,
                                                    entry->password,  entry->notes,    entry->category};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += ',';
      out += csv_field(fields[i]);
    }
    out += '\n';
  }
  return out;
}

namespace {
// The column of each import target, by its accepted header names.
struct CsvColumns {
  std::optional<std::size_t> name, url, user, password, notes;
  bool read(std::size_t column) const {
    for (const auto& slot : {name, url, user, password, notes}) {
      if (slot == column) return true;
    }
    return false;
  }
};

CsvColumns match_header(const std::vector<std::string>& header) {
  struct Target {
    std::optional<std::size_t> CsvColumns::*slot;
    std::initializer_list<std::string_view> names;
  };
  const Target targets[] = {
      {&CsvColumns::name, {"name", "title", "site_name"}},
      {&CsvColumns::url, {"url", "uri", "website", "site_url", "login_uri", "login_url"}},
      {&CsvColumns::user, {"user", "email", "username", "login_username"}},
      {&CsvColumns::password, {"password", "login_password"}},
      {&CsvColumns::notes, {"note", "notes", "comment", "comments"}},
  };
  CsvColumns columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string cell = text::lower_case(trim_white_space(header[i]));
    for (const auto& target : targets) {
      if (columns.*target.slot) continue;
      for (auto name : target.names) {
        if (cell == name) columns.*target.slot = i;
      }
    }
  }
  return columns;
}

std::string cell_of(const std::vector<std::string>& row, std::optional<std::size_t> column) {
  if (!column || *column >= row.size()) return {};
  return std::string(csv_unmarked(trim_white_space(row[*column])));
}

// Columns that only keep an export's own bookkeeping (ids, times, flags),
// never a part of an entry, so leaving them out is not said.
bool bookkeeping_column(std::string_view lowered) {
  static constexpr std::string_view kNames[] = {
      "guid", "timecreated", "timelastused", "timepasswordchanged", "httprealm", "formactionorigin",
      "favorite", "reprompt", "id"};
  return std::find(std::begin(kNames), std::end(kNames), lowered) != std::end(kNames);
}

// Whether the header line is one cell of names separated by semicolons.
bool semicolon_header(const std::vector<std::string>& header) {
  if (header.size() != 1 || header[0].find(';') == std::string::npos) return false;
  std::vector<std::string> split;
  std::string_view rest = header[0];
  while (true) {
    const auto at = rest.find(';');
    split.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  const CsvColumns columns = match_header(split);
  return columns.password || columns.name || columns.url;
}
}  // namespace

std::string url_host(std::string_view url) {
  std::string_view rest = trim_white_space(url);
  const std::string_view whole = rest;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    // An IPv6 address stands in brackets before its port.
    const auto close = rest.find(']');
    rest = close == std::string_view::npos ? rest : rest.substr(1, close - 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  return std::string(rest.empty() ? whole : rest);
}

std::expected<CsvImport, AppError> PasswordVault::import_csv(std::string_view text) {
  // Spreadsheets start the files they save with a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto rows = csv_rows(text);
  if (rows.empty()) return std::unexpected(AppError::config("CSV file is empty or invalid."));
  if (semicolon_header(rows.front()))
    return std::unexpected(AppError::config(
        "The columns of this text are separated by semicolons; only comma-separated text can be imported. "
        "Save it again with commas between the columns."));
  const CsvColumns columns = match_header(rows.front());
  // Without a name column the site's name is its address's host (a
  // browser's export has an address and no name).
  if (!columns.name && !columns.url)
    return std::unexpected(AppError::config("Could not find a 'name' or 'site_name' column in CSV header."));
  if (!columns.password)
    return std::unexpected(AppError::config("Could not find a 'password' column in CSV header."));
  if (rows.size() == 1)
    return std::unexpected(AppError::config("Nothing was imported: the text has a header line and no rows."));
  const std::string stamp = now_text();
  CsvImport outcome;
  std::vector<bool> unread_with_values(rows.front().size(), false);
  std::vector<PlainEntry> entries;
  entries.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::string url = cell_of(row, columns.url);
    PlainEntry entry{new_uuid(),
                     columns.name ? cell_of(row, columns.name) : (url.empty() ? std::string() : url_host(url)),
                     url,
                     cell_of(row, columns.user),
                     cell_of(row, columns.password),
                     cell_of(row, columns.notes),
                     "Imported",
                     stamp,
                     stamp};
    // A blank line is no row anyone wrote.
    const bool blank = row.size() == 1 && trim_white_space(row[0]).empty();
    if (entry.site_name.empty() || entry.password.empty()) {
      if (!blank) ++outcome.skipped;
      continue;
    }
    for (std::size_t c = 0; c < row.size() && c < unread_with_values.size(); ++c) {
      if (!columns.read(c) && !trim_white_space(row[c]).empty()) unread_with_values[c] = true;
    }
    entries.push_back(std::move(entry));
  }
  if (entries.empty())
    return std::unexpected(AppError::config(
        "Nothing was imported: no row has both a name (or an address) and a password."));
  for (std::size_t c = 0; c < unread_with_values.size(); ++c) {
    const std::string_view name = trim_white_space(rows.front()[c]);
    if (unread_with_values[c] && !bookkeeping_column(text::lower_case(name)))
      outcome.not_read.emplace_back(name);
  }
  // All rows in one go: one flush to disk instead of two for each row.
  if (auto done = save_all(entries); !done) return std::unexpected(done.error());
  outcome.imported = entries.size();
  return outcome;
}

}  // namespace app_lib::engine::password
