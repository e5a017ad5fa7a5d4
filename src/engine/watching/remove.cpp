/*
 * Takes found items off the computer in a way that Undo can reverse. plan_changes reads the
 * present state through WatchingSystem and turns a target into Change values that hold what is
 * needed to go both ways; apply_change carries one out and put_back reverses it. remove_one
 * records the plan in the journal before its first change and rolls back when a change fails, and
 * remove_items puts watcher findings through extra checks before handing them to remove_one.
 * undo_entry takes a journal entry to undo_changes, which checks each place before it touches one.
 * Purged packages are the exception: put_back always refuses them.
 */
#include "engine/watching/remove.h"

#include <algorithm>

#include "base/json/reader.h"
#include "base/log.h"
#include "engine/watching/offers.h"
#include "engine/watching/policy_edit.h"
#include "engine/watching/text_util.h"
#include "platform/net/person_proxy.h"
#include "platform/net/proxy_host.h"
#include "platform/security/root_store.h"
#include "platform/service/service_control.h"

namespace app_lib::engine::watching::remove {
namespace {

namespace tu = text_util;

auto remove_log() {
  return log::logger("app_lib::engine::watching::remove");
}

// Every value other than LocalMachine maps to the current user's hive.
Hive hive_of(TargetHive hive) {
  return hive == TargetHive::LocalMachine ? Hive::LocalMachine : Hive::CurrentUser;
}

// An empty optional means the value is not of a text kind, which differs from a text that is
// empty. Callers rely on this: runs_with_password and plan_extension treat the two cases
// separately.
std::optional<std::string> raw_text(const RawValue& raw) {
  if (raw.kind != 1 && raw.kind != 2) return std::nullopt;
  std::string out;
  // UTF-16LE up to the first NUL, as the registry text reader decodes it.
  return platform::registry::decode_text(raw.data);
}

// The result always has kind 1, even when the text was read from a value of kind 2. Undo writes
// back the saved RawValue, so the earlier kind returns with it.
RawValue text_raw(std::string_view text) {
  return RawValue{1, platform::registry::encode_text(text)};
}

// Tells from a service's saved key whether its account needs a password, which could not be
// supplied when the service is created again. No ObjectName, or one that is not text, counts as no
// password.
bool runs_with_password(const Tree& tree) {
  for (const auto& [name, value] : tree.values) {
    if (!tu::equals_ignoring_case(name, "ObjectName")) continue;
    auto text = raw_text(value);
    if (!text) return false;
    // The built-in accounts need no password, so "LocalSystem" and "NT AUTHORITY\LocalService"
    // give false, while an account such as ".\anna" gives true.
    return !(text->empty() || tu::equals_ignoring_case(*text, "LocalSystem") ||
             tu::starts_with_ignoring_case(*text, "NT AUTHORITY\\") ||
             tu::starts_with_ignoring_case(*text, "NT SERVICE\\"));
  }
  return false;
}

using Plan = Done<std::vector<Change>>;

// A read has two layers: the outer one fails when the value could not be read, the inner one is
// empty when it does not exist. The first ends the plan, the second only skips that value.
Plan plan_values(WatchingSystem& system, const ValuesTarget& t) {
  std::vector<Change> out;
  for (const auto& [key, name] : t.values) {
    auto value = system.read_value(hive_of(t.hive), key, name);
    if (!value) return std::unexpected(value.error());
    if (!*value) continue;
    // The last field is what the value becomes, and nullopt means it is deleted. The full old
    // value goes along for put_back.
    out.push_back(Change{ValueChange{hive_of(t.hive), key, name, **value, std::nullopt}});
  }
  return out;
}

// Switches off either the proxy script or the fixed proxy, as t.script says, and leaves the other
// one alone. The plan covers two places: the proxy settings read through read_proxy, and the
// matching registry value.
Plan plan_user_proxy(WatchingSystem& system, const UserProxyTarget& t) {
  std::vector<Change> out;
  auto before = system.read_proxy();
  if (!before) return std::unexpected(before.error());
  ProxySettings after = *before;
  if (!t.script) {
    // Clears bit 2, and sets bit 1 only when neither 4 nor 8 remains, so the flags never end up
    // without a mode. Flags 2 become 1, flags 6 become 4, and flags 3 become 1.
    after.flags &= ~2u;
    if ((after.flags & (4 | 8)) == 0) after.flags |= 1;
  } else {
    // The same for bit 4: flags 5 become 1, and flags 6 become 2. The script address is dropped as
    // well, while the other branch leaves the remaining proxy settings as they were.
    after.flags &= ~4u;
    if ((after.flags & (2 | 8)) == 0) after.flags |= 1;
    after.script.reset();
  }
  // Settings that already look as wanted add no change. If the registry value needs none either,
  // the plan is empty and remove_one reports the item as gone.
  if (after != *before) out.push_back(Change{UserProxyChange{*before, after}});
  const std::string key(platform::person_proxy::kInternetSettings);
  const std::string name = t.script ? "AutoConfigURL" : "ProxyEnable";
  // This read comes after the proxy settings were read and compared but before anything is
  // written, so both changes describe the state before the removal.
  auto value = system.read_value(Hive::CurrentUser, key, name);
  if (!value) return std::unexpected(value.error());
  if (*value) {
    const RawValue zero{4, {0, 0, 0, 0}};
    if (!t.script) {
      // ProxyEnable is set to a zero of kind 4 and not deleted. It is left alone when it already
      // holds exactly that, and a missing value is not created.
      if (**value != zero) out.push_back(Change{ValueChange{Hive::CurrentUser, key, name, **value, zero}});
    } else {
      out.push_back(Change{ValueChange{Hive::CurrentUser, key, name, **value, std::nullopt}});
    }
  }
  return out;
}

// Gathers the extension's entries from two places below the same policy key: the numbered values
// of the force list, and its member of the ExtensionSettings JSON.
Plan plan_extension(WatchingSystem& system, const ExtensionTarget& t) {
  std::vector<Change> out;
  const Hive hive = hive_of(t.hive);
  const std::string list_key = t.policy_key + "\\ExtensionInstallForcelist";
  auto values = system.read_values(hive, list_key);
  if (!values) return std::unexpected(values.error());
  std::span<const std::pair<std::string, RawValue>> rest(*values);
  // One extension can stand in the list more than once, so the search goes on behind each hit.
  // With hits at positions 1 and 3, the span next starts at 2 and then at 4, and each hit becomes
  // its own deletion.
  while (const auto* named = registry::find_value_by_first_entry(rest, t.extension_id)) {
    out.push_back(Change{ValueChange{hive, list_key, named->first, named->second, std::nullopt}});
    rest = rest.subspan(static_cast<std::size_t>(named - rest.data()) + 1);
  }
  auto settings = system.read_value(hive, t.policy_key, "ExtensionSettings");
  if (!settings) return std::unexpected(settings.error());
  if (*settings) {
    if (auto text = raw_text(**settings)) {
      // Text that does not parse, or parses to something other than an object, adds no change and
      // no error. The force-list changes found above still stand.
      if (auto parsed = json::parse(*text); parsed && parsed->is_object()) {
        for (auto it = parsed->begin(); it != parsed->end(); ++it) {
          if (!tu::equals_ignoring_case(it.key(), t.extension_id)) continue;
          // The member is erased from a copy, because the loop's iterator points into `parsed` and
          // it.key() is still being used. The search ends at the first key that matches apart from
          // letter case.
          json::Value rest = *parsed;
          rest.erase(it.key());
          out.push_back(Change{
              ValueChange{hive, t.policy_key, "ExtensionSettings", **settings, text_raw(rest.dump())}});
          break;
        }
      }
    }
  }
  return out;
}

// Works out a file's new text without writing it. An absent file, or one in which the edit finds
// nothing to take out, gives an empty plan and not an error.
Plan plan_host_file(WatchingSystem& system, const HostFileTarget& t) {
  auto before = system.read_host_file(t.path);
  if (!before) return std::unexpected(before.error());
  if (!*before) return std::vector<Change>{};
  std::optional<std::string> after;
  switch (t.edit) {
    // Leaves `after` unset, which in a HostFileChange stands for the file being gone.
    case HostFileTarget::Edit::WholeFile:
      break;
    case HostFileTarget::Edit::EnvironmentLine:
      after = platform::proxy::without_variable(**before, t.setting);
      if (!after) return std::vector<Change>{};
      break;
    case HostFileTarget::Edit::AptOption:
      after = platform::proxy::without_apt_option(**before, t.setting);
      if (!after) return std::vector<Change>{};
      break;
    case HostFileTarget::Edit::CertificateEntry:
      after = platform::root_store::without_conf_entry(**before, t.setting);
      if (!after) return std::vector<Change>{};
      break;
    case HostFileTarget::Edit::PolicyExtension:
    case HostFileTarget::Edit::PolicyProxy:
      after = t.edit == HostFileTarget::Edit::PolicyExtension ? without_policy_extension(**before, t.setting)
                                                              : without_policy_proxy(**before);
      if (!after) return std::vector<Change>{};
      // A file left with no policy at all goes.
      if (holds_no_policy(*after)) after.reset();
      break;
  }
  // The whole old text is stored, not just the part taken out, so put_back restores the file byte
  // for byte. The roots flag travels along, so that undoing rebuilds the store too.
  return std::vector<Change>{Change{HostFileChange{t.path, std::move(*before), std::move(after), t.roots}}};
}

// Writes a file's text and, for a certificate, rebuilds the system's store.
Done<void> write_host_change(WatchingSystem& system, const HostFileChange& c,
                             const std::optional<std::string>& text) {
  // The rebuild has to follow the write, because it must work from the new text. It is not started
  // when the write failed.
  if (auto done = system.write_host_file(c.path, text); !done) return done;
  if (c.roots) return system.rebuild_roots();
  return {};
}

}  // namespace

// Gives one of three answers: an error that tells why the item must stay, an empty list when there
// is nothing left to take away, or the changes in the order they are to be made. The removal
// itself is left to apply_change.
Plan plan_changes(const PersonContext& context, WatchingSystem& system, const RemovalTarget& target) {
  return std::visit(
      [&](const auto& t) -> Plan {
        using T = std::remove_cvref_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ValuesTarget>) {
          return plan_values(system, t);
        } else if constexpr (std::is_same_v<T, KeyTarget>) {
          // The whole tree below the key is read into the change, since after delete_key this copy
          // is all that put_back has to write from.
          auto tree = system.read_tree(hive_of(t.hive), t.key);
          if (!tree) return std::unexpected(tree.error());
          if (!*tree) return std::vector<Change>{};
          return std::vector<Change>{Change{KeyChange{hive_of(t.hive), t.key, std::move(**tree)}}};
        } else if constexpr (std::is_same_v<T, ShortcutTarget>) {
          // A missing shortcut is reported as kGoneOrBack, where most other targets return an
          // empty plan. In a target made of parts, that particular error is skipped.
          if (!system.file_exists(t.path)) return std::unexpected(std::string(kGoneOrBack));
          // The shortcut is moved to this place and not deleted. The place is settled during
          // planning so that the journal knows it before the file moves.
          auto place = system.keep_place(t.path);
          if (!place) return std::unexpected(place.error());
          return std::vector<Change>{Change{ShortcutChange{t.path, *place}}};
        } else if constexpr (std::is_same_v<T, TaskTarget>) {
          auto task = system.read_task(t.path);
          if (!task) return std::unexpected(task.error());
          if (!*task) return std::vector<Change>{};
          // Either of these logon kinds makes the plan fail, because register_task could not
          // restore the task without its password.
          if ((*task)->logon == 1 || (*task)->logon == 6)
            return std::unexpected(
                std::string("It runs with a saved password, which Windows never gives back, so it "
                            "could not be put back: remove it in Task Scheduler."));
          return std::vector<Change>{Change{TaskChange{t.path, std::move(**task)}}};
        } else if constexpr (std::is_same_v<T, ServiceTarget>) {
          auto state = system.service_state(t.name);
          if (!state) return std::unexpected(state.error());
          // A running service is refused before anything of it is read. One that is already gone
          // gives an empty plan, and other states go on to the account check.
          if (*state == ServiceState::Running)
            return std::unexpected(std::string("It is running, so it is not removed."));
          if (*state == ServiceState::Gone) return std::vector<Change>{};
          auto tree = system.read_tree(Hive::LocalMachine,
                                       std::string(platform::service_control::kServicesKey) + "\\" + t.name);
          if (!tree) return std::unexpected(tree.error());
          // The service was there a moment ago but its key is not, so there is nothing to save for
          // Undo and the plan stops.
          if (!*tree) return std::unexpected(std::string(kGoneOrBack));
          if (runs_with_password(**tree))
            return std::unexpected(
                std::string("It runs as an account with a password, which Windows never gives "
                            "back, so it could not be put back."));
          return std::vector<Change>{Change{ServiceChange{t.name, std::move(**tree)}}};
        } else if constexpr (std::is_same_v<T, UserProxyTarget>) {
          return plan_user_proxy(system, t);
        } else if constexpr (std::is_same_v<T, ExtensionTarget>) {
          return plan_extension(system, t);
        } else if constexpr (std::is_same_v<T, PackageTarget>) {
          // The version is kept in the change, but a purge is final all the same: put_back refuses
          // every PackageChange.
          auto version = system.package_left(t.name);
          if (!version) return std::unexpected(version.error());
          if (!*version) return std::vector<Change>{};
          return std::vector<Change>{Change{PackageChange{t.name, **version}}};
        } else if constexpr (std::is_same_v<T, CertificateTarget>) {
          // The saved certificate goes into the change, because put_back adds it to the store
          // again from that copy.
          auto saved = system.find_root(hive_of(t.hive), t.sha1);
          if (!saved) return std::unexpected(saved.error());
          if (!*saved) return std::vector<Change>{};
          return std::vector<Change>{Change{CertificateChange{hive_of(t.hive), t.sha1, std::move(**saved)}}};
        } else if constexpr (std::is_same_v<T, HostFileTarget>) {
          return plan_host_file(system, t);
        } else {
          // A target made of parts is planned by recursion and joined into one list in the order
          // of the parts. A part that is already gone is skipped, while any other error fails the
          // whole plan, so no item is removed by halves on purpose.
          std::vector<Change> all;
          for (const RemovalTarget& part : t.parts) {
            auto planned = plan_changes(context, system, part);
            if (!planned) {
              if (planned.error() == kGoneOrBack) continue;
              return planned;
            }
            all.insert(all.end(), planned->begin(), planned->end());
          }
          return all;
        }
      },
      target.value);
}

