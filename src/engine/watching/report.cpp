/*
 * Reads what watches or intercepts this computer and what such software left behind, and turns it
 * into lists of watchers and leftovers. read_traffic and add_roots gather proxies, policies,
 * environment variables and root certificates; build_report joins them with extensions,
 * management, remote tools and this app's own entry. settle_removals then decides what removal
 * each entry may offer, and sort_report orders and dedupes the result. Settling must wait until
 * the watchers are gathered, because it looks among them for management and for ids shared with
 * leftovers. The narrower readers below reuse the same steps on fewer sources, and company_form
 * cuts a finished view down to its report types.
 */
#include "engine/watching/report.h"

#include <openssl/sha.h>

#include <algorithm>

#include "base/lists.h"
#include "base/records/datetime.h"
#include "base/shared.h"
#include "engine/watching/certs.h"
#include "engine/watching/extensions.h"
#include "engine/watching/leftovers.h"
#include "engine/watching/offers.h"
#include "engine/watching/policies.h"
#include "engine/watching/remote.h"
#include "engine/watching/text_util.h"
#include "engine/watching/traffic.h"
#include "net/certs/roots.h"
#include "platform/devices/host_sources.h"

namespace app_lib::engine::watching {
namespace {

// These sentences go into the not_read list as they stand, so they name what could not be read and
// what that means for the result.
constexpr std::string_view kNoListeners =
    "Which programs listen on this computer's ports: a proxy here is listed without its program";
constexpr std::string_view kNoAuthRoot =
    "Microsoft's list of trusted roots (Windows has no copy of it): certificates in the computer's own store "
    "were "
    "not judged";

// Spells out a removal as fixed text for fingerprint(), so changing any word here changes the
// fingerprints of the entries that carry that removal. A refusal includes its reason: a why of "x"
// gives Some(No { why: "x" }), and two refusals with different reasons therefore differ.
std::string removal_debug(const std::optional<Removal>& removal) {
  if (!removal) return "None";
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RemoveHere>) {
          return "Some(Here)";
        } else if constexpr (std::is_same_v<R, RemoveByAdmin>) {
          return "Some(Admin)";
        } else if constexpr (std::is_same_v<R, CloseInstead>) {
          return "Some(Close)";
        } else {
          // The last branch takes whatever the others did not, and it compiles only for a type
          // with a why text. A new alternative without one stops the build here until it gets its
          // own branch.
          return "Some(No { why: \"" + r.why + "\" })";
        }
      },
      removal->value);
}

// An empty optional means the ports could not be read, while an empty list means they were read
// and nothing listens. Callers that pass null for not_read get the same result without the gap
// being recorded.
traffic::Listeners read_listeners(std::vector<std::string>* not_read) {
  auto open = traffic::read_open_listeners();
  if (!open) {
    if (not_read) not_read->emplace_back(kNoListeners);
    return std::nullopt;
  }
  std::vector<traffic::Listener> listeners;
  listeners.reserve(open->size());
  for (const auto& row : *open) listeners.push_back(traffic::Listener{row.pid, row.local_port});
  return listeners;
}

// Takes the finding by value so that its content can be moved out into whichever list matches the
// type it holds.
void add_finding(traffic::Finding finding, std::vector<WatcherView>& watchers,
                 std::vector<LeftoverView>& leftovers) {
  if (auto* w = std::get_if<WatcherView>(&finding)) watchers.push_back(std::move(*w));
  if (auto* l = std::get_if<LeftoverView>(&finding)) leftovers.push_back(std::move(*l));
}

// The traffic half of a reading: listeners, proxies, policy sets and
// environment variables, converted into entries.
struct TrafficPart {
  std::vector<WatcherView> watchers;  // proxy, policy and variable watchers, in the report's order
  // Kept apart from `watchers` so that build_report can put them first; the narrower readers take
  // only `watchers`.
  std::vector<WatcherView> policy_watchers;
  std::vector<LeftoverView> leftovers;
  std::vector<LeftoverView> policy_leftovers;
  std::vector<BrowserPolicySet> sets;
  // True when at least one proxy from any source, browser policies included, passes
  // traffic::intercepts. It is handed to the judging of root certificates.
  bool intercepting = false;
};

