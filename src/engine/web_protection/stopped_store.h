// The record of sites stopped, kept in the setting `web_protection.stopped`:
// stops go in through `record_all_unsaved` and are written at its writer's
// next save. One entry per site, merged repeats, at most 100 sites and none
// 90 days after its last stop. Also the company console's record of
// one stop.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/records/console.h"
#include "base/records/web_filter.h"
#include "base/records/web_protection.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::web_protection {

inline constexpr std::string_view kStoppedKey = "web_protection.stopped";

// The site entry a stop makes (times 1, both times the stop's).
StoppedSite stopped_site_of(const BlockedLookup& stop);

class StoppedStore {
 public:
  // Loads the setting; anything unreadable is the empty record.
  static std::shared_ptr<StoppedStore> load(std::shared_ptr<db::Database> database);
  // Several stops in order, in the record at once but written by the next
  // `save`: a writer that takes many rounds of stops a second writes them
  // once in a while, not every round.
  void record_all_unsaved(std::span<const BlockedLookup> stops);
  // Writes what was recorded unsaved; nothing when all is written.
  void save();
  Stopped snapshot() const;
  std::vector<StoppedSite> since(std::optional<DateTime> since) const;
  void clear();

 private:
  void save_locked();
  // Takes the stops held back into the record. Under `lock_`.
  void merge_locked() const;
  // Stops recorded are held back and taken into the record together, at
  // most this many at once (and before the record is read or saved): the
  // record's own sites are gone over once per gathering, not once per round
  // of a few stops. Taken in order, it comes to the same as one by one.
  static constexpr std::size_t kMostHeldBack = 512;
  std::shared_ptr<db::Database> database_;
  mutable std::mutex lock_;
  mutable Stopped record_;
  mutable std::vector<StoppedSite> held_back_;
  bool unsaved_ = false;
};

// The company console's record of one stop: a new random reference, the host
// cut to 253 characters, the reason and category by kind ("phishing" and the
// brand cut to 80 for a look-alike, the category cut to 20 or none for a
// listed name, neither for the test name), "blocked", and the time of the stop
// as RFC 3339 in whole seconds with "Z".
fleet::WebBlock web_block_of(const BlockedLookup& stop);

}  // namespace app_lib::web_protection
