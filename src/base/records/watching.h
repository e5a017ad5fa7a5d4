// One reading of the watching checks: what watches, manages or steers the
// computer (watchers) and what removed software left behind (leftovers), in the
// compact form that goes to the service and the company report, and in the
// fuller form the page shows, with how each item can be removed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/records/codec_extra.h"
#include "base/records/record.h"
#include "base/records/removal_target.h"

namespace app_lib::engine::watching {

enum class WatchArea { Management, Traffic, Certificates, Browsers, RemoteAccess, ThisApp };
enum class WatcherVerdict { NotSafe, Check, Safe };
enum class LeftoverKind {
  Startup,
  Task,
  Service,
  Proxy,
  Environment,
  BrowserPolicy,
  InstalledEntry,
  Certificate
};
enum class Scope { User, Computer };

// The same enumerations under the other names they go by.
using WatcherArea = WatchArea;
using WatchVerdict = WatcherVerdict;

// One watcher.
struct WatcherReport {
  std::string id;  // stable id made by the checks
  WatchArea area = WatchArea::Management;
  WatcherVerdict verdict = WatcherVerdict::Check;
  std::string title;
  std::string detail;
  std::string can;     // what the watcher can do on this computer
  std::string why;     // why it is judged as it is
  bool known = false;  // the person marked it as known
  bool operator==(const WatcherReport&) const = default;
};

// One leftover.
struct LeftoverReport {
  std::string id;
  LeftoverKind kind = LeftoverKind::Startup;
  std::string title;
  std::string detail;
  std::string effect;  // what it does now that its program is gone
  Scope scope = Scope::User;
  bool operator==(const LeftoverReport&) const = default;
};

// One reading, as the service keeps it and the company sees it.
struct WatchingReport {
  std::uint32_t version = 1;
  std::string checked_at;  // as the checks wrote it
  bool supported = false;
  std::vector<std::string> not_read;  // what the checks could not read
  std::vector<WatcherReport> watchers;
  std::vector<LeftoverReport> leftovers;
  bool operator==(const WatchingReport&) const = default;
};

// How an item can be removed, tagged by "by".
struct RemoveHere {
  bool operator==(const RemoveHere&) const = default;
};
struct RemoveByAdmin {
  bool operator==(const RemoveByAdmin&) const = default;
};
struct CloseInstead {
  bool operator==(const CloseInstead&) const = default;
};
struct CannotRemove {
  std::string why;
  bool operator==(const CannotRemove&) const = default;
};
struct Removal {
  // The app removes it; it needs administrator rights; it is a program
  // running without being installed, closed rather than removed; or it cannot
  // be removed, for the reason given.
  std::variant<RemoveHere, RemoveByAdmin, CloseInstead, CannotRemove> value;
  bool operator==(const Removal&) const = default;
};

// A watcher as the page shows it.
struct WatcherView : WatcherReport {
  std::optional<std::string> path;  // left out when the item has none
  std::optional<Removal> removal;   // left out when the item has none
  // The setting a removal would change; kept in memory only, never written.
  std::optional<RemovalTarget> target;
  bool operator==(const WatcherView&) const = default;
};

// A leftover as the page shows it; it always says how it can be removed.
struct LeftoverView : LeftoverReport {
  Removal removal;
  std::optional<std::string> path;  // left out when the item has none
  // The setting a removal would change; kept in memory only, never written.
  std::optional<RemovalTarget> target;
  bool operator==(const LeftoverView&) const = default;
};

// The answer of the page's look at the watchers. It has no version.
struct WatchingView {
  std::string checked_at;
  std::vector<WatcherView> watchers;
  std::vector<LeftoverView> leftovers;
  std::vector<std::string> not_read;
  bool supported = false;
  bool operator==(const WatchingView&) const = default;
};

template <class R>
constexpr auto watcher_report_fields() {
  using codec::field;
  using S = std::string;
  return std::tuple{field<R, S>("id", &R::id),
                    field<R, WatchArea>("area", &R::area),
                    field<R, WatcherVerdict>("verdict", &R::verdict),
                    field<R, S>("title", &R::title),
                    field<R, S>("detail", &R::detail),
                    field<R, S>("can", &R::can),
                    field<R, S>("why", &R::why),
                    field<R, bool>("known", &R::known)};
}

template <class R>
constexpr auto leftover_report_fields() {
  using codec::field;
  using S = std::string;
  return std::tuple{field<R, S>("id", &R::id),         field<R, LeftoverKind>("kind", &R::kind),
                    field<R, S>("title", &R::title),   field<R, S>("detail", &R::detail),
                    field<R, S>("effect", &R::effect), field<R, Scope>("scope", &R::scope)};
}

}  // namespace app_lib::engine::watching

