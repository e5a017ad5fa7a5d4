// The answers and progress reports of the large-file and duplicate finders, of
// deleting what they found and of junk cleaning, as the front end receives
// them. They are only written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::files {

struct FoundFile {
  // The first 8 bytes of the SHA-256 of the path text, as 16 lower-case hex
  // digits.
  std::string id;
  std::string path;
  std::string name;
  std::string folder;
  std::uint64_t size_bytes = 0;
  // RFC 3339 text of the last-write time, when the file system gave one.
  std::optional<std::string> modified;
  // The last-write time as listed, kept for the check before deleting.
  std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> listed_modified;
  bool operator==(const FoundFile&) const = default;
};

struct LargeFiles {
  std::string root;
  std::uint64_t min_bytes = 0;
  // Largest first; equal sizes by path text in byte order.
  std::vector<FoundFile> files;
  // Files that met the size but fell outside the kept number.
  std::uint64_t more = 0;
  // Files seen.
  std::uint64_t looked_at = 0;
  // Folders (the root included) that could not be read.
  std::uint64_t not_read = 0;
  // Entries skipped by their attributes or kind, and a root that is not a
  // plain folder or is protected.
  std::uint64_t left_out = 0;
  // True when the stop flag ended the walk.
  bool stopped = false;
};

// Files of the same content.
struct DuplicateGroup {
  std::string id;
  std::uint64_t size_bytes = 0;  // the size of each file of the group
  std::vector<FoundFile> files;
  bool operator==(const DuplicateGroup&) const = default;
};

// The answer of the duplicate search.
struct Duplicates {
  std::vector<std::string> roots;
  std::uint64_t min_bytes = 0;
  std::vector<DuplicateGroup> groups;
  std::uint64_t more_groups = 0;
  std::uint64_t looked_at = 0;
  std::uint64_t not_read = 0;
  std::uint64_t left_out = 0;
  bool cut = false;      // the search was cut short
  bool stopped = false;  // the person stopped it
  bool operator==(const Duplicates&) const = default;
};

// How far a file search has come.
struct FileProgress {
  std::string phase;  // "looking" or "comparing"
  std::uint64_t files = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::string folder;
  bool operator==(const FileProgress&) const = default;
};

// The payload of the "files://progress" event: the search's tool word, then
// the progress fields in the same object.
struct FileProgressEvent : FileProgress {
  std::string tool;
  bool operator==(const FileProgressEvent&) const = default;
};

struct NotDeleted {
  std::string id;
  std::string why;
  bool operator==(const NotDeleted&) const = default;
};

// The answer of deleting found files.
struct DeleteResult {
  std::vector<std::string> deleted;
  std::vector<NotDeleted> not_deleted;
  std::uint64_t freed_bytes = 0;
  bool operator==(const DeleteResult&) const = default;
};

// The answer of junk cleaning, and the payload of its progress event.
struct CleanupResult {
  std::uint64_t files_cleaned = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t files_left = 0;
  std::uint64_t bytes_left = 0;
  bool operator==(const CleanupResult&) const = default;
};

}  // namespace app_lib::engine::files

namespace app_lib::codec {

// A found file travels as a "FileItem"; the time kept for the check before
// deleting stays behind.
template <>
struct RecordInfo<engine::files::FoundFile> {
  using T = engine::files::FoundFile;
  static constexpr std::string_view name = "FileItem";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("path", &T::path),
                                            field("name", &T::name),
                                            field("folder", &T::folder),
                                            field("size_bytes", &T::size_bytes),
                                            field("modified", &T::modified)};
};

template <>
struct RecordInfo<engine::files::LargeFiles> {
  using T = engine::files::LargeFiles;
  static constexpr std::string_view name = "LargeFiles";
  static constexpr auto fields = std::tuple{
      field("root", &T::root),         field("min_bytes", &T::min_bytes), field("files", &T::files),
      field("more", &T::more),         field("looked_at", &T::looked_at), field("not_read", &T::not_read),
      field("left_out", &T::left_out), field("stopped", &T::stopped)};
};

template <>
struct RecordInfo<engine::files::DuplicateGroup> {
  using T = engine::files::DuplicateGroup;
  static constexpr std::string_view name = "DuplicateGroup";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("size_bytes", &T::size_bytes), field("files", &T::files)};
};

template <>
struct RecordInfo<engine::files::Duplicates> {
  using T = engine::files::Duplicates;
  static constexpr std::string_view name = "Duplicates";
  static constexpr auto fields =
      std::tuple{field("roots", &T::roots),         field("min_bytes", &T::min_bytes),
                 field("groups", &T::groups),       field("more_groups", &T::more_groups),
                 field("looked_at", &T::looked_at), field("not_read", &T::not_read),
                 field("left_out", &T::left_out),   field("cut", &T::cut),
                 field("stopped", &T::stopped)};
};

template <>
struct RecordInfo<engine::files::FileProgress> {
  using T = engine::files::FileProgress;
  static constexpr std::string_view name = "FileProgress";
  static constexpr auto fields = std::tuple{field("phase", &T::phase),
                                            field("files", &T::files),
                                            field("files_total", &T::files_total),
                                            field("bytes_done", &T::bytes_done),
                                            field("bytes_total", &T::bytes_total),
                                            field("folder", &T::folder)};
};

template <>
struct RecordInfo<engine::files::FileProgressEvent> {
  using T = engine::files::FileProgressEvent;
  using U = std::uint64_t;
  static constexpr std::string_view name = "FileProgressEvent";
  static constexpr auto fields = std::tuple{field("tool", &T::tool),
                                            field<T, std::string>("phase", &T::phase),
                                            field<T, U>("files", &T::files),
                                            field<T, U>("files_total", &T::files_total),
                                            field<T, U>("bytes_done", &T::bytes_done),
                                            field<T, U>("bytes_total", &T::bytes_total),
                                            field<T, std::string>("folder", &T::folder)};
};

template <>
struct RecordInfo<engine::files::NotDeleted> {
  using T = engine::files::NotDeleted;
  static constexpr std::string_view name = "NotDeleted";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("why", &T::why)};
};

template <>
struct RecordInfo<engine::files::DeleteResult> {
  using T = engine::files::DeleteResult;
  static constexpr std::string_view name = "DeleteResult";
  static constexpr auto fields =
      std::tuple{field("deleted", &T::deleted), field("not_deleted", &T::not_deleted),
                 field("freed_bytes", &T::freed_bytes)};
};

template <>
struct RecordInfo<engine::files::CleanupResult> {
  using T = engine::files::CleanupResult;
  static constexpr std::string_view name = "CleanupResult";
  static constexpr auto fields =
      std::tuple{field("files_cleaned", &T::files_cleaned), field("bytes_freed", &T::bytes_freed),
                 field("files_left", &T::files_left), field("bytes_left", &T::bytes_left)};
};

}  // namespace app_lib::codec
