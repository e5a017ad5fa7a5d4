/*
 * Reads the extensions of the Chromium browsers and Firefox from their profile files and reports
 * those that can see pages, steer traffic or control tabs. read_extensions brings both families to
 * one BrowserExtension form, with Firefox's locations turned into the Chromium numbers, so that
 * the later steps need few special cases. profile_extension_findings drives it all: it reads, lets
 * extension_watcher judge each extension, and asks extension_removal about the NotSafe ones. A
 * profile that cannot be read is named in `not_read` and does not stop the rest. Each extension
 * points to its Browser, which must outlive it.
 */
#include "engine/watching/extensions.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/json/reader.h"
#include "engine/watching/host_paths.h"
#include "engine/watching/offers.h"
#include "engine/watching/stable_id.h"
#include "engine/watching/text_util.h"
#include "engine/watching/traffic.h"
#include "platform/fs/file_care.h"
#include "platform/fs/fs.h"
#include "platform/system/paths.h"

namespace app_lib::engine::watching {
namespace {

namespace tu = text_util;
namespace ext_fs = std::filesystem;

// Preference files of a long-used profile reach a few megabytes; a bigger one
// is not read.
constexpr std::size_t kLargestProfileFile = 64u << 20;
constexpr std::size_t kLargestManifest = 4u << 20;
// Exact permission names. The first two are enough for a finding; "nativeMessaging" only adds a
// sentence to one that exists for another reason.
constexpr std::array<std::string_view, 3> kRiskyPermissions{"proxy", "debugger", "nativeMessaging"};

// A host path from a Windows-style relative path ("a\b" under `base`).
ext_fs::path ext_joined_host_path(const ext_fs::path& base, std::string_view relative) {
  ext_fs::path out = base;
  std::size_t start = 0;
  // Equality is allowed so that a path ending in a separator is still handled: the last part is
  // then empty and skipped. "abc\1.0_0" becomes base/abc/1.0_0.
  while (start <= relative.size()) {
    const auto cut = relative.find_first_of("\\/", start);
    const std::string_view part =
        relative.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (!part.empty()) out /= std::string(part);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return out;
}

std::optional<json::Value> ext_json_file(const ext_fs::path& path, std::size_t limit) {
  auto text = platform::fs::read_text_up_to(path, limit);
  // A text past the limit counts as unreadable, never as a shortened file.
  if (!text || text->size() > limit) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Gives null both for a value that is not an object and for a missing name, so lookups on an empty
// manifest need no check first. The pointer leads into `object` and is valid only while that lives
// unchanged.
const json::Value* ext_member(const json::Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> ext_text_member(const json::Value& object, std::string_view name) {
  const json::Value* v = ext_member(object, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> ext_integer_member(const json::Value& object, std::string_view name) {
  const json::Value* v = ext_member(object, name);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // A number above INT64_MAX counts as missing; the cast would otherwise turn it into another
    // value.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

bool ext_flag_member(const json::Value& object, std::string_view name) {
  const json::Value* v = ext_member(object, name);
  return v && v->is_boolean() && v->get<bool>();
}

void ext_append_texts(const json::Value* list, std::vector<std::string>& out) {
  if (!list || !list->is_array()) return;
  for (const json::Value& item : *list)
    if (item.is_string()) out.push_back(item.get<std::string>());
}

// Tells whether an extension is left out before anything else of it is read. A missing `state` or
// `disable_reasons` does not count as switched off.
bool ext_is_skipped(const json::Value& settings) {
  if (auto location = ext_integer_member(settings, "location");
      location && (*location == 5 || *location == 10))
    return true;
  if (auto state = ext_integer_member(settings, "state"); state && *state == 0) return true;
  const json::Value* reasons = ext_member(settings, "disable_reasons");
  if (reasons && reasons->is_array() && !reasons->empty()) return true;
  // The reasons can be a list or a single number, and any number but zero means disabled. It is
  // read by its signedness so that a large unsigned value is not misread.
  if (reasons && reasons->is_number_integer() &&
      !(reasons->is_number_unsigned() ? reasons->get<std::uint64_t>() == 0
                                      : reasons->get<std::int64_t>() == 0))
    return true;
  return false;
}

// The localised name a "__MSG_key__" name stands for; the raw name when any
// piece is missing.
std::string ext_localised_name(const std::string& raw, const json::Value& manifest,
                               const std::optional<ext_fs::path>& folder) {
  // The prefix takes 6 characters and the suffix 2. Without the length test "__MSG__", with 7,
  // would pass both other tests and make size() - 8 wrap around. "__MSG_appName__" has 15
  // characters and gives the 7 of "appName".
  if (raw.size() < 8 || !raw.starts_with("__MSG_") || !raw.ends_with("__") || !folder) return raw;
  const std::string key = raw.substr(6, raw.size() - 8);
  const std::string locale = ext_text_member(manifest, "default_locale").value_or("en");
  auto messages = ext_json_file(*folder / "_locales" / locale / "messages.json", kLargestManifest);
  if (!messages || !messages->is_object()) return raw;
  for (auto it = messages->begin(); it != messages->end(); ++it) {
    // Message keys are matched without regard to case, so the object has to be walked rather than
    // looked up by name.
    if (!tu::equals_ignoring_case(it.key(), key)) continue;
    if (auto message = ext_text_member(it.value(), "message")) return tu::trim(*message);
    return raw;
  }
  return raw;
}

bool ext_is_broad_pattern(std::string_view pattern) {
  const std::string trimmed = tu::trim(pattern);
  if (trimmed == "<all_urls>") return true;
  const auto scheme_end = trimmed.find("://");
  if (scheme_end == std::string::npos) return false;
  const std::string_view rest = std::string_view(trimmed).substr(scheme_end + 3);
  return rest == "*" || rest.starts_with("*/");
}

// Sets what an extension may do from its API permissions and host patterns:
// `broad` unless the browser withholds its hosts, and its risky permissions.
void ext_judge(BrowserExtension& e, const std::vector<std::string>& api, const std::vector<std::string>& hosts,
               bool withholding) {
  e.broad = !withholding && std::any_of(hosts.begin(), hosts.end(),
                                        [](const std::string& h) { return ext_is_broad_pattern(h); });
  // Runs in the order of kRiskyPermissions, so `risky` has a fixed order and no duplicates.
  // Withheld hosts do not affect it, since these are API permissions.
  for (std::string_view risky : kRiskyPermissions)
    if (std::find(api.begin(), api.end(), risky) != api.end()) e.risky.emplace_back(risky);
}

bool ext_has_risky(const BrowserExtension& e, std::string_view permission) {
  return std::find(e.risky.begin(), e.risky.end(), permission) != e.risky.end();
}

bool ext_policy_installed(std::int64_t location) {
  return location == 7 || location == 9;
}

// `from_store` decides the verdict, and `by_company` only the wording of the reason.
struct ExtensionSource {
  std::string text;
  bool from_store = false;
  bool by_company = false;
};

// Firefox's add-ons site, where its store's extensions come from.
constexpr std::string_view kFirefoxStoreHost = "addons.mozilla.org";

// Whether an extension's address is its browser's store: Firefox's add-ons
// site for Firefox, the Chromium stores' update addresses for the others.
bool ext_store_address(const BrowserExtension& e) {
  // For a Firefox add-on `update_url` holds the address it was downloaded from, so its host is
  // compared rather than an update address.
  if (e.browser->short_id == "firefox")
    return e.update_url && traffic::address_host(tu::ascii_lower(*e.update_url)) == kFirefoxStoreHost;
  return is_store_update_address(e.update_url);
}

// Turns location, store flag and address into words and the two flags, where the first match wins.
// Location 7 with a known store address is both from the store and by the company; with an address
// that is not the store's it falls through to the next policy line and has neither flag.
ExtensionSource ext_source_of(const BrowserExtension& e) {
  const std::string store(e.browser->store);
  const auto loc = e.location;
  // The browser's own store flag is enough here, whatever the update address says.
  if (loc == 1 && e.from_webstore) return {"from the " + store, true, false};
  if ((loc == 1 || ext_policy_installed(loc)) && ext_store_address(e)) {
    if (ext_policy_installed(loc))
      return e.update_url ? ExtensionSource{"installed by a policy, from the " + store, true, true}
                          : ExtensionSource{"installed by a policy, not from a store"};
    if (e.update_url) return {"from the " + store, true, false};
    return {"not from a store"};
  }
  if (ext_policy_installed(loc)) return {"installed by a policy, not from a store"};
  if (loc == 2 || loc == 3 || loc == 6) return {"installed by a program on this computer"};
  if (loc == 4) return {e.folder ? "loaded from a folder (" + *e.folder + ")" : "loaded from a folder"};
  if (loc == 8) return {"loaded by a command line"};
  return {"not from a store"};
}

// One extension in several profiles of a browser becomes one entry. A later copy adds only its
// profile's name, and the details of the first one found stand. The extension passed in must
// already list its own profile, as nothing is added when it is new.
void ext_merge_into(std::vector<BrowserExtension>& list, BrowserExtension extension,
                    const std::string& profile) {
  for (BrowserExtension& known : list) {
    if (known.id == extension.id && known.browser->short_id == extension.browser->short_id) {
      known.profiles.push_back(profile);
      return;
    }
  }
  list.push_back(std::move(extension));
}

// Firefox as a browser of the extension findings. Its policies are not
// registry policies of the Chromium kind, so no policy set names it and its
// profile family is never asked.
const Browser& ext_firefox() {
  // Static, because every Firefox add-on keeps a pointer to it.
  static const Browser kFirefox{"Firefox", "firefox", "SOFTWARE\\Policies\\Mozilla\\Firefox",
                                platform::browser_profiles::Chromium::chrome, "Firefox Add-ons"};
  return kFirefox;
}

// The location word of a Firefox add-on as the Chromium family's number that
// means the same: built into the browser (5), installed by a program on this
// computer (2: from a shared folder, or put into the profile by another
// program), loaded from a folder for this session (4), installed by a policy
// (9), else installed in the profile (1).
std::int64_t ext_firefox_location(const json::Value& addon) {
  // The order of the tests matters: built-in add-ons are settled first, and the policy source is
  // asked before `foreignInstall`, so an add-on with both gets 9 and not 2.
  const std::string where = ext_text_member(addon, "location").value_or("");
  const json::Value* telemetry = ext_member(addon, "installTelemetryInfo");
  const std::string source = telemetry ? ext_text_member(*telemetry, "source").value_or("") : "";
  if (where.starts_with("app-builtin") || where == "app-system-defaults" || where == "app-system-addons" ||
      ext_flag_member(addon, "isSystem") || ext_flag_member(addon, "isBuiltin"))
    return 5;
  if (source == "enterprise-policy") return 9;
  if (where == "temporary") return 4;
  if (where == "app-system-share" || where == "app-system-local" || where == "app-global" ||
      where == "app-system-user" || ext_flag_member(addon, "foreignInstall"))
    return 2;
  return 1;
}

// One Firefox add-on of a profile's extensions.json: none for a theme, a
// language pack or another kind, for one built into the browser, and for one
// switched off.
std::optional<BrowserExtension> ext_firefox_addon(const json::Value& addon, const std::string& profile) {
  auto id = ext_text_member(addon, "id");
  if (!id || id->empty() || ext_text_member(addon, "type").value_or("") != "extension") return std::nullopt;
  const std::int64_t location = ext_firefox_location(addon);
  const json::Value* active = ext_member(addon, "active");
  // Only an `active` that is there and false excludes an add-on; a missing one does not.
  if (location == 5 || (active && active->is_boolean() && !active->get<bool>()) ||
      ext_flag_member(addon, "userDisabled") || ext_flag_member(addon, "appDisabled"))
    return std::nullopt;
  BrowserExtension e;
  e.id = *id;
  e.browser = &ext_firefox();
  e.profiles.push_back(profile);
  e.location = location;
  const json::Value* locale = ext_member(addon, "defaultLocale");
  e.name = tu::trim(locale ? ext_text_member(*locale, "name").value_or("") : "");
  if (e.name.empty()) e.name = e.id;
  std::vector<std::string> api;
  std::vector<std::string> hosts;
  // Without `userPermissions` both lists stay empty, and extension_watcher then reports nothing
  // for the add-on.
  if (const json::Value* granted = ext_member(addon, "userPermissions")) {
    ext_append_texts(ext_member(*granted, "permissions"), api);
    ext_append_texts(ext_member(*granted, "origins"), hosts);
  }
  ext_judge(e, api, hosts, false);
  // Where it was downloaded from stands for the update address: the add-ons
  // site for one from the store.
  e.update_url = ext_text_member(addon, "sourceURI");
  // Has to follow the lines that set `browser` and `update_url`, since ext_store_address reads
  // both.
  e.from_webstore = location == 1 && ext_store_address(e);
  if (location == 4) e.folder = ext_text_member(addon, "path");
  return e;
}

// The add-ons of Firefox's profiles, each profile's extensions.json; a file
// that is there but does not read as a list of add-ons is not read.
void ext_read_firefox(const platform::browser_profiles::DataRoots& roots, ExtensionReading& reading) {
  namespace bp = platform::browser_profiles;
  std::vector<BrowserExtension> found;
  for (const ext_fs::path& folder : bp::firefox_profiles(roots, bp::FirefoxPart::settings)) {
    const std::string profile = text::from_path(folder.filename());
    const ext_fs::path file = folder / "extensions.json";
    if (!platform::care::facts(file, true)) continue;  // no add-ons kept yet
    const auto list = ext_json_file(file, kLargestProfileFile);
    const json::Value* addons = list ? ext_member(*list, "addons") : nullptr;
    // The file exists at this point, so a failure to read or parse it is reported, unlike a
    // missing file.
    if (!addons || !addons->is_array()) {
      reading.not_read.push_back("Firefox's extensions in profile " + profile);
      continue;
    }
    for (const json::Value& addon : *addons)
      if (auto e = ext_firefox_addon(addon, profile)) ext_merge_into(found, std::move(*e), profile);
  }
  for (BrowserExtension& e : found) reading.extensions.push_back(std::move(e));
}

}  // namespace

std::vector<std::string> site_access_permissions(std::span<const std::string> permissions) {
  std::vector<std::string> out;
  for (const auto& p : permissions) {
    if (p.find("://") != std::string::npos || p == "<all_urls>") out.push_back(p);
  }
  return out;
}

// Builds one extension from its entry in the profile's settings; none when it is disabled or of a
// skipped location. `browser` is kept by address, so it must live as long as the result.
std::optional<BrowserExtension> read_extension(std::string_view id, const json::Value& settings,
                                               const Browser& browser, std::string_view profile,
                                               const std::filesystem::path& extensions_folder) {
  if (ext_is_skipped(settings)) return std::nullopt;
  BrowserExtension e;
  e.id = std::string(id);
  e.browser = &browser;
  e.profiles.emplace_back(profile);
  e.location = ext_integer_member(settings, "location").value_or(0);
  e.from_webstore = ext_flag_member(settings, "from_webstore");

  const std::optional<std::string> path_text = ext_text_member(settings, "path");
  std::optional<ext_fs::path> folder;
  // A drive path such as "C:\x" is mapped to this host, one starting with "/" is taken as it is,
  // and any other is relative to the profile's extensions folder. The length test comes first so
  // that reading the second character is valid.
  if (path_text && path_text->size() >= 3 && (*path_text)[1] == ':') {
    folder = host_path(*path_text);
  } else if (path_text && path_text->starts_with('/')) {
    folder = ext_fs::path(*path_text);  // an unpacked extension's folder on this computer
  } else if (path_text && !path_text->empty()) {
    folder = ext_joined_host_path(extensions_folder, *path_text);
  }

  // The manifest kept in the settings is preferred, and the one on disk is read only without it.
  // With neither, this stays null, every lookup in it finds nothing, and the name falls back to
  // the id.
  json::Value manifest;
  if (const json::Value* kept = ext_member(settings, "manifest")) {
    manifest = *kept;
  } else if (folder) {
    if (auto read = ext_json_file(*folder / "manifest.json", kLargestManifest)) manifest = std::move(*read);
  }

  e.name = tu::trim(ext_text_member(manifest, "name").value_or(""));
  e.name = ext_localised_name(e.name, manifest, folder);
  if (e.name.empty()) e.name = e.id;

  std::vector<std::string> api;
  std::vector<std::string> hosts;
  // What the browser has actually granted outweighs what the manifest asks for, so the manifest's
  // lists are used only when no granted set is stored.
  if (const json::Value* active = ext_member(settings, "active_permissions")) {
    ext_append_texts(ext_member(*active, "api"), api);
    ext_append_texts(ext_member(*active, "explicit_host"), hosts);
    ext_append_texts(ext_member(*active, "scriptable_host"), hosts);
  } else {
    ext_append_texts(ext_member(manifest, "permissions"), api);
    // Older manifests put host patterns among the permissions. They are copied to `hosts` and also
    // stay in `api`, where they match no risky name.
    for (std::string& p : site_access_permissions(api)) hosts.push_back(std::move(p));
    ext_append_texts(ext_member(manifest, "host_permissions"), hosts);
    if (const json::Value* scripts = ext_member(manifest, "content_scripts"); scripts && scripts->is_array())
      for (const json::Value& script : *scripts) ext_append_texts(ext_member(script, "matches"), hosts);
  }
  ext_judge(e, api, hosts, ext_flag_member(settings, "withholding_permissions"));

  e.update_url = ext_text_member(manifest, "update_url");
  // Keeps the path as the settings wrote it, not the folder worked out for this host.
  if (e.location == 4 && path_text) e.folder = *path_text;
  return e;
}

ExtensionReading read_extensions() {
  ExtensionReading reading;
  namespace bp = platform::browser_profiles;
  const bp::DataRoots roots = bp::data_roots();
  for (const Browser& browser : browser_table()) {
    const auto user_data = bp::user_data_folder(browser.family, roots);
    if (!user_data) continue;
    std::vector<BrowserExtension> found;
    for (const ext_fs::path& folder : bp::chromium_profiles(*user_data)) {
      const std::string profile = text::from_path(folder.filename());
      const auto secure = ext_json_file(folder / "Secure Preferences", kLargestProfileFile);
      const auto preferences = ext_json_file(folder / "Preferences", kLargestProfileFile);
      // One readable file is enough to go on; the profile is named as not read only when both
      // fail.
      if (!secure && !preferences) {
        reading.not_read.push_back(std::string(browser.name) + "'s extensions in profile " + profile);
        continue;
      }
      // The pointers lead into `secure` and `preferences`, which live until the end of this
      // profile's turn; read_extension copies what it needs before that. The map also gives the
      // extensions in order of their ids.
      std::map<std::string, const json::Value*> settings;
      for (const auto* file : {&secure, &preferences}) {
        if (!*file) continue;
        const json::Value* extensions = ext_member(**file, "extensions");
        const json::Value* all = extensions ? ext_member(*extensions, "settings") : nullptr;
        if (!all || !all->is_object()) continue;
        // try_emplace keeps the first entry for an id, and "Secure Preferences" is walked first,
        // so its entry wins over the one in "Preferences".
        for (auto it = all->begin(); it != all->end(); ++it) settings.try_emplace(it.key(), &it.value());
      }
      for (const auto& [id, s] : settings)
        if (auto e = read_extension(id, *s, browser, profile, folder / "Extensions"))
          ext_merge_into(found, std::move(*e), profile);
    }
    for (BrowserExtension& e : found) reading.extensions.push_back(std::move(e));
  }
  ext_read_firefox(roots, reading);
  return reading;
}

std::optional<WatcherView> extension_watcher(const BrowserExtension& e) {
  const bool proxy = ext_has_risky(e, "proxy");
  // Talking to a local program is not enough for a finding: an extension with only
  // "nativeMessaging" ends here.
  if (!e.broad && !proxy && !ext_has_risky(e, "debugger")) return std::nullopt;
  const std::string who = e.name + " (" + std::string(e.browser->name) + ")";
  const ExtensionSource source = ext_source_of(e);
  WatcherView w;
  // Made from the browser and the extension's id, without the profiles, so the finding keeps its
  // id when a profile is added or removed.
  const std::array parts{std::string(e.browser->short_id), e.id};
  w.id = stable_id("ext", parts);
  w.area = WatchArea::Browsers;
  w.verdict = source.from_store ? WatcherVerdict::Check : WatcherVerdict::NotSafe;
  // The title names only the widest power, pages before traffic before tabs, while `can` below
  // gathers a sentence for each one held.
  if (e.broad) {
    w.title = who + " can read and change every page you open";
  } else if (proxy) {
    w.title = who + " can change where the browser's traffic goes";
  } else {
    w.title = who + " can control the browser's tabs";
  }
  // Two profiles give "profiles Default, Profile 1".
  std::string where = e.profiles.size() == 1 ? "profile " : "profiles ";
  for (std::size_t i = 0; i < e.profiles.size(); ++i) where += (i ? ", " : "") + e.profiles[i];
  w.detail = "Extension " + e.id + ", " + source.text + "; " + where;
  std::vector<std::string_view> can;
  if (e.broad)
    can.emplace_back(
        "Everything on every page you open, and what you type into it: passwords, messages, prompts to AI "
        "sites.");
  if (proxy) can.emplace_back("It can send the browser's traffic through a proxy of its choosing.");
  if (ext_has_risky(e, "debugger"))
    can.emplace_back("It can control tabs as a developer tool does, and read what they load.");
  if (ext_has_risky(e, "nativeMessaging")) can.emplace_back("It talks to a program on this computer.");
  for (std::size_t i = 0; i < can.size(); ++i) w.can += (i ? " " : "") + std::string(can[i]);
  // Asked before `from_store`, because an extension the company installs from a store has both
  // flags and would otherwise get the advice meant for one the user chose.
  if (source.by_company) {
    w.why = "Your company's IT installs it. Ask them what it is for if you do not know.";
  } else if (source.from_store) {
    w.why = "From the " + std::string(e.browser->store) +
            ". Safe if you installed it and use it; remove it if not.";
  } else {
    w.why =
        "No store checked it: a program installed it, or it was loaded from a folder. Remove it unless you "
        "or "
        "your company put it there.";
  }
  w.path = e.folder;
  return w;
}

// Sets either a removal target or the reason why there is none. Only a policy's extension can get
// a target, built from the policy entries in `sets` that match this browser and id.
void extension_removal(const BrowserExtension& e, const std::vector<BrowserPolicySet>& sets,
                       WatcherView& watcher) {
  if (!ext_policy_installed(e.location)) {
    watcher.removal = remove::offer_no("No policy installed it: remove it on " +
                                       std::string(e.browser->name) + "'s Extensions page.");
    return;
  }
  auto targets = policy_targets(sets, e.browser->short_id, e.id);
  if (targets.empty()) {
    watcher.removal = remove::offer_no(
        "The policy that installs it is not one this computer keeps (a company's cloud management sets "
        "some), so "
        "it is not removed from here.");
  } else if (targets.size() == 1) {
    // A single entry is used directly. When several policy entries install the extension they are
    // joined in one AllTarget, as one left in place would still call for it.
    watcher.target = std::move(targets.front());
  } else {
    watcher.target = RemovalTarget{AllTarget{std::move(targets)}};
  }
}

ExtensionFindings profile_extension_findings(const std::vector<BrowserPolicySet>& sets) {
  ExtensionFindings findings;
  ExtensionReading reading = read_extensions();
  for (const BrowserExtension& e : reading.extensions) {
    auto w = extension_watcher(e);
    if (!w) continue;
    // Only a NotSafe finding is given a target or a refusal; one at Check goes to the list with
    // neither.
    if (w->verdict == WatcherVerdict::NotSafe) extension_removal(e, sets, *w);
    findings.watchers.push_back(std::move(*w));
  }
  // Moved only after the loop, which still reads the extensions of the same reading.
  findings.not_read = std::move(reading.not_read);
  return findings;
}

}  // namespace app_lib::engine::watching
