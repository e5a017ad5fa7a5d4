/*
 * Reads threat-log rows from JSON text one at a time, accepting each as an array or in the form
 * the record's own reader takes. The text entry point checks the size before parsing and finishes
 * the reader after the closing bracket. The first failure ends the reading, and rows already read
 * are dropped.
 */
#include "base/records/reply_readers.h"

namespace app_lib::db {

codec::Result<std::vector<ThreatLogEntry>> read_import_rows(json::TextReader& r) {
  const int c = r.peek_ws();
  // A negative peek means the text has ended, which gets its own error rather than a wrong-type
  // one.
  if (c < 0) return std::unexpected(codec::detail::eof_value(r));
  if (c != '[') return std::unexpected(r.invalid_type_here("a sequence"));
  if (auto ok = r.enter(); !ok) return std::unexpected(ok.error());
  r.eat();
  std::vector<ThreatLogEntry> out;
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (r.peek_ws() == '[') {
      // A row array is taken whole, so that one too long is told by its length.
      auto whole = r.value();
      if (!whole) return std::unexpected(whole.error());
      auto row = codec::from_buffered<ThreatLogEntry>(*whole);
      // A buffered value carries no position, so the reader supplies it.
      if (!row) return std::unexpected(r.place(row.error()));
      out.push_back(std::move(*row));
    } else {
      auto row = codec::Json<ThreatLogEntry>::read(r);
      if (!row) return std::unexpected(r.place(row.error()));
      out.push_back(std::move(*row));
    }
  }
  // Pairs with enter() above; error returns skip it, since reading stops there.
  r.leave();
  if (auto ok = r.end_array(); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<std::vector<ThreatLogEntry>, std::string> read_import_rows_text(std::string_view rows_text) {
  json::TextReader r(rows_text);
  if (auto ok = r.check_size(); !ok) return std::unexpected(std::move(ok.error().message));
  auto rows = read_import_rows(r);
  if (!rows) return std::unexpected(std::move(rows.error().message));
  if (auto ok = r.finish(); !ok) return std::unexpected(std::move(ok.error().message));
  // Dereferencing gives an lvalue, so without the move the whole list would be copied.
  return std::move(*rows);
}

}  // namespace app_lib::db