// Carries out one planned change without checking that the place still looks as it did when
// planned. The plan should therefore be applied soon after it was made, as remove_one does.
Done<void> apply_change(WatchingSystem& system, const Change& change) {
  return std::visit(
      [&](const auto& c) -> Done<void> {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ValueChange>) {
          // An `after` means the value is overwritten, and none means it is deleted. Switching off
          // ProxyEnable takes the first way, removing a force-list entry the second.
          return c.after ? system.write_value(c.hive, c.key, c.name, *c.after)
                         : system.delete_value(c.hive, c.key, c.name);
        } else if constexpr (std::is_same_v<C, KeyChange>) {
          return system.delete_key(c.hive, c.key);
        } else if constexpr (std::is_same_v<C, ShortcutChange>) {
          return system.move_file(c.path, c.kept);
        } else if constexpr (std::is_same_v<C, TaskChange>) {
          return system.delete_task(c.path);
        } else if constexpr (std::is_same_v<C, ServiceChange>) {
          return system.delete_service(c.name);
        } else if constexpr (std::is_same_v<C, UserProxyChange>) {
          return system.set_proxy(c.after);
        } else if constexpr (std::is_same_v<C, PackageChange>) {
          return system.purge_package(c.name);
        } else if constexpr (std::is_same_v<C, HostFileChange>) {
          return write_host_change(system, c, c.after);
        } else {
          return system.delete_root(c.hive, c.sha1);
        }
      },
      change.value);
}

