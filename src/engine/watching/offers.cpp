/*
 * Decides who can carry out a removal: the person's app, an administrator's service, or nobody,
 * with the reason in words. The answer is found by elimination, from a missing target through
 * Windows' own entries, file rights and policies to the kind of target and its registry hive, and
 * the first rule that fits wins. A watcher judged not safe is first turned into a leftover, which
 * carries a refusal until it is put through those rules.
 */
#include "engine/watching/offers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/watching/host_paths.h"
#include "engine/watching/text_util.h"

namespace app_lib::engine::watching::remove {

Removal offer_here() {
  return Removal{RemoveHere{}};
}
Removal offer_admin() {
  return Removal{RemoveByAdmin{}};
}
Removal offer_no(std::string_view why) {
  return Removal{CannotRemove{std::string(why)}};
}
bool offers_here(const Removal& removal) {
  return std::holds_alternative<RemoveHere>(removal.value);
}
bool offers_admin(const Removal& removal) {
  return std::holds_alternative<RemoveByAdmin>(removal.value);
}

namespace {

// One matching key is enough, and an empty list gives false. The prefix ends in a backslash, so
// "Software\Policies\X" matches and "Software\PoliciesOld" does not.
bool values_under_policies(const ValuesTarget& values) {
  return std::any_of(values.values.begin(), values.values.end(), [](const auto& kv) {
    return text_util::starts_with_ignoring_case(kv.first, "software\\policies\\");
  });
}

Removal offer_by_hive(TargetHive hive) {
  return hive == TargetHive::LocalMachine ? offer_admin() : offer_here();
}

}  // namespace

// A group counts as a policy as soon as one part does, at any depth, because the check calls
// itself on the parts.
bool is_policy(const RemovalTarget& target) {
  if (std::holds_alternative<ExtensionTarget>(target.value)) return true;
  if (const auto* file = std::get_if<HostFileTarget>(&target.value)) return file->policy;
  if (const auto* values = std::get_if<ValuesTarget>(&target.value)) return values_under_policies(*values);
  if (const auto* all = std::get_if<AllTarget>(&target.value))
    return std::any_of(all->parts.begin(), all->parts.end(), [](const auto& p) { return is_policy(p); });
  return false;
}

bool is_machine_wide(const RemovalTarget& target) {
  return std::visit(
      [](const auto& t) -> bool {
        using T = std::remove_cvref_t<decltype(t)>;
        if constexpr (std::is_same_v<T, TaskTarget> || std::is_same_v<T, ServiceTarget> ||
                      std::is_same_v<T, PackageTarget> || std::is_same_v<T, HostFileTarget>) {
          return true;
        } else if constexpr (std::is_same_v<T, AllTarget>) {
          return std::any_of(t.parts.begin(), t.parts.end(),
                             [](const auto& p) { return is_machine_wide(p); });
        } else if constexpr (requires { t.hive; }) {
          // Reached by any remaining target type that has a hive member, so a new type with one is
          // covered without being named here; a type without one counts as the person's own.
          return t.hive == TargetHive::LocalMachine;
        } else {
          return false;
        }
      },
      target.value);
}

Account this_process_account() {
  return platform::user_access::own_identity();
}

Removal refuse_windows_own(const LeftoverView& leftover, const Account& account) {
  if (!leftover.target) {
    // A check that says why it cannot be removed keeps its words.
    if (const auto* no = std::get_if<CannotRemove>(&leftover.removal.value)) return offer_no(no->why);
    return offer_no(kCannotRemoveHere);
  }
  switch (leftover.kind) {
    case LeftoverKind::Startup:
    case LeftoverKind::Task:
    case LeftoverKind::Service:
    case LeftoverKind::InstalledEntry: {
      // Title and detail are joined with a space so that no match can form across the two. This
      // runs before the file check, so a start-up entry titled "Windows Helper" is refused even
      // when the account could change its file.
      const std::string words = text_util::ascii_lower(leftover.title + " " + leftover.detail);
      if (words.find("microsoft") != std::string::npos || words.find("windows") != std::string::npos)
        return offer_no(kWindowsOwn);
      break;
    }
    default:
      break;
  }
  const RemovalTarget& target = *leftover.target;
  // A file of this computer is removed by whoever may change it: the person's
  // app when the person may, else the protection service.
  const auto may_change = [&](const std::string& path) {
    auto host = host_path(path);
    if (!host) return offer_admin();
    // Judged in the folder that really holds it: a link on the way (a home
    // folder reached through one) changes nothing of who may change it. The
    // file itself may be a link, which is what is changed.
    std::error_code ec;
    const auto folder = std::filesystem::weakly_canonical(host->parent_path(), ec);
    // Example: with /home/u linked to /data/u, /home/u/.config/x is judged as /data/u/.config/x.
    // If the folder cannot be resolved, the unresolved path is judged instead.
    const auto file = ec ? *host : folder / host->filename();
    return platform::user_access::could_replace(account, file) ? offer_here() : offer_admin();
  };
  // Files and shortcuts are settled before the policy rule, so a policy file that the account may
  // change is still offered here.
  if (const auto* file = std::get_if<HostFileTarget>(&target.value)) return may_change(file->path);
  if (const auto* shortcut = std::get_if<ShortcutTarget>(&target.value)) return may_change(shortcut->path);
  // Policies go to the administrator whatever their hive, so this has to come before the choice by
  // hive below.
  if (is_policy(target)) return offer_admin();
  return std::visit(
      [](const auto& t) -> Removal {
        using T = std::remove_cvref_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ValuesTarget> || std::is_same_v<T, KeyTarget> ||
                      std::is_same_v<T, CertificateTarget> || std::is_same_v<T, ExtensionTarget>) {
          return offer_by_hive(t.hive);
        } else if constexpr (std::is_same_v<T, TaskTarget> || std::is_same_v<T, ServiceTarget> ||
                             std::is_same_v<T, PackageTarget>) {
          return offer_admin();
        } else {
          return offer_here();
        }
      },
      target.value);
}

