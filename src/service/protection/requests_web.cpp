/*
 * Runs the DNS filter of Web Protection inside the service and points the computer's lookups at it
 * while it works. WebHost derives the mode from the stored settings, starts or stops the filter,
 * and points the system at it after test lookups have passed. A watch thread repeats those checks
 * and takes the system back when the filter fails. Blocked lookups go from the filter's workers
 * through a queue to one writer thread, which logs, stores and reports them. Each group of state
 * has its own lock, and functions ending in _locked expect the caller to hold filter_lock_.
 */
#include "service/protection/requests_web.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <thread>

#include "base/log.h"
#include "base/records/record.h"
#include "engine/fleet/sections.h"
#include "engine/web_protection/fallback.h"
#include "engine/web_protection/forwarding.h"
#include "engine/web_protection/names.h"
#include "engine/web_protection/resolved_redirect.h"
#include "engine/web_protection/self_test.h"
#include "net/api/client.h"
#include "platform/net/dns_sockets.h"
#include "platform/process/heap.h"
#include "platform/process/processors.h"
#include "platform/system/paths.h"
#include "service/protection/host.h"
#include "service/protection/host_dispatch.h"
#include "store/db/database.h"
#include "store/db/settings.h"

namespace app_lib::protection_service::host {

namespace wp = web_protection;

namespace requests_web_detail {

constexpr std::string_view kFilterTarget = "app_lib::engine::web_protection::dns";
constexpr std::string_view kNoListYet =
    "Web Protection: no list of scam sites yet: blocking look-alikes and the test domain only";
constexpr std::string_view kDidNotAnswer = "The filter did not answer its check.";
constexpr std::string_view kNotReached = "The filter could not reach this network's DNS servers.";
constexpr std::string_view kRestarted = "The filter did not answer its check; it was started again.";
constexpr std::string_view kChangedElsewhere =
    "Something else changed this computer's resolver settings since they were pointed at the filter; "
    "Web Protection points them back at its next check.";
constexpr std::string_view kStarting = "Web Protection is starting: the filter is checked before lookups go to it.";
// One day: 86,400 seconds is 24 times 3,600.
constexpr std::chrono::seconds kGateWindow{86'400};
constexpr std::size_t kGateMost = 1000;

std::shared_ptr<spdlog::logger> host_log() { return log::logger(kHostTarget); }

std::vector<dns::Endpoint> endpoints_of(std::string_view text) {
  std::vector<dns::Endpoint> out;
  std::size_t start = 0;
  // The comparison includes the end, so the piece behind a trailing comma is looked at as well;
  // the loop ends at the last piece by its break.
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto e = dns::parse_endpoint(piece)) out.push_back(*e);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string not_listening_text(const std::vector<dns::Endpoint>& listen) {
  std::string names;
  for (const auto& e : listen) names += (names.empty() ? "" : " or ") + dns::endpoint_text(e);
  return "The filter is not listening on " + names + ": another program may have the address.";
}

// The endpoints a running filter listens on, read by its upstream reader.
class OwnEndpoints {
 public:
  // Called twice at each filter start: with the configured endpoints before listening, then with
  // those really obtained.
  void set(std::vector<dns::Endpoint> endpoints) {
    std::lock_guard held(lock_);
    endpoints_ = std::move(endpoints);
  }
  // Returns a copy, so the reader compares addresses without holding the lock that a filter start
  // needs.
  std::vector<dns::Endpoint> get() const {
    std::lock_guard held(lock_);
    return endpoints_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<dns::Endpoint> endpoints_;
};

// Runs `body` on a thread that the host counts. The function given to the body answers whether to
// go on: it turns false when the host is stopping or already gone, and the body must ask it
// regularly for the host to end promptly.
bool start_host_thread(ProtectionHost& host, std::string name, std::function<void(const std::function<bool()>&)> body,
                       const Spawn& spawn) {
  std::weak_ptr<ProtectionHost> weak = host.weak_from_this();
  // Counted before the thread exists, so the count already includes it when a fast body ends. Both
  // the thread's end and a failed start take the one back.
  host.threads_running.fetch_add(1);
  auto started = spawn(name, [weak, body = std::move(body)] {
    body([weak] {
      auto held = weak.lock();
      return held && !held->stopping.load();
    });
    if (auto held = weak.lock()) {
      // The count changes under the mutex of stop_cv, so a waiter cannot miss the change between
      // testing the count and going to sleep.
      std::lock_guard lock(held->stop_mutex);
      held->threads_running.fetch_sub(1);
      held->stop_cv.notify_all();
    }
  });
  if (started) return true;
  {
    std::lock_guard lock(host.stop_mutex);
    host.threads_running.fetch_sub(1);
    host.stop_cv.notify_all();
  }
  host_log()->warn("Web Protection: the {} thread could not be started: {}", name, started.error().display());
  return false;
}

}  // namespace requests_web_detail

// Builds the configuration from the environment and the data folder. An empty variable counts as
// one that is not set.
WebHostConfig WebHost::config_for(std::shared_ptr<db::Database> database, const std::filesystem::path& data_folder) {
  WebHostConfig config;
  config.database = std::move(database);
  config.folder = data_folder / "web_protection";
  if (auto listen = platform::env("CORVANTIS_WEB_LISTEN"); listen && !listen->empty())
    config.listen = requests_web_detail::endpoints_of(*listen);
  // Used when the variable is not set and also when none of its pieces could be read, so there is
  // an address to listen on.
  if (config.listen.empty()) config.listen = requests_web_detail::endpoints_of("127.0.0.1:53,[::1]:53");
  if (auto up = platform::env("CORVANTIS_WEB_UPSTREAMS"); up && !up->empty()) config.upstreams = requests_web_detail::endpoints_of(*up);
  config.redirect = redirect_for(config.folder);
  config.limits.udp_workers = udp_workers_for(platform::env("CORVANTIS_WEB_WORKERS"), platform::processors::usable());
  // The company console's queue; the fleet client's report reads it and
  // forgets what the console took.
  if (std::shared_ptr<db::Database> db = config.database)
    config.queue_web_block = [db](const fleet::WebBlock& block) { fleet::add_web_block(*db, block); };
  return config;
}

// A readable number from 1 to 64 is taken as asked. Anything else falls back to the processors: 1
// gives 2 workers, 8 give 8, and 32 give 16.
std::size_t WebHost::udp_workers_for(const std::optional<std::string>& asked, std::size_t usable) {
  constexpr std::size_t kMostWorkers = 64;
  if (asked) {
    std::size_t value = 0;
    const auto* end = asked->data() + asked->size();
    const auto [at, ec] = std::from_chars(asked->data(), end, value);
    // The whole text must be the number: "8x" stops before the end and is turned down, as are "0"
    // and "65".
    if (ec == std::errc() && at == end && value >= 1 && value <= kMostWorkers) return value;
  }
  // One per processor the service may run on: as many workers as there are
  // processors to run them, never fewer than two nor more than sixteen.
  return std::clamp<std::size_t>(usable, 2, 16);
}

std::shared_ptr<wp::redirect::Redirect> WebHost::redirect_for(const std::filesystem::path& folder) {
  // A resolver file named by the environment (a run in a network of its
  // own) is rewritten as it stands; otherwise the resolver service's routing
  // where it runs, else /etc/resolv.conf. Either way with the fall-back check.
  if (auto resolver = platform::env("CORVANTIS_WEB_RESOLV_CONF"); resolver && !resolver->empty()) {
    auto redirect = std::make_shared<wp::redirect::ResolvConfRedirect>(*resolver, folder);
    redirect->attach_fallback(wp::fallback::system_task(folder));
    return redirect;
  }
  return wp::redirect::for_this_system("/etc/resolv.conf", folder);
}

WebHost::WebHost(WebHostConfig config) : config_(std::move(config)) {
  // Noted before the default asker is filled in; afterwards the two cases could not be told apart.
  system_asks_ = !config_.asker;
  if (!config_.asker) {
    config_.asker = [](const dns::Endpoint& server, std::span<const std::uint8_t> query, dns::Transport transport,
                       std::chrono::milliseconds time_out) {
      return transport == dns::Transport::Udp ? platform::dns_sockets::ask_udp(server, query, time_out)
                                              : platform::dns_sockets::ask_tcp(server, query, time_out);
    };
  }
  stopped_ = wp::StoppedStore::load(config_.database);
  // The writer's callbacks hold the store weakly: they do not prolong its life and do nothing once
  // it is gone.
  std::weak_ptr<wp::StoppedStore> stopped = stopped_;
  recorder_ = std::make_shared<WebStopWriter>(
      [stopped, queue = config_.queue_web_block](std::span<const wp::BlockedLookup> stops,
                                                 const std::vector<fleet::WebBlock>& blocks) {
        // Recording and saving are separate steps, so the writer can record many rounds and save
        // them together.
        if (auto store = stopped.lock()) store->record_all_unsaved(stops);
        if (queue)
          for (const auto& b : blocks) queue(b);
      },
      [stopped] {
        if (auto store = stopped.lock()) store->save();
      });
}

// The thread starts in run() at once, so each member that run() uses must be declared, and so
// constructed, before thread_.
WebStopWriter::WebStopWriter(Write write, Save save)
    : write_(std::move(write)), save_(std::move(save)), thread_([this] { run(); }) {}

WebStopWriter::~WebStopWriter() {
  {
    std::lock_guard held(lock_);
    // Set under the lock, so the writer cannot test it and fall asleep in between. The writer
    // still works off what is queued and saves it before the join returns.
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Called by the filter for the stops of a lookup round; it only copies into the queue, and the
// slow work of logging and storing stays with the writer. The number of lines is bounded, so a
// flood of stops costs log lines and not ever more memory.
void WebStopWriter::hand_over_all(std::span<const wp::BlockedLookup> stops, std::vector<fleet::WebBlock> blocks) {
  bool was_idle = false;
  {
    std::lock_guard held(lock_);
    // The writer waits only when nothing is queued: it is woken only then.
    was_idle = used_ == 0 && blocks_.empty() && !busy_;
    for (const auto& stop : stops) {
      if (used_ < kMostLines) {
        // Entries from used_ onwards are leftovers of earlier rounds. Assigning over one reuses
        // the room of its strings; the vector grows only when no leftover is there.
        if (used_ < lines_.size()) {
          lines_[used_] = stop;
        } else {
          lines_.push_back(stop);
        }
        ++used_;
      } else {
        // Past the limit the stop is only counted; the writer reports the number in one line.
        ++unlogged_;
      }
      // A second limit, for the stops that are stored and not just logged. Those counted here are
      // the first ones of the round, so the writer can cut them off as a prefix.
      if (kept_ < kMostWaiting) {
        ++kept_;
      } else {
        dropped_.fetch_add(1);
      }
    }
    for (auto& block : blocks) blocks_.push_back(std::move(block));
  }
  // Notified after the lock is released, so the writer does not wake just to wait for it.
  if (was_idle) wake_.notify_one();
}

// Returns once everything queued is written and saved, or when the writer is ending. Asking for
// the save spares the caller the rest of the save interval.
void WebStopWriter::drain() {
  std::unique_lock held(lock_);
  save_asked_ = true;
  wake_.notify_one();
  written_.wait(held, [&] { return (blocks_.empty() && used_ == 0 && !busy_ && !unsaved_) || ending_; });
}

// The writer's loop: wait, swap the queue out, then log and write it with the lock released.
// Saving happens at most once per interval unless a drain or the end asks for it. The loop ends
// only when the queue is empty and nothing is unsaved.
void WebStopWriter::run() {
  using Clock = std::chrono::steady_clock;
  // A round's stops (its first `used`) and entries; their room goes back to
  // the queue for the next round, so a steady stream of stops allocates no
  // new queue and no new entry.
  std::vector<web_protection::BlockedLookup> lines;
  std::size_t used = 0;
  std::vector<fleet::WebBlock> blocks;
  // One line's message, made in the same room every time.
  std::string message;
  // Put one interval into the past, so the first round is saved at once.
  auto saved_at = Clock::now() - kSaveEvery;
  // Saves what the rounds wrote; called unlocked.
  const auto save = [&] {
    if (save_) save_();
    saved_at = Clock::now();
  };
  std::unique_lock held(lock_);
  for (;;) {
    const auto ready = [&] { return ending_ || !blocks_.empty() || used_ > 0 || (unsaved_ && save_asked_); };
    // With unsaved rounds the wait ends at the save time even if no stop arrives; otherwise the
    // last rounds before a quiet spell would stay unsaved.
    if (unsaved_) {
      wake_.wait_until(held, saved_at + kSaveEvery, ready);
    } else {
      wake_.wait(held, ready);
    }
    if (blocks_.empty() && used_ == 0) {
      // Its time come, a drain or the end: the rounds written are saved.
      if (unsaved_) {
        // Marks the work done while the lock is released, so a drain does not take the empty queue
        // for the finish.
        busy_ = true;
        held.unlock();
        save();
        held.lock();
        busy_ = false;
        unsaved_ = false;
        save_asked_ = false;
        written_.notify_all();
        // Stops may have been queued during the save, so the conditions are tested anew instead of
        // ending here.
        continue;
      }
      save_asked_ = false;
      if (ending_) break;
      continue;
    }
    // Emptied before the swap because this vector becomes the queue. `lines` needs no clearing:
    // its live entries are counted by `used`.
    blocks.clear();
    lines.swap(lines_);
    used = std::exchange(used_, 0);
    blocks.swap(blocks_);
    const auto unlogged = std::exchange(unlogged_, 0);
    const auto kept = std::exchange(kept_, 0);
    // From here until the flag is cleared, workers that queue stops see a busy writer and send no
    // wake-up; the loop looks at the queue again by itself.
    busy_ = true;
    held.unlock();
    // In the order the workers recorded them.
    {
      // A burst of lines goes to the log file in a few writes, not one each.
      const log::GatheredLines gathered;
      const auto stops_log = log::logger(requests_web_detail::kFilterTarget);
      // Each message made in place and handed to the logger as it stands,
      // with nothing left for the logger to format.
      constexpr std::string_view kBlocked = "Web Protection: blocked ";
      message.assign(kBlocked);
      for (std::size_t k = 0; k < used; ++k) {
        const auto& verdict = lines[k].verdict;
        // The words before the host stay in place from one line to the next.
        message.resize(kBlocked.size());
        message += verdict.host;
        message += " (";
        dns::append_reason_debug(message, verdict.reason);
        message += ')';
        stops_log->log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
      }
      if (unlogged > 0) stops_log->info("Web Protection: {} stops were not logged while the log was behind", unlogged);
    }
    // Those beyond the kept ones were only logged.
    write_(std::span(lines.data(), std::min(kept, used)), blocks);
    // Rounds within one interval are only recorded, so a burst of them causes a single save.
    const bool save_now = Clock::now() - saved_at >= kSaveEvery;
    if (save_now) save();
    held.lock();
    // A round left unsaved makes the next wait a timed one.
    unsaved_ = !save_now;
    if (save_now) save_asked_ = false;
    // After a round of a few stops, a short pause, the writer still busy to
    // the workers (they wake no one): the stops that come meanwhile make one
    // round with fewer wake-ups. A drain or the end cuts it short.
    if (used < kFullRound) wake_.wait_for(held, kRoundPause, [&] { return ending_ || save_asked_; });
    busy_ = false;
    written_.notify_all();
  }
  // A drain that still waits is let go here, since ending_ is set whenever the loop is left.
  written_.notify_all();
}

WebHost::~WebHost() { stop(); }

// The decision is read from the settings at each call. An empty text means none, which is how
// apply_company_decision stores a withdrawn one; a text that cannot be decoded counts as none as
// well.
std::optional<fleet::CompanyDecision> WebHost::company_decision() const {
  if (!config_.database) return std::nullopt;
  auto text = db::sqlite::get_setting(*config_.database, kWebCompanyKey);
  if (!text || !*text || (*text)->empty()) return std::nullopt;
  auto decision = codec::from_text<fleet::CompanyDecision>(**text);
  if (!decision) return std::nullopt;
  return *decision;
}

// A company decision outranks the person's own choice and yields on or off, not test. A missing
// setting or an unknown word means off.
wp::Mode WebHost::web_mode() const {
  if (auto decision = company_decision()) return decision->on ? wp::Mode::On : wp::Mode::Off;
  if (!config_.database) return wp::Mode::Off;
  auto text = db::sqlite::get_setting(*config_.database, kWebModeKey);
  if (!text || !*text) return wp::Mode::Off;
  if (**text == "on") return wp::Mode::On;
  if (**text == "test") return wp::Mode::Test;
  return wp::Mode::Off;
}

// A list that is missing or cannot be decoded is answered as empty, so nothing beyond the block
// list's own exceptions is let through.
std::vector<std::string> WebHost::allowed_sites() const {
  if (!config_.database) return {};
  auto text = db::sqlite::get_setting(*config_.database, kWebAllowedKey);
  if (!text || !*text) return {};
  auto list = codec::from_text<std::vector<std::string>>(**text);
  return list ? std::move(*list) : std::vector<std::string>{};
}

std::shared_ptr<const wp::Feed> WebHost::current_feed() {
  std::lock_guard held(feed_lock_);
  // Loaded on first use and shared from then on. The lock covers the loading, so two callers at
  // once do not both read the files.
  if (!feed_) feed_ = std::make_shared<const wp::Feed>(wp::feed::load(config_.folder));
  return feed_;
}

std::shared_ptr<const wp::NameSet> WebHost::allowed_set(const std::vector<std::string>& list_allowed) const {
  std::vector<std::string> names = list_allowed;
  const auto decision = company_decision();
  // The company's allowed sites replace the person's own and are not added to them. The names that
  // come with the block list count in both cases.
  const auto extra = decision ? decision->allowed : allowed_sites();
  names.insert(names.end(), extra.begin(), extra.end());
  const auto hosts = wp::allowed_host_set(names);
  return std::make_shared<const wp::NameSet>(wp::NameSet::build_plain(hosts));
}

// The tables take a pointer to the shared feed, so new tables do not need a second copy of it.
std::shared_ptr<wp::ListTables> WebHost::tables_for(wp::ListTables tables) {
  auto shared = std::make_shared<wp::ListTables>(std::move(tables));
  shared->feed = current_feed();
  return shared;
}

// The DNS filter's upstream reader: the network's servers (those the
// system's resolver had before it was pointed at the filter, else the
// adapters'), or the fixed ones of the configuration; never one of the
// filter's own addresses.
std::function<network::ServerGroups()> upstream_reader(
    const WebHostConfig& config, std::shared_ptr<requests_web_detail::OwnEndpoints> own) {
  // Each fixed server becomes a group of its own: two addresses make two groups of one.
  if (config.upstreams) {
    network::ServerGroups fixed;
    for (const auto& e : *config.upstreams) fixed.push_back({e});
    // The own endpoints are read at each call, so the filter's real addresses count as soon as
    // they are known.
    return [fixed, own] { return network::without_own(fixed, own->get()); };
  }
  return [redirect = config.redirect, own] {
    auto groups = redirect ? redirect->network_servers() : std::nullopt;
    return network::without_own(groups ? std::move(*groups) : network::adapter_dns_servers(), own->get());
  };
}

// Builds the tables and the allowed names, then the filter, then its server. The caller holds
// filter_lock_ and has made sure that no filter is running.
void WebHost::start_filter_locked() {
  std::shared_ptr<wp::ListTables> tables;
  std::shared_ptr<const wp::NameSet> allowed;
  {
    // The list is read domain by domain into the tables; only its text is
    // held meanwhile, and let go once they are built.
    auto loaded = wp::blocklist::load_tables(config_.folder);
    allowed = allowed_set(loaded.allowed);
    tables = tables_for(std::move(loaded.tables));
  }
  // Placed after the block, where the loaded list is already destroyed, so that its memory can go
  // back to the system.
  platform::give_back_free_memory();
  if (tables->listed.empty() && tables->feed->entries() == 0) requests_web_detail::host_log()->info(requests_web_detail::kNoListYet);
  // The filter's own addresses are never its upstreams: the configured ones
  // at first, those it got once it listens.
  auto own = std::make_shared<requests_web_detail::OwnEndpoints>();
  own->set(config_.listen);
  auto filter = std::make_shared<dns::Filter>(tables, allowed, upstream_reader(config_, own), config_.asker);
  filter->attach_only_names(only_names_);
  // Attached only with the system's own way of asking; an asker given in the configuration keeps
  // getting the lookups itself.
  if (system_asks_) filter->attach_ask_set([] { return dns::system_ask_set(); });
  std::weak_ptr<WebStopWriter> recorder = recorder_;
  // The callback uses `this`, so the server has to be stopped before the WebHost goes; the
  // destructor does that through stop(). It runs on the filter's side and must stay short.
  filter->attach_on_stops([this, recorder](std::span<const wp::BlockedLookup> stops) {
    // Without a console queue the gate is not asked at all, and no name is marked as reported.
    auto blocks = config_.queue_web_block ? console_report_gate_all(stops) : std::vector<fleet::WebBlock>{};
    if (auto held = recorder.lock()) held->hand_over_all(stops, std::move(blocks));
  });
  server_ = dns::DnsServer::start(filter, config_.listen, config_.limits);
  listening_ = server_->listening();
  own->set(listening_);
  error_ = server_->error();
  if (error_) log::logger(requests_web_detail::kFilterTarget)->warn("Web Protection: could not listen on {}", *error_);
  // Kept even when listening failed. apply() then takes the filter as running; with the mode on,
  // check_filter starts it again because no address answers.
  filter_ = std::move(filter);
}

void WebHost::stop_filter_locked() {
  // The server goes first, so no lookup is being taken in when the filter is let go.
  if (server_) server_->stop();
  server_.reset();
  filter_.reset();
  listening_.clear();
  error_.reset();
}

// The caller gets a share of the filter and can go on using it without the lock, even if it is
// stopped meanwhile.
std::shared_ptr<dns::Filter> WebHost::running_filter() {
  std::lock_guard held(filter_lock_);
  return filter_;
}

// Lists where the system can be pointed: the endpoints listened on whose port the redirect
// accepts. Empty when no filter runs or none of its ports will do.
std::vector<dns::Endpoint> WebHost::filter_addresses() {
  std::lock_guard held(filter_lock_);
  std::vector<dns::Endpoint> out;
  if (!filter_) return out;
  for (const auto& e : listening_)
    if (!config_.redirect || config_.redirect->accepts(e.port())) out.push_back(e);
  return out;
}

// Keeps the latest outcome and logs changes only. The watch comes by again and again, and the same
// problem would otherwise fill the log.
void WebHost::record_pointing(bool pointed, std::optional<std::string> problem) {
  std::lock_guard held(pointing_lock_);
  if (pointed != pointing_.pointed)
    requests_web_detail::host_log()->info("Web Protection: {}", pointed ? "this computer sends its lookups to the filter"
                                                   : "this computer uses the network's own DNS servers");
  if (problem && pointing_.problem != problem)
    requests_web_detail::host_log()->warn("Web Protection: this computer is not pointed at the filter: {}", *problem);
  pointing_ = Pointing{pointed, std::move(problem)};
}

// Points the system at the filter only after the filter has proved itself. The checks run from the
// cheapest to the slowest, and the first that fails gives the reason: company rules, no usable
// address, no answer to the test lookup, no answer from the network's servers.
void WebHost::point_windows() {
  if (!config_.redirect) return record_pointing(false, std::string("no way to point the system is built here"));
  const auto state = config_.redirect->read_state();
  const auto addresses = filter_addresses();
  std::optional<std::string> failure;
  if (state.policy_present) {
    failure = std::string(wp::redirect::kCompanyRulesText);
  } else if (addresses.empty()) {
    failure = requests_web_detail::not_listening_text(config_.listen);
  } else if (std::none_of(addresses.begin(), addresses.end(),
                          [](const auto& a) { return wp::test_lookup(a, std::chrono::seconds(2)); })) {
    failure = std::string(requests_web_detail::kDidNotAnswer);
  } else if (!wp::control_lookup(addresses.front(), std::chrono::seconds(6))) {
    failure = std::string(requests_web_detail::kNotReached);
  }
  if (failure) {
    // A rule already in place is withdrawn when a check fails, since lookups would otherwise go to
    // a filter that cannot serve them. The task stays, as the pointing is tried again later.
    if (state.rule_present) (void)config_.redirect->take_back(false);
    return record_pointing(false, failure);
  }
  // With rule and task both present nothing is rewritten. If either is missing, point() is called
  // for both.
  if (!(state.rule_present && state.task_present)) {
    std::vector<asio::ip::address> ips;
    for (const auto& a : addresses) ips.push_back(a.address());
    if (auto pointed = config_.redirect->point(config_.folder, ips); !pointed)
      return record_pointing(false, pointed.error());
  }
  record_pointing(true, std::nullopt);
}

// Undoes the pointing, and with `also_remove_task` the task too. The remembered state counts
// beside the system's, so a pointing whose rule has vanished is still taken back.
void WebHost::take_windows_back(bool also_remove_task) {
  if (!config_.redirect) return;
  const auto state = config_.redirect->read_state();
  bool pointed = false;
  {
    std::lock_guard held(pointing_lock_);
    pointed = pointing_.pointed;
  }
  // With only the task present, a call with true goes on and a call with false returns here.
  // Returning leaves the last recorded problem in place.
  if (!(state.rule_present || (state.task_present && also_remove_task) || pointed)) return;
  if (auto back = config_.redirect->take_back(also_remove_task); !back)
    return record_pointing(false, "This computer could not be taken back from the filter: " + back.error());
  record_pointing(false, std::nullopt);
}

// Brings the filter in line with the mode. The system is taken back before the filter stops and
// pointed after it has started, so lookups are not sent to a filter that is not there. With
// `point` false the system's settings are left alone, and the watch's next check sees to them.
void WebHost::apply(bool point) {
  const wp::Mode mode = web_mode();
  if (point && mode != wp::Mode::On) take_windows_back(true);
  {
    std::lock_guard held(filter_lock_);
    if (mode == wp::Mode::Off) {
      stop_filter_locked();
    } else if (!filter_) {
      start_filter_locked();
    }
  }
  if (point && mode == wp::Mode::On) point_windows();
  // Recorded last, for check_filter to compare with the mode wanted then.
  std::lock_guard held(applied_lock_);
  applied_ = mode;
}

std::expected<void, std::string> WebHost::set_mode(wp::Mode mode) {
  if (!config_.database) return std::unexpected(std::string("the service's database is not open"));
  // Saved before it is applied, because apply() reads the mode back from the settings. A company
  // decision still wins there, so the mode applied may differ from the one asked for.
  if (auto saved = db::sqlite::set_setting(*config_.database, kWebModeKey, codec::word_of(mode)); !saved)
    return std::unexpected(saved.error().display());
  apply(true);
  if (mode != wp::Mode::Off) list_now_.raise();
  return {};
}

// Gathers a snapshot piece by piece. Each lock is held only for its own piece and not together
// with another, so there is no lock order to keep; the pieces may stem from slightly different
// moments.
wp::WebProtectionStatus WebHost::status() {
  wp::WebProtectionStatus s;
  s.mode = web_mode();
  std::shared_ptr<dns::Filter> filter;
  {
    std::lock_guard held(filter_lock_);
    for (const auto& e : listening_) s.listening.push_back(dns::endpoint_text(e));
    s.error = error_;
    filter = filter_;
  }
  if (filter) {
    // Done on the shared pointer outside filter_lock_, so looking up the servers does not hold up
    // a start or stop.
    for (const auto& group : filter->refresh_upstreams())
      for (const auto& e : group) s.upstreams.push_back(dns::endpoint_text(e));
    s.blocked_total = filter->stop_count();
    auto recent = filter->recent_snapshot();
    if (recent.size() > 10) recent.resize(10);
    s.recent = std::move(recent);
    const auto tables = filter->tables();
    s.list_version = tables->version;
    s.list_size = tables->size();
  }
  {
    std::lock_guard held(list_check_lock_);
    s.list_checked_at = list_checked_at_;
    s.list_error = list_error_;
  }
  const auto state = config_.redirect ? config_.redirect->read_state() : wp::redirect::RedirectState{};
  Pointing pointing;
  {
    std::lock_guard held(pointing_lock_);
    pointing = pointing_;
  }
  // Both must agree: the service pointed the system, and the system still shows the rule.
  s.pointed = pointing.pointed && state.rule_present;
  s.company_rules = state.policy_present;
  // On but not pointed always says why: the problem met, the settings
  // changed by something else since they were pointed, or the start.
  if (s.mode == wp::Mode::On && !s.pointed)
    s.pointing_error = not_pointed_reason(pointing, state.rule_present).value_or(std::string(requests_web_detail::kStarting));
  if (auto decision = company_decision()) s.company = decision->on;
  s.stopped = stopped_->snapshot();
  s.allowed_here = allowed_sites();
  s.brands = wp::kBrandCount;
  return s;
}

// A recorded problem comes before the finding that something else changed the settings. None means
// that no cause is known yet, for which the callers put their own text about starting.
std::optional<std::string> WebHost::not_pointed_reason(const Pointing& pointing, bool rule_present) {
  if (pointing.problem) return pointing.problem;
  if (pointing.pointed && !rule_present) return std::string(requests_web_detail::kChangedElsewhere);
  return std::nullopt;
}

Pointing WebHost::pointing_now(bool& rule_present) {
  // The system's state is read before the lock is taken, so a slow read does not block others.
  rule_present = config_.redirect && config_.redirect->read_state().rule_present;
  std::lock_guard held(pointing_lock_);
  return pointing_;
}

fleet::ReportWebProtection WebHost::report_summary() {
  fleet::ReportWebProtection summary;
  const wp::Mode mode = web_mode();
  summary.mode = mode == wp::Mode::On ? "on" : mode == wp::Mode::Test ? "test" : "off";
  summary.company = company_decision().has_value();
  // Pointing matters only when the mode is on, so the other modes leave those fields at their
  // defaults.
  if (mode != wp::Mode::On) return summary;
  bool rule_present = false;
  const Pointing pointing = pointing_now(rule_present);
  summary.pointed = pointing.pointed && rule_present;
  if (!summary.pointed) summary.problem = not_pointed_reason(pointing, rule_present).value_or("Starting.");
  return summary;
}

void WebHost::apply_company_decision(const std::optional<fleet::CompanyDecision>& decision) {
  // An unchanged decision ends here, so a repeated one causes no write, no log line and no extra
  // check.
  if (company_decision() == decision) return;
  if (!config_.database) return;
  // No decision is stored as an empty text, which company_decision reads back as none.
  const std::string text = decision ? codec::to_text(*decision) : std::string();
  if (auto kept = db::sqlite::set_setting(*config_.database, kWebCompanyKey, text); !kept) {
    log::logger(kHostTarget)->warn("Web Protection: the company's decision could not be kept: {}",
                                   kept.error().display());
    return;
  }
  log::logger(kHostTarget)->info("Web Protection: the company's decision is {}",
                                 !decision ? "none" : decision->on ? "on" : "off");
  refresh_allowed_sites();
  // The allowed names take effect here at once. Starting, stopping and pointing are left to the
  // watch, which looks at this flag every half second.
  check_now_.store(true);
}

void WebHost::refresh_allowed_sites() {
  auto filter = running_filter();
  // With no filter running there is nothing to update; the next start builds the allowed names
  // itself.
  if (!filter) return;
  filter->set_allowed(allowed_set(wp::blocklist::read_allowed(config_.folder)));
}

// Adds a site to the person's own list or takes it off. While a company decides, adding is refused
// but removing is not.
std::expected<void, std::string> WebHost::allow_site(const std::string& host, bool allow) {
  if (allow && company_decision()) return std::unexpected(std::string(kCompanyDecides));
  // The host is brought to its normal form first, so different spellings of one site are one
  // entry. A name without a dot, such as "localhost", is refused, as is a suffix shared by many
  // sites.
  const auto normal = wp::public_host(host);
  if (!normal || normal->find('.') == std::string::npos || wp::is_shared_suffix(*normal))
    return std::unexpected(std::string(kNotAWebsite));
  auto list = allowed_sites();
  // Removed in both cases: a site that is allowed again moves to the end and does not appear
  // twice.
  std::erase(list, *normal);
  if (allow) {
    list.push_back(*normal);
    // New sites stand at the end, so the ones dropped over the limit are those allowed longest
    // ago.
    if (list.size() > kMostAllowed) list.erase(list.begin(), list.end() - kMostAllowed);
  }
  if (!config_.database) return std::unexpected(std::string("the service's database is not open"));
  if (auto saved = db::sqlite::set_setting(*config_.database, kWebAllowedKey, codec::to_text(list)); !saved)
    return std::unexpected(saved.error().display());
  refresh_allowed_sites();
  return {};
}

wp::WebNews WebHost::stopped_since(std::optional<DateTime> since) const {
  return wp::WebNews{web_mode() == wp::Mode::On, stopped_->since(since)};
}

void WebHost::forget_stopped() { stopped_->clear(); }

std::vector<fleet::WebBlock> WebHost::console_report_gate_all(std::span<const wp::BlockedLookup> stops) {
  std::vector<fleet::WebBlock> blocks;
  // One reading of the clock for the stops recorded together.
  const auto now = std::chrono::steady_clock::now();
  // Held once for the whole batch and passed to the gate as a sign that the caller has the lock.
  std::lock_guard held(gate_lock_);
  for (const auto& stop : stops)
    if (console_report_gate(stop.verdict.host, now, held)) blocks.push_back(wp::web_block_of(stop));
  return blocks;
}

// Lets a name through once per day: reported at second 0, it is held back at second 3,600 and
// passes again from second 86,400.
bool WebHost::console_report_gate(const std::string& name, std::chrono::steady_clock::time_point now,
                                  const std::lock_guard<std::mutex>&) {
  // Names are held in the order they were reported, so only the oldest are
  // looked at to drop the expired ones: a stop never walks the whole gate.
  while (!gate_order_.empty() && now - gate_order_.front().second >= requests_web_detail::kGateWindow) {
    gate_.erase(gate_order_.front().first);
    gate_order_.pop_front();
  }
  // A full gate lets nothing through: the name is not looked for then.
  if (gate_.size() >= requests_web_detail::kGateMost || gate_.contains(name)) return false;
  // The set answers whether a name is held and the queue when it expires. Both must get each name,
  // or an entry would stay in the gate for good.
  gate_.insert(name);
  gate_order_.emplace_back(name, now);
  return true;
}

// One round of the watch. It applies a changed mode, restarts a filter that does not answer, and
// restores a pointing that is lost. `failures` belongs to the caller and lasts from round to
// round.
void WebHost::check_filter(std::uint64_t number, int& failures) {
  const wp::Mode mode = web_mode();
  std::optional<wp::Mode> applied;
  {
    std::lock_guard held(applied_lock_);
    applied = applied_;
  }
  if (applied != mode) return apply(true);
  // In the off and test modes the system must not be pointed, so a rule or task left from before
  // is removed here.
  if (mode != wp::Mode::On) return take_windows_back(true);
  const auto addresses = filter_addresses();
  const bool answered = std::any_of(addresses.begin(), addresses.end(),
                                    [](const auto& a) { return wp::test_lookup(a, std::chrono::seconds(2)); });
  if (!answered) {
    // The system goes back to the network's servers before the restart, so lookups keep working
    // meanwhile. The pointing is not redone in this round; the next one tests the new filter
    // first.
    take_windows_back(false);
    {
      // Stop and start share one lock, so another thread does not see the moment without a filter.
      std::lock_guard held(filter_lock_);
      stop_filter_locked();
      start_filter_locked();
    }
    return record_pointing(false, addresses.empty() ? requests_web_detail::not_listening_text(config_.listen) : std::string(requests_web_detail::kRestarted));
  }
  bool pointed = false;
  {
    std::lock_guard held(pointing_lock_);
    pointed = pointing_.pointed;
  }
  if (!pointed || !config_.redirect || !config_.redirect->read_state().rule_present) {
    failures = 0;
    return point_windows();
  }
  // The lookup through the network's servers is made every tenth round only; with a round every 30
  // seconds that is every five minutes.
  if (number % 10 != 0) return;
  if (wp::control_lookup(addresses.front(), std::chrono::seconds(6))) {
    failures = 0;
    return;
  }
  // One failure is only counted, the second in a row takes the system back. With failures in
  // rounds 10 and 20, round 20 acts, and round 21 finds the system not pointed, sets the count to
  // 0 and tries again.
  if (failures >= 1) {
    take_windows_back(false);
    // Follows the take-back because that records the state without a problem; in the other order
    // the reason would be lost.
    record_pointing(false, std::string(requests_web_detail::kNotReached));
  }
  ++failures;
}

// Checks at once and then once per period until told to stop. The waiting is cut into steps of
// half a second, so a stop or a request for an early check is noticed soon.
void WebHost::run_watch(const std::function<bool()>& keep_going) {
  std::uint64_t number = 0;
  int failures = 0;
  while (keep_going()) {
    check_filter(number, failures);
    const auto until = std::chrono::steady_clock::now() + config_.check_period;
    while (std::chrono::steady_clock::now() < until) {
      if (!keep_going()) return;
      // Reading the flag also clears it, so one request brings about one early round.
      if (check_now_.exchange(false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ++number;
  }
}

void WebHost::stop() {
  // First the system is taken back, then the filter stops; the other way round, lookups would go
  // to an address where nothing listens. The task is left in place.
  take_windows_back(false);
  std::lock_guard held(filter_lock_);
  stop_filter_locked();
}

// No value clears the names and is not the same as an empty list. Only the names are passed on;
// the addresses are not used here.
void pin_filter_names(
    const std::optional<std::vector<std::pair<std::string, std::vector<asio::ip::address>>>>& hosts) {
  if (!hosts) return dns::set_cutoff_names(std::nullopt);
  std::vector<std::string> names;
  for (const auto& [name, addresses] : *hosts) names.push_back(name);
  dns::set_cutoff_names(std::move(names));
}

// Creates the WebHost, starts its threads and registers four requests. The threads and handlers
// each hold a share of it. A thread that cannot be started is logged, and the requests are
// registered all the same.
std::shared_ptr<WebHost> add_web_protection_handlers(DispatchParts& parts, ProtectionHost& host) {
  auto web = std::make_shared<WebHost>(WebHost::config_for(host.database, host.data_folder));
  // Starts the filter without touching the system's settings; the watch tests it and points the
  // system afterwards.
  web->apply(false);
  // The watch: every 30 seconds until the host stops; the filter goes with it.
  (void)requests_web_detail::start_host_thread(host, "web-watch", [web](const std::function<bool()>& keep_going) {
    web->run_watch(keep_going);
    // Runs after the watch has ended, so no later check can point the system at the stopped
    // filter.
    web->stop();
  });
  // The list refresh, while the host has its API client.
  if (std::shared_ptr<const api::ApiClient> api = host.api) {
    (void)requests_web_detail::start_host_thread(host, "web-lists", [web, api](const std::function<bool()>& keep_going) {
      web->run_list_refresh(*api, keep_going);
    });
  }

  parts.more_handlers["web_protection"] = [web](const Request& request, const Caller&, const PathScope&) -> Handled {
    const auto* asked = std::get_if<ops::WebProtection>(&request.value);
    if (!asked) return std::unexpected(not_served_text(request));
    // The mode is optional: without one the request only reads. With one, the status in the reply
    // is taken after the change.
    if (asked->mode) {
      if (auto set = web->set_mode(*asked->mode); !set) return std::unexpected(set.error());
    }
    return Reply::data(codec::to_value(web->status()));
  };
  parts.more_handlers["web_stopped"] = [web](const Request& request, const Caller&, const PathScope&) -> Handled {
    const auto* asked = std::get_if<ops::WebStopped>(&request.value);
    if (!asked) return std::unexpected(not_served_text(request));
    return Reply::data(codec::to_value(web->stopped_since(asked->since)));
  };
  parts.more_handlers["web_allow"] = [web](const Request& request, const Caller&, const PathScope&) -> Handled {
    const auto* asked = std::get_if<ops::WebAllow>(&request.value);
    if (!asked) return std::unexpected(not_served_text(request));
    if (auto done = web->allow_site(asked->host, asked->allow); !done) return std::unexpected(done.error());
    return Reply::done();
  };
  parts.more_handlers["web_forget"] = [web](const Request&, const Caller&, const PathScope&) -> Handled {
    web->forget_stopped();
    return Reply::done();
  };
  // The caller shares the host too, for its report summary, for example, or a company decision.
  return web;
}

}  // namespace app_lib::protection_service::host
