/*
 * Keeps the cut-off as a state file plus a set of filters and treats the file as the truth: the
 * filters are made to follow it. Cutting off saves the state, installs the filters and saves again
 * with their keys. The start and minute checks compare those keys with the filters found, and a
 * release removes the filters first and then the file. Operations that change the filters hold
 * cutoff_lock_ within the process, while the count of wrong codes is guarded by a lock on the
 * folder, which other processes share.
 */
#include "engine/cutoff/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/log.h"
#include "engine/cutoff/release_code.h"
#include "engine/cutoff/text.h"
#include "platform/fs/folder_lock.h"
#include "platform/fs/fs.h"

namespace app_lib::network_cutoff {

namespace engine_parts {

constexpr std::size_t kMostFileBytes = 1024 * 1024;

auto logger() {
  return log::logger(kTarget);
}

// How a file read ended when it gave no record.
enum class Fault { Missing, Unreadable, Damaged };

// Keeps the three failures apart because callers act on them differently: an Unreadable state
// makes cut_off refuse and check_at_start wait, while a Missing or Damaged one lets both go on as
// if there were no cut-off. A failed exists test counts as Unreadable, so an error is not taken
// for absence.
template <class T>
std::expected<T, Fault> read_record(const std::filesystem::path& file) {
  std::error_code failed;
  const bool there = std::filesystem::exists(file, failed);
  if (failed) return std::unexpected(Fault::Unreadable);
  if (!there) return std::unexpected(Fault::Missing);
  auto bytes = platform::fs::read_text_up_to(file, kMostFileBytes);
  if (!bytes) return std::unexpected(Fault::Unreadable);
  if (bytes->size() > kMostFileBytes) return std::unexpected(Fault::Damaged);
  auto record = codec::from_text<T>(*bytes);
  if (!record) return std::unexpected(Fault::Damaged);
  return std::move(*record);
}

// Both sides of the expected are strings, so a plain string returned by a caller would mean
// success; wrapping it here makes it a refusal.
std::expected<std::string, std::string> failed(std::string text) {
  return std::unexpected(std::move(text));
}

std::string save_error(const std::string& why) {
  return fmt::format("Not cut off: its state could not be saved ({})", why);
}

bool is_ip_literal(const std::string& host) {
  // With an error_code the parse reports a host name as a failure; the overload without one would
  // throw.
  asio::error_code bad;
  (void)asio::ip::make_address(host, bad);
  return !bad;
}

std::string rfc3339_plus(const DateTime& t) {
  return t.to_rfc3339_offset();
}

}  // namespace engine_parts

std::expected<void, std::string> write_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code failed;
  std::filesystem::create_directories(file.parent_path(), failed);
  if (failed) return std::unexpected(failed.message());
  if (auto written = platform::fs::replace_file(file, text); !written)
    return std::unexpected(written.error().display());
  return {};
}

template <class T>
std::optional<T> read_file(const std::filesystem::path& file) {
  auto record = engine_parts::read_record<T>(file);
  if (!record) return std::nullopt;
  return std::move(*record);
}
// The template's body is in this source file, so each record type that other sources read needs
// its own instantiation here, or linking fails.
template std::optional<State> read_file<State>(const std::filesystem::path&);
template std::optional<Tries> read_file<Tries>(const std::filesystem::path&);
template std::optional<Released> read_file<Released>(const std::filesystem::path&);

// A proxy given as an address literal is left out, since no name has to be looked up to reach it.
// A named proxy is pinned to the one address that the filters let through.
PinnedHosts pinned_hosts(const State& state) {
  PinnedHosts hosts;
  for (const auto& [host, addresses] : state.console) hosts.emplace_back(host, addresses);
  if (state.proxy && !engine_parts::is_ip_literal(state.proxy->first))
    hosts.emplace_back(state.proxy->first, std::vector<asio::ip::address>{state.proxy->second.address()});
  return hosts;
}

// Flattens the hosts into one address list, because the filter rules match addresses and not
// names.
CutoffPeers cutoff_peers(const State& state) {
  CutoffPeers peers;
  for (const auto& [host, addresses] : state.console)
    peers.console.insert(peers.console.end(), addresses.begin(), addresses.end());
  if (state.proxy) peers.proxy = state.proxy->second;
  return peers;
}