// Collects proxies from each source into one list before judging any, because `intercepting` needs
// the complete list. One program cache serves all the lookups of a reading. Without with_person,
// the person's proxies are not read, and the flag is passed on to the policy reading as well.
TrafficPart read_traffic(const platform::registry::Registry& registry, bool with_person,
                         const traffic::Listeners& listeners, bool computer_environment_only) {
  TrafficPart part;
  traffic::ProgramCache cache;
  std::vector<traffic::ProxyTarget> proxies;
  if (with_person) proxies = traffic::read_person_proxies(registry, listeners, cache);
  auto computer = traffic::read_computer_proxy(listeners, cache);
  proxies.insert(proxies.end(), computer.begin(), computer.end());
  auto host = traffic::read_host_proxies(listeners, cache);
  proxies.insert(proxies.end(), host.begin(), host.end());
  // The person's variables are read only when with_person is true and computer_environment_only is
  // false: true and true still gives the computer's variables alone.
  const auto environment = traffic::read_environment(registry, with_person && !computer_environment_only);
  auto env_proxies = traffic::environment_proxies(environment, listeners, cache);
  proxies.insert(proxies.end(), env_proxies.begin(), env_proxies.end());
  part.sets = read_browser_policies(registry, with_person, platform::host_sources().system_files);
  for (const BrowserPolicySet& set : part.sets) {
    auto found = policy_proxies(set, listeners, cache);
    proxies.insert(proxies.end(), found.begin(), found.end());
    for (const ForcedExtension& forced : set.forced)
      if (auto l = forced_extension_leftover(forced, set, listeners))
        part.policy_leftovers.push_back(std::move(*l));
    // Each policy set gets a watcher, whether or not it forces an extension or names a proxy.
    part.policy_watchers.push_back(policy_watcher(set));
  }
  part.intercepting = std::any_of(proxies.begin(), proxies.end(), traffic::intercepts);
  for (const auto& p : proxies) add_finding(traffic::proxy_finding(p), part.watchers, part.leftovers);
  for (const auto& e : environment)
    add_finding(traffic::environment_finding(e), part.watchers, part.leftovers);
  return part;
}

// The two failures weigh differently. Without the trusted list the roots are still checked, with
// the empty result passed on to root_finding; without the stores there is nothing to check, so no
// root is added. Both gaps are recorded when the caller passes a list.
void add_roots(std::vector<WatcherView>& watchers, std::vector<std::string>* not_read, bool intercepting) {
  auto authroot = app_lib::certs::authroot_list();
  if (!authroot && not_read) not_read->emplace_back(kNoAuthRoot);
  auto roots = app_lib::certs::check_roots(not_read);
  if (!roots) {
    if (not_read) not_read->push_back("The computer's certificate stores (" + roots.error() + ")");
    return;
  }
  for (const auto& root : *roots)
    if (auto w = certs::root_finding(root, authroot, intercepting)) watchers.push_back(std::move(*w));
}

bool has_id(const std::vector<WatcherView>& watchers, const std::string& id) {
  return std::any_of(watchers.begin(), watchers.end(), [&](const WatcherView& w) { return w.id == id; });
}

// std::unique compares neighbours only, so two entries with the same id merge when the sort has
// put them side by side. The first of them stays, and since the sort is stable, entries with equal
// keys keep the order in which they were gathered.
template <class T, class Less>
void stable_sort_and_dedupe(std::vector<T>& items, Less less) {
  std::stable_sort(items.begin(), items.end(), less);
  items.erase(std::unique(items.begin(), items.end(), [](const T& a, const T& b) { return a.id == b.id; }),
              items.end());
}

}  // namespace

// The words are part of the fingerprint, so renaming one changes the fingerprint of each watcher
// with that verdict. A value outside the enum gives an empty word.
std::string_view watcher_verdict_word(WatcherVerdict v) {
  switch (v) {
    case WatcherVerdict::NotSafe:
      return "NotSafe";
    case WatcherVerdict::Check:
      return "Check";
    case WatcherVerdict::Safe:
      return "Safe";
  }
  return {};
}

