/*
 * Polls for programs that hold a camera or a capture device and reports each new use. run() owns a
 * UseTracker and a NewUses and lends both to pass(), so what they remember lasts from pass to
 * pass. A pass drops sound servers, turns the snapshot of device holders into records, picks the
 * new ones and asks is_allowed about each. A picked use is handed on as a webcam event, and one
 * that is not allowed also goes to the log and, if there is a database, to the threat log.
 * prepare() fills the allow list in guard_, which pass() locks anew for each use.
 */
#include "engine/guards/camera_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/log.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "base/uuid.h"
#include "store/db/threat_log.h"

namespace app_lib::engine::guards::webcam {

namespace {

auto camera_log() {
  return log::logger(kWebcamTarget);
}

// The stem is compared exactly, so it must be lower case and without ".exe". An unused word slot
// stays an empty view, which signer_words leaves out.
struct BuiltInProgram {
  std::string_view stem;
  std::array<std::string_view, 2> words;
};

// The programs the guard knows, with the words of their publishers.
constexpr std::array<BuiltInProgram, 14> kKnownCameraPrograms = {{
    {"zoom", {"zoom", {}}},
    {"teams", {"microsoft", {}}},
    {"ms-teams", {"microsoft", {}}},
    {"msteams", {"microsoft", {}}},
    {"skype", {"skype", "microsoft"}},
    {"discord", {"discord", {}}},
    {"slack", {"slack", {}}},
    {"webex", {"cisco", {}}},
    {"ciscocollabhost", {"cisco", {}}},
    {"obs64", {"obs", {}}},
    {"obs32", {"obs", {}}},
    {"chrome", {"google", {}}},
    {"msedge", {"microsoft", {}}},
    {"firefox", {"mozilla", {}}},
}};

bool is_path_key(std::string_view key) {
  return key.find_first_of("/\\") != std::string_view::npos;
}

std::string_view device_word(Device device) {
  return device == Device::Camera ? "Camera" : "Microphone";
}

// The words of a text: runs of ASCII letters and digits, lower-cased.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    // The casts are needed because isalnum and tolower are undefined for negative values, which
    // bytes above 127 become where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  // A word that runs to the end has no separator after it, so it is added here: "Zoom Video, Inc"
  // gives zoom, video, inc.
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Sound servers hold the capture devices for the programs they serve; the
// use is not theirs, so they are not named for it.
constexpr std::array<std::string_view, 5> kSoundServers = {"pipewire", "pulseaudio", "wireplumber", "jackd",
                                                           "jackdbus"};

// Compares the file name exactly, so "/usr/bin/pipewire" is dropped. A holder whose program is
// empty gets an empty name and stays in the list.
bool is_sound_server(const platform::camera::DeviceUser& user) {
  const auto name = app_display_name(user.program);
  return std::find(kSoundServers.begin(), kSoundServers.end(), name) != kSoundServers.end();
}

std::int64_t system_now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::vector<UseRecord> UseTracker::observe(const std::vector<platform::camera::DeviceUser>& users,
                                           std::int64_t now) {
  // A set, so several processes of one program on the same device count as one use.
  std::set<std::pair<Device, std::string>> in_use;
  for (const auto& u : users) in_use.emplace(u.device, app_key_of(u));
  for (const auto& key : in_use) {
    // try_emplace leaves an existing record alone, so a use that goes on keeps the start of the
    // pass that first saw it.
    auto [it, added] = records_.try_emplace(key, UseRecord{key.second, now, 0, key.first});
    // A use that had stopped starts again.
    if (!added && it->second.stop != 0) it->second = UseRecord{key.second, now, 0, key.first};
  }
  for (auto& [key, record] : records_) {
    // A stop of 0 would read as still in use, and the clock may stand still or step back, so the
    // stop is at least one past the start: start 500 and now 400 give 501.
    if (record.stop == 0 && !in_use.contains(key)) record.stop = std::max(now, record.start + 1);
  }
  std::vector<UseRecord> out;
  out.reserve(records_.size());
  for (const auto& [key, record] : records_) out.push_back(record);
  return out;
}

// The pid in the fallback keeps two unreadable processes apart, each with its own record.
std::string app_key_of(const platform::camera::DeviceUser& user) {
  return user.program.empty() ? fmt::format("pid:{}", user.pid) : user.program;
}

// "/usr/bin/zoom" gives "zoom" and "Name_id" gives "Name". A "_" in a file name is kept, because
// the path case returns first, and "pid:42" comes back whole.
std::string app_display_name(std::string_view app_key) {
  const auto cut = app_key.find_last_of("/\\");
  if (cut != std::string_view::npos) return std::string(app_key.substr(cut + 1));
  return std::string(app_key.substr(0, app_key.find('_')));
}

std::optional<std::vector<std::string_view>> signer_words(std::string_view stem) {
  for (const auto& p : kKnownCameraPrograms) {
    if (p.stem != stem) continue;
    std::vector<std::string_view> words;
    for (auto w : p.words)
      if (!w.empty()) words.push_back(w);
    return words;
  }
  return std::nullopt;
}

// Maintainer and package name are pooled, and one matching word from either is enough. An empty
// word list matches nothing.
bool signer_matches(const platform::camera::PackageSigner& signer,
                    const std::vector<std::string_view>& words) {
  auto named = words_of(signer.maintainer);
  const auto of_package = words_of(signer.package);
  named.insert(named.end(), of_package.begin(), of_package.end());
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
    return std::find(named.begin(), named.end(), w) != named.end();
  });
}

