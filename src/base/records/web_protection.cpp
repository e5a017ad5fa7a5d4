#include "base/records/web_protection.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <unordered_map>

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
  std::vector<StoppedSite> one{stop};
  one.front().last_at = now;
  return keep_stopped_sites(sites, std::move(one)) == 1;
}

std::uint64_t keep_stopped_sites(std::vector<StoppedSite>& sites, std::vector<StoppedSite> stops) {
  if (stops.empty()) return 0;
  // Every entry in the order it went in, oldest first: the list as it stands,
  // then one per stop. A later stop of a site retires its older entry, aging
  // and the cap retire others; the kept ones, newest first, are the list.
  struct Slot {
    StoppedSite site;
    bool kept = true;
  };
  std::vector<Slot> slots;
  slots.reserve(sites.size() + stops.size());  // never moves: `newest` points into it
  for (auto it = sites.rbegin(); it != sites.rend(); ++it) slots.push_back({std::move(*it)});
  // Host -> its newest entry. The map's nodes and buckets come from a block
  // on the stack, which holds those of the list and a full round of stops,
  // and go with it at once: a round costs no allocation per stop.
  std::array<std::byte, 48 * 1024> room;
  std::pmr::monotonic_buffer_resource arena(room.data(), room.size());
  std::pmr::unordered_map<std::string_view, std::size_t> newest(&arena);
  newest.reserve(slots.capacity());
  std::optional<DateTime> earliest;  // no kept entry's last stop is before it
  const std::size_t listed = slots.size();
  bool twice = false;  // the list as read holds a host more than once
  for (std::size_t i = 0; i < listed; ++i) {
    twice |= !newest.insert_or_assign(slots[i].site.host, i).second;
    if (!earliest || slots[i].site.last_at < *earliest) earliest = slots[i].site.last_at;
  }
  std::size_t kept = slots.size();
  std::size_t oldest = 0;  // no kept entry before it
  auto retire = [&](std::size_t i) {
    slots[i].kept = false;
    --kept;
  };
  std::uint64_t counted = 0;
  for (auto& stop : stops) {
    const DateTime now = stop.last_at;
    // The newest kept entry of the host, as a search from the front finds it.
    std::optional<std::size_t> same;
    if (auto found = newest.find(stop.host); found != newest.end()) {
      if (slots[found->second].kept) {
        same = found->second;
      } else if (twice) {
        // Its newest entry went; an older one can stay only where the list
        // was read with the host twice, so only those entries are searched.
        for (std::size_t i = listed; i-- > oldest;)
          if (slots[i].kept && slots[i].site.host == stop.host) {
            same = i;
            break;
          }
      }
    }
    bool counts = true;
    if (!same) {
      stop.first_at = now;
      stop.times = 1;
    } else {
      const StoppedSite& before = slots[*same].site;
      stop.first_at = before.first_at;
      stop.times = before.times;
      counts = age(before.last_at, now, kStopCountsAfterSeconds) >= 0;
      if (counts && stop.times < std::numeric_limits<std::uint32_t>::max()) ++stop.times;
      retire(*same);
    }
    if (counts && stop.why != "test") ++counted;
    slots.push_back({std::move(stop)});
    ++kept;
    newest.insert_or_assign(slots.back().site.host, slots.size() - 1);
    if (!earliest || now < *earliest) earliest = now;
    // Aging looks at every entry only when the earliest last stop is too old.
    if (age(*earliest, now, kStoppedSiteKeptSeconds) > 0) {
      earliest.reset();
      for (std::size_t i = oldest; i < slots.size(); ++i) {
        if (!slots[i].kept) continue;
        if (age(slots[i].site.last_at, now, kStoppedSiteKeptSeconds) > 0) {
          retire(i);
        } else if (!earliest || slots[i].site.last_at < *earliest) {
          earliest = slots[i].site.last_at;
        }
      }
    }
    while (kept > kStoppedSitesKept) {
      while (!slots[oldest].kept) ++oldest;
      retire(oldest);
    }
  }
  sites.clear();
  sites.reserve(kept);
  for (std::size_t i = slots.size(); i-- > oldest;)
    if (slots[i].kept) sites.push_back(std::move(slots[i].site));
  return counted;
}

}  // namespace app_lib::web_protection
