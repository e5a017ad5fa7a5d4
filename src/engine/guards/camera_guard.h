// The camera and microphone guard: every 5 seconds it looks at which programs
// hold the camera or a sound capture device open, keeps a short list of the
// uses it saw, and records each use by a program that is not allowed as a
// privacy alert in the threat log. It alerts only; it never blocks a program.
//
// The system keeps no record of past uses, so a small tracker makes one from
// the passes: a program's use starts at the first pass that sees it holding
// the device and stops at the first pass that no longer does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/guards/guard_state.h"
#include "engine/guards/module.h"
#include "platform/devices/camera_use.h"

namespace app_lib::db {
class Database;
}

namespace app_lib::engine::guards::webcam {

inline constexpr std::string_view kWebcamTarget = "app_lib::monitor::webcam";

using platform::camera::Device;

// One program's last use of one device. Times are nanoseconds since 1970 in
// UTC; `stop` is 0 while the use goes on.
struct UseRecord {
  std::string app_key;  // the program file, or "pid:N" when it cannot be read
  std::int64_t start = 0;
  std::int64_t stop = 0;
  Device device = Device::Camera;
  bool operator==(const UseRecord&) const = default;
};

// Turns the passes' snapshots of who holds which device into use records.
class UseTracker {
 public:
  // The records after one pass that saw `users` at `now`, camera records
  // first, each in the order of their keys.
  std::vector<UseRecord> observe(const std::vector<platform::camera::DeviceUser>& users, std::int64_t now);

 private:
  std::map<std::pair<Device, std::string>, UseRecord> records_;
};

// The key a use is recorded under.
std::string app_key_of(const platform::camera::DeviceUser& user);

// The file name of a program key, or a packaged app's name before its first
// "_", or the whole key.
std::string app_display_name(std::string_view app_key);

// The publisher words that a built-in program's signer must name, by the
// program's name without ".exe" in lower case; none for any other name.
std::optional<std::vector<std::string_view>> signer_words(std::string_view stem);

// Whether a signer passes for the words: one of them equals a whole word
// (letters and digits) of the package's maintainer or of its name, ignoring
// case. "obs" does not pass "Jobs Ltd", nor "zoom" "Zoomer".
bool signer_matches(const platform::camera::PackageSigner& signer,
                    const std::vector<std::string_view>& words);

// Who vouches for a program file; the package database's verified package
// on this host.
using SignerOf = std::function<std::optional<platform::camera::PackageSigner>(const std::string& program)>;

// Whether the app may use the device unremarked: the person's list holds its
// key, its name or its name without ".exe"; a packaged app is one of the
// built-in packages; a program has a built-in name and its verified signer
// names the program's publisher.
bool is_allowed(std::string_view app_key, const std::set<std::string>& person_list,
                const SignerOf& signer_of);

// The uses of the pass that are new: on the first pass those going on now, on
// later passes those whose start differs from the one remembered.
class NewUses {
 public:
  std::vector<UseRecord> pick(const std::vector<UseRecord>& records);

 private:
  std::map<std::pair<Device, std::string>, std::int64_t> seen_;
  bool first_done_ = false;
};

// The start as the events show it: RFC 3339 in UTC.
std::string use_timestamp(std::int64_t nanos);

struct CameraSources {
  std::function<std::vector<platform::camera::DeviceUser>()> users;
  SignerOf signer_of;
  std::function<std::int64_t()> now;  // nanoseconds since 1970
  std::chrono::milliseconds poll{std::chrono::seconds(5)};
};
CameraSources host_camera_sources();

class CameraGuard : public PollingModule {
 public:
  CameraGuard(commands::guards::WebcamGuard guard, std::shared_ptr<db::Database> database,
              CameraSources sources = host_camera_sources());
  ~CameraGuard() override;

  std::string_view id() const override { return "webcam"; }
  // One pass of the worker (exposed for tests): reads, picks, records.
  void pass(UseTracker& tracker, NewUses& picker);

 protected:
  std::expected<void, std::string> prepare() override;
  void run() override;

 private:
  commands::guards::WebcamGuard guard_;
  std::shared_ptr<db::Database> database_;
  CameraSources sources_;
};

}  // namespace app_lib::engine::guards::webcam
