// Records that sit in optional slots of the server's answers (the company
// console's report acknowledgement, the web-protection block list, the
// software check kept in settings). A slot that holds null, or whose key is
// missing, reads as none; anything else must be one complete record, and a
// failure there fails the whole answer (see codec::read_optional_record).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/debug_text.h"
#include "base/records/record.h"

namespace app_lib::fleet {

// `alerts_waiting` of the console's report acknowledgement: the alerts that
// wait for review in the console. An empty object reads as none waiting.
struct AlertsWaiting {
  std::uint32_t count = 0;
  std::vector<std::string> refs;
  bool operator==(const AlertsWaiting&) const = default;
};

}  // namespace app_lib::fleet

namespace app_lib::web_protection {

// One listed domain of the block list.
inline std::string default_listed_category() { return "phishing"; }
inline std::string default_listed_source() { return "list"; }
struct ListedDomain {
  std::string domain;
  std::string category = default_listed_category();
  std::string source = default_listed_source();
  bool operator==(const ListedDomain&) const = default;
};

// The block list that the server sends (the `data` of its answer). Every key
// may be missing: an empty object is an empty list.
struct ListFile {
  std::string version;
  std::vector<ListedDomain> domains;
  std::vector<std::string> allowed;
  std::optional<std::string> etag;
  bool operator==(const ListFile&) const = default;
};

// One line of the block list's summary.
struct Group {
  std::string category;
  std::string source;
  std::uint64_t count = 0;
  bool operator==(const Group&) const = default;
};

// The block list's summary.
struct About {
  std::string version;
  std::vector<Group> groups;
  bool operator==(const About&) const = default;
};

}  // namespace app_lib::web_protection

namespace app_lib::software {

// The advisory attached to an app of a software check.
struct AppAdvisory {
  std::uint64_t id = 0;
  std::string title;
  std::vector<std::string> cves;
  bool exploited = false;
  std::optional<std::string> url;  // written as null when absent
  bool operator==(const AppAdvisory&) const = default;
};

// The update that can be put in place for an app.
struct UpdateOffer {
  std::string to;
  bool new_major = false;
  bool operator==(const UpdateOffer&) const = default;
};

}  // namespace app_lib::software

namespace app_lib::updates {

// An update of the app that the update server offers: its version, where its
// installer is downloaded from, and the installer's signature (checked before
// anything is installed).
struct Offer {
  std::string version;
  std::string url;
  std::string signature;
  bool operator==(const Offer&) const = default;
};

}  // namespace app_lib::updates

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::AlertsWaiting> {
  using T = app_lib::fleet::AlertsWaiting;
  static constexpr std::string_view name = "AlertsWaiting";
  static constexpr auto fields =
      std::tuple{field("count", &T::count, kDefault), field("refs", &T::refs, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::web_protection::ListedDomain> {
  using T = app_lib::web_protection::ListedDomain;
  static constexpr std::string_view name = "ListedDomain";
  static constexpr auto fields =
      std::tuple{field("domain", &T::domain),
                 field("category", &T::category, kDefault, &app_lib::web_protection::default_listed_category),
                 field("source", &T::source, kDefault, &app_lib::web_protection::default_listed_source)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::web_protection::ListFile> {
  using T = app_lib::web_protection::ListFile;
  static constexpr std::string_view name = "ListFile";
  static constexpr auto fields =
      std::tuple{field("version", &T::version, kDefault), field("domains", &T::domains, kDefault),
                 field("allowed", &T::allowed, kDefault), field("etag", &T::etag, kOmitEmpty)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::software::AppAdvisory> {
  using T = app_lib::software::AppAdvisory;
  static constexpr std::string_view name = "AppAdvisory";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("title", &T::title), field("cves", &T::cves),
                 field("exploited", &T::exploited), field("url", &T::url, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::software::UpdateOffer> {
  using T = app_lib::software::UpdateOffer;
  static constexpr std::string_view name = "UpdateOffer";
  static constexpr auto fields = std::tuple{field("to", &T::to), field("new_major", &T::new_major)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::web_protection::Group> {
  using T = app_lib::web_protection::Group;
  static constexpr std::string_view name = "Group";
  static constexpr auto fields =
      std::tuple{field("category", &T::category), field("source", &T::source), field("count", &T::count)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::web_protection::About> {
  using T = app_lib::web_protection::About;
  static constexpr std::string_view name = "About";
  static constexpr auto fields = std::tuple{field("version", &T::version), field("groups", &T::groups)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::updates::Offer> {
  using T = app_lib::updates::Offer;
  static constexpr std::string_view name = "Offer";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("url", &T::url), field("signature", &T::signature)};
};

namespace app_lib::fleet {

// The organisation named in the console's answers.
struct OrganizationName {
  std::string name;
  bool own = false;
  bool operator==(const OrganizationName&) const = default;
};

// The company's invitation of this computer (`data` of the assignment answer;
// null or missing: no invitation).
struct Assignment {
  OrganizationName organization;
  std::string enrollment_code;  // a secret of the organisation: never logged
  bool own = false;
  bool asked = false;
  bool prompt = true;
  bool operator==(const Assignment&) const = default;
};

}  // namespace app_lib::fleet

namespace app_lib::site_check {

// The certificate the maker's server saw for a site.
struct Certificate {
  std::string sha256;
  std::optional<std::string> until;  // RFC 3339 text
  std::optional<std::string> issuer;
  std::optional<std::string> problem;
  bool operator==(const Certificate&) const = default;
};

// The maker's server's view of a site (`data` of the certificate answer).
struct Said {
  std::string state;
  std::vector<std::string> addresses;
  std::optional<std::string> at;  // RFC 3339 text
  std::optional<Certificate> certificate;
  bool operator==(const Said&) const = default;
};

}  // namespace app_lib::site_check

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::OrganizationName> {
  using T = app_lib::fleet::OrganizationName;
  static constexpr std::string_view name = "OrganizationName";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("own", &T::own, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::fleet::Assignment> {
  using T = app_lib::fleet::Assignment;
  static constexpr std::string_view name = "Assignment";
  static constexpr auto fields =
      std::tuple{field("organization", &T::organization), field("enrollment_code", &T::enrollment_code),
                 field("own", &T::own, kDefault), field("asked", &T::asked, kDefault),
                 field("prompt", &T::prompt, kDefault, +[] { return true; })};
};

// The debug form never shows the invitation's code, a secret of the company.
template <>
inline void app_lib::codec::append_debug<app_lib::fleet::Assignment>(std::string& out,
                                                                     const app_lib::fleet::Assignment& v) {
  append_debug_hiding(out, v, &app_lib::fleet::Assignment::enrollment_code);
}

template <>
struct app_lib::codec::RecordInfo<app_lib::site_check::Certificate> {
  using T = app_lib::site_check::Certificate;
  static constexpr std::string_view name = "Certificate";
  static constexpr auto fields =
      std::tuple{field("sha256", &T::sha256), field("until", &T::until, kDefault),
                 field("issuer", &T::issuer, kDefault), field("problem", &T::problem, kDefault)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::site_check::Said> {
  using T = app_lib::site_check::Said;
  static constexpr std::string_view name = "Said";
  static constexpr auto fields =
      std::tuple{field("state", &T::state), field("addresses", &T::addresses, kDefault),
                 field("at", &T::at, kDefault), field("certificate", &T::certificate, kDefault)};
};