// Only an unusable release code refuses the order, since try_release_code has nothing else to
// check a typed code against. Empty texts get a fallback, and a contact with no @ or with white
// space in it is dropped without a refusal.
std::expected<Order, std::string> order_from_console(std::string_view action_id, const Details& details) {
  if (!release_code::usable(details.release)) return std::unexpected(std::string(kUnusableCheck));
  Order order;
  if (details.contact) {
    auto contact = text::tidy(*details.contact, 254);
    bool blank = false;
    // next_code_point moves `at` forward itself, so the loop has no step of its own.
    for (std::size_t at = 0; at < contact.size();)
      if (text::is_white_space(text::next_code_point(contact, at))) blank = true;
    if (contact.find('@') != std::string::npos && !blank) order.contact = std::move(contact);
  }
  auto with_default = [](std::string tidied, std::string_view fallback) {
    return tidied.empty() ? std::string(fallback) : tidied;
  };
  order.action = text::tidy(action_id, 64);
  order.organization = with_default(text::tidy(details.organization, 120), "Your company");
  order.by = with_default(text::tidy(details.by, 120), "Your administrator");
  order.reason = with_default(text::tidy(details.reason, 300), "No reason was given.");
  if (details.at) order.asked_at = text::tidy(*details.at, 40);
  order.release = details.release;
  return order;
}

// Rounds up to whole minutes, so the wait is not announced as shorter than it is: 60 seconds reads
// "a minute", 61 gives (61 + 59) / 60 = 2 minutes, 120 still gives 2 and 121 gives 3.
std::string time_left_text(std::int64_t seconds_left) {
  const std::string left =
      seconds_left < 61 ? std::string("a minute") : fmt::format("{} minutes", (seconds_left + 59) / 60);
  return fmt::format("Too many wrong codes. Try again in {}.", left);
}

CutoffEngine::CutoffEngine(EngineParts parts) : parts_(std::move(parts)) {}

// Gives none for a missing, unreadable or damaged file alike. Code that must tell these apart
// calls read_record instead.
std::optional<State> CutoffEngine::load_state() const {
  return read_file<State>(file(kStateFile));
}

std::expected<void, std::string> CutoffEngine::save_state(const State& state) const {
  return write_file(file(kStateFile), codec::to_pretty_text(state, 2));
}

void CutoffEngine::set_problem(std::optional<std::string> problem) {
  (void)problem_.with([&](std::optional<std::string>& held) { held = std::move(problem); });
}

// The outer optional is the guard's own result and the inner one the held text; if the guard gives
// nothing, this reads as no problem.
std::optional<std::string> CutoffEngine::problem() const {
  auto copy = problem_.with([](std::optional<std::string>& held) { return held; });
  return copy ? *copy : std::nullopt;
}

// A file that is not there is no error, so this can be called without checking first. For the
// state file, the removal is what ends the cut-off for later loads.
void CutoffEngine::forget(std::string_view name) const {
  std::error_code ignored;
  std::filesystem::remove(file(name), ignored);
}

// The callback is optional, and calling an empty std::function would throw.
void CutoffEngine::pin(std::optional<PinnedHosts> hosts) {
  if (parts_.pin) parts_.pin(std::move(hosts));
}

// Each console host gets an entry even when its lookup finds nothing, so callers test the address
// lists and not the map's size. A proxy literal needs no resolver; a named proxy takes the first
// address found, and stays unset when there is none.
CutoffEngine::Peers CutoffEngine::resolve_peers() {
  Peers peers;
  for (const auto& host : parts_.console_hosts)
    peers.console[host] = parts_.resolver ? parts_.resolver->resolve(host) : std::vector<asio::ip::address>{};
  if (parts_.proxy) {
    const auto& [host, port] = *parts_.proxy;
    asio::error_code bad;
    const auto literal = asio::ip::make_address(host, bad);
    if (!bad) {
      peers.proxy = ProxyPeer{host, asio::ip::tcp::endpoint(literal, port)};
    } else if (parts_.resolver) {
      const auto found = parts_.resolver->resolve(host);
      if (!found.empty()) peers.proxy = ProxyPeer{host, asio::ip::tcp::endpoint(found.front(), port)};
    }
  }
  return peers;
}

namespace engine_parts {

bool any_address(const ConsoleMap& console) {
  return std::any_of(console.begin(), console.end(), [](const auto& entry) { return !entry.second.empty(); });
}

std::size_t address_count(const CutoffPeers& peers) {
  return peers.console.size();
}

}  // namespace engine_parts

