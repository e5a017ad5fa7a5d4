#include "engine/web_protection/stopped_store.h"

#include "base/log.h"
#include "base/records/record.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::web_protection {

StoppedSite stopped_site_of(const BlockedLookup& stop) {
  StoppedSite site;
  site.host = stop.verdict.host;
  site.first_at = stop.at;
  site.last_at = stop.at;
  site.times = 1;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Listed>) {
          site.why = "listed";
          if (!r.listing.category.empty()) site.category = r.listing.category;
        } else if constexpr (std::is_same_v<R, LookAlike>) {
          site.why = "look_alike";
          site.brand = r.brand;
          site.sign = std::string(codec::TaggedInfo<Sign>::words[r.sign.value.index()]);
          if (const auto* scam = std::get_if<ScamWords>(&r.sign.value)) site.words = scam->words;
          if (const auto* tld = std::get_if<RiskyTld>(&r.sign.value)) site.words = {tld->tld};
        } else {
          site.why = "test";
        }
      },
      stop.verdict.reason.value);
  return site;
}

std::shared_ptr<StoppedStore> StoppedStore::load(std::shared_ptr<db::Database> database) {
  auto store = std::shared_ptr<StoppedStore>(new StoppedStore());
  store->database_ = std::move(database);
  if (store->database_) {
    auto text = db::sqlite::get_setting(*store->database_, kStoppedKey);
    if (text && *text) {
      if (auto read = codec::from_text<Stopped>(**text)) store->record_ = std::move(*read);
    }
  }
  return store;
}

void StoppedStore::record_all_unsaved(std::span<const BlockedLookup> stops) {
  if (stops.empty()) return;
  std::lock_guard held(lock_);
  for (const auto& stop : stops) {
    held_back_.push_back(stopped_site_of(stop));
    if (held_back_.size() >= kMostHeldBack) merge_locked();
  }
  unsaved_ = true;
}

void StoppedStore::merge_locked() const {
  if (held_back_.empty()) return;
  record_.total += keep_stopped_sites(record_.sites, std::move(held_back_));
  held_back_.clear();
  held_back_.reserve(kMostHeldBack);
}

void StoppedStore::save() {
  std::lock_guard held(lock_);
  if (unsaved_) save_locked();
}

Stopped StoppedStore::snapshot() const {
  std::lock_guard held(lock_);
  merge_locked();
  return record_;
}

std::vector<StoppedSite> StoppedStore::since(std::optional<DateTime> since) const {
  const Stopped copy = snapshot();
  std::vector<StoppedSite> out;
  for (const auto& s : copy.sites) {
    if (!since || s.last_at.seconds > since->seconds ||
        (s.last_at.seconds == since->seconds && s.last_at.nanos > since->nanos))
      out.push_back(s);
  }
  return out;
}

void StoppedStore::clear() {
  std::lock_guard held(lock_);
  held_back_.clear();
  record_ = {};
  save_locked();
}

void StoppedStore::save_locked() {
  merge_locked();
  unsaved_ = false;
  if (!database_) return;
  auto saved = db::sqlite::set_setting(*database_, kStoppedKey, codec::to_text(record_));
  if (!saved)
    log::logger("app_lib::engine::web_protection::stopped")
        ->warn("Web Protection: the sites stopped could not be kept: {}", saved.error().display());
}

fleet::WebBlock web_block_of(const BlockedLookup& stop) {
  fleet::WebBlock block;
  block.ref = new_uuid();
  block.host = text::first_chars(stop.verdict.host, 253);
  block.action = "blocked";
  block.at = DateTime{stop.at.seconds, 0}.to_rfc3339_seconds_z();
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Listed>) {
          block.reason = "listed";
          if (!r.listing.category.empty()) block.category = text::first_chars(r.listing.category, 20);
        } else if constexpr (std::is_same_v<R, LookAlike>) {
          block.reason = "look_alike";
          block.category = "phishing";
          block.brand = text::first_chars(r.brand, 80);
        } else {
          block.reason = "test";
        }
      },
      stop.verdict.reason.value);
  return block;
}

}  // namespace app_lib::web_protection
