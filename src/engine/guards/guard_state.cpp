/*
 * Holds the state operations of the webcam and USB guards: their lists of allowed programs and
 * trusted drives, and the recent device events. Both lists are sets in memory, each behind its own
 * lock and mirrored as a whole under one settings key. Loading goes through load_set, and each
 * change goes through change_and_store, which edits and stores under a single lock. Built-in
 * camera names stay out of the person's set: they are added when the list is shown and turned away
 * when it is changed. A lock that cannot be taken comes back as an error.
 */
#include "engine/guards/guard_state.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/args.h"
#include "base/shared.h"
#include "store/db/exclusions.h"
#include "store/db/settings.h"

namespace app_lib::commands::guards {

namespace {

// Stores the whole set under `key` as a JSON array of strings.
std::expected<void, std::string> store_set(db::Database& database, std::string_view key,
                                           const std::set<std::string>& set) {
  // A std::set is ordered, so the same entries always give the same stored text.
  auto written = db::sqlite::set_setting(
      database, key, db::sqlite::string_list_text(std::vector<std::string>(set.begin(), set.end())));
  if (!written) return std::unexpected(error_text(written.error()));
  return {};
}

// Changes the set under its own lock and stores it before the lock is let go.
template <class Change>
std::expected<void, std::string> change_and_store(Guarded<std::set<std::string>>& set, db::Database& database,
                                                  std::string_view key, Change change) {
  // Holding the lock through the store keeps two changes from being written in the wrong order,
  // which would let an older set overwrite a newer one. If the store fails, the error is returned
  // and the set in memory keeps the change.
  auto held = set.lock();
  if (!held) return std::unexpected(held.error());
  change(**held);
  return store_set(database, key, **held);
}

// Reads the list stored under `key` into the set; what does not read is kept
// aside first, so the next store of the set loses nothing of it.
std::expected<void, std::string> load_set(Guarded<std::set<std::string>>& set, db::Database& database,
                                          std::string_view key) {
  auto stored = db::sqlite::get_setting(database, key);
  if (!stored) return std::unexpected(error_text(stored.error()));
  auto list = db::sqlite::read_stored_list<std::string>(*stored);
  if (list.unreadable) {
    // If the copy cannot be kept, loading stops before the set is touched.
    if (auto kept = db::sqlite::keep_unreadable(database, key, **stored); !kept)
      return std::unexpected(error_text(kept.error()));
  }
  // Taken only after the database work is done. The insert adds to what the set holds: nothing is
  // removed, and duplicates fall together.
  auto held = set.lock();
  if (!held) return std::unexpected(held.error());
  (*held)->insert(list.items.begin(), list.items.end());
  return {};
}

}  // namespace

// ---- Webcam and microphone guard ----

std::vector<std::string> built_in_camera_names() {
  // Programs come first, then package families cut at the first "_", so "Name_id" adds "Name". A
  // name found in both tables appears once.
  std::vector<std::string> out;
  auto add = [&](std::string_view name) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  };
  for (auto name : kCameraPrograms) add(name);
  for (auto family : kCameraPackages) add(family.substr(0, family.find('_')));
  return out;
}

// The comparison is exact, so the caller must lower-case first, as webcam_allow and
// webcam_disallow do.
bool is_built_in_camera_name(std::string_view lowered) {
  const auto names = built_in_camera_names();
  return std::find(names.begin(), names.end(), lowered) != names.end();
}

std::string built_in_removal_refused(std::string_view name) {
  return fmt::format(
      "{} is built into the allow list: it may use the camera only when its publisher signs it, and it cannot "
      "be removed.",
      name);
}

// Built-in names come first in table order, then the person's entries sorted. An entry that
// repeats a built-in name is skipped, so it is not shown twice.
std::expected<std::vector<std::string>, std::string> webcam_allow_list(const WebcamGuard& guard) {
  auto held = guard.allow_list->lock();
  if (!held) return std::unexpected(held.error());
  std::vector<std::string> out = built_in_camera_names();
  for (const auto& entry : **held)
    if (!is_built_in_camera_name(entry)) out.push_back(entry);
  return out;
}

std::expected<void, std::string> webcam_allow(const WebcamGuard& guard, std::string_view name,
                                              db::Database& database) {
  auto entry = text::lower_case(name);
  // Counts as success but stores nothing, since a built-in name is already listed and an entry
  // here would match in is_allowed before the signer is asked.
  if (is_built_in_camera_name(entry)) return {};
  return change_and_store(*guard.allow_list, database, kWebcamAllowListKey,
                          [&](std::set<std::string>& set) { set.insert(entry); });
}

std::expected<void, std::string> webcam_disallow(const WebcamGuard& guard, std::string_view name,
                                                 db::Database& database) {
  auto entry = text::lower_case(name);
  // Refused with an error that quotes the name as the caller wrote it, not the lowered form.
  if (is_built_in_camera_name(entry)) return std::unexpected(built_in_removal_refused(name));
  // Erasing an entry that is not there changes nothing and still succeeds if the store does.
  return change_and_store(*guard.allow_list, database, kWebcamAllowListKey,
                          [&](std::set<std::string>& set) { set.erase(entry); });
}

std::expected<void, std::string> load_webcam_allow_list(const WebcamGuard& guard, db::Database& database) {
  return load_set(*guard.allow_list, database, kWebcamAllowListKey);
}

// Returns a copy, oldest event first, so the caller holds no lock while using it.
std::expected<std::vector<monitor::DeviceAccessEvent>, std::string> webcam_events(const WebcamGuard& guard) {
  auto held = guard.events->lock();
  if (!held) return std::unexpected(held.error());
  return std::vector<monitor::DeviceAccessEvent>((*held)->begin(), (*held)->end());
}

std::expected<void, std::string> record_webcam_event(const WebcamGuard& guard,
                                                     monitor::DeviceAccessEvent event) {
  // The event is added before trimming, so the newest is kept and the oldest go once there are
  // more than kMaxWebcamEvents.
  auto held = guard.events->lock();
  if (!held) return std::unexpected(held.error());
  (*held)->push_back(std::move(event));
  while ((*held)->size() > kMaxWebcamEvents) (*held)->pop_front();
  return {};
}

// ---- USB guard ----

bool is_drive_letter_label(std::string_view label) {
  // The empty test comes first, so is_whole_drive is never asked about an empty label.
  return !label.empty() && db::exclusions::is_whole_drive(label);
}

std::expected<void, std::string> load_usb_trusted_drives(const UsbGuard& guard, db::Database& database) {
  return load_set(*guard.trusted, database, kUsbTrustedKey);
}

std::expected<std::vector<std::string>, std::string> usb_trusted_drives(const UsbGuard& guard) {
  auto held = guard.trusted->lock();
  if (!held) return std::unexpected(held.error());
  return std::vector<std::string>((*held)->begin(), (*held)->end());
}

// The label is stored as given, without lower-casing, so usb_distrust must get the same spelling
// to remove it.
std::expected<void, std::string> usb_trust(const UsbGuard& guard, std::string_view label,
                                           db::Database& database) {
  return change_and_store(*guard.trusted, database, kUsbTrustedKey,
                          [&](std::set<std::string>& set) { set.emplace(label); });
}

std::expected<void, std::string> usb_distrust(const UsbGuard& guard, std::string_view label,
                                              db::Database& database) {
  // The set's erase takes a std::string key, and a string_view does not convert to one by itself.
  return change_and_store(*guard.trusted, database, kUsbTrustedKey,
                          [&](std::set<std::string>& set) { set.erase(std::string(label)); });
}

}  // namespace app_lib::commands::guards