// The caller must hold cutoff_lock_. Installs the filters again unless those present are exactly
// the saved ones, then records the new keys in `state` and in the file.
void CutoffEngine::restore_filters(State& state) {
  auto found = parts_.filters->our_filter_keys();
  std::vector<std::string> listed = found ? *found : std::vector<std::string>{};
  std::vector<std::string> saved = state.keys;
  std::sort(listed.begin(), listed.end());
  std::sort(saved.begin(), saved.end());
  // Sorted copies are compared, so the listing order does not matter. Two empty lists do not count
  // as a match: with no filters found, or when they could not be listed, the block is installed
  // again.
  if (!listed.empty() && listed == saved) {
    set_problem(std::nullopt);
    return;
  }
  auto keys = parts_.filters->install(allow_rules(cutoff_peers(state)), parts_.program);
  if (!keys) {
    engine_parts::logger()->warn("network cut-off: the filters could not be put back: {}", keys.error());
    set_problem(fmt::format("The block is not in place: {}", keys.error()));
    return;
  }
  // cutoff_lock_ does not reach other processes, so a command-line release may have deleted the
  // state during the install. The new filters are then removed again, and returning before
  // save_state keeps the deleted file from coming back.
  auto again = engine_parts::read_record<State>(file(kStateFile));
  if (!again && again.error() == engine_parts::Fault::Missing) {
    engine_parts::logger()->warn(
        "network cut-off: released by another program while the filters were being put back: removed");
    (void)parts_.filters->remove();
    return;
  }
  if (!listed.empty() || !saved.empty()) {
    engine_parts::logger()->warn(
        "network cut-off: the filters were not as saved ({} found, {} saved): put back", listed.size(),
        saved.size());
  }
  state.keys = std::move(*keys);
  (void)save_state(state);
  set_problem(std::nullopt);
}

std::expected<std::string, std::string> CutoffEngine::cut_off(const Order& order, DateTime now) {
  auto lock = cutoff_lock_.lock();
  if (!lock) return engine_parts::failed(lock.error());
  auto loaded = engine_parts::read_record<State>(file(kStateFile));
  // A state that could not be read for a moment is still a cut-off: a new
  // order must not start a second one over it.
  if (!loaded && loaded.error() == engine_parts::Fault::Unreadable)
    return engine_parts::failed("Not cut off: its state could not be read; try again in a minute");
  // The same action id means an order already carried out, for instance one delivered twice. It
  // only repairs the filters; the wrong tries stay counted.
  if (loaded && loaded->order.action == order.action) {
    restore_filters(*loaded);
    return std::string(kAlreadyCutOff);
  }
  // A different order over a running cut-off swaps the order alone: the start time, the addresses
  // and the filters stay. The tries are forgotten because they were counted against the former
  // release code.
  if (loaded) {
    loaded->order = order;
    if (auto saved = save_state(*loaded); !saved)
      return engine_parts::failed(engine_parts::save_error(saved.error()));
    forget(kTriesFile);
    return std::string(kNewOrder);
  }
  auto peers = resolve_peers();
  State state;
  state.order = order;
  state.since = now;
  state.console = std::move(peers.console);
  state.proxy = std::move(peers.proxy);
  // Left unset when no address was found, which makes each later check_expiry look the names up
  // again without waiting for the interval.
  if (engine_parts::any_address(state.console)) state.resolved_at = now;
  // Saved before the filters go in, so that a stop between the two steps leaves a state from which
  // check_at_start can finish the block. In the other order it would find filters without a state
  // and remove them.
  if (auto saved = save_state(state); !saved)
    return engine_parts::failed(engine_parts::save_error(saved.error()));
  const auto filter_peers = cutoff_peers(state);
  auto keys = parts_.filters->install(allow_rules(filter_peers), parts_.program);
  if (!keys) {
    forget(kStateFile);
    return engine_parts::failed(fmt::format("Not cut off: {}", keys.error()));
  }
  state.keys = std::move(*keys);
  // A failure here is only logged, because the block already stands. The file then still holds no
  // keys, so the next check sees a mismatch and installs the filters again.
  if (auto saved = save_state(state); !saved)
    engine_parts::logger()->warn("network cut-off: the filters' keys were not saved: {}",
                                 engine_parts::save_error(saved.error()));
  forget(kTriesFile);
  set_problem(std::nullopt);
  pin(pinned_hosts(state));
  engine_parts::logger()->warn("network cut-off: ON for {} ({} console addresses allowed)", order.action,
                               engine_parts::address_count(filter_peers));
  return std::string(kCutOff);
}