// The person's list is asked first and needs no signer. After that the shape of the key decides:
// without a slash it must equal a built-in package in full, otherwise the file needs both a known
// stem and a matching signer.
bool is_allowed(std::string_view app_key, const std::set<std::string>& person_list,
                const SignerOf& signer_of) {
  const std::string name = text::lower_case(app_display_name(app_key));
  // "zoom.exe" has 8 characters, so the first 4 remain: "zoom".
  const std::string stem = name.ends_with(".exe") ? name.substr(0, name.size() - 4) : name;
  if (person_list.contains(text::lower_case(app_key)) || person_list.contains(name) ||
      person_list.contains(stem))
    return true;
  if (!is_path_key(app_key)) {
    const auto key = text::lower_case(app_key);
    return std::find(commands::guards::kCameraPackages.begin(), commands::guards::kCameraPackages.end(),
                     key) != commands::guards::kCameraPackages.end();
  }
  const auto words = signer_words(stem);
  // An unknown stem ends here, before the signer lookup is made. With no lookup function, a
  // built-in name alone is not enough.
  if (!words || !signer_of) return false;
  const auto signer = signer_of(std::string(app_key));
  return signer && signer_matches(*signer, *words);
}

// Takes the tracker's full record list each pass, which still holds stopped uses; their unchanged
// start keeps them from being reported again.
std::vector<UseRecord> NewUses::pick(const std::vector<UseRecord>& records) {
  std::vector<UseRecord> out;
  for (const auto& r : records) {
    if (r.start == 0) continue;
    const auto key = std::make_pair(r.device, r.app_key);
    auto it = seen_.find(key);
    const std::optional<std::int64_t> before =
        it == seen_.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    // Remembered even when the use is not reported, so a use already over at the first pass is not
    // taken for new at the second.
    seen_[key] = r.start;
    const bool fresh = first_done_ ? (!before || *before != r.start) : r.stop == 0;
    if (fresh) out.push_back(r);
  }
  first_done_ = true;
  return out;
}