// The mirror of apply_change: each branch uses the saved old state of the same change. It
// overwrites without looking, so undo_changes first asks place_as_left whether the place is still
// as the removal left it.
Done<void> put_back(WatchingSystem& system, const Change& change) {
  return std::visit(
      [&](const auto& c) -> Done<void> {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ValueChange>) {
          // A change without a `before` stands for a value that did not exist, so going back means
          // deleting it.
          return c.before ? system.write_value(c.hive, c.key, c.name, *c.before)
                          : system.delete_value(c.hive, c.key, c.name);
        } else if constexpr (std::is_same_v<C, KeyChange>) {
          return system.write_tree(c.hive, c.key, c.tree);
        } else if constexpr (std::is_same_v<C, ShortcutChange>) {
          return system.move_file(c.kept, c.path);
        } else if constexpr (std::is_same_v<C, TaskChange>) {
          return system.register_task(c.path, c.task);
        } else if constexpr (std::is_same_v<C, ServiceChange>) {
          return system.create_service(c.name, c.tree);
        } else if constexpr (std::is_same_v<C, UserProxyChange>) {
          return system.set_proxy(c.before);
        } else if constexpr (std::is_same_v<C, PackageChange>) {
          // A purged package cannot be restored from what the change holds, so this always fails
          // and the change stays among those not put back.
          return std::unexpected(std::string(kPurgeIsFinal));
        } else if constexpr (std::is_same_v<C, HostFileChange>) {
          return write_host_change(system, c, c.before);
        } else {
          return system.add_root(c.hive, c.saved);
        }
      },
      change.value);
}

