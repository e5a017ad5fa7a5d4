// Web protection in the protection service: the mode in force, the running
// local DNS filter (started, stopped and watched every 30 seconds), pointing
// the system's resolver at it, the sites allowed here, the record of sites
// stopped, and the pipe requests web_protection, web_stopped, web_allow and
// web_forget.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <deque>
#include <map>
#include <unordered_set>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/records/cutoff.h"
#include "base/records/fleet.h"
#include "base/records/web_filter.h"
#include "engine/web_protection/filter.h"
#include "engine/web_protection/list_files.h"
#include "engine/web_protection/redirect.h"
#include "engine/web_protection/server.h"
#include "engine/web_protection/stopped_store.h"
#include "platform/process/thread.h"
#include "service/protection/dispatch.h"
#include "service/protection/findings_reader.h"

namespace app_lib::api {
class ApiClient;
}

namespace app_lib::protection_service::host {

struct ProtectionHost;

inline constexpr std::string_view kWebModeKey = "web_protection.mode";
inline constexpr std::string_view kWebAllowedKey = "web_protection.allowed";
inline constexpr std::string_view kWebCompanyKey = "fleet_web_protection_company";
inline constexpr std::string_view kNotAWebsite = "That is not a website's name.";
inline constexpr std::string_view kCompanyDecides =
    "Your company decides about Web Protection on this laptop. Ask its administrator to allow the site.";
inline constexpr std::size_t kMostAllowed = 200;

struct WebHostConfig {
  std::shared_ptr<db::Database> database;
  std::filesystem::path folder;  // the web-protection data folder
  // Where the filter listens: the environment's CORVANTIS_WEB_LISTEN
  // ("127.0.0.1:5353,[::1]:5353"), else "127.0.0.1:53" and "[::1]:53".
  std::vector<dns::Endpoint> listen;
  // The servers asked instead of the adapters' (CORVANTIS_WEB_UPSTREAMS), for
  // a run in a network of its own.
  std::optional<std::vector<dns::Endpoint>> upstreams;
  std::shared_ptr<web_protection::redirect::Redirect> redirect;
  dns::Asker asker;                                  // the platform's asks when empty
  std::function<void(const fleet::WebBlock&)> queue_web_block;  // the console's queue; none while not wired
  std::chrono::milliseconds check_period{30'000};
  dns::ServerLimits limits;
};

// The stops the filter's workers hand over, logged, recorded and queued for
// the company console by one thread of its own, so that no answering worker
// formats a line, waits for the log or for a disk write. Stops beyond the
// record's cap, while the writer is behind, are counted and dropped from the
// record (the answer itself was given); lines beyond their own cap are left
// out and one line says how many.
class WebStopWriter {
 public:
  static constexpr std::size_t kMostWaiting = 10'000;
  static constexpr std::size_t kMostLines = 100'000;
  static_assert(kMostWaiting <= kMostLines, "the stops kept are among the lines kept");
  // Given the stops of one round to keep and the console's entries; the room
  // they take is the writer's, used again the next round.
  using Write = std::function<void(std::span<const web_protection::BlockedLookup>,
                                   const std::vector<fleet::WebBlock>&)>;
  // Keeps on disk what the rounds wrote: after the first round of a quiet
  // spell at once, then at most once every `kSaveEvery` while rounds keep
  // coming, and once more after the last of them (and before `drain`
  // returns), so a stream of stops costs a few disk writes a second.
  using Save = std::function<void()>;
  static constexpr std::chrono::milliseconds kSaveEvery{100};
  // A round of fewer stops than this is followed by a pause this long.
  static constexpr std::size_t kFullRound = 4096;
  static constexpr std::chrono::milliseconds kRoundPause{2};
  explicit WebStopWriter(Write write, Save save = {});
  ~WebStopWriter();
  // Stops recorded together, and the console's entries of those it reports.
  void hand_over_all(std::span<const web_protection::BlockedLookup> stops, std::vector<fleet::WebBlock> blocks);
  // Waits until everything handed over so far is written.
  void drain();
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  void run();
  Write write_;
  Save save_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable written_;
  // The stops handed over since the last round, the first `used_` entries
  // of `lines_`, each logged; the first `kept_` of them are also kept. The
  // entries past `used_` are rooms of earlier rounds, written over by the
  // next stops, so a stream of stops allocates nothing for them.
  std::vector<web_protection::BlockedLookup> lines_;
  std::size_t used_ = 0;
  std::size_t kept_ = 0;
  std::uint64_t unlogged_ = 0;
  std::vector<fleet::WebBlock> blocks_;
  bool busy_ = false;
  // Rounds written and not yet saved; a `drain` waiting for their save.
  bool unsaved_ = false;
  bool save_asked_ = false;
  bool ending_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

struct Pointing {
  bool pointed = false;
  std::optional<std::string> problem;
};

class WebHost {
 public:
  explicit WebHost(WebHostConfig config);
  ~WebHost();

  // The configuration this service runs with (listen addresses and upstream
  // override from its environment).
  static WebHostConfig config_for(std::shared_ptr<db::Database> database, const std::filesystem::path& data_folder);
  // The filter's UDP workers per address: the number asked
  // (CORVANTIS_WEB_WORKERS, 1 to 64), else one per usable processor, 2 to 16.
  static std::size_t udp_workers_for(const std::optional<std::string>& asked, std::size_t usable);
  // The redirect this service points the system with, keeping what it needs
  // in the web-protection folder (the fall-back check uses the same).
  static std::shared_ptr<web_protection::redirect::Redirect> redirect_for(const std::filesystem::path& folder);

