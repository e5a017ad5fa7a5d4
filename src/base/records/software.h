// The JSON forms of the software-update records that the service's answers
// carry: why the update list is not available, how one update ended and the
// record of a person's update job.
#pragma once

#include <array>
#include <tuple>
#include <utility>

#include "base/records/record.h"
#include "base/records/software_job.h"

namespace app_lib::codec {

// The words are what the JSON carries, not the numeric values, so enumerators can be reordered
// without changing it, while a changed word breaks readers that know the old one.
template <>
struct EnumInfo<engine::software::Reason> {
  using E = engine::software::Reason;
  static constexpr std::string_view name = "Reason";
  // The size has to match the rows: more than 23 do not compile, and fewer leave rows with a zero
  // enumerator value and an empty word.
  static constexpr std::array<std::pair<E, std::string_view>, 23> words{{
      {E::NotReviewed, "not_reviewed"},
      {E::BadRequest, "bad_request"},
      {E::NotInstalled, "not_installed"},
      {E::NoSuchVersion, "no_such_version"},
      {E::NoWinget, "no_winget"},
      {E::Download, "download"},
      {E::Agreements, "agreements"},
      {E::NoInstaller, "no_installer"},
      {E::Mismatch, "mismatch"},
      {E::InstallerKind, "installer_kind"},
      {E::NeedsAdmin, "needs_admin"},
      {E::RemovesFirst, "removes_first"},
      {E::HashMismatch, "hash_mismatch"},
      {E::Unsigned, "unsigned"},
      {E::WrongSigner, "wrong_signer"},
      {E::InstallerFailed, "installer_failed"},
      {E::AppInUse, "app_in_use"},
      {E::RestartFirst, "restart_first"},
      {E::TimedOut, "timed_out"},
      {E::StillOld, "still_old"},
      {E::Busy, "busy"},
      {E::NoService, "no_service"},
      {E::Other, "other"},
  }};
};

template <>
struct RecordInfo<engine::software::Updated> {
  using T = engine::software::Updated;
  static constexpr std::string_view name = "Updated";
  static constexpr auto fields =
      std::tuple{field("from", &T::from), field("to", &T::to), field("restart", &T::restart)};
};
// Holds a single version, since nothing changed; Updated above needs both from and to.
template <>
struct RecordInfo<engine::software::AlreadyCurrent> {
  using T = engine::software::AlreadyCurrent;
  static constexpr std::string_view name = "AlreadyCurrent";
  static constexpr auto fields = std::tuple{field("version", &T::version)};
};
template <>
struct RecordInfo<engine::software::NeedsClose> {
  using T = engine::software::NeedsClose;
  static constexpr std::string_view name = "NeedsClose";
  static constexpr auto fields = std::tuple{field("programs", &T::programs)};
};
// The reason is written by its word from the table above. The detail is the one entry with the
// kOmitEmpty mark, so readers should accept a failure without that key.
template <>
struct RecordInfo<engine::software::Failed> {
  using T = engine::software::Failed;
  static constexpr std::string_view name = "Failed";
  static constexpr auto fields =
      std::tuple{field("reason", &T::reason), field("message", &T::message),
                 field("detail", &T::detail, kOmitEmpty), field("retry", &T::retry)};
};
template <>
struct TaggedInfo<engine::software::Outcome> {
  static constexpr std::string_view name = "Outcome";
  static constexpr std::string_view tag = "kind";
  // The words stand without their types, so their order is what links them to the kinds of
  // outcome. Insert or move a word only together with its alternative, or an outcome is written
  // under the wrong kind.
  static constexpr std::array<std::string_view, 4> words{"updated", "already_current", "needs_close",
                                                         "failed"};
};

// Carries no data, so the table is an empty tuple and needs no alias for the type; the kind word
// alone tells the reader what happened.
template <>
struct RecordInfo<engine::software::NotWindows> {
  static constexpr std::string_view name = "NotWindows";
  static constexpr auto fields = std::tuple{};
};
// The same word, no_winget, also exists as a Reason. Here it explains a missing list, there a
// single failed update.
template <>
struct RecordInfo<engine::software::NoWinget> {
  static constexpr std::string_view name = "NoWinget";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordInfo<engine::software::CheckFailed> {
  using T = engine::software::CheckFailed;
  // The name is Failed, not CheckFailed, and so equals that of the failed update outcome above. Do
  // not use the name to tell the two types apart.
  static constexpr std::string_view name = "Failed";
  static constexpr auto fields = std::tuple{field("message", &T::message)};
};
template <>
struct TaggedInfo<engine::software::Unavailable> {
  static constexpr std::string_view name = "Unavailable";
  static constexpr std::string_view tag = "kind";
  // The word failed also occurs among the outcome kinds, so a reader has to know which of the two
  // it is reading before it looks at the kind.
  static constexpr std::array<std::string_view, 3> words{"not_windows", "no_winget", "failed"};
};

template <>
struct RecordInfo<engine::software::SoftwareUpdateRequest> {
  using T = engine::software::SoftwareUpdateRequest;
  static constexpr std::string_view name = "SoftwareUpdateRequest";
  // for_this_user is the one entry marked kDefault; the package and the target version have no
  // such mark.
  static constexpr auto fields = std::tuple{field("package", &T::package), field("to", &T::to),
                                            field("for_this_user", &T::for_this_user, kDefault)};
};
// Nests the request and the outcome through their own tables, so a key changed in either also
// changes the stored form of the job.
template <>
struct RecordInfo<engine::software::SoftwareUpdateJob> {
  using T = engine::software::SoftwareUpdateJob;
  static constexpr std::string_view name = "SoftwareUpdateJob";
  static constexpr auto fields =
      std::tuple{field("request", &T::request), field("started_at", &T::started_at),
                 field("outcome", &T::outcome), field("finished_at", &T::finished_at)};
};

}  // namespace app_lib::codec