std::expected<std::string, std::string> CutoffEngine::release(std::string_view how, DateTime now) {
  auto lock = cutoff_lock_.lock();
  if (!lock) return engine_parts::failed(lock.error());
  // Read before the files go, since the release record below needs the order's action.
  const auto state = load_state();
  // Runs whether or not a state was found, so leftover filters are cleared too. On failure the
  // state file stays, and the cut-off remains in force and can be released again.
  if (auto removed = parts_.filters->remove(); !removed)
    return engine_parts::failed(fmt::format("Not given back: {}", removed.error()));
  forget(kStateFile);
  forget(kTriesFile);
  set_problem(std::nullopt);
  pin(std::nullopt);
  if (!state) return std::string(kWasNotCutOff);
  engine_parts::logger()->warn("network cut-off: OFF ({})", how);
  // A trial leaves no release record, just as console_report leaves out a trial's action.
  if (state->order.action != kTrialAction) {
    const Released record{state->order.action, std::string(how), now};
    if (auto kept = write_file(file(kReleasedFile), codec::to_pretty_text(record, 2)); !kept)
      engine_parts::logger()->warn("network cut-off: the release was not kept for the console: {}",
                                   kept.error());
  }
  return std::string(kGivenBack);
}

void CutoffEngine::check_expiry(DateTime now) {
  // This first look is taken without the lock because release takes cutoff_lock_ itself. The trial
  // ends at the exact end time, not only after it.
  auto first = load_state();
  if (!first) return;
  if (first->order.release_at && !(now < *first->order.release_at)) {
    if (auto ended = release("expired", now); !ended)
      engine_parts::logger()->warn("network cut-off: the trial did not end: {}", ended.error());
    return;
  }
  auto lock = cutoff_lock_.lock();
  if (!lock) return;
  // Loaded again under the lock, since a release may have come in after the first look; going on
  // with the old copy would bring back a cut-off that has ended.
  auto state = load_state();
  if (!state) return;
  // The exchange reads and clears the request in one step, so one made later stays for the next
  // check. Without a request, addresses resolved at second 1000 are due again from second 2800.
  const bool asked = resolve_again_.exchange(false);
  const bool due =
      asked || !state->resolved_at || now.seconds - state->resolved_at->seconds >= kResolveEverySeconds;
  if (due) {
    auto fresh = resolve_peers();
    // Starts from the saved addresses and replaces a host's only when the lookup found some, so a
    // failed lookup does not shut the service out from the console.
    ConsoleMap merged = state->console;
    for (auto& [host, addresses] : fresh.console)
      if (!addresses.empty()) merged[host] = std::move(addresses);
    if (engine_parts::any_address(merged)) state->resolved_at = now;
    auto proxy = fresh.proxy ? fresh.proxy : state->proxy;
    if (merged == state->console && proxy == state->proxy) {
      (void)save_state(*state);
    } else {
      engine_parts::logger()->warn("network cut-off: the console's addresses changed; the filters follow");
      state->console = std::move(merged);
      state->proxy = std::move(proxy);
      // With the saved keys gone, restore_filters cannot find a match and must install rules for
      // the new addresses.
      state->keys.clear();
      (void)save_state(*state);
    }
  }
  // Reached on each check that still finds a state, whether or not a lookup was due, so filters
  // removed from outside come back.
  restore_filters(*state);
  pin(pinned_hosts(*state));
}

void CutoffEngine::check_at_start() {
  auto lock = cutoff_lock_.lock();
  if (!lock) return;
  auto loaded = engine_parts::read_record<State>(file(kStateFile));
  if (loaded) {
    restore_filters(*loaded);
    pin(pinned_hosts(*loaded));
    return;
  }
  // A state that could not be read for a moment keeps the block as it is; the
  // minute check tries again.
  if (loaded.error() == engine_parts::Fault::Unreadable) return;
  if (loaded.error() == engine_parts::Fault::Damaged) {
    // Kept aside, so what it held is not lost with the cut-off.
    std::error_code ignored;
    auto aside = file(kStateFile);
    aside += ".unreadable";
    std::filesystem::rename(file(kStateFile), aside, ignored);
  }
  // Only a missing or damaged state gets here. Filters still present then have no order behind
  // them and would block the network with nothing to release.
  auto found = parts_.filters->our_filter_keys();
  if (!found || found->empty()) return;
  engine_parts::logger()->warn("network cut-off: {} filters of ours with no cut-off saved: removed",
                               found->size());
  if (auto removed = parts_.filters->remove(); !removed)
    engine_parts::logger()->warn("network cut-off: they could not be removed: {}", removed.error());
}