namespace {

// Whether the place of a change still holds what the removal left.
Done<bool> place_as_left(WatchingSystem& system, const Change& change) {
  return std::visit(
      [&](const auto& c) -> Done<bool> {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ValueChange>) {
          auto now = system.read_value(c.hive, c.key, c.name);
          if (!now) return std::unexpected(now.error());
          // After an overwrite the value must still be there with the same kind and data. After a
          // deletion it must still be absent, so a value that some program wrote again counts as
          // something new.
          return c.after ? (*now && **now == *c.after) : !*now;
        } else if constexpr (std::is_same_v<C, KeyChange>) {
          auto now = system.read_tree(c.hive, c.key);
          if (!now) return std::unexpected(now.error());
          return !*now;
        } else if constexpr (std::is_same_v<C, ShortcutChange>) {
          return !system.file_exists(c.path);
        } else if constexpr (std::is_same_v<C, TaskChange>) {
          auto now = system.read_task(c.path);
          if (!now) return std::unexpected(now.error());
          return !*now;
        } else if constexpr (std::is_same_v<C, ServiceChange>) {
          auto now = system.service_state(c.name);
          if (!now) return std::unexpected(now.error());
          return *now == ServiceState::Gone;
        } else if constexpr (std::is_same_v<C, UserProxyChange>) {
          return true;
        } else if constexpr (std::is_same_v<C, PackageChange>) {
          auto now = system.package_left(c.name);
          if (!now) return std::unexpected(now.error());
          return !*now;
        } else if constexpr (std::is_same_v<C, HostFileChange>) {
          auto now = system.read_host_file(c.path);
          if (!now) return std::unexpected(now.error());
          // Both sides are optional texts, so this covers deleted files too: a file that should be
          // gone matches only when none is there, and an edited one only when its text is
          // unchanged.
          return *now == c.after;
        } else {
          auto now = system.find_root(c.hive, c.sha1);
          if (!now) return std::unexpected(now.error());
          return !*now;
        }
      },
      change.value);
}

}  // namespace

