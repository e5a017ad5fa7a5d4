/*
 * Polls the service for sites stopped since a time mark and tells of those whose host was not told
 * recently. `since_` decides which reports are new and `seen_` which hosts stay quiet; a round
 * reads both before it updates them. The next wait is short while protection is on, and longer
 * when it is off or the service gives no answer.
 */
#include "app/alerts/web_alerts.h"

#include <fmt/format.h>

namespace app_lib::web_alerts {

namespace {

DateTime plus_seconds(const DateTime& t, std::int64_t seconds) {
  return DateTime{t.seconds + seconds, t.nanos};
}

}  // namespace

std::optional<alerts::Notice> texts(const std::vector<web_protection::StoppedSite>& fresh) {
  if (fresh.empty()) return std::nullopt;
  if (fresh.size() > 1) {
    return alerts::Notice{fmt::format("{} scam sites stopped — Corvantis", fresh.size()),
                          "They will not open on this computer. Click to see them and why.",
                          std::string(kPage)};
  }
  const auto& site = fresh.front();
  if (site.why == "test") {
    return alerts::Notice{"Web Protection works — Corvantis",
                          "It stopped the test site, as it should. The browser says it cannot be reached.",
                          std::string(kPage)};
  }
  if (site.brand) {
    return alerts::Notice{
        "Scam site stopped — Corvantis",
        fmt::format("{} uses the name of {} and is not its site. Do not type a password, PIN or "
                    "OTP for it anywhere. Click to see why.",
                    site.host, *site.brand),
        std::string(kPage)};
  }
  return alerts::Notice{
      "Scam site stopped — Corvantis",
      fmt::format("{} is on the list of known scam sites, so it will not open. Click to see more.",
                  site.host),
      std::string(kPage)};
}

// Reads the clock from `deps_` because `deps` has been moved from by then; this needs `deps_` to
// stay declared before `since_`.
WebAlerts::WebAlerts(WebAlertDeps deps) : deps_(std::move(deps)), since_(deps_.now()) {}

std::optional<alerts::Seconds> WebAlerts::round() {
  if (!deps_.service || !deps_.service->is_up()) return kOffWait;
  auto news = deps_.service->web_stopped(since_);
  // `since_` is left unchanged on failure, so the next successful poll still asks from the old
  // mark.
  if (!news) return kOffWait;

  std::vector<web_protection::StoppedSite> fresh;
  auto latest = since_;
  for (const auto& site : news->sites) {
    // The newest time is gathered apart from `since_`: moving the mark inside the loop would drop
    // an older site listed after a newer one.
    if (site.last_at > latest) latest = site.last_at;
    if (site.last_at <= since_) continue;
    auto told = seen_.find(site.host);
    // A host told at second 1000 stays quiet at 1599 and is told again from 1600. Quiet stops do
    // not renew the entry, so constant retries cannot silence a host for good.
    if (told == seen_.end() || site.last_at >= plus_seconds(told->second, kSeenSeconds))
      fresh.push_back(site);
  }
  since_ = latest;
  // Entries that have run out can go, since any later report must be newer than `since_` and would
  // pass the test above anyway.
  std::erase_if(seen_, [&](const auto& entry) { return plus_seconds(entry.second, kSeenSeconds) <= since_; });
  for (const auto& site : fresh) seen_[site.host] = site.last_at;

  if (auto notice = texts(fresh)) {
    auto database = deps_.database ? deps_.database() : nullptr;
    if (!alerts::threat_notices_off(database.get())) alerts::tell(kTarget, *notice, deps_.notices);
  }
  return news->on ? kOnWait : kOffWait;
}

}  // namespace app_lib::web_alerts
