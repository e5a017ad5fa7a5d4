// Updating by itself in the service: while nobody has the app open and the
// people signed in have not said no, the service looks once a tick at the
// computer; after a quiet settle time it asks the update server for a newer
// version, downloads it and hands it to the same install operation the app
// uses. Attempts are spaced out, a version is given up after three tries, the
// service's memory is "update-service.json", and an install that did not take
// effect is reported once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "base/build_info.h"
#include "base/records/datetime.h"
#include "base/records/problem.h"
#include "base/records/update_files.h"
#include "base/records/update_pipe.h"
#include "net/api/client.h"
#include "service/update/lifecycle.h"

namespace app_lib::update_service::by_itself {

using error_report::Problem;
using error_report::ProblemLevel;

inline constexpr std::chrono::seconds kLongWait{21600};
inline constexpr std::chrono::seconds kShortWait{1800};
inline constexpr std::chrono::seconds kGap{300};
inline constexpr std::chrono::seconds kBusyLimit{21600};
inline constexpr std::chrono::seconds kAnswer{60};
inline constexpr std::chrono::seconds kDownloadLimit{3600};
inline constexpr std::chrono::seconds kRecentOutcome{1500};

struct Conditions {
  bool app_open = true;
  int activity = 0;  // 0 nothing in the way, 1 a scan runs, 2 paused or gaming mode
  std::optional<bool> choice;
};

// What the task is given of the service.
struct ServiceSide {
  std::function<std::expected<Conditions, std::string>()> conditions;
  std::function<std::optional<std::string>()> install_id;
  std::function<update_pipe::Reply(const std::string& version, const std::string& signature,
                                   std::span<const std::uint8_t> installer)>
      install;
  std::function<std::expected<std::shared_ptr<api::ApiClient>, std::string>()> api_client;
  std::function<bool()> has_protection;
  // Where problem reports go; the program's problem store when empty.
  std::function<void(Problem)> report;
  // Where the task's lines go; the service's log when empty.
  std::function<void(std::string_view line)> log;
  std::function<DateTime()> now;
};

struct ByItselfOutcome {
  enum class Kind { UpToDate, BeingInstalled, NotNow, ServerNotAsked, NotFetched, NotInstalled };
  Kind kind = Kind::UpToDate;
  std::string text;  // the version, the reason or the error
  bool operator==(const ByItselfOutcome&) const = default;
};

std::string outcome_text(const ByItselfOutcome& outcome);

// When the next attempt may come.
class Pacer {
 public:
  explicit Pacer(build::UpdateTimings timings = build::update_timings(), std::function<double()> random = {});
  bool ready(int activity, bool app_open, bool wanted, const DateTime& now);
  // After an attempt: the next one no sooner than `wait` from now.
  void after_attempt(std::chrono::seconds wait, const DateTime& now);

 private:
  build::UpdateTimings timings_;
  std::function<double()> random_;
  std::optional<DateTime> last_tick_, ready_at_, busy_since_;
};

// Whether `lost_at` lies less than six hours from now (either way).
bool lost_lately(const UpdateServiceState& state, const DateTime& now);

// One attempt: the state file, the install id, the update server, the tries,
// the download, the conditions again and the hand-over.
ByItselfOutcome check_and_download(const std::filesystem::path& state_path, std::string_view current,
                                   ServiceSide& side, const api::ApiClient& client);

// A left-over outcome record: deleted once it has taken effect or was put
// off; otherwise reported once (when a protection host runs) and deleted.
void look_at_outcome(const std::filesystem::path& outcome_path, std::string_view current, bool has_protection,
                     std::optional<UpdateOutcome>& last_reported, ServiceSide& side);

// The task: a tick every `timings.by_itself_tick` until the stop.
void run(const std::filesystem::path& service_folder, std::string_view current, ServiceSide side,
         const StopSignal& stop, build::UpdateTimings timings = build::update_timings());

}  // namespace app_lib::update_service::by_itself