// Works in two passes, first checking each place and then restoring. `remaining` tells the caller
// which changes are still to be undone, and `failure` is unset only when all of them were put
// back.
UndoResult undo_changes(WatchingSystem& system, const std::vector<Change>& changes) {
  UndoResult result;
  result.remaining = changes;
  // The check covers the full list before the first write, so a place that was changed since then,
  // or cannot be read, stops the undo while the computer is untouched and `remaining` is complete.
  for (const Change& change : changes) {
    auto as_left = place_as_left(system, change);
    if (!as_left) {
      result.failure = as_left.error();
      return result;
    }
    if (!*as_left) {
      result.failure = std::string(kSomethingNew);
      return result;
    }
  }
  // Goes from the last change to the first, because later changes were made on top of earlier
  // ones. The loop condition tests i before lowering it, so an empty list ends at once and the
  // unsigned index never wraps inside the body.
  for (std::size_t i = changes.size(); i-- > 0;) {
    if (auto done = put_back(system, changes[i]); !done) {
      result.failure = "It could not be put back: " + done.error();
      return result;
    }
    // The change just restored is the last one in `remaining`, since both lists shrink from the
    // end. If it stayed there, the next attempt would find its place no longer as the removal left
    // it and would refuse.
    result.remaining.pop_back();
  }
  return result;
}

