// What this computer sends to its company's console when it joins, and the
// console's answers: the enrolment, the check for waiting work, and the
// acknowledgement of a report with the orders and decisions inside it.
//
// The answers are read by the common record rules: keys compared exactly, an
// unknown key skipped (its value must still be well-formed), a key given twice
// refused, a missing required key named, the array form in table order with
// optional and defaulted values allowed off its end. Two members of the
// acknowledgement are read leniently: a value that does not fit their type
// gives none instead of failing the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/codec_extra.h"
#include "base/records/cutoff.h"
#include "base/records/debug_text.h"
#include "base/records/record.h"
#include "base/records/server_answers.h"
#include "base/records/usage.h"

namespace app_lib::fleet {

// The body of the enrolment request. Every key is always written, the two
// optional texts as null when absent.
struct EnrollmentRequest {
  std::string enrollment_key;
  std::string machine_id;                 // 64 hex digits, never the seed itself
  std::string hostname;
  std::optional<std::string> os_name;     // the Windows product name
  std::optional<std::string> os_version;  // "kernel 6.1.0-18-amd64" ("build N" on Windows); null when unknown
  std::string arch = "x86_64";
  std::string app_version;
  std::string install_source;  // "store" or "direct"
  bool operator==(const EnrollmentRequest&) const = default;
};

// The `data` of the enrolment answer. The token is the enrolment's secret: it
// is kept sealed, never logged; the debug form shows it as "(hidden)".
struct Enrollment {
  std::string device_id;
  std::string device_token;
  OrganizationName organization;
  std::uint64_t report_interval_seconds = 0;
  bool operator==(const Enrollment&) const = default;
};

// The `data` of the answer to "is anything waiting for this computer?". An
// empty object is nothing waiting and no advice on when to ask again.
struct Waiting {
  bool waiting = false;
  std::optional<std::uint64_t> check_every;  // seconds until the next question
  bool operator==(const Waiting&) const = default;
};

// One order of the console. `kind` is free text here: a word this version
// does not know is carried out as "not known" by the order's worker.
struct ConsoleAction {
  std::string id;  // the result is reported under it
  std::string kind;
  std::optional<std::string> ref;
  std::optional<std::string> scan_type;
  std::optional<network_cutoff::Details> cutoff;
  bool operator==(const ConsoleAction&) const = default;
};

// The `data` of the answer to a report.
struct ReportAck {
  OrganizationName organization;
  std::uint64_t report_interval_seconds = 0;
  std::optional<CompanyLock> uninstall_lock;
  std::optional<std::string> member_since;  // as the console sent it
  std::vector<ConsoleAction> actions;       // missing: none; null refuses the answer
  std::optional<CompanyDecision> web_protection;
  std::optional<AlertsWaiting> alerts_waiting;
  codec::Lenient<engine::usage::WorkingHours> usage;
  codec::Lenient<bool> location;
  bool operator==(const ReportAck&) const = default;
};

}  // namespace app_lib::fleet

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::EnrollmentRequest> {
  using T = app_lib::fleet::EnrollmentRequest;
  static constexpr std::string_view name = "EnrollmentRequest";
  static constexpr auto fields =
      std::tuple{field("enrollment_key", &T::enrollment_key), field("machine_id", &T::machine_id),
                 field("hostname", &T::hostname),             field("os_name", &T::os_name),
                 field("os_version", &T::os_version),         field("arch", &T::arch),
                 field("app_version", &T::app_version),       field("install_source", &T::install_source)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::Enrollment> {
  using T = app_lib::fleet::Enrollment;
  static constexpr std::string_view name = "Enrollment";
  static constexpr auto fields =
      std::tuple{field("device_id", &T::device_id), field("device_token", &T::device_token),
                 field("organization", &T::organization),
                 field("report_interval_seconds", &T::report_interval_seconds)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::Waiting> {
  using T = app_lib::fleet::Waiting;
  static constexpr std::string_view name = "Waiting";
  static constexpr auto fields =
      std::tuple{field("waiting", &T::waiting, kDefault), field("check_every", &T::check_every, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ConsoleAction> {
  using T = app_lib::fleet::ConsoleAction;
  static constexpr std::string_view name = "ConsoleAction";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("kind", &T::kind), field("ref", &T::ref, kDefault),
                 field("scan_type", &T::scan_type, kDefault), field("cutoff", &T::cutoff, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::ReportAck> {
  using T = app_lib::fleet::ReportAck;
  static constexpr std::string_view name = "ReportAck";
  static constexpr auto fields = std::tuple{field("organization", &T::organization),
                                            field("report_interval_seconds", &T::report_interval_seconds),
                                            field("uninstall_lock", &T::uninstall_lock, kDefault),
                                            field("member_since", &T::member_since, kDefault),
                                            field("actions", &T::actions, kDefault),
                                            field("web_protection", &T::web_protection, kDefault),
                                            field("alerts_waiting", &T::alerts_waiting, kDefault),
                                            field("usage", &T::usage, kDefault),
                                            field("location", &T::location, kDefault)};
};

// The debug form never shows the enrolment's token.
template <>
inline void app_lib::codec::append_debug<app_lib::fleet::Enrollment>(std::string& out,
                                                                     const app_lib::fleet::Enrollment& v) {
  append_debug_hiding(out, v, &app_lib::fleet::Enrollment::device_token);
}