// Accepts 1 to 120 bytes of lower-case ASCII letters, digits and the marks - . : _ and nothing
// else. "this-app" passes, while "This-App" fails on its capitals, and a letter outside ASCII
// fails on its bytes.
bool is_item_id(std::string_view id) {
  if (id.empty() || id.size() > 120) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

// Changes when the verdict, title, detail, path or removal changes; the id, `can`, `why` and
// `known` do not count. settle_removals can rewrite the removal, so a fingerprint taken before it
// may differ from one taken after it. Compare only fingerprints taken at the same stage.
std::string fingerprint(const WatcherView& watcher) {
  // The parts are joined in a fixed order with line breaks between them, and reordering them would
  // change the fingerprints. A missing path counts the same as an empty one.
  const std::string text = std::string(watcher_verdict_word(watcher.verdict)) + "\n" + watcher.title + "\n" +
                           watcher.detail + "\n" + watcher.path.value_or("") + "\n" +
                           removal_debug(watcher.removal);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return text::hex_prefix(digest, 12);
}

std::string now_text() {
  std::string text = DateTime::now().to_rfc3339();
  // Writes UTC as an offset, so a time ending in 10:00:00Z ends in 10:00:00+00:00 instead. Text
  // with another ending is left alone.
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// Describes the app in the same form as the watchers it finds. A company is tested before
// signed_in, so it decides the detail when both are set; an empty context, as watchers_now passes,
// gives "Not signed in". The verdict is Safe, so settle_removals leaves the entry without a
// removal.
WatcherView this_app_entry(const WatchingContext& context) {
  WatcherView w;
  w.id = "this-app";
  w.area = WatchArea::ThisApp;
  w.verdict = WatcherVerdict::Safe;
  w.title = "Corvantis (this app)";
  if (context.company) {
    w.detail = "Reports to " + *context.company + "'s console";
  } else if (context.signed_in) {
    w.detail = "Signed in, not in a company";
  } else {
    w.detail = "Not signed in";
  }
  w.can =
      "Checks files by their fingerprints (hashes) with Corvantis's threat database, never the files "
      "themselves.";
  if (context.signed_in || context.company)
    w.can +=
        " Signed in, it checks in with this computer's name, Windows version and app version, and sends the "
        "problems it meets, never a file's name or contents, a person's name or an email address.";
  if (context.company) {
    std::string shared;
    // The separator goes before each item but the first: two items a and b give "a; b".
    for (std::size_t i = 0; i < context.shared.size(); ++i) shared += (i ? "; " : "") + context.shared[i];
    w.can += " It shares with " + *context.company + "'s console: " + shared + ".";
  }
  w.why = "Everything it shares is listed here and in Settings \xE2\x86\x92 Organisation, and on " +
          std::string(kPrivacyAddress) + ".";
  return w;
}

// Gives the entries their final removal. It needs the watchers in place first, since both
// `managed` and the shared-id test read them, and a management watcher added later would not block
// the removal of policies.
void settle_removals(WatchingView& report, const remove::Account& account) {
  const bool managed = std::any_of(report.watchers.begin(), report.watchers.end(),
                                   [](const WatcherView& w) { return w.area == WatchArea::Management; });
  for (LeftoverView& l : report.leftovers) {
    // This test comes first, so a leftover whose id also belongs to a watcher gets kStillAnswers
    // even when it is a company policy too. read_leftovers relies on that exact reason to drop
    // such entries.
    if (has_id(report.watchers, l.id)) {
      l.removal = remove::offer_no(kStillAnswers);
    } else if (managed && l.target && remove::is_policy(*l.target)) {
      l.removal = remove::offer_no(remove::kCompanyPolicy);
    } else {
      l.removal = remove::refuse_windows_own(l, account);
    }
  }
  for (WatcherView& w : report.watchers) {
    // Only a NotSafe watcher may offer a removal; any other loses whatever its check had set.
    if (w.verdict != WatcherVerdict::NotSafe) {
      w.removal.reset();
    } else if (w.target) {
      if (managed && remove::is_policy(*w.target)) {
        // With a target, the removal is decided anew through the same refusal rules as for
        // leftovers. When leftover_view gives nothing, the removal set by the check stays.
        w.removal = remove::offer_no(remove::kCompanyPolicy);
      } else if (auto view = remove::leftover_view(w)) {
        w.removal = remove::refuse_windows_own(*view, account);
      }
    } else if (!w.removal) {
      // Reached only without a target and without a removal from the check. A NotSafe watcher
      // without a target thus always carries an offer or a reason for having none.
      w.removal = remove::offer_no(remove::kCannotRemoveHere);
    }
  }
}

void sort_report(WatchingView& report) {
  // False sorts before true, so entries not yet known come ahead of known ones whatever their
  // verdict. Verdict and area follow the order of their enums, so reordering those enums reorders
  // the report.
  stable_sort_and_dedupe(report.watchers, [](const WatcherView& a, const WatcherView& b) {
    return std::tie(a.known, a.verdict, a.area, a.title) < std::tie(b.known, b.verdict, b.area, b.title);
  });
  stable_sort_and_dedupe(report.leftovers, [](const LeftoverView& a, const LeftoverView& b) {
    return std::tie(a.kind, a.title) < std::tie(b.kind, b.title);
  });
}

// Gathers entries without settling or sorting them, and `known` is not filled in here; the callers
// do what they need of that. The order of gathering matters, because the later stable sort keeps
// it among entries with equal keys.
WatchingView build_report(const platform::registry::Registry& registry, const WatchingContext& context,
                          bool with_leftovers) {
  WatchingView view;
  view.checked_at = now_text();
  view.supported = true;
  const traffic::Listeners listeners = read_listeners(&view.not_read);
  TrafficPart traffic_part = read_traffic(registry, true, listeners, false);
  // Policy watchers come before the proxies' and variables' own entries.
  view.watchers = std::move(traffic_part.policy_watchers);
  view.leftovers = std::move(traffic_part.policy_leftovers);
  view.watchers.insert(view.watchers.end(), traffic_part.watchers.begin(), traffic_part.watchers.end());
  view.leftovers.insert(view.leftovers.end(), traffic_part.leftovers.begin(), traffic_part.leftovers.end());
  add_roots(view.watchers, &view.not_read, traffic_part.intercepting);
  // The profiles' extensions, then the policy-forced ones no profile holds.
  ExtensionFindings extensions = profile_extension_findings(traffic_part.sets);
  // A forced extension already found in a profile keeps the profile's entry. The test runs against
  // the growing list, so two forced entries with one id also add only the first.
  for (WatcherView& w : forced_extension_watchers(traffic_part.sets))
    if (!has_id(extensions.watchers, w.id)) extensions.watchers.push_back(std::move(w));
  view.watchers.insert(view.watchers.end(), extensions.watchers.begin(), extensions.watchers.end());
  view.not_read.insert(view.not_read.end(), extensions.not_read.begin(), extensions.not_read.end());
  auto management = remote::management_check(registry);
  view.watchers.insert(view.watchers.end(), management.begin(), management.end());
  if (auto rdp = remote::remote_desktop_check()) view.watchers.push_back(std::move(*rdp));
  auto tools = remote::remote_tool_watchers(registry);
  view.watchers.insert(view.watchers.end(), tools.begin(), tools.end());
  view.watchers.push_back(this_app_entry(context));
  if (with_leftovers) {
    auto reading = leftovers::read(registry, true);
    view.leftovers.insert(view.leftovers.end(), reading.leftovers.begin(), reading.leftovers.end());
    view.not_read.insert(view.not_read.end(), reading.not_read.begin(), reading.not_read.end());
  }
  return view;
}

// The known marks must be set before sort_report, which sorts by them first.
WatchingView full_report(const platform::registry::Registry& registry, const WatchingContext& context,
                         const KnownSet& known, const remove::Account& account) {
  WatchingView view = build_report(registry, context, true);
  for (WatcherView& w : view.watchers) w.known = known.contains(w.id);
  settle_removals(view, account);
  sort_report(view);
  return view;
}

// Uses an empty context and skips leftovers::read, so the result depends on neither sign-in nor
// company. No known marks are set from a KnownSet here.
std::vector<WatcherView> watchers_now(const platform::registry::Registry& registry,
                                      const remove::Account& account) {
  WatchingView view = build_report(registry, WatchingContext{}, false);
  settle_removals(view, account);
  sort_report(view);
  return std::move(view.watchers);
}

// Returns the watchers in the order they were gathered, neither settled nor sorted, so their
// removals are still those the checks gave and duplicates are not merged.
std::vector<WatcherView> watchers_with_known(const platform::registry::Registry& registry,
                                             const KnownSet& known) {
  WatchingView view = build_report(registry, WatchingContext{}, false);
  for (WatcherView& w : view.watchers) w.known = known.contains(w.id);
  return std::move(view.watchers);
}

// Reads the traffic watchers only to tell which leftovers still answer; they are not returned.
// Gaps in the reading are not reported to the caller.
std::vector<LeftoverView> read_leftovers(const platform::registry::Registry& registry,
                                         const remove::Account& account) {
  WatchingView view;
  const traffic::Listeners listeners = read_listeners(nullptr);
  TrafficPart part = read_traffic(registry, true, listeners, false);
  view.watchers = std::move(part.watchers);
  view.leftovers = std::move(part.leftovers);
  view.leftovers.insert(view.leftovers.end(), part.policy_leftovers.begin(), part.policy_leftovers.end());
  auto reading = leftovers::read(registry, true);
  view.leftovers.insert(view.leftovers.end(), reading.leftovers.begin(), reading.leftovers.end());
  settle_removals(view, account);
  // Runs after settling, which writes the reason it looks for. Leftovers refused for another
  // reason stay in the list with that reason.
  std::erase_if(view.leftovers, [](const LeftoverView& l) {
    const auto* no = std::get_if<CannotRemove>(&l.removal.value);
    return no && no->why == kStillAnswers;
  });
  return std::move(view.leftovers);
}

// Returns just the NotSafe watchers whose settled removal is offered to an administrator. The
// with_person flag reaches only the traffic reading.
std::vector<WatcherView> read_watchers_for(const platform::registry::Registry& registry, bool with_person,
                                           const remove::Account& account) {
  WatchingView view;
  const traffic::Listeners listeners = read_listeners(nullptr);
  TrafficPart part = read_traffic(registry, with_person, listeners, false);
  view.watchers = std::move(part.watchers);
  view.leftovers = std::move(part.leftovers);
  add_roots(view.watchers, nullptr, part.intercepting);
  auto extensions = forced_extension_watchers(part.sets);
  view.watchers.insert(view.watchers.end(), extensions.begin(), extensions.end());
  auto management = remote::management_check(registry);
  view.watchers.insert(view.watchers.end(), management.begin(), management.end());
  settle_removals(view, account);
  std::erase_if(view.watchers, [](const WatcherView& w) {
    return w.verdict != WatcherVerdict::NotSafe || !w.removal || !remove::offers_admin(*w.removal);
  });
  return std::move(view.watchers);
}

// Gathers leftovers source by source and decides their removal directly through
// refuse_windows_own, not through settle_removals. Scheduled tasks that cannot be read are passed
// over, and the other sources are still read.
std::vector<LeftoverView> read_all_for(const platform::registry::Registry& registry, bool with_person,
                                       const remove::Account& account) {
  const std::string windows = leftovers::system_root();
  std::vector<LeftoverView> out = leftovers::startup_leftovers(leftovers::startup_items_for(false), windows);
  if (auto actions = leftovers::read_task_actions()) {
    auto tasks = leftovers::task_leftovers(*actions, windows);
    out.insert(out.end(), tasks.begin(), tasks.end());
  }
  for (const auto& s : leftovers::read_services(registry))
    if (auto l = leftovers::service_leftover(s, windows)) out.push_back(std::move(*l));
  for (const auto& e : leftovers::read_uninstall_entries(registry, false))
    if (auto l = leftovers::uninstall_leftover(e, windows)) out.push_back(std::move(*l));
  auto packages = leftovers::package_leftovers(platform::installed_packages::config_left());
  out.insert(out.end(), packages.begin(), packages.end());
  const traffic::Listeners listeners = read_listeners(nullptr);
  TrafficPart part = read_traffic(registry, with_person, listeners, true);
  // A leftover that shares its id with a watcher still goes to something
  // that answers: it is no leftover to remove.
  lists::TextSet watcher_ids;
  // The ids must be gathered from both proxies and variables before either leftover list is
  // filtered.
  for (const WatcherView& w : part.watchers) watcher_ids.insert(w.id);
  for (auto* list : {&part.policy_leftovers, &part.leftovers}) {
    auto kept = lists::next_leftover_not_in_set(std::move(*list), watcher_ids);
    out.insert(out.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  }
  // Waits until the list is complete, so that leftovers from each source get the same refusal
  // rules.
  for (LeftoverView& l : out) l.removal = remove::refuse_windows_own(l, account);
  return out;
}

// Casting to the report types makes push_back copy only their part of an entry, so fields that
// only the view types have stay out. A field added to a report type is carried along without a
// change here.
WatchingReport company_form(const WatchingView& view) {
  WatchingReport report;
  report.version = 1;
  report.checked_at = view.checked_at;
  report.supported = view.supported;
  report.not_read = view.not_read;
  for (const auto& w : view.watchers) report.watchers.push_back(static_cast<const WatcherReport&>(w));
  for (const auto& l : view.leftovers) report.leftovers.push_back(static_cast<const LeftoverReport&>(l));
  return report;
}

}  // namespace app_lib::engine::watching