// Handles each id by itself: a refusal or a failure is noted with its reason and the next id is
// still tried. The checks run from the cheapest to those that read the system, and nothing is
// changed until the journal has the plan.
RemovedOutcome remove_one(const PersonContext& context, WatchingSystem& system,
                          const std::vector<LeftoverView>& leftovers, const std::vector<std::string>& ids,
                          const std::string& removed_at, JournalSink& journal) {
  RemovedOutcome outcome;
  const auto refuse = [&](const std::string& id, std::string_view why) {
    outcome.not_removed.push_back(NotRemoved{id, std::string(why)});
  };
  // Takes at most kIdsTakenAtOnce ids. With fewer, min keeps first() within the span, which would
  // otherwise be undefined behaviour.
  for (const std::string& id : std::span(ids).first(std::min(ids.size(), kIdsTakenAtOnce))) {
    auto found =
        std::find_if(leftovers.begin(), leftovers.end(), [&](const LeftoverView& l) { return l.id == id; });
    if (found == leftovers.end()) {
      refuse(id, kGoneOrBack);
      continue;
    }
    // The offer is worked out afresh for the account that is acting now, so the answer can be a
    // refusal even though the finding itself is in the list.
    const Removal offer = refuse_windows_own(*found, acting_account(context));
    if (const auto* no = std::get_if<CannotRemove>(&offer.value)) {
      refuse(id, no->why);
      continue;
    }
    // These two checks split the work between the person's app and the service: an offer for the
    // person is refused inside the service, and one for an administrator is refused outside it.
    if (offers_here(offer) && context.in_service) {
      refuse(id, "This one is the person's own: their app removes it.");
      continue;
    }
    if (offers_admin(offer) && !context.in_service) {
      refuse(id, "This one is the computer's: an administrator removes it.");
      continue;
    }
    if (!found->target) {
      refuse(id, kCannotRemoveHere);
      continue;
    }
    if (is_policy(*found->target) && system.is_managed()) {
      refuse(id, kCompanyPolicy);
      continue;
    }
    // The plan is made from the state at this moment and not from what the finding said, so the
    // saved old values are current.
    auto plan = plan_changes(context, system, *found->target);
    if (!plan) {
      refuse(id, plan.error());
      continue;
    }
    // An empty plan means the place holds nothing to take away any more. It is reported as such,
    // so no journal entry without changes is ever recorded.
    if (plan->empty()) {
      refuse(id, kGoneOrBack);
      continue;
    }
    // The plan is copied into the entry, not moved, because the loops below still apply and roll
    // back from `plan`.
    Removed entry{id,         found->kind, found->scope, found->title, found->detail,
                  removed_at, *plan,       std::nullopt, false};
    // Recording must come before the first change: if the program stopped halfway, the journal
    // would still hold the old state. When recording fails, the item is refused with nothing
    // changed.
    if (auto recorded = journal.record(entry); !recorded) {
      refuse(id, "It could not be kept for Undo, so it was not removed: " + recorded.error());
      continue;
    } else {
      // The journal's own version of the entry is used from here on, both for the result and for a
      // second record after a failed rollback.
      entry = std::move(*recorded);
    }
    std::optional<std::string> failure;
    std::size_t applied = 0;
    // Stops at the first change that fails. `applied` is then the number of changes that went
    // through: if the third of four fails, it is 2 and the rollback covers indexes 1 and 0.
    for (; applied < plan->size(); ++applied) {
      if (auto done = apply_change(system, (*plan)[applied]); !done) {
        failure = done.error();
        break;
      }
    }
    if (!failure) {
      outcome.removed.push_back(std::move(entry));
      continue;
    }
    // Put back what was changed, last first. What cannot be put back stays in
    // the journal so that Undo can finish it.
    std::vector<Change> still_changed;
    for (std::size_t i = applied; i-- > 0;) {
      if (auto back = put_back(system, (*plan)[i]); !back) {
        remove_log()->warn("A removal that failed could not be put back in full: {}", back.error());
        // Inserting at the front undoes the reversed walk, so the list keeps the order in which
        // the changes were made. Undo depends on that order. If both 1 and 0 fail, the list reads
        // 0, 1.
        still_changed.insert(still_changed.begin(), (*plan)[i]);
      }
    }
    // Everything was put back, so the entry written before the changes must go, or the person
    // would be offered an Undo for something that was never removed.
    if (still_changed.empty()) {
      journal.forget(id);
    } else {
      // The entry is recorded again with just the changes that are still in effect. Keeping the
      // full list would make a later undo fail on places that are already restored.
      entry.changes = std::move(still_changed);
      if (auto kept = journal.record(entry); !kept)
        remove_log()->warn("A half-removed setting could not be kept for Undo: {}", kept.error());
    }
    // The item counts as not removed even when part of it could not be rolled back. The reason
    // shown is the first failure, while rollback errors go to the log.
    refuse(id, "It could not be removed: " + *failure);
  }
  return outcome;
}

