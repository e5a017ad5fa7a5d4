// The update download: the offered installer fetched with its progress and
// verified against the update key built into the program before it is kept,
// and the "update available" notice with its once-per-version gate.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/updates/check.h"
#include "net/api/app_updates.h"

namespace app_lib::updates {

inline constexpr std::string_view kNotAvailableText = "Updates are not available.";
inline constexpr std::string_view kNothingToDownloadText = "There is no update to download. Check for updates first.";
inline constexpr std::string_view kDownloadFailedText =
    "The update did not download or did not verify, so nothing was installed. Try again in a few minutes.";
inline constexpr std::string_view kDownloadWhat = "update download";
inline constexpr std::chrono::seconds kDownloadSeconds{3600};

// The app's download limits: the read wait of the update client, the time
// limit of the whole download, and the largest installer the service takes.
api::app_updates::DownloadLimits app_download_limits();

// What a failed download was, in words: "the download took too long", "no
// answer", "the download answered {status}", "an installer of {n} bytes",
// "the download stopped after {n} bytes", or the read error; with the detail
// after ": ".
std::string download_failure_detail(const api::app_updates::DownloadFailure& failure);

// Counts received bytes into whole percents and tells each new one.
class ProgressCount {
 public:
  // The new percent when it changed; none while the total is not known.
  std::optional<std::uint8_t> add(std::size_t piece, std::optional<std::uint64_t> total);

 private:
  std::uint64_t received_ = 0;
  std::uint8_t last_ = 0;
};

// Downloads and verifies the offer's installer: its bytes, or the detail of
// the failure. `on_percent` gets each new whole percent.
std::expected<std::vector<std::uint8_t>, std::string> fetch_installer(
    const Updater& updater, const KeptOffer& offer, std::string_view update_key,
    const std::function<void(std::uint8_t)>& on_percent, std::chrono::seconds limit);

// The body of `update_download`: the status after the download (success and
// failure alike), or a rejection with no offer to download.
std::expected<UpdateStatus, std::string> update_download(App& app, const std::shared_ptr<UpdatesState>& state);

// The notice gate: no when this version was considered before; otherwise it
// becomes the version considered, and the answer is no exactly when
// "notify_updates" reads "false".
bool notify_update(UpdatesState& state, const Settings& settings, std::string_view version);

// "Corvantis update available" / "Version {version} is ready to install.
// Open Corvantis to update." (page "/"), through the gate.
void notify_update_available(App& app, UpdatesState& state, std::string_view version);

}  // namespace app_lib::updates
