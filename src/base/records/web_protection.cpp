#include "base/records/web_protection.h"

#include <algorithm>
#include <limits>

namespace app_lib::web_protection {

namespace {

// How the time from `from` to `to` compares with a whole number of seconds.
std::strong_ordering age(DateTime from, DateTime to, std::int64_t seconds) {
  const std::int64_t whole = to.seconds - from.seconds;
  if (whole != seconds) return whole <=> seconds;
  return to.nanos <=> from.nanos;
}

}  // namespace

bool keep_stopped_site(std::vector<StoppedSite>& sites, const StoppedSite& stop, DateTime now) {
  StoppedSite entry = stop;
  entry.last_at = now;
  bool counts = true;
  auto same =
      std::find_if(sites.begin(), sites.end(), [&](const StoppedSite& s) { return s.host == stop.host; });
  if (same == sites.end()) {
    entry.first_at = now;
    entry.times = 1;
  } else {
    entry.first_at = same->first_at;
    entry.times = same->times;
    counts = age(same->last_at, now, kStopCountsAfterSeconds) >= 0;
    if (counts && entry.times < std::numeric_limits<std::uint32_t>::max()) ++entry.times;
    sites.erase(same);
  }
  sites.insert(sites.begin(), std::move(entry));
  std::erase_if(sites,
                [&](const StoppedSite& s) { return age(s.last_at, now, kStoppedSiteKeptSeconds) > 0; });
  if (sites.size() > kStoppedSitesKept) sites.resize(kStoppedSitesKept);
  return counts && stop.why != "test";
}

}  // namespace app_lib::web_protection
