// The records of the app's own updates besides the status itself (that one is
// `UpdateStatus` of shell_results.h): one release of the maker's release list,
// and the two small JSON texts the app keeps in its settings about an update it
// handed over.
#pragma once

#include <string>
#include <tuple>

#include "base/records/record.h"
#include "base/records/shell_results.h"

namespace app_lib::updates {

// One release of the desktop program, as "/api/v1/desktop/releases" lists it
// and `get_release_notes` answers it; all three texts are required.
struct ReleaseNote {
  std::string version;
  std::string published_at;
  std::string notes;
  bool operator==(const ReleaseNote&) const = default;
};

// Setting "updates_not_installed": why a version did not install. Written
// with its keys in alphabetical order.
struct NotInstalled {
  std::string message;
  std::string version;
  bool operator==(const NotInstalled&) const = default;
};

// Setting "updates_installed_notes": the release notes of the version last
// handed over for installation ("notes" is empty when the release had none).
struct InstalledNotes {
  std::string notes;
  std::string version;
  bool operator==(const InstalledNotes&) const = default;
};

}  // namespace app_lib::updates

template <>
struct app_lib::codec::RecordInfo<app_lib::updates::ReleaseNote> {
  using T = app_lib::updates::ReleaseNote;
  static constexpr std::string_view name = "ReleaseNote";
  static constexpr auto fields = std::tuple{field("version", &T::version), field("published_at", &T::published_at),
                                            field("notes", &T::notes)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::updates::NotInstalled> {
  using T = app_lib::updates::NotInstalled;
  static constexpr std::string_view name = "NotInstalled";
  static constexpr auto fields = std::tuple{field("message", &T::message), field("version", &T::version)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::updates::InstalledNotes> {
  using T = app_lib::updates::InstalledNotes;
  static constexpr std::string_view name = "InstalledNotes";
  static constexpr auto fields = std::tuple{field("notes", &T::notes), field("version", &T::version)};
};