std::string use_timestamp(std::int64_t nanos) {
  const auto seconds = nanos / 1'000'000'000;
  const auto rest = static_cast<std::uint32_t>(nanos % 1'000'000'000);
  // Must come before the parts are used: the remainder of a negative time would wrap in the
  // unsigned cast. The present time stands in for it.
  if (nanos < 0) return DateTime::now().to_rfc3339();
  return DateTime::from_unix(seconds, rest).to_rfc3339();
}

CameraSources host_camera_sources() {
  CameraSources sources;
  sources.users = [] { return platform::camera::device_users(platform::SystemTree::host()); };
  sources.signer_of = [](const std::string& program) {
    return platform::camera::package_signer(platform::SystemTree::host(), program);
  };
  sources.now = system_now_nanos;
  return sources;
}

// The base class is initialized before the members, so guard.running is read before guard is moved
// from.
CameraGuard::CameraGuard(commands::guards::WebcamGuard guard, std::shared_ptr<db::Database> database,
                         CameraSources sources)
    : PollingModule(guard.running),
      guard_(std::move(guard)),
      database_(std::move(database)),
      sources_(std::move(sources)) {}

// Stops here, while the members that run() uses still exist; they are gone by the time the base
// destructor runs.
CameraGuard::~CameraGuard() {
  stop();
}

std::expected<void, std::string> CameraGuard::prepare() {
  if (database_) {
    // A list that cannot be read only gives a warning, so the guard still starts, with whatever
    // the set already holds.
    if (auto loaded = commands::guards::load_webcam_allow_list(guard_, *database_); !loaded)
      camera_log()->warn("Webcam/Mic guard: the allow list could not be read: {}", loaded.error());
  }
  // A person's entry that repeats a built-in name would let any program of
  // that name pass without its publisher's signature.
  if (auto held = guard_.allow_list->lock()) {
    // This changes the set in memory only. The stored list loses these entries the next time an
    // allow or disallow stores the whole set.
    std::erase_if(**held, [](const std::string& entry) { return commands::guards::is_built_in_camera_name(entry); });
  }
  return {};
}

void CameraGuard::pass(UseTracker& tracker, NewUses& picker) {
  auto users = sources_.users ? sources_.users() : std::vector<platform::camera::DeviceUser>{};
  // Filtered before the tracker sees them, so sound servers never get a record.
  std::erase_if(users, is_sound_server);
  const auto now = sources_.now ? sources_.now() : system_now_nanos();
  auto records = tracker.observe(users, now);
  // Camera records first, then the microphone's.
  std::stable_partition(records.begin(), records.end(),
                        [](const UseRecord& r) { return r.device == Device::Camera; });
  for (const auto& use : picker.pick(records)) {
    bool allowed = false;
    // The lock is held through the signer lookup and let go before the event is recorded. If it
    // cannot be taken, the use counts as not allowed.
    if (auto held = guard_.allow_list->lock()) allowed = is_allowed(use.app_key, **held, sources_.signer_of);
    const auto timestamp = use_timestamp(use.start);
    monitor::DeviceAccessEvent event{app_display_name(use.app_key), 0,
                                     use.device == Device::Camera ? "webcam" : "microphone", timestamp,
                                     allowed};
    (void)commands::guards::record_webcam_event(guard_, std::move(event));
    // Allowed uses end here: they are in the event list but raise no alert.
    if (allowed) continue;
    camera_log()->warn("{} used by {}", device_word(use.device), use.app_key);
    if (!database_) continue;
    scanner::ThreatInfo alert;
    alert.id = new_uuid();
    alert.name = fmt::format("{}.Use", device_word(use.device));
    alert.path = use.app_key;
    alert.severity = "medium";
    alert.threat_type = "Privacy";
    alert.detected_at = timestamp;
    alert.verdict = "suspicious";
    if (auto written = db::sqlite::record_threat(*database_, alert, std::nullopt, "alerted"); !written)
      set_error(written.error().display());
  }
}

void CameraGuard::run() {
  camera_log()->info("Webcam/Mic guard started");
  // Both are local, so each run starts afresh and its first pass reports the uses then going on.
  UseTracker tracker;
  NewUses picker;
  const auto& running = *running_flag();
  while (running.load()) {
    pass(tracker, picker);
    if (!wait_while_running(running, sources_.poll)) break;
  }
  camera_log()->info("Webcam/Mic guard stopped");
}

}  // namespace app_lib::engine::guards::webcam
