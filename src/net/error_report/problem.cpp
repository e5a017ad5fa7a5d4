/*
 * Builds problem records from text that may hold private data. Free text is scrubbed and then cut
 * to its limit, and context entries must also pass the key and count rules. The adders work on an
 * expiring Problem and return it moved, so calls chain; an entry that breaks a rule is left out
 * without an error.
 */
#include "net/error_report/problem.h"

#include "base/records/datetime.h"
#include "net/error_report/scrub.h"
#include "base/build_info.h"

namespace app_lib::error_report {

namespace {

// The count rule every adder applies: fewer than 20 entries, even when the
// key is already there.
bool has_room(const Problem& p) {
  return p.context.size() < kContextEntries;
}

}  // namespace

std::string_view running_version() {
  return build::version();
}

std::string clean_kind(std::string_view kind) {
  std::string out;
  for (char c : kind) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (kept) out += c;
    // Tested after each character, so the limit counts kept characters only: "web-list 2" becomes
    // "weblist2".
    if (out.size() == kKindChars) break;
  }
  return out;
}

bool is_context_key(std::string_view key) {
  if (key.empty() || key.size() > 40) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Problem Problem::create(ProblemLevel level, std::string_view kind, std::string_view message) {
  Problem p;
  p.level = level;
  p.kind = clean_kind(kind);
  // The scrub must come before the cut. A "ghp_" token cut to 10 characters would no longer have
  // the 20 its rule asks for, and would stay readable.
  p.message = first_chars(scrub(message), kMessageChars);
  p.count = 1;
  p.last_at = DateTime::now().to_rfc3339_seconds_z();
  p.written_by = std::string(running_version());
  return p;
}

// What a context entry keeps under a key that names a secret: no value at
// all, whatever its kind (a PIN is a number).
constexpr std::string_view kRemovedValue = "[removed]";

Problem Problem::with_text(std::string_view key, std::string_view text) && {
  if (!is_context_key(key) || !has_room(*this)) return std::move(*this);
  // The key is judged first: under a secret one the text is replaced whole, whatever it looks
  // like.
  context[std::string(key)] = json::Value(is_secret_key(key) ? std::string(kRemovedValue)
                                                             : first_chars(scrub(text), kContextTextChars));
  return std::move(*this);
}

Problem Problem::with_value(std::string_view key, const json::Value& value) && {
  // Strings take the other path because they need scrubbing and cutting.
  if (value.is_string()) return std::move(*this).with_text(key, value.get_ref<const std::string&>());
  // Arrays and objects are dropped, since text nested in them would go unscrubbed.
  if (!(value.is_null() || value.is_boolean() || value.is_number())) return std::move(*this);
  if (!is_context_key(key) || !has_room(*this)) return std::move(*this);
  context[std::string(key)] = is_secret_key(key) ? json::Value(kRemovedValue) : value;
  return std::move(*this);
}

Problem Problem::with_flag(std::string_view key, bool value) && {
  return std::move(*this).with_value(key, json::Value(value));
}

Problem Problem::with_number(std::string_view key, std::uint32_t value) && {
  return std::move(*this).with_value(key, json::Value(value));
}

Problem Problem::with_seconds(std::uint64_t seconds) && {
  // Written directly because the value has 64 bits and with_number takes 32; the fixed key needs
  // no check.
  if (has_room(*this)) context["seconds"] = json::Value(seconds);
  return std::move(*this);
}

Problem Problem::with_detail(std::string_view text) && {
  // Blank text leaves an earlier detail in place, whereas with_screen overwrites the screen even
  // with empty text.
  if (has_content(text)) detail = first_chars(scrub(text), kDetailChars);
  return std::move(*this);
}

Problem Problem::with_screen(std::string_view text) && {
  screen = first_chars(scrub(text), kScreenChars);
  return std::move(*this);
}

}  // namespace app_lib::error_report
