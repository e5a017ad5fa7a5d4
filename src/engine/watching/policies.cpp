#include "engine/watching/policies.h"

#include <algorithm>
#include <array>

#include "base/json/reader.h"
#include "engine/watching/host_paths.h"
#include "engine/watching/offers.h"
#include "engine/watching/stable_id.h"
#include "engine/watching/text_util.h"
#include "platform/fs/fs.h"
#include "platform/fs/listing.h"
#include "platform/registry/registry_text.h"

namespace app_lib::engine::watching {
namespace {

namespace tu = text_util;
using RegHive = platform::registry::Hive;

constexpr std::string_view kChromeStoreUpdate = "https://clients2.google.com/service/update2/crx";
constexpr std::string_view kEdgeStoreUpdate = "https://edge.microsoft.com/extensionwebstorebase/v1/crx";

struct NamedText {
  std::string name;
  std::string text;
  std::string file;  // the policy file it was read from, for one of this computer's files
};
struct Sub {
  std::string name;
  std::vector<std::string> texts;
  std::string file;
};

std::optional<std::string> lookup(const std::vector<NamedText>& values, std::string_view name) {
  for (const auto& v : values)
    if (tu::equals_ignoring_case(v.name, name)) return v.text;
  return std::nullopt;
}

std::string file_of(const std::vector<NamedText>& values, std::string_view name) {
  for (const auto& v : values)
    if (tu::equals_ignoring_case(v.name, name)) return v.file;
  return {};
}

std::optional<json::Value> parse_json_object(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

TargetHive hive_of_scope(Scope scope) {
  return scope == Scope::Computer ? TargetHive::LocalMachine : TargetHive::CurrentUser;
}

std::optional<BrowserPolicySet> judge(const std::vector<NamedText>& values, const std::vector<Sub>& subs,
                                      Scope scope, const Browser& browser);

// What removing a forced extension changes: its entries in the policy file
// that installs it (the file's other policies stay), or the registry policy's
// entries.
RemovalTarget extension_place(const BrowserPolicySet& set, const ForcedExtension& entry) {
  if (entry.file)
    return RemovalTarget{
        HostFileTarget{*entry.file, HostFileTarget::Edit::PolicyExtension, entry.id, false, true}};
  return RemovalTarget{
      ExtensionTarget{std::string(set.browser->policy_key), entry.id, hive_of_scope(set.scope)}};
}

std::optional<BrowserPolicySet> read_one(const platform::registry::Registry& registry, RegHive hive,
                                         Scope scope, const Browser& browser) {
  auto key = registry.open_key(hive, browser.policy_key, platform::registry::Access::Read);
  if (!key) return std::nullopt;
  std::vector<NamedText> values;
  for (auto& [name, text] : registry_value_texts(*key))
    values.push_back(NamedText{std::move(name), std::move(text), {}});
  std::vector<Sub> subs;
  if (auto names = key->sub_keys()) {
    for (const auto& name : *names) {
      auto sub = key->open(name, platform::registry::Access::Read);
      if (!sub) continue;
      Sub s{name, {}, {}};
      if (auto all = sub->values())
        for (const auto& v : *all)
          if (auto text = platform::registry::value_text(v.value)) s.texts.push_back(*text);
      subs.push_back(std::move(s));
    }
  }
  return judge(values, subs, scope, browser);
}

std::optional<BrowserPolicySet> judge(const std::vector<NamedText>& values, const std::vector<Sub>& subs,
                                      Scope scope, const Browser& browser) {
  const unsigned with_strings = static_cast<unsigned>(
      std::count_if(subs.begin(), subs.end(), [](const Sub& s) { return !s.texts.empty(); }));
  if (values.empty() && with_strings == 0) return std::nullopt;
  BrowserPolicySet set;
  set.browser = &browser;
  set.scope = scope;
  set.count = static_cast<unsigned>(values.size()) + with_strings;
  for (const Sub& s : subs) {
    if (!tu::equals_ignoring_case(s.name, "ExtensionInstallForcelist")) continue;
    for (const std::string& text : s.texts) {
      const auto semi = text.find(';');
      ForcedExtension e;
      if (!s.file.empty()) e.file = s.file;
      e.id = tu::trim(semi == std::string::npos ? text : text.substr(0, semi));
      if (semi != std::string::npos) {
        std::string url = tu::trim(text.substr(semi + 1));
        if (!url.empty()) e.update_url = std::move(url);
      }
      if (!e.id.empty()) set.forced.push_back(std::move(e));
    }
  }
  if (!values.empty()) {
    if (auto settings = lookup(values, "ExtensionSettings")) {
      const std::string file = file_of(values, "ExtensionSettings");
      if (auto object = parse_json_object(*settings)) {
        for (const auto& [id, member] : object->items()) {
          if (id == "*" || !member.is_object()) continue;
          const auto mode = member.find("installation_mode");
          if (mode == member.end() || !mode->is_string()) continue;
          const std::string m = mode->get<std::string>();
          if (m != "force_installed" && m != "normal_installed") continue;
          if (std::any_of(set.forced.begin(), set.forced.end(), [&](const auto& f) { return f.id == id; }))
            continue;
          ForcedExtension e{id, std::nullopt, std::nullopt};
          if (!file.empty()) e.file = file;
          if (auto url = member.find("update_url"); url != member.end() && url->is_string())
            e.update_url = url->get<std::string>();
          set.forced.push_back(std::move(e));
        }
      }
    }
  }
  if (!set.forced.empty())
    set.changes.push_back("installs " + std::to_string(set.forced.size()) + " extension" +
                          (set.forced.size() == 1 ? "" : "s"));
  if (!values.empty()) {
    std::optional<json::Value> proxy_json;
    if (auto text = lookup(values, "ProxySettings")) proxy_json = parse_json_object(*text);
    const auto member = [&](std::string_view name) -> std::optional<std::string> {
      if (!proxy_json) return std::nullopt;
      auto it = proxy_json->find(std::string(name));
      if (it == proxy_json->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    std::string mode;
    if (auto v = lookup(values, "ProxyMode")) {
      mode = tu::trim(*v);
    } else if (auto m = member("ProxyMode")) {
      mode = *m;
    }
    auto pac = lookup(values, "ProxyPacUrl");
    if (!pac) pac = member("ProxyPacUrl");
    auto server = lookup(values, "ProxyServer");
    if (!server) server = member("ProxyServer");
    if (pac && (mode.empty() || mode == "pac_script"))
      set.proxies.push_back(PolicyProxy{tu::trim(*pac), true});
    if (server && (mode.empty() || mode == "fixed_servers"))
      set.proxies.push_back(PolicyProxy{tu::trim(*server), false});
    for (std::string_view name : {"ProxyMode", "ProxyPacUrl", "ProxyServer", "ProxySettings"}) {
      const std::string file = file_of(values, name);
      if (!file.empty() &&
          std::find(set.proxy_files.begin(), set.proxy_files.end(), file) == set.proxy_files.end())
        set.proxy_files.push_back(file);
    }
    if (!set.proxies.empty()) {
      set.changes.push_back("sets a proxy");
    } else if (!mode.empty() && mode != "system") {
      set.changes.push_back("proxy mode " + mode);
    }
    if (auto doh = lookup(values, "DnsOverHttpsMode"); doh && tu::trim(*doh) == "off")
      set.changes.push_back("secure DNS off");
    if (auto quic = lookup(values, "QuicAllowed"); quic && tu::trim(*quic) == "0")
      set.changes.push_back("QUIC off (every connection over TCP, where a proxy sees it)");
  }
  if (std::any_of(subs.begin(), subs.end(), [](const Sub& s) {
        return tu::equals_ignoring_case(s.name, "URLBlocklist") && !s.texts.empty();
      }))
    set.changes.push_back("blocks some sites");
  if (!values.empty()) {
    auto incognito = lookup(values, "IncognitoModeAvailability");
    auto inprivate = lookup(values, "InPrivateModeAvailability");
    if ((incognito && tu::trim(*incognito) == "1") || (inprivate && tu::trim(*inprivate) == "1"))
      set.changes.push_back("private windows off");
  }
  return set;
}

// One policy's JSON value as the registry would give it: a text as it
// stands, a number in decimal, true and false as 1 and 0, an object as its
// JSON text.
std::string json_text(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return value.dump();
}

void add_json_policies(const json::Value& object, const std::string& file, std::vector<NamedText>& values,
                       std::vector<Sub>& subs) {
  for (const auto& [name, value] : object.items()) {
    if (value.is_array()) {
      Sub sub{name, {}, file};
      for (const auto& item : value) sub.texts.push_back(json_text(item));
      subs.push_back(std::move(sub));
    } else {
      values.push_back(NamedText{name, json_text(value), file});
    }
  }
}

// Firefox's policies in the words of the other browsers' policies, where one
// says the same thing: its proxy, secure DNS, private windows, blocked sites
// and extensions; every other policy counts as one setting.
void add_firefox_policies(const json::Value& policies, const std::string& file,
                          std::vector<NamedText>& values, std::vector<Sub>& subs) {
  const auto text_of = [](const json::Value& object, const char* name) -> std::string {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? tu::trim(it->get<std::string>()) : std::string();
  };
  for (const auto& [name, value] : policies.items()) {
    if (name == "Proxy" && value.is_object()) {
      const std::string mode = text_of(value, "Mode");
      if (mode == "manual") {
        std::string servers;
        for (const auto& [scheme, key] : {std::pair{"http", "HTTPProxy"}, std::pair{"https", "SSLProxy"},
                                          std::pair{"socks", "SOCKSProxy"}}) {
          const std::string server = text_of(value, key);
          if (!server.empty()) servers += (servers.empty() ? "" : ";") + std::string(scheme) + "=" + server;
        }
        values.push_back(NamedText{"ProxyMode", "fixed_servers", file});
        values.push_back(NamedText{"ProxyServer", servers, file});
      } else if (mode == "autoConfig") {
        values.push_back(NamedText{"ProxyMode", "pac_script", file});
        values.push_back(NamedText{"ProxyPacUrl", text_of(value, "AutoConfigURL"), file});
      } else {
        values.push_back(NamedText{"ProxyMode",
                                   mode == "none"         ? "direct"
                                   : mode == "autoDetect" ? "auto_detect"
                                                          : mode,
                                   file});
      }
    } else if (name == "DNSOverHTTPS" && value.is_object()) {
      auto enabled = value.find("Enabled");
      values.push_back(NamedText{
          "DnsOverHttpsMode",
          enabled != value.end() && enabled->is_boolean() && !enabled->get<bool>() ? "off" : "on", file});
    } else if (name == "DisablePrivateBrowsing") {
      values.push_back(NamedText{"IncognitoModeAvailability", json_text(value) == "1" ? "1" : "0", file});
    } else if (name == "WebsiteFilter" && value.is_object()) {
      Sub sub{"URLBlocklist", {}, file};
      if (auto block = value.find("Block"); block != value.end() && block->is_array())
        for (const auto& item : *block) sub.texts.push_back(json_text(item));
      subs.push_back(std::move(sub));
    } else if (name == "ExtensionSettings" && value.is_object()) {
      // Firefox names where an extension comes from install_url.
      json::Value settings = json::Value::object();
      for (const auto& [id, member] : value.items()) {
        json::Value one = member;
        if (member.is_object())
          if (auto url = member.find("install_url"); url != member.end()) one["update_url"] = *url;
        settings[id] = std::move(one);
      }
      values.push_back(NamedText{"ExtensionSettings", settings.dump(), file});
    } else if (name == "Extensions" && value.is_object()) {
      Sub sub{"ExtensionInstallForcelist", {}, file};
      if (auto install = value.find("Install"); install != value.end() && install->is_array())
        for (const auto& item : *install) {
          const std::string url = json_text(item);
          sub.texts.push_back(program_of_command(url) + ";" + url);
        }
      subs.push_back(std::move(sub));
    } else {
      values.push_back(NamedText{name, json_text(value), file});
    }
  }
}

std::optional<json::Value> policy_file(const std::filesystem::path& path) {
  auto text = platform::fs::read_text_up_to(path, 1u << 20);
  if (!text || text->size() > (1u << 20)) return std::nullopt;
  return parse_json_object(*text);
}

std::vector<std::filesystem::path> json_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator listing(folder, ec);
  while (auto entry = platform::fs::read_dir_next_ok(listing)) {
    std::error_code kind;
    if (entry->is_regular_file(kind) && entry->path().extension() == ".json") out.push_back(entry->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The browsers whose policy files this computer may hold, with their folders
// under /etc.
const Browser kChromium{"Chromium", "chromium", "", platform::browser_profiles::Chromium::chrome,
                        "Chrome Web Store"};
const Browser kFirefox{"Firefox", "firefox", "", platform::browser_profiles::Chromium::chrome, "add-ons"};

std::vector<BrowserPolicySet> read_host_policies(const std::filesystem::path& root) {
  const auto& table = browser_table();
  const std::pair<const Browser*, std::string_view> chromium_family[] = {
      {&table[0], "etc/opt/chrome/policies"},
      {&kChromium, "etc/chromium/policies"},
      {&kChromium, "etc/chromium-browser/policies"},
      {&table[1], "etc/opt/edge/policies"},
      {&table[2], "etc/brave/policies"}};
  std::vector<BrowserPolicySet> out;
  const auto judged = [&](const std::vector<NamedText>& values, const std::vector<Sub>& subs,
                          const Browser& browser) {
    if (auto set = judge(values, subs, Scope::Computer, browser)) {
      set->from_files = true;
      out.push_back(std::move(*set));
    }
  };
  std::vector<NamedText> values;
  std::vector<Sub> subs;
  for (std::size_t i = 0; i < std::size(chromium_family); ++i) {
    const auto& [browser, folder] = chromium_family[i];
    for (std::string_view kind : {"managed", "recommended"})
      for (const auto& file : json_files(root / folder / kind))
        if (auto object = policy_file(file)) add_json_policies(*object, file.string(), values, subs);
    // Chromium's two folders make one set.
    if (i + 1 < std::size(chromium_family) && chromium_family[i + 1].first == browser) continue;
    judged(values, subs, *browser);
    values.clear();
    subs.clear();
  }
  std::vector<std::filesystem::path> firefox{root / "etc/firefox/policies/policies.json",
                                             root / "etc/firefox-esr/policies/policies.json"};
  std::error_code ec;
  std::filesystem::directory_iterator listing(root / "usr/lib", ec);
  while (auto entry = platform::fs::read_dir_next_ok(listing)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with("firefox")) firefox.push_back(entry->path() / "distribution/policies.json");
  }
  std::sort(firefox.begin() + 2, firefox.end());
  for (const auto& file : firefox) {
    auto object = policy_file(file);
    if (!object) continue;
    auto policies = object->find("policies");
    if (policies == object->end() || !policies->is_object()) continue;
    add_firefox_policies(*policies, file.string(), values, subs);
  }
  judged(values, subs, kFirefox);
  return out;
}

std::string scope_word_of(Scope scope) {
  return scope == Scope::Computer ? "computer" : "user";
}

}  // namespace

const std::vector<Browser>& browser_table() {
  using platform::browser_profiles::Chromium;
  static const std::vector<Browser> kTable{
      {"Google Chrome", "chrome", "SOFTWARE\\Policies\\Google\\Chrome", Chromium::chrome, "Chrome Web Store"},
      {"Microsoft Edge", "edge", "SOFTWARE\\Policies\\Microsoft\\Edge", Chromium::edge, "Edge Add-ons"},
      {"Brave", "brave", "SOFTWARE\\Policies\\BraveSoftware\\Brave", Chromium::brave, "Chrome Web Store"},
      {"Chromium", "chromium", "SOFTWARE\\Policies\\Chromium", Chromium::chromium, "Chrome Web Store"}};
  return kTable;
}

std::vector<std::pair<std::string, std::string>> registry_value_texts(const platform::registry::Key& key) {
  using platform::registry::ValueType;
  std::vector<std::pair<std::string, std::string>> out;
  auto values = key.values();
  if (!values) return out;
  for (const auto& v : *values) {
    std::string text;
    if (v.value.type == ValueType::Dword) {
      if (v.value.data.size() >= 4)
        text = std::to_string(v.value.data[0] | (v.value.data[1] << 8) | (v.value.data[2] << 16) |
                              (static_cast<std::uint32_t>(v.value.data[3]) << 24));
    } else {
      text = platform::registry::value_text(v.value).value_or("");
    }
    out.emplace_back(v.name, std::move(text));
  }
  return out;
}

std::optional<std::string> browser_policy_key(std::string_view name) {
  for (const Browser& b : browser_table())
    if (tu::equals_ignoring_case(name, b.name) || tu::equals_ignoring_case(name, b.short_id))
      return std::string(b.policy_key);
  return std::nullopt;
}

std::vector<BrowserPolicySet> read_browser_policies(const platform::registry::Registry& registry,
                                                    bool with_person, const std::filesystem::path& root) {
  std::vector<BrowserPolicySet> out;
  for (const Browser& browser : browser_table()) {
    if (auto set = read_one(registry, RegHive::LocalMachine, Scope::Computer, browser))
      out.push_back(std::move(*set));
    if (with_person)
      if (auto set = read_one(registry, RegHive::CurrentUser, Scope::User, browser))
        out.push_back(std::move(*set));
  }
  if (root.empty()) return out;
  auto host = read_host_policies(root);
  out.insert(out.end(), std::make_move_iterator(host.begin()), std::make_move_iterator(host.end()));
  return out;
}

WatcherView policy_watcher(const BrowserPolicySet& set) {
  WatcherView w;
  const std::array parts{std::string(set.browser->short_id), scope_word_of(set.scope)};
  w.id = stable_id("policy", parts);
  w.area = WatchArea::Browsers;
  w.verdict = WatcherVerdict::Check;
  w.title = std::string(set.browser->name) + " is managed by policies";
  w.detail = std::to_string(set.count) + " setting" + (set.count == 1 ? "" : "s") + " " +
             (set.scope == Scope::Computer ? "for everyone on this computer" : "for you");
  if (!set.changes.empty()) {
    w.detail += ": ";
    for (std::size_t i = 0; i < set.changes.size(); ++i) w.detail += (i ? "; " : "") + set.changes[i];
  }
  w.detail = traffic::mask_credentials(w.detail);
  w.can =
      "Policies decide which extensions are installed, where traffic goes and what you can change. The "
      "browser "
      "shows \"Managed by your organisation\".";
  w.why = set.from_files
              ? "Set in the browser's policy files under /etc by your company's IT, or by a program with "
                "administrator rights. Ask your IT if you do not know why."
              : "Set in Windows' policy settings by your company's IT, or by a program with administrator "
                "rights. Ask your IT if you do not know why.";
  return w;
}

std::vector<traffic::ProxyTarget> policy_proxies(const BrowserPolicySet& set,
                                                 const traffic::Listeners& listeners,
                                                 traffic::ProgramCache& cache) {
  std::vector<traffic::ProxyTarget> out;
  const traffic::ProxyOrigin origin{traffic::ProxyOrigin::Kind::BrowserPolicy, std::string(set.browser->name),
                                    set.scope, set.proxy_files};
  for (const PolicyProxy& p : set.proxies) {
    auto found = traffic::command_target(p.text, origin, p.is_script, listeners, cache);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

bool is_store_update_address(const std::optional<std::string>& address) {
  if (!address) return true;
  const std::string lower = tu::ascii_lower(tu::trim(*address));
  if (lower.empty()) return false;
  return lower.starts_with(kChromeStoreUpdate) || lower.starts_with(kEdgeStoreUpdate);
}

std::vector<RemovalTarget> policy_targets(const std::vector<BrowserPolicySet>& sets,
                                          std::string_view browser_id, std::string_view extension_id) {
  std::vector<RemovalTarget> out;
  for (const BrowserPolicySet& set : sets) {
    if (set.browser->short_id != browser_id) continue;
    for (const ForcedExtension& f : set.forced) {
      if (!tu::equals_ignoring_case(f.id, extension_id) || !f.update_url ||
          is_store_update_address(f.update_url))
        continue;
      out.push_back(extension_place(set, f));
    }
  }
  return out;
}

std::vector<WatcherView> forced_extension_watchers(const std::vector<BrowserPolicySet>& sets) {
  std::vector<WatcherView> out;
  for (const BrowserPolicySet& set : sets) {
    for (const ForcedExtension& f : set.forced) {
      if (!f.update_url || is_store_update_address(f.update_url)) continue;
      const std::array parts{std::string(set.browser->short_id), f.id};
      std::string id = stable_id("ext", parts);
      if (std::any_of(out.begin(), out.end(), [&](const WatcherView& w) { return w.id == id; })) continue;
      auto targets = policy_targets(sets, set.browser->short_id, f.id);
      WatcherView w;
      w.id = std::move(id);
      w.area = WatchArea::Browsers;
      w.verdict = WatcherVerdict::NotSafe;
      const std::string name(set.browser->name);
      w.title = traffic::mask_credentials(name + "'s policy installs an extension from " +
                                          traffic::address_host(*f.update_url));
      w.detail = traffic::mask_credentials(name + "'s policy ExtensionInstallForcelist: " + f.id + ";" +
                                           *f.update_url);
      w.can =
          "An extension installed this way can read every page it is allowed to, and the person cannot "
          "remove it.";
      w.why = "No store checked it: it is installed from an address of its own.";
      if (targets.size() == 1) {
        w.target = std::move(targets.front());
      } else if (!targets.empty()) {
        w.target = RemovalTarget{AllTarget{std::move(targets)}};
      }
      out.push_back(std::move(w));
    }
  }
  return out;
}

std::optional<LeftoverView> forced_extension_leftover(const ForcedExtension& entry,
                                                      const BrowserPolicySet& set,
                                                      const traffic::Listeners& listeners) {
  if (!entry.update_url) return std::nullopt;
  const traffic::ScriptAddress address = traffic::parse_script_address(*entry.update_url);
  std::optional<std::string> path;
  if (const auto* file = std::get_if<traffic::ScriptPath>(&address)) {
    if (path_exists(file->path)) return std::nullopt;
    path = file->path;
  } else if (const auto* host = std::get_if<traffic::ScriptHost>(&address)) {
    if (!traffic::is_local_host(host->host) || !listeners) return std::nullopt;
    if (std::any_of(listeners->begin(), listeners->end(),
                    [&](const traffic::Listener& l) { return l.port == host->port; }))
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  const std::string name(set.browser->name);
  LeftoverView l;
  const std::array parts{std::string(set.browser->short_id), entry.id};
  l.id = stable_id("forced", parts);
  l.kind = LeftoverKind::BrowserPolicy;
  l.scope = set.scope;
  l.title = name + " is told to install an extension from an address that is not there";
  l.detail = traffic::mask_credentials(name + "'s policy ExtensionInstallForcelist: " + entry.id + ";" +
                                       *entry.update_url);
  l.effect =
      "The browser keeps asking for it; the extension may still be installed, and shows \"Managed by your "
      "organisation\". A removed program usually leaves this behind.";
  l.path = std::move(path);
  l.removal = remove::offer_no(remove::kCannotRemoveHere);
  l.target = extension_place(set, entry);
  return l;
}

}  // namespace app_lib::engine::watching
