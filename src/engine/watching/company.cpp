/*
 * Cuts a watching reading to size and stores it for the company report, but only for a person who
 * joined and was told. keep_watching_reading checks both, trims with cap_section, compares
 * fingerprints with the stored reading and then writes. The list of people told is a settings row
 * that watching_told fills and that the consent text and the keeping both read, so watching_told
 * must have run for a person before a reading of theirs is kept.
 */
#include "engine/watching/company.h"

#include <algorithm>
#include <tuple>

#include "base/shared.h"
#include "engine/fleet/enrollment.h"
#include "engine/hasher.h"
#include "store/db/settings.h"

namespace app_lib::engine::watching::company {
namespace {

constexpr std::size_t kLongestId = 200;
constexpr std::size_t kLongestTitle = 300;
constexpr std::size_t kLongestText = 1000;
constexpr std::size_t kLongestNote = 300;

bool company_listed(const std::vector<std::string>& list, const std::string& person) {
  return std::find(list.begin(), list.end(), person) != list.end();
}

// Measures what an entry adds to the JSON text, so that cap_section can subtract it rather than
// write the whole report out again after each removal.
template <class Entry>
std::size_t entry_bytes(const Entry& entry) {
  return codec::to_text(entry).size() + 1;  // with its separating comma
}

}  // namespace

WatchingReport cap_section(const WatchingReport& reading, const DateTime& now) {
  WatchingReport out;
  auto taken = DateTime::parse_rfc3339(reading.checked_at);
  out.checked_at = (taken ? *taken : now).to_rfc3339_seconds_z();
  out.version = 1;
  out.supported = reading.supported;
  for (const auto& note : reading.not_read) {
    if (out.not_read.size() == kMostNotRead) break;
    out.not_read.push_back(text::first_chars(note, kLongestNote));
  }
  for (const auto& w : reading.watchers) {
    // Skipped before the count is tested, so the program's own entry takes none of the 200 places.
    if (w.area == WatchArea::ThisApp) continue;
    if (out.watchers.size() == kMostEntries) break;
    WatcherReport kept = w;
    kept.id = text::first_chars(w.id, kLongestId);
    kept.title = text::first_chars(w.title, kLongestTitle);
    kept.detail = text::first_chars(w.detail, kLongestText);
    kept.can = text::first_chars(w.can, kLongestText);
    kept.why = text::first_chars(w.why, kLongestText);
    out.watchers.push_back(std::move(kept));
  }
  for (const auto& l : reading.leftovers) {
    if (out.leftovers.size() == kMostEntries) break;
    LeftoverReport kept = l;
    kept.id = text::first_chars(l.id, kLongestId);
    kept.title = text::first_chars(l.title, kLongestTitle);
    kept.detail = text::first_chars(l.detail, kLongestText);
    kept.effect = text::first_chars(l.effect, kLongestText);
    out.leftovers.push_back(std::move(kept));
  }
  std::size_t size = codec::to_text(out).size();
  std::size_t removed = 0;
  // Leftovers go first, from the end, and watchers only once no leftover remains. At 204,900
  // bytes, a last leftover of 299 bytes and its comma bring the size to 204,600, and the loop
  // stops after one removal.
  while (size > kMostReadingBytes) {
    std::size_t gone = 0;
    if (!out.leftovers.empty()) {
      gone = entry_bytes(out.leftovers.back());
      out.leftovers.pop_back();
    } else if (!out.watchers.empty()) {
      gone = entry_bytes(out.watchers.back());
      out.watchers.pop_back();
    } else {
      break;
    }
    // The sizes are unsigned, so a plain subtraction could wrap to a huge number and empty both
    // lists.
    size = size > gone ? size - gone : 0;
    ++removed;
  }
  if (removed > 0) {
    // Makes room for the note about what was left out: a full list of 20 is cut to 19, so that it
    // ends at 20 again.
    if (out.not_read.size() > kMostNotRead - 1) out.not_read.resize(kMostNotRead - 1);
    out.not_read.push_back("Too much to send at once: the last " + std::to_string(removed) +
                           " of the list were left out");
  }
  return out;
}

// Every field but the time is written out in a fixed order. A field added to the report must be
// added here too, or a change in it goes unnoticed.
std::string watching_fingerprint(const WatchingReport& reading) {
  std::string text = "[";
  text += codec::to_text(reading.version) + ",";
  text += codec::to_text(reading.supported) + ",";
  text += codec::to_text(reading.not_read) + ",";
  text += codec::to_text(reading.watchers) + ",";
  text += codec::to_text(reading.leftovers) + "]";
  return engine::hasher::sha256_hex(std::string_view(text));
}

std::vector<std::string> watching_told_users(db::Database& database) {
  return db::sqlite::read_string_list(database, kToldKey);
}

void watching_told(db::Database& database, const std::string& person) {
  // Read and written under the database's write lock, so that two people told
  // at once both stay in the list; a list that does not read whole is kept
  // aside before it is written again.
  (void)db::sqlite::update_list_setting(database, kToldKey, [&](const std::optional<std::string>& stored) {
    auto list = db::sqlite::read_stored_list<std::string>(stored);
    // Telling the same person twice leaves one entry.
    if (!company_listed(list.items, person)) list.items.push_back(person);
    return db::sqlite::ListChange{db::sqlite::string_list_text(list.items), list.unreadable};
  });
}

void watching_consent_text(fleet::FleetStatus& status, db::Database& database, const std::string& person) {
  if (!status.enrolled) return;
  // An existing line that starts with "Watching" is replaced where it stands, so the list never
  // gains a second one; otherwise the line goes to the front.
  auto line = std::find_if(status.shared.begin(), status.shared.end(),
                           [](const std::string& l) { return l.starts_with("Watching"); });
  if (line != status.shared.end()) {
    *line = std::string(kConsentLine);
  } else {
    status.shared.insert(status.shared.begin(), std::string(kConsentLine));
  }
  // For a person who did not join, `watching_told` stays as the caller left it.
  if (!fleet::joined_by_contains(database, person)) return;
  status.watching_told = company_listed(watching_told_users(database), person);
}

bool keep_watching_reading(db::Database& database, const std::string& person, const WatchingReport& reading) {
  if (!fleet::joined_by_contains(database, person)) return false;
  if (!company_listed(watching_told_users(database), person)) return false;
  const WatchingReport trimmed = cap_section(reading);
  const std::string text = codec::to_text(trimmed);
  // Stays true when nothing is stored or the stored text does not parse, so a first reading counts
  // as a change.
  bool changed = true;
  if (auto stored = db::sqlite::get_setting(database, kReadingKey);
      stored && *stored && !(*stored)->empty()) {
    if (auto before = codec::from_text<WatchingReport>(**stored))
      changed = watching_fingerprint(*before) != watching_fingerprint(trimmed);
  }
  // Written even when the fingerprints match, which renews the stored time. The comparison has to
  // come before this, or the reading would be compared with itself. A failed write returns false,
  // just as an unchanged reading does.
  if (!db::sqlite::set_setting(database, kReadingKey, text)) return false;
  return changed;
}

}  // namespace app_lib::engine::watching::company
