/*
 * Downloads the installer of the kept offer, verifies its signature and leaves the bytes in the
 * shared state for the install. The offer is copied out first, then the fetch runs on a separate
 * thread under a time limit while its callback reports whole percents to the state. Bytes reach
 * the state only after verification. A download that fails after it has begun comes back as a
 * status with its text, not as an error.
 */
#include "app/updates/download.h"

#include <fmt/format.h>

#include "app/app.h"
#include "app/notify/notify.h"
#include "base/build_info.h"
#include "engine/updates/installer_check.h"
#include "net/api/plain.h"

namespace app_lib::updates {

api::app_updates::DownloadLimits app_download_limits() {
  api::app_updates::DownloadLimits limits;
  limits.answer = api::app_updates::kReadWait;
  limits.piece_gap = api::app_updates::kReadWait;
  // update_download puts the same hour around the whole fetch, verification included. The limits
  // not set here keep the defaults of their type.
  limits.whole = kDownloadSeconds;
  return limits;
}

std::string download_failure_detail(const api::app_updates::DownloadFailure& failure) {
  using Kind = api::app_updates::DownloadFailure::Kind;
  std::string what;
  switch (failure.kind) {
    case Kind::TimedOut:
      what = "the download took too long";
      break;
    case Kind::NoAnswer:
      what = "no answer";
      break;
    case Kind::Status:
      what = fmt::format("the download answered {}", failure.status);
      break;
    case Kind::TooLarge:
      what = fmt::format("an installer of {} bytes", failure.bytes);
      break;
    case Kind::Stalled:
      what = fmt::format("the download stopped after {} bytes", failure.bytes);
      break;
    case Kind::ReadError:
      what = "the download could not be read";
      break;
  }
  // Example: status 404 without a detail gives "the download answered 404"; a stall after 5000
  // bytes with the detail "reset" gives "the download stopped after 5000 bytes: reset".
  if (failure.detail.empty()) return what;
  return what + ": " + failure.detail;
}

std::optional<std::uint8_t> ProgressCount::add(std::size_t piece, std::optional<std::uint64_t> total) {
  received_ += piece;
  // The piece is already counted at this point, so the percent is right even if the total becomes
  // known later. A total of zero would divide by zero.
  if (!total || *total == 0) return std::nullopt;
  // Rounds down: 199 of 1000 bytes is 19 percent. The cap covers a body longer than its announced
  // total and keeps the value within eight bits.
  const std::uint64_t percent = std::min<std::uint64_t>(received_ * 100 / *total, 100);
  // The last percent starts at 0, so 0 itself is never told; the first one told is at least 1.
  if (percent == last_) return std::nullopt;
  last_ = static_cast<std::uint8_t>(percent);
  return last_;
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_installer(
    const Updater& updater, const KeptOffer& offer, std::string_view update_key,
    const std::function<void(std::uint8_t)>& on_percent, std::chrono::seconds limit) {
  using Fetched = std::expected<std::vector<std::uint8_t>, std::string>;
  // Everything is captured by value, the key as a string of its own, because the work may outlive
  // this call when the limit passes. For the same reason `on_percent` can still be called after
  // this function has returned.
  auto work = [client = updater.client, url = offer.url, signature = offer.signature,
               key = std::string(update_key), on_percent]() -> Fetched {
    // Held by pointer so that copies of the callback add to one count.
    auto count = std::make_shared<ProgressCount>();
    auto body = api::app_updates::download(
        *client, url, app_download_limits(), [count, on_percent](std::size_t piece, std::optional<std::uint64_t> total) {
          if (auto percent = count->add(piece, total); percent && on_percent) on_percent(*percent);
        });
    if (!body) return std::unexpected(download_failure_detail(body.error()));
    std::vector<std::uint8_t> bytes(body->begin(), body->end());
    // A file that does not verify with the update key is never handed back.
    if (auto verified = verify_signature(key, signature, bytes); !verified) return std::unexpected(verified.error());
    return bytes;
  };
  auto fetched = with_time_limit<Fetched>(limit, work);
  // The outer error is the time limit or an exception, the inner one a failed download or
  // signature; the caller gets either as plain text.
  if (!fetched) return std::unexpected(fetched.error());
  return std::move(*fetched);
}

std::expected<UpdateStatus, std::string> update_download(App& app, const std::shared_ptr<UpdatesState>& shared) {
  UpdatesState& state = *shared;
  std::optional<KeptOffer> offer;
  // A copy, so that the lock is not held for the length of the download.
  if (auto kept = state.offer.lock()) offer = **kept;
  if (!offer) return std::unexpected(std::string(kNothingToDownloadText));
  const auto sink = status_sink(app);
  transition::begin_download(state, sink);

  std::expected<std::vector<std::uint8_t>, std::string> fetched;
  if (auto updater = make_updater(app)) {
    // The callback holds the state by shared pointer, which keeps it alive for a fetch that
    // outlasts the limit.
    fetched = fetch_installer(
        *updater, *offer, build::update_key(),
        [shared, sink](std::uint8_t percent) { transition::progress(*shared, sink, percent); }, kDownloadSeconds);
  } else {
    fetched = std::unexpected(updater.error());
  }
  if (fetched) {
    // Stored before the status changes, so whoever acts on the finished download finds the bytes.
    if (auto kept = state.installer.lock()) **kept = std::move(*fetched);
    return transition::download_done(state, sink);
  }
  const std::string text = api::plain::failure_text(kDownloadFailedText, kDownloadWhat, fetched.error());
  notify_update_available(app, state, offer->version);
  return transition::download_failed(state, sink, text);
}

bool notify_update(UpdatesState& state, const Settings& settings, std::string_view version) {
  {
    // Comparing and storing happen under one lock, so two threads cannot both pass with the same
    // version. Only the latest version is remembered: 1.2, then 1.3, then 1.2 again passes three
    // times. The version is stored even when the setting is off, so switching it on later brings
    // no notice for that version.
    auto last = state.last_notified.lock();
    if (!last) return false;
    if (**last == version) return false;
    **last = std::string(version);
  }
  return settings.switched_on("notify_updates");
}

void notify_update_available(App& app, UpdatesState& state, std::string_view version) {
  if (!notify_update(state, app_settings(app), version)) return;
  notify::show(app, "Corvantis update available",
               fmt::format("Version {} is ready to install. Open Corvantis to update.", version), "/");
}

}  // namespace app_lib::updates