  web_protection::Mode web_mode() const;
  std::optional<fleet::CompanyDecision> company_decision() const;
  // Keeps the company's decision from a report answer (none: the company no
  // longer decides). When it differs from the stored one it is stored, the
  // running filter takes the allowed sites that now apply and the watch runs
  // at once to apply the mode; an equal decision changes and logs nothing.
  void apply_company_decision(const std::optional<fleet::CompanyDecision>& decision);
  // Web protection as the company report shows it: the mode in force, whether
  // the system is pointed at the filter (only while on, and only when the
  // redirect's rule is really there), the problem while on and not pointed
  // ("Starting." when none is known yet), and whether the company decides.
  fleet::ReportWebProtection report_summary();
  std::vector<std::string> allowed_sites() const;

  void apply(bool point_windows);
  web_protection::WebProtectionStatus status();
  std::expected<void, std::string> set_mode(web_protection::Mode mode);
  std::expected<void, std::string> allow_site(const std::string& host, bool allow);
  web_protection::WebNews stopped_since(std::optional<DateTime> since) const;
  void forget_stopped();
  // Waits until every stop handed over so far is in the record.
  void drain_stops() { recorder_->drain(); }

  // One pass of the list refresh: the list, then the feed; the failure text
  // of the pass (the list's first), none when both had nothing new or worked.
  std::optional<std::string> refresh_lists(const api::ApiClient& api);
  // Runs the list refresh until `keep_going` answers false.
  void run_list_refresh(const api::ApiClient& api, const std::function<bool()>& keep_going);

  // One watch pass; the check number and the caller's control failures.
  void check_filter(std::uint64_t number, int& failures);
  // Runs the watch every period until `keep_going` answers false.
  void run_watch(const std::function<bool()>& keep_going);
  void stop();

  std::shared_ptr<dns::Filter> running_filter();
  std::vector<dns::Endpoint> filter_addresses();
  // The console's gate for the hosts of a batch of stops, under one lock: each
  // host once within the gate's window, at most the gate's number of hosts;
  // the entries for the console of those it lets through.
  std::vector<fleet::WebBlock> console_report_gate_all(std::span<const web_protection::BlockedLookup> stops);
  ChangeSignal& list_now() { return list_now_; }
  std::shared_ptr<dns::OnlyNames> only_names() const { return only_names_; }

 private:
  std::optional<std::string> list_step(const api::ApiClient& api);
  std::optional<std::string> feed_step(const api::ApiClient& api);
  void start_filter_locked();
  void stop_filter_locked();
  void point_windows();
  void take_windows_back(bool also_remove_task);
  void record_pointing(bool pointed, std::optional<std::string> problem);
  // The recorded pointing, and whether the redirect's rule is in place now.
  Pointing pointing_now(bool& rule_present);
  // Why the system is not pointed at the filter while it should be, where
  // that is known: the problem last met, or the settings changed by
  // something else since they were pointed.
  static std::optional<std::string> not_pointed_reason(const Pointing& pointing, bool rule_present);
  // The list's allowed names with this computer's (or the company's).
  std::shared_ptr<const web_protection::NameSet> allowed_set(const std::vector<std::string>& list_allowed) const;
  void refresh_allowed_sites();
  std::shared_ptr<const web_protection::Feed> current_feed();
  // The filter's tables of a list, with the feed held.
  std::shared_ptr<web_protection::ListTables> tables_for(web_protection::ListTables tables);

  WebHostConfig config_;
  bool system_asks_ = false;  // no asker was given: the system's sockets are asked
  std::shared_ptr<web_protection::StoppedStore> stopped_;
  std::shared_ptr<WebStopWriter> recorder_;
  std::shared_ptr<dns::OnlyNames> only_names_ = dns::cutoff_names();

  std::mutex filter_lock_;
  std::unique_ptr<dns::DnsServer> server_;
  std::shared_ptr<dns::Filter> filter_;
  std::vector<dns::Endpoint> listening_;
  std::optional<std::string> error_;

  std::mutex applied_lock_;
  std::optional<web_protection::Mode> applied_;
  std::mutex pointing_lock_;
  Pointing pointing_;
  std::mutex feed_lock_;
  std::shared_ptr<const web_protection::Feed> feed_;
  // Whether a stop of `name` may be reported to the company console now: each
  // name once within the gate's window, at most the gate's number of names.
  // Asked with `gate_lock_` held.
  bool console_report_gate(const std::string& name, std::chrono::steady_clock::time_point now,
                           const std::lock_guard<std::mutex>& gate_held);
  std::mutex gate_lock_;
  std::unordered_set<std::string> gate_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> gate_order_;
  std::mutex list_check_lock_;
  std::optional<DateTime> list_checked_at_;
  std::optional<std::string> list_error_;

  ChangeSignal list_now_;
  std::atomic<bool> check_now_{false};
};

namespace requests_web_detail {

using Spawn = std::function<std::expected<void, IoError>(std::string name, std::function<void()> body)>;

// Runs `body` on a thread of its own, counted among the host's threads, with
// a test that answers false once the host stops (or is gone). False when the
// thread could not be started: the count is as before and a warning says why.
bool start_host_thread(ProtectionHost& host, std::string name, std::function<void(const std::function<bool()>&)> body,
                       const Spawn& spawn = platform::thread::spawn_detached);

}  // namespace requests_web_detail

// During a network cut-off the filter answers only the hosts the cut-off
// pinned (REFUSED to every other name); none lifts that.
void pin_filter_names(
    const std::optional<std::vector<std::pair<std::string, std::vector<asio::ip::address>>>>& hosts);

// The handlers of web_protection, web_stopped, web_allow and web_forget, and
// the start of the filter and its watch for this host; gives the web host,
// which the company report reads and gives the company's decision to.
std::shared_ptr<WebHost> add_web_protection_handlers(DispatchParts& parts, ProtectionHost& host);

}  // namespace app_lib::protection_service::host
