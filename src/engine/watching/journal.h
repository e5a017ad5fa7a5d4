// The removal journal: the removals that can still be undone, newest first, at
// most 100, each with every change it made and what each setting held before.
// One process-wide lock per journal file is held from load to the last save,
// so two removals or undos at once never overwrite each other's entries. A
// file (or one entry of it) that does not read is copied aside before the next
// save, never silently emptied.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/records/removal.h"

namespace app_lib::engine::watching::remove {

inline constexpr std::size_t kMostJournalEntries = 100;

// What a removal records and forgets; the journal and wrappers of it.
class JournalSink {
 public:
  virtual ~JournalSink() = default;
  // The entry as recorded (with the person it was made for), or why not.
  virtual std::expected<Removed, std::string> record(Removed entry) = 0;
  virtual void forget(const std::string& id) = 0;
};

class Journal : public JournalSink {
 public:
  // Takes the file's lock (held until the journal is dropped) and reads it.
  static Journal load(const std::filesystem::path& path, std::optional<std::string> user);

  const std::vector<Removed>& entries() const { return entries_; }
  const std::filesystem::path& path() const { return path_; }
  const std::optional<std::string>& user() const { return user_; }

  std::expected<void, std::string> save();
  std::expected<Removed, std::string> record_entry(Removed entry);
  void forget_entry(const std::string& id);
  // Keeps the entry's changes to `changes` (what an undo could not put back yet)
  // and saves.
  std::expected<void, std::string> keep_changes(const std::string& id, std::vector<Change> changes);

  std::expected<Removed, std::string> record(Removed entry) override {
    return record_entry(std::move(entry));
  }
  void forget(const std::string& id) override { forget_entry(id); }

  // The sibling that a save writes first.
  static std::filesystem::path partial_path(const std::filesystem::path& path);

 private:
  Journal(std::filesystem::path path, std::optional<std::string> user, std::unique_lock<std::mutex> lock)
      : path_(std::move(path)), user_(std::move(user)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  std::optional<std::string> user_;
  std::unique_lock<std::mutex> lock_;
  std::vector<Removed> entries_;
  // Set when the file did not read whole: it is copied aside before the next save.
  bool set_aside_pending_ = false;
};

// Records entries marked as coming from the watchers list.
class MarkWatching : public JournalSink {
 public:
  explicit MarkWatching(JournalSink& inner) : inner_(inner) {}
  std::expected<Removed, std::string> record(Removed entry) override {
    entry.watching = true;
    return inner_.record(std::move(entry));
  }
  void forget(const std::string& id) override { inner_.forget(id); }

 private:
  JournalSink& inner_;
};

}  // namespace app_lib::engine::watching::remove
