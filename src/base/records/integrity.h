// What a check of the watched files answers: the outcome for each file of the
// baseline and the totals the front end shows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/record.h"

namespace app_lib::engine::integrity {

enum class IntegrityStatus { Ok, Modified, Missing };

// The outcome for one baseline entry.
struct IntegrityFile {
  std::string file;           // the path text of the entry
  std::string expected_hash;  // the digest the baseline recorded
  std::string actual_hash;    // the digest now; empty when the file is gone or unreadable
  IntegrityStatus status = IntegrityStatus::Ok;
  bool operator==(const IntegrityFile&) const = default;
};

struct IntegrityReport {
  std::vector<IntegrityFile> checks;  // one per baseline entry
  std::uint64_t total = 0;
  std::uint64_t passed = 0;  // "Ok"
  std::uint64_t failed = 0;  // "Modified" or "Missing"
  // True when a file failed or a suspicious process was seen.
  bool tampered = false;
  std::vector<std::string> suspicious_processes;
  // True when the baseline file was found damaged at start and built again:
  // the files' earlier digests may be lost, so the report counts as tampered.
  // Left out when false.
  bool baseline_damaged = false;
  bool operator==(const IntegrityReport&) const = default;
};

}  // namespace app_lib::engine::integrity

namespace app_lib::codec {

template <>
struct EnumInfo<engine::integrity::IntegrityStatus> {
  using E = engine::integrity::IntegrityStatus;
  static constexpr std::string_view name = "IntegrityStatus";
  static constexpr std::array<std::pair<E, std::string_view>, 3> words{
      {{E::Ok, "Ok"}, {E::Modified, "Modified"}, {E::Missing, "Missing"}}};
};

template <>
struct RecordInfo<engine::integrity::IntegrityFile> {
  using T = engine::integrity::IntegrityFile;
  static constexpr std::string_view name = "IntegrityFile";
  static constexpr auto fields =
      std::tuple{field("file", &T::file), field("expected_hash", &T::expected_hash),
                 field("actual_hash", &T::actual_hash), field("status", &T::status)};
};

template <>
struct RecordInfo<engine::integrity::IntegrityReport> {
  using T = engine::integrity::IntegrityReport;
  static constexpr std::string_view name = "IntegrityReport";
  static constexpr auto fields = std::tuple{field("checks", &T::checks),
                                            field("total", &T::total),
                                            field("passed", &T::passed),
                                            field("failed", &T::failed),
                                            field("tampered", &T::tampered),
                                            field("suspicious_processes", &T::suspicious_processes),
                                            field("baseline_damaged", &T::baseline_damaged, kOmitEmpty)};
};

}  // namespace app_lib::codec