// Sorts the ids into refused ones and ones to remove, then lets remove_one do the work with its
// own checks on top. A finding has to be NotSafe at this moment, so one that has since changed to
// Check is left alone.
RemovedOutcome remove_items(const PersonContext& context, WatchingSystem& system,
                            const std::vector<WatcherView>& watchers, const std::vector<std::string>& ids,
                            const std::string& removed_at, JournalSink& journal) {
  RemovedOutcome outcome;
  std::vector<std::string> to_remove;
  for (const std::string& id : std::span(ids).first(std::min(ids.size(), kIdsTakenAtOnce))) {
    auto found =
        std::find_if(watchers.begin(), watchers.end(), [&](const WatcherView& w) { return w.id == id; });
    // The first reason that fits is the one shown, so the order matters: a program that should be
    // closed gets the advice to close it before the missing target is noticed.
    std::optional<std::string> why;
    if (found == watchers.end()) {
      why = kWatcherGone;
    } else if (found->verdict != WatcherVerdict::NotSafe) {
      why = "It is no longer called not so safe, so nothing was removed. Check again.";
    } else if (found->removal && std::holds_alternative<CloseInstead>(found->removal->value)) {
      why = "A program running without being installed is closed, not removed: use Close it.";
    } else if (const auto* no =
                   found->removal ? std::get_if<CannotRemove>(&found->removal->value) : nullptr) {
      why = no->why;
    } else if (!found->target) {
      why = kCannotRemoveHere;
    }
    if (why) {
      outcome.not_removed.push_back(NotRemoved{id, *why});
    } else {
      to_remove.push_back(id);
    }
  }
  // remove_one works on leftovers, so the watchers are converted to that shape. A watcher without
  // such a view is left out, and remove_one would then refuse its id as gone.
  std::vector<LeftoverView> views;
  for (const WatcherView& w : watchers)
    if (auto view = leftover_view(w)) views.push_back(std::move(*view));
  MarkWatching marked(journal);
  // remove_one is given the wrapper in place of the journal. The entries it hands back are flagged
  // as well, in the loop below, before they reach the caller.
  RemovedOutcome inner = remove_one(context, system, views, to_remove, removed_at, marked);
  for (Removed& r : inner.removed) {
    r.watching = true;
    outcome.removed.push_back(std::move(r));
  }
  // The refusals decided here come first, followed by those of remove_one. The list therefore does
  // not follow the order of the ids asked for.
  outcome.not_removed.insert(outcome.not_removed.end(), inner.not_removed.begin(), inner.not_removed.end());
  return outcome;
}

// Undoes one kept removal. When `visible` is given it must agree for the journal's user, and an
// entry it hides is answered just like one that does not exist. Passing null skips that test.
Done<Removed> undo_entry(WatchingSystem& system, Journal& journal, const std::string& id,
                         bool (*visible)(const Removed&, const std::optional<std::string>&)) {
  const auto& entries = journal.entries();
  auto found = std::find_if(entries.begin(), entries.end(), [&](const Removed& e) {
    return e.id == id && (!visible || visible(e, journal.user()));
  });
  if (found == entries.end()) return std::unexpected(std::string(kNoLongerKept));
  // Works on a copy, because `entries` refers to the journal's own list and forget_entry takes the
  // entry out of it, while the caller still gets it back.
  Removed entry = *found;
  UndoResult result = undo_changes(system, entry.changes);
  if (!result.failure) {
    // The entry is forgotten only after every change was put back, so an undo that fails can be
    // tried again.
    journal.forget_entry(id);
    return entry;
  }
  // Fewer changes left than before means part of the undo went through. The journal then keeps
  // just the rest, so that the next attempt starts where this one stopped. When nothing was
  // restored, the entry is left as it is.
  if (result.remaining.size() < entry.changes.size()) {
    if (auto kept = journal.keep_changes(id, result.remaining); !kept)
      remove_log()->warn("What is left to put back could not be kept: {}", kept.error());
  }
  return std::unexpected(*result.failure);
}

}  // namespace app_lib::engine::watching::remove
