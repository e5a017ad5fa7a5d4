// The update check: the update client the app builds (with its install id),
// the time limit put around update work, and the `update_check` command's
// body, which asks the maker's update endpoint and records the answer.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/updates/state.h"
#include "net/api/app_update_check.h"

namespace app_lib::updates {

inline constexpr std::string_view kCheckFailedText =
    "Could not check for updates. Check your internet connection and try again.";
inline constexpr std::string_view kCheckWhat = "update check";
inline constexpr std::chrono::seconds kCheckSeconds{90};

// The app's update client: the API client and what it asks with.
struct Updater {
  std::shared_ptr<api::ApiClient> client;
  api::app_updates::CheckAsk ask;
};

// The install id sent with every update request: the stored one when it reads
// as a UUID; else a new one, stored and used only when it reads back the
// same; none when the settings cannot be asked.
std::optional<std::string> install_id(const Settings& settings);

// The running program's version and product name, as the app was built.
std::string app_version(App& app);
std::string product_name(App& app);

// The update client for this app, or why there is none.
std::expected<Updater, std::string> make_updater(App& app);

// The work's result, or "it was not done within {seconds} seconds" when the
// limit passes first. Work that outlives its limit runs to its end on a
// thread of its own; its result is dropped.
template <class T>
std::expected<T, std::string> with_time_limit(std::chrono::seconds limit, std::function<T()> work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  std::thread([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }).detach();
  if (result.wait_for(limit) != std::future_status::ready)
    return std::unexpected(fmt::format("it was not done within {} seconds", limit.count()));
  try {
    return result.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// What a check found, as the status and the log tell it.
using CheckOutcome = std::expected<std::optional<KeptOffer>, api::app_updates::CheckFailure>;

// Runs the updater's check under the time limit; a time-out is a plain
// failure.
CheckOutcome run_check(const Updater& updater, std::chrono::seconds limit);

// The person's text of a failed check: the fixed sentence for a plain
// failure (the detail logged at information level), the same sentence with
// a reference otherwise.
std::string check_failure_text(const api::app_updates::CheckFailure& failure);

// A fresh look at whether the downloaded version is still the one offered.
enum class Recheck { Offered, Another, Gone, NoAnswer };

struct Rechecked {
  Recheck outcome = Recheck::NoAnswer;
  // The offer was replaced (another version, or none) in the state.
  bool replaced = false;
  std::string stored_version;
  std::optional<std::string> new_version;
};

// "Another" or "Gone" and the name of each.
std::string_view recheck_name(Recheck outcome);

// Asks the endpoint again under the time limit. For another version or none,
// and only while no install is under way and the status is still ready, the
// new offer (or none) takes the place of the stored one, the downloaded
// installer is dropped, a stale not-installed record is cleared and the status
// shows what is offered now.
Rechecked recheck_ready(App& app, UpdatesState& state, std::chrono::seconds limit);

// The body of `update_check`: the status after the check, or the status as
// it stands when no check was made (while downloading, ready or kept up to
// date by a store).
UpdateStatus update_check(App& app, UpdatesState& state);

}  // namespace app_lib::updates