std::expected<std::string, std::string> CutoffEngine::try_release_code(std::string_view typed, DateTime now) {
  auto state = load_state();
  if (!state) return engine_parts::failed(std::string(kNotCutOffHere));
  // The folder's lock is held from the count's read to its write, so that
  // guesses sent at once are each counted, also when the service and the
  // command-line release count in the same folder; let go before a release,
  // which takes the cut-off's own lock. Without it no code is checked.
  std::optional<platform::fs::FolderLock> counting;
  if (auto locked = platform::fs::lock_folder(parts_.folder); locked) {
    counting.emplace(std::move(*locked));
  } else {
    return engine_parts::failed("The wrong tries could not be counted, so the code was not checked: " +
                                locked.error());
  }
  auto tries = read_file<Tries>(file(kTriesFile)).value_or(Tries{});
  // Tested before the code is compared, so during the wait even the right code is refused.
  if (tries.wait_until && now < *tries.wait_until) {
    auto left = tries.wait_until->seconds - now.seconds;
    // Borrows a second when the fraction is smaller: from 39.5 to 100.2 the seconds differ by 61,
    // but only 60 whole ones are left.
    if (tries.wait_until->nanos < now.nanos) --left;
    return engine_parts::failed(time_left_text(left));
  }
  if (release_code::matches(state->order.release, typed)) {
    counting.reset();
    return release("code", now);
  }
  // A wait still recorded here has run out, so counting starts afresh before this wrong code is
  // added.
  if (tries.wait_until) {
    tries.wrong = 0;
    tries.wait_until.reset();
  }
  ++tries.wrong;
  // The count returns to zero as the wait begins, so wait_until and not the count shows that tries
  // are barred.
  if (tries.wrong >= kWrongBeforeWait) {
    tries.wait_until = DateTime{now.seconds + kWaitSeconds, now.nanos};
    tries.wrong = 0;
  }
  (void)write_file(file(kTriesFile), codec::to_pretty_text(tries, 2));
  if (tries.wait_until)
    return engine_parts::failed(fmt::format(
        "That is not the code. Too many wrong codes: try again in {} minutes.", kWaitSeconds / 60));
  // At least 1 here, because reaching the limit set wait_until and returned above.
  const auto left = kWrongBeforeWait - tries.wrong;
  if (left == 1) return engine_parts::failed("That is not the code. One more try, then a 15-minute wait.");
  return engine_parts::failed(
      fmt::format("That is not the code. {} more tries, then a 15-minute wait.", left));
}

ForThePerson CutoffEngine::status(DateTime now) const {
  const auto tries = read_file<Tries>(file(kTriesFile)).value_or(Tries{});
  ForThePerson out;
  out.tries_left = tries.wrong >= kWrongBeforeWait ? 0 : kWrongBeforeWait - tries.wrong;
  const auto held_problem = problem();
  const auto state = load_state();
  if (!state) return ForThePerson{};
  out.on = true;
  out.since = engine_parts::rfc3339_plus(state->since);
  out.organization = state->order.organization;
  out.by = state->order.by;
  out.contact = state->order.contact;
  out.reason = state->order.reason;
  out.trial = state->order.action == kTrialAction;
  if (state->order.release_at) out.ends_at = engine_parts::rfc3339_plus(*state->order.release_at);
  // During a wait the saved count is zero, which alone would read as all tries left; the wait
  // therefore overrides it. Once the wait has passed, the full number is shown although the file
  // has not been rewritten yet.
  if (tries.wait_until) {
    if (now < *tries.wait_until) {
      out.tries_left = 0;
      out.wait_until = engine_parts::rfc3339_plus(*tries.wait_until);
    } else {
      out.tries_left = kWrongBeforeWait;
    }
  }
  out.problem = held_problem;
  return out;
}

CutoffReport CutoffEngine::console_report(bool available) const {
  CutoffReport report;
  report.available = available;
  const auto state = load_state();
  report.problem = problem();
  if (state) {
    report.on = true;
    report.since = engine_parts::rfc3339_plus(state->since);
    if (state->order.action != kTrialAction) report.action = state->order.action;
  }
  // Added whether or not a cut-off is in force, and repeated in each report until forget_released
  // removes the file.
  if (auto released = read_file<Released>(file(kReleasedFile)))
    report.released = fleet::CutoffRelease{released->action, released->how, released->at};
  return report;
}

// Compares the whole record, so a newer release written after the report was made is kept for the
// next one.
void CutoffEngine::forget_released(const Released& record) const {
  const auto kept = read_file<Released>(file(kReleasedFile));
  if (kept && *kept == record) forget(kReleasedFile);
}

bool CutoffEngine::is_cut_off() const {
  return load_state().has_value();
}

std::optional<Order> CutoffEngine::order_in_force() const {
  auto state = load_state();
  if (!state) return std::nullopt;
  return std::move(state->order);
}

}  // namespace app_lib::network_cutoff