namespace app_lib::codec {

template <>
struct EnumInfo<engine::watching::WatchArea> {
  using E = engine::watching::WatchArea;
  static constexpr std::string_view name = "WatchArea";
  static constexpr bool index_in_buffered = true;
  static constexpr std::array<std::pair<E, std::string_view>, 6> words{{{E::Management, "management"},
                                                                        {E::Traffic, "traffic"},
                                                                        {E::Certificates, "certificates"},
                                                                        {E::Browsers, "browsers"},
                                                                        {E::RemoteAccess, "remote_access"},
                                                                        {E::ThisApp, "this_app"}}};
};

template <>
struct EnumInfo<engine::watching::WatcherVerdict> {
  using E = engine::watching::WatcherVerdict;
  static constexpr std::string_view name = "WatcherVerdict";
  static constexpr bool index_in_buffered = true;
  static constexpr std::array<std::pair<E, std::string_view>, 3> words{
      {{E::NotSafe, "not_safe"}, {E::Check, "check"}, {E::Safe, "safe"}}};
};

template <>
struct EnumInfo<engine::watching::LeftoverKind> {
  using E = engine::watching::LeftoverKind;
  static constexpr std::string_view name = "LeftoverKind";
  static constexpr bool index_in_buffered = true;
  static constexpr std::array<std::pair<E, std::string_view>, 8> words{
      {{E::Startup, "startup"},
       {E::Task, "task"},
       {E::Service, "service"},
       {E::Proxy, "proxy"},
       {E::Environment, "environment"},
       {E::BrowserPolicy, "browser_policy"},
       {E::InstalledEntry, "installed_entry"},
       {E::Certificate, "certificate"}}};
};

template <>
struct EnumInfo<engine::watching::Scope> {
  using E = engine::watching::Scope;
  static constexpr std::string_view name = "Scope";
  static constexpr bool index_in_buffered = true;
  static constexpr std::array<std::pair<E, std::string_view>, 2> words{
      {{E::User, "user"}, {E::Computer, "computer"}}};
};

template <>
struct RecordInfo<engine::watching::WatcherReport> {
  static constexpr std::string_view name = "WatcherReport";
  static constexpr auto fields = engine::watching::watcher_report_fields<engine::watching::WatcherReport>();
};

template <>
struct RecordInfo<engine::watching::LeftoverReport> {
  static constexpr std::string_view name = "LeftoverReport";
  static constexpr auto fields = engine::watching::leftover_report_fields<engine::watching::LeftoverReport>();
};

template <>
struct RecordInfo<engine::watching::WatchingReport> {
  using T = engine::watching::WatchingReport;
  static constexpr std::string_view name = "WatchingReport";
  static constexpr auto fields =
      std::tuple{field("version", &T::version),     field("checked_at", &T::checked_at),
                 field("supported", &T::supported), field("not_read", &T::not_read),
                 field("watchers", &T::watchers),   field("leftovers", &T::leftovers)};
};

template <>
struct RecordInfo<engine::watching::RemoveHere> {
  static constexpr std::string_view name = "Here";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordInfo<engine::watching::RemoveByAdmin> {
  static constexpr std::string_view name = "Admin";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordInfo<engine::watching::CloseInstead> {
  static constexpr std::string_view name = "Close";
  static constexpr auto fields = std::tuple{};
};
template <>
struct RecordInfo<engine::watching::CannotRemove> {
  static constexpr std::string_view name = "No";
  static constexpr auto fields = std::tuple{field("why", &engine::watching::CannotRemove::why)};
};
template <>
struct TaggedInfo<engine::watching::Removal> {
  static constexpr std::string_view name = "Removal";
  static constexpr std::string_view tag = "by";
  static constexpr std::array<std::string_view, 4> words{"here", "admin", "close", "no"};
};

template <>
struct RecordInfo<engine::watching::WatcherView> {
  using T = engine::watching::WatcherView;
  static constexpr std::string_view name = "WatcherView";
  static constexpr auto fields = std::tuple_cat(
      engine::watching::watcher_report_fields<T>(),
      std::tuple{field("path", &T::path, kOmitEmpty), field("removal", &T::removal, kOmitEmpty)});
};

template <>
struct RecordInfo<engine::watching::LeftoverView> {
  using T = engine::watching::LeftoverView;
  static constexpr std::string_view name = "LeftoverView";
  static constexpr auto fields =
      std::tuple_cat(engine::watching::leftover_report_fields<T>(),
                     std::tuple{field("removal", &T::removal), field("path", &T::path, kOmitEmpty)});
};

template <>
struct RecordInfo<engine::watching::WatchingView> {
  using T = engine::watching::WatchingView;
  static constexpr std::string_view name = "WatchingView";
  static constexpr auto fields = std::tuple{
      field("checked_at", &T::checked_at), field("watchers", &T::watchers), field("leftovers", &T::leftovers),
      field("not_read", &T::not_read), field("supported", &T::supported)};
};

}  // namespace app_lib::codec
