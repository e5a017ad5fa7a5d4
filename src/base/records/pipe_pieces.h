// The pieces of the protection pipe's messages that are shared records: one
// protection module's state, the service's status, and the fields of the
// request that begins a backup upload. The messages themselves are in
// protection_pipe.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records/backup.h"
#include "base/records/findings.h"
#include "base/records/record.h"

namespace app_lib::protection_service {

// The protection modules whose work the service runs while it answers (the
// `module` request switches only these): the file watcher, the USB guard and
// the process monitor.
inline bool run_by_service(std::string_view id) {
  return id == "realtime" || id == "usb-guard" || id == "process";
}

// One protection module as the service runs it, or as the app hands its own
// modules to the service.
struct ModuleRun {
  std::string id;  // "realtime", "ransomware", "usb-guard", "webcam", "process" ...
  bool enabled = false;
  bool running = false;
  bool add_on = false;  // written only when true
  bool operator==(const ModuleRun&) const = default;
};

// The service's status, the fields of the status reply.
struct Status {
  std::vector<ModuleRun> modules;
  std::vector<std::string> folders;
  db::FindingSummary findings;  // every count 0 when the reply has none
  bool operator==(const Status&) const = default;
};

// The fields of the request that begins a backup upload.
struct BackupBegin {
  std::string original_path;
  std::uint64_t size = 0;
  std::optional<std::string> backed_up_at;  // in the form of a backup entry's `backed_up_at`
  std::optional<std::uint32_t> restoring;   // the kept version a restore comes from
  std::optional<std::uint32_t> mode;        // the file's permission bits
  // The file's modification time and its folder's mode and time, as a kept
  // version records them.
  std::optional<std::int64_t> modified_ns;
  std::optional<std::uint32_t> folder_mode;
  std::optional<std::int64_t> folder_modified_ns;
  // The folders of the tree the file was backed up with, as a kept version
  // records them.
  std::vector<engine::backup::FolderRecord> tree_folders;
  bool operator==(const BackupBegin&) const = default;
};

}  // namespace app_lib::protection_service

template <>
struct app_lib::codec::RecordInfo<app_lib::protection_service::ModuleRun> {
  using T = app_lib::protection_service::ModuleRun;
  static constexpr std::string_view name = "ModuleRun";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("enabled", &T::enabled), field("running", &T::running),
                 field("add_on", &T::add_on, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::protection_service::Status> {
  using T = app_lib::protection_service::Status;
  static constexpr std::string_view name = "Status";
  static constexpr auto fields = std::tuple{field("modules", &T::modules), field("folders", &T::folders),
                                            field("findings", &T::findings, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::protection_service::BackupBegin> {
  using T = app_lib::protection_service::BackupBegin;
  static constexpr std::string_view name = "BackupBegin";
  static constexpr auto fields =
      std::tuple{field("original_path", &T::original_path),
                 field("size", &T::size),
                 field("backed_up_at", &T::backed_up_at),
                 field("restoring", &T::restoring),
                 field("mode", &T::mode, kOmitEmpty | kDefault),
                 field("modified_ns", &T::modified_ns, kOmitEmpty | kDefault),
                 field("folder_mode", &T::folder_mode, kOmitEmpty | kDefault),
                 field("folder_modified_ns", &T::folder_modified_ns, kOmitEmpty | kDefault),
                 field("tree_folders", &T::tree_folders, kOmitEmpty | kDefault)};
};
