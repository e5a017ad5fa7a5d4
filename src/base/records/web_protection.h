// The sites the web-protection filter stopped, the summary of them in its
// status, the stopped sites handed to the desktop app, and the filter's mode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/records/codec_extra.h"
#include "base/records/datetime.h"
#include "base/records/record.h"

namespace app_lib::web_protection {

// One stopped site; the list of them is the setting `web_protection.stopped`.
struct StoppedSite {
  std::string host;                     // as the filter compared it
  std::string why;                      // "listed", "look_alike" or "test"
  std::optional<std::string> brand;     // for "look_alike": the brand imitated
  std::optional<std::string> category;  // for "listed": the block list's category
  std::optional<std::string> sign;      // for "look_alike": which sign gave it away
  std::vector<std::string> words;       // the scam words, or the one risky ending
  DateTime first_at;
  DateTime last_at;
  std::uint32_t times = 0;
  bool operator==(const StoppedSite&) const = default;
};

// The most sites the list keeps, and how long a site stays after its last stop.
inline constexpr std::size_t kStoppedSitesKept = 100;
inline constexpr std::int64_t kStoppedSiteKeptSeconds = 7'776'000;  // 90 days
// A site stopped again within this many seconds of its last stop counts once.
inline constexpr std::int64_t kStopCountsAfterSeconds = 60;

// Puts a burst of stops into the list at once, in their order, each at its
// own `last_at`, keeping the list's rules: one entry per host, the most recent
// first, at most 100 entries, none whose last stop is 90 days old. A host
// stopped again keeps its `first_at` and takes the reasons of the new stop;
// its `times` grows only when at least 60 seconds passed since its last stop,
// and stops at the largest value. The list ends exactly as it would after
// each stop alone in turn, but no entry moves until the list is written back
// once. Answers how many of the stops grow the filter's running total: a new
// count, and not the filter's own test name.
std::uint64_t keep_stopped_sites(std::vector<StoppedSite>& sites, std::vector<StoppedSite> stops);

// One stop of `stop.host` at `now`, kept as a burst of one; whether it grows
// the filter's running total.
bool keep_stopped_site(std::vector<StoppedSite>& sites, const StoppedSite& stop, DateTime now);

// The `stopped` member of the filter's status.
struct Stopped {
  std::uint64_t total = 0;  // the running total of stopped sites
  std::vector<StoppedSite> sites;
  bool operator==(const Stopped&) const = default;
};

// The stopped sites the service hands to the desktop app.
struct WebNews {
  bool on = false;
  std::vector<StoppedSite> sites;
  bool operator==(const WebNews&) const = default;
};

// A browser whose own settings can take its traffic past the filter.
struct GoesPastEntry {
  std::string browser;
  std::string settings;  // the address of the browser's own settings page
  bool operator==(const GoesPastEntry&) const = default;
};

// The answer of the web-protection status command.
struct WebProtectionView {
  bool available = false;  // the background service answered
  json::Value status;      // the service's status as it answered it; null when it did not
  std::vector<GoesPastEntry> goes_past;
  bool operator==(const WebProtectionView&) const = default;
};

// The filter's mode: in `test` it runs but Windows is not pointed at it.
enum class Mode { Off, Test, On };
using WebProtectionMode = Mode;

}  // namespace app_lib::web_protection

namespace app_lib::codec {

template <>
struct RecordInfo<web_protection::StoppedSite> {
  using T = web_protection::StoppedSite;
  static constexpr std::string_view name = "StoppedSite";
  static constexpr auto fields = std::tuple{
      field("host", &T::host),         field("why", &T::why),         field("brand", &T::brand),
      field("category", &T::category), field("sign", &T::sign),       field("words", &T::words, kDefault),
      field("first_at", &T::first_at), field("last_at", &T::last_at), field("times", &T::times)};
};

template <>
struct RecordInfo<web_protection::Stopped> {
  using T = web_protection::Stopped;
  static constexpr std::string_view name = "Stopped";
  static constexpr auto fields = std::tuple{field("total", &T::total), field("sites", &T::sites)};
};

template <>
struct RecordInfo<web_protection::WebNews> {
  using T = web_protection::WebNews;
  static constexpr std::string_view name = "WebNews";
  static constexpr auto fields = std::tuple{field("on", &T::on), field("sites", &T::sites)};
};

template <>
struct RecordInfo<web_protection::GoesPastEntry> {
  using T = web_protection::GoesPastEntry;
  static constexpr std::string_view name = "GoesPastEntry";
  static constexpr auto fields = std::tuple{field("browser", &T::browser), field("settings", &T::settings)};
};

template <>
struct RecordInfo<web_protection::WebProtectionView> {
  using T = web_protection::WebProtectionView;
  static constexpr std::string_view name = "WebProtectionView";
  static constexpr auto fields = std::tuple{field("available", &T::available), field("status", &T::status),
                                            field("goes_past", &T::goes_past)};
};

template <>
struct EnumInfo<web_protection::Mode> {
  using E = web_protection::Mode;
  static constexpr std::string_view name = "Mode";
  static constexpr bool index_in_buffered = true;
  static constexpr std::array<std::pair<E, std::string_view>, 3> words{
      {{E::Off, "off"}, {E::Test, "test"}, {E::On, "on"}}};
};

}  // namespace app_lib::codec