std::optional<LeftoverView> leftover_view(const WatcherView& watcher) {
  // The target test also covers the dereferences below.
  if (watcher.verdict != WatcherVerdict::NotSafe || !watcher.target) return std::nullopt;
  LeftoverView view;
  view.id = watcher.id;
  view.title = watcher.title;
  view.detail = watcher.detail;
  view.effect = watcher.can;
  view.path = watcher.path;
  view.target = watcher.target;
  view.scope = is_machine_wide(*watcher.target) ? Scope::Computer : Scope::User;
  const RemovalTarget& target = *watcher.target;
  const auto* file = std::get_if<HostFileTarget>(&target.value);
  // Certificates are tested before policies, so a file marked both roots and policy is shown as a
  // certificate.
  if (std::holds_alternative<CertificateTarget>(target.value) || (file && file->roots)) {
    view.kind = LeftoverKind::Certificate;
  } else if (is_policy(target)) {
    view.kind = LeftoverKind::BrowserPolicy;
  } else {
    const auto* values = std::get_if<ValuesTarget>(&target.value);
    // The whole key must match, apart from case. Whatever fits no earlier kind ends up as Proxy.
    const bool environment =
        values && std::any_of(values->values.begin(), values->values.end(), [](const auto& kv) {
          return text_util::equals_ignoring_case(kv.first, "Environment") ||
                 text_util::equals_ignoring_case(
                     kv.first, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
        });
    view.kind = environment && !file ? LeftoverKind::Environment : LeftoverKind::Proxy;
  }
  // Only a starting value: refuse_windows_own does not read it when a target is set, as it is
  // here.
  view.removal = offer_no(kCannotRemoveHere);
  return view;
}

}  // namespace app_lib::engine::watching::remove
