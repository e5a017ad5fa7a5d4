/*
 * Turns registry keys, listening sockets, package lists and running processes into WatcherView
 * findings. management_check reads joins and enrolments and hands them to the finding builders,
 * while remote_desktop_check passes the listening servers to listening_remote_desktop. For tools,
 * remote_tool_watchers gathers installed programs and process paths, find_remote_tools matches
 * them against one constant table, and remote_tool_watcher words each match. A FoundTool names its
 * tool by row index, so it means something only together with that table. A read that fails drops
 * its own entry or source and leaves the rest of the check standing.
 */
#include "engine/watching/remote.h"

#include <algorithm>
#include <array>

#include "engine/authenticode.h"
#include "engine/device_health/probe.h"
#include "engine/watching/management.h"
#include "engine/watching/stable_id.h"
#include "engine/watching/text_util.h"
#include "engine/watching/traffic.h"
#include "platform/packages/installed_packages.h"
#include "platform/process/session_processes.h"
#include "platform/registry/registry_snapshot.h"
#include "platform/registry/registry_text.h"

namespace app_lib::engine::watching::remote {
namespace {

namespace tu = text_util;
using platform::registry::Access;
using platform::registry::Hive;

// The group picks the sentence from group_can, and it also bears on the verdict:
// remote_tool_watcher can call a RemoteAccess tool not safe, while the other two groups always get
// Check.
enum class Group { RemoteAccess, RemoteManagement, Monitoring };
// One row of the table. Prefixes, signers, processes and programs are compared with text that was
// lowered first and are not lowered themselves, so they must be written in lower case: an entry
// "Foo.exe" would never match. The views do not own their text, so a row must be built from
// literals.
struct Tool {
  std::string_view name;
  Group group;
  std::vector<std::string_view> prefixes;
  std::vector<std::string_view> signers;
  // A file name here is half of a match: find_remote_tools also wants the file's signer to contain
  // one of the signers. A row with an empty signers list is therefore never found running through
  // this list.
  std::vector<std::string_view> processes;
  // This computer's forms: the package names its package managers list (a
  // name ending in "-" stands for every package it begins), and the program
  // files' names the tool runs as (lower case). Program files here carry no
  // signature, so a name alone finds a running tool.
  std::vector<std::string_view> packages = {};
  // Both lists default to empty, so a row may stop after processes. Rows are filled by position,
  // so one that has programs but no packages must write {} in the packages' place.
  std::vector<std::string_view> programs = {};
};

// The table is built on the first call and then shared by reference. FoundTool::row indexes into
// it, so find_remote_tools and remote_tool_watcher must both use this same table, and its order is
// the order of the findings.
const std::vector<Tool>& tool_table() {
  using G = Group;
  // Rows are matched independently of each other, so a program that fits two rows would give two
  // findings. Two rows list the same signer, and it is their different process names that keep
  // them apart.
  static const std::vector<Tool> kTools{
      {"AnyDesk",
       G::RemoteAccess,
       {"anydesk"},
       {"anydesk software", "philandro software"},
       {"anydesk.exe"},
       {"anydesk", "com.anydesk.Anydesk"},
       {"anydesk"}},
      {"TeamViewer",
       G::RemoteAccess,
       {"teamviewer"},
       {"teamviewer"},
       {"teamviewer.exe", "teamviewer_service.exe"},
       {"teamviewer", "teamviewer-host"},
       {"teamviewer", "teamviewerd"}},
      {"RustDesk",
       G::RemoteAccess,
       {"rustdesk"},
       {"purslane", "rustdesk"},
       {"rustdesk.exe"},
       {"rustdesk", "com.rustdesk.RustDesk"},
       {"rustdesk"}},
      {"UltraViewer",
       G::RemoteAccess,
       {"ultraviewer"},
       {"duc fabulous", "ultraviewer"},
       {"ultraviewer_desktop.exe", "ultraviewer_service.exe"}},
      {"Splashtop",
       G::RemoteAccess,
       {"splashtop streamer", "splashtop business"},
       {"splashtop"},
       {"srserver.exe", "srservice.exe"},
       {"splashtop-streamer"}},
      {"ScreenConnect",
       G::RemoteAccess,
       {"screenconnect client", "connectwise control"},
       {"connectwise", "screenconnect"},
       {"screenconnect.clientservice.exe", "screenconnect.windowsclient.exe"},
       {"connectwisecontrol-", "screenconnect-"}},
      {"Chrome Remote Desktop",
       G::RemoteAccess,
       {"chrome remote desktop host"},
       {"google llc"},
       {"remoting_host.exe"},
       {"chrome-remote-desktop"},
       {"chrome-remote-desktop-host"}},
      {"RealVNC",
       G::RemoteAccess,
       {"vnc server", "realvnc"},
       {"realvnc"},
       {"vncserver.exe"},
       {"realvnc-vnc-server"},
       {"vncserver-x11-serviced", "vncserver-x11-core", "vncserver-virtuald"}},
      {"TightVNC",
       G::RemoteAccess,
       {"tightvnc"},
       {"glavsoft"},
       {"tvnserver.exe"},
       {"tightvncserver"},
       {"xtightvnc"}},
      {"UltraVNC", G::RemoteAccess, {"ultravnc"}, {"uvnc"}, {"winvnc.exe"}},
      {"LogMeIn / GoTo",
       G::RemoteAccess,
       {"logmein", "goto resolve", "goto assist"},
       {"logmein", "goto technologies"},
       {"logmein.exe", "lmiguardiansvc.exe"}},
      {"Zoho Assist", G::RemoteAccess, {"zoho assist"}, {"zoho corporation"}, {"zaservice.exe"}},
      {"AnyViewer", G::RemoteAccess, {"anyviewer"}, {"aomei"}, {"anyviewer.exe"}},
      {"Supremo", G::RemoteAccess, {"supremo"}, {"nanosystems"}, {"supremo.exe", "supremoservice.exe"}},
      {"Remote Utilities",
       G::RemoteAccess,
       {"remote utilities"},
       {"remote utilities", "usoris"},
       {"rutserv.exe"}},
      {"Atera", G::RemoteManagement, {"ateraagent", "atera agent"}, {"atera networks"}, {"ateraagent.exe"}},
      {"NinjaOne",
       G::RemoteManagement,
       {"ninjarmmagent", "ninjaone agent"},
       {"ninjarmm", "ninjaone"},
       {"ninjarmmagent.exe"},
       {},
       {"ninjarmm-linagent"}},
      {"Kaseya", G::RemoteManagement, {"kaseya agent"}, {"kaseya"}, {"agentmon.exe"}},
      {"Action1", G::RemoteManagement, {"action1 agent"}, {"action1"}, {"action1_agent.exe"}},
      {"ManageEngine Endpoint Central",
       G::RemoteManagement,
       {"manageengine desktop central - agent", "manageengine endpoint central - agent",
        "manageengine unifiedagent"},
       {"zoho corporation"},
       {"dcagentservice.exe"}},
      {"Tactical RMM",
       G::RemoteManagement,
       {"tactical rmm agent", "tacticalagent"},
       {"amidaware"},
       {"tacticalrmm.exe"}},
      {"MeshCentral", G::RemoteManagement, {"mesh agent"}, {}, {}, {}, {"meshagent"}},
      {"Teramind", G::Monitoring, {"teramind"}, {"teramind"}, {}},
      {"ActivTrak", G::Monitoring, {"activtrak"}, {"birch grove", "activtrak"}, {}},
      {"Hubstaff", G::Monitoring, {"hubstaff"}, {"hubstaff", "netsoft"}, {"hubstaff.exe"}},
      {"Time Doctor", G::Monitoring, {"time doctor"}, {"time doctor", "staff.com"}, {}},
      {"DeskTime", G::Monitoring, {"desktime"}, {"draugiem", "desktime"}, {"desktime.exe"}},
      {"Insightful", G::Monitoring, {"insightful", "workpuls"}, {}, {}},
      {"Controlio", G::Monitoring, {"controlio"}, {}, {}},
      {"Kickidler", G::Monitoring, {"kickidler"}, {}, {}},
      {"EmpMonitor", G::Monitoring, {"empmonitor"}, {}, {}},
      {"CurrentWare", G::Monitoring, {"currentware", "browsereporter"}, {}, {}},
      {"Veriato", G::Monitoring, {"veriato"}, {}, {}},
      {"InterGuard", G::Monitoring, {"interguard"}, {}, {}},
      {"StaffCop", G::Monitoring, {"staffcop"}, {}, {}},
      {"ProHance", G::Monitoring, {"prohance"}, {}, {}},
      {"SpyAgent", G::Monitoring, {"spyagent", "spytech"}, {}, {}},
      {"Refog", G::Monitoring, {"refog", "kgb spy", "kidlogger"}, {}, {}},
  };
  return kTools;
}

// The text is a literal, so the returned view stays valid for as long as the program runs. A value
// that no case handles gives an empty view, and the finding would then have an empty `can`.
std::string_view group_can(Group group) {
  switch (group) {
    case Group::RemoteAccess:
      return "Someone with its ID and password, or an account in it, can see this screen and use the mouse "
             "and "
             "keyboard.";
    case Group::RemoteManagement:
      return "Whoever runs it (often an IT company) can run commands, install programs and open this screen "
             "from "
             "afar.";
    case Group::Monitoring:
      return "It records what is done on this computer (sites, apps, and with some screenshots or what is "
             "typed) "
             "and sends it to whoever runs it.";
  }
  return {};
}

// Copies the report into the base part of a new view. Whatever WatcherView adds to WatcherReport
// keeps its default value.
WatcherView view_of(const WatcherReport& report) {
  WatcherView view;
  static_cast<WatcherReport&>(view) = report;
  return view;
}

// A plain function, because find_remote_tools takes the signer lookup as a function pointer.
// Another lookup of the same shape can be passed in its place.
std::optional<std::string> signer_of_path(const std::string& path) {
  return authenticode::signer_of(path);
}

// Whether an installed program's display name begins with one of the tool's
// installed-name prefixes.
bool names_program(const Tool& tool, const std::string& display_name) {
  // Blanks around the name and letter case do not matter, but the position does: " VNC Server"
  // fits the prefix "vnc server", while "Old VNC Server" does not.
  const std::string name = tu::ascii_lower(tu::trim(display_name));
  return std::any_of(tool.prefixes.begin(), tool.prefixes.end(),
                     [&](std::string_view p) { return name.starts_with(p); });
}

// Whether a package of this computer is one of the tool's: its name (without
// an ":arch" ending) equals one of the tool's package names, or begins with
// one that ends in "-".
bool names_package(const Tool& tool, const std::string& package) {
  // The name is cut at its first colon, so "tool:amd64" is compared as "tool".
  std::string name = tu::ascii_lower(package);
  if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  return std::any_of(tool.packages.begin(), tool.packages.end(), [&](std::string_view p) {
    const std::string wanted = tu::ascii_lower(p);
    // The table side is lowered too, because some package names are listed with capitals. For a
    // wanted name "tool-", the package "tool-ab12" matches but a bare "tool-" does not, since
    // something must follow the dash.
    return wanted.ends_with('-') ? name.starts_with(wanted) && name.size() > wanted.size() : name == wanted;
  });
}

}  // namespace

// The domain join comes in ready-made, while joins and enrolments are read from the registry here.
// A key that is absent or cannot be opened counts as an empty list, so the caller cannot tell
// "none" from "not readable".
std::vector<WatcherView> management_check(const platform::registry::Registry& registry,
                                          const std::optional<platform::domain::JoinInfo>& join) {
  std::vector<EntraJoin> joins;
  if (auto info =
          registry.open_key(Hive::LocalMachine,
                            "SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo", Access::Read)) {
    for (const std::string& name : info->sub_keys().value_or(std::vector<std::string>{})) {
      auto sub = info->open(name, Access::Read);
      if (!sub) continue;
      // The tenant id is the one value a join must have, because it also names the key that holds
      // the display name. Without it the sub key is passed over.
      auto tenant = sub->read_string("TenantId");
      if (!tenant) continue;
      EntraJoin join{*tenant, std::nullopt};
      // The organisation's name is kept under a separate TenantInfo key. When that key is missing
      // or the name is blank, join.name stays unset and the join is still reported.
      if (auto tenant_info = registry.open_key(
              Hive::LocalMachine,
              "SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\TenantInfo\\" + *tenant, Access::Read))
        if (auto display = tenant_info->read_string("DisplayName"); display && !tu::trim(*display).empty())
          join.name = *display;
      if (auto email = sub->read_string("UserEmail"); email && !email->empty()) join.email = *email;
      joins.push_back(std::move(join));
    }
  }
  std::vector<Enrolment> enrolments;
  if (auto enrollments =
          registry.open_key(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Enrollments", Access::Read)) {
    for (const std::string& name : enrollments->sub_keys().value_or(std::vector<std::string>{})) {
      auto sub = enrollments->open(name, Access::Read);
      if (!sub) continue;
      // A sub key without a provider is skipped, as there would be nobody to name in the finding.
      auto provider = platform::registry::read_text(*sub, "ProviderID", true);
      if (!provider) continue;
      // A missing state is treated like any state other than 1. The test for absence has to come
      // first, because the second half dereferences the value.
      if (auto state = sub->read_dword("EnrollmentState"); !state || *state != 1) continue;
      // The account is the preferred answer to who manages the computer. Failing that, the host
      // part of the discovery address stands in, and an enrolment with neither is dropped.
      std::optional<std::string> who = platform::registry::read_text(*sub, "UPN", true);
      if (!who)
        if (auto url = platform::registry::read_text(*sub, "DiscoveryServiceFullURL", true))
          who = traffic::address_host(*url);
      if (!who) continue;
      // Two sub keys with the same provider and account give one finding. The same provider with
      // two different accounts gives two.
      if (std::any_of(enrolments.begin(), enrolments.end(),
                      [&](const Enrolment& e) { return e.provider_id == *provider && e.account == who; }))
        continue;
      enrolments.push_back(Enrolment{*provider, who});
    }
  }
  std::vector<WatcherView> out;
  // The order of these three steps is the order of the returned findings, which the header
  // promises.
  if (auto domain = domain_finding(join)) out.push_back(view_of(*domain));
  for (const auto& r : entra_findings(joins)) out.push_back(view_of(r));
  for (const auto& r : mdm_findings(enrolments)) out.push_back(view_of(r));
  return out;
}

// Sockets that cannot be read give the same empty result as no server listening, so an empty
// answer does not prove that remote desktop is off.
std::optional<WatcherView> remote_desktop_check(const platform::SystemTree& tree) {
  auto servers = platform::remote_desktop::listening_servers(tree);
  return servers ? listening_remote_desktop(*servers) : std::nullopt;
}

// All servers are folded into one finding. Programs and ports are gathered in two separate lists,
// so the text does not say which program holds which port.
std::optional<WatcherView> listening_remote_desktop(
    const std::vector<platform::remote_desktop::Server>& servers) {
  if (servers.empty()) return std::nullopt;
  std::vector<std::string> programs;
  std::vector<std::string> ports;
  for (const auto& s : servers) {
    // A linear search keeps the order in which the servers came. A program that listens twice on
    // port 3389, say once for each address family, is named once with one port.
    if (std::find(programs.begin(), programs.end(), s.program) == programs.end())
      programs.push_back(s.program);
    // Ports are compared and kept as text because join_names takes a list of strings.
    const std::string port = std::to_string(s.port);
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  WatcherView w;
  // A fixed id is enough, since this check yields at most one finding, however many servers there
  // are.
  w.id = "rdp";
  w.area = WatchArea::RemoteAccess;
  w.verdict = WatcherVerdict::Check;
  w.title = "Remote desktop is on";
  w.detail = device_health::join_names(programs) +
             (ports.size() == 1 ? " listening on port " : " listening on ports ") +
             device_health::join_names(ports);
  w.can = "Anyone who can sign in to it can see and use this computer's desktop over the network.";
  w.why = "Safe if you use it. If not, stop its server (systemctl disable --now, or remove its package).";
  return w;
}

// Reads the machine's 64-bit and 32-bit lists, then the signed-in person's own list, then the
// packages. Duplicates are kept. Registry entries come first, so a tool present both ways is later
// described by its registry entry.
std::vector<InstalledProgram> installed_programs(const platform::registry::Registry& registry) {
  std::vector<InstalledProgram> out;
  const std::array<std::pair<Hive, std::string_view>, 3> places{{
      {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
  }};
  namespace preg = platform::registry;
  for (const auto& [hive, path] : places) {
    auto key = preg::read_subtree(registry, hive, path);
    if (!key) continue;
    for (const preg::KeyTree& sub : key->keys) {
      // An entry without a display name has nothing to match or to show, so it is left out. A
      // missing publisher is accepted and stays unset.
      auto display = preg::text_named(sub, "DisplayName", true);
      if (!display) continue;
      out.push_back(InstalledProgram{*display, preg::text_named(sub, "Publisher", true)});
    }
  }
  // Then what this computer's own package managers installed.
  for (auto& package : platform::installed_packages::list())
    out.push_back(InstalledProgram{std::move(package.id), std::move(package.publisher), true});
  return out;
}

// Goes through the table row by row, taking at most one installed program and one running file for
// each. Either of them is enough for a result. A signer that cannot be told counts as no match,
// not as an error.
std::vector<FoundTool> find_remote_tools(const std::vector<InstalledProgram>& installed,
                                         std::vector<std::string> running,
                                         std::optional<std::string> (*signer)(const std::string& path)) {
  // Sorting has to come before unique, which only drops equal neighbours. Ten processes of one
  // executable become one path, so its signer is looked up less often, and the path reported does
  // not depend on the order of the process list.
  std::sort(running.begin(), running.end());
  running.erase(std::unique(running.begin(), running.end()), running.end());
  std::vector<FoundTool> out;
  const auto& tools = tool_table();
  for (std::size_t row = 0; row < tools.size(); ++row) {
    const Tool& tool = tools[row];
    FoundTool found;
    found.row = row;
    // The first fitting program wins, so the order built by installed_programs decides which one
    // is shown. The package flag chooses between matching by package name and matching by display
    // name.
    for (const InstalledProgram& program : installed) {
      if (program.package ? names_package(tool, program.display_name)
                          : names_program(tool, program.display_name)) {
        found.installed = program;
        break;
      }
    }
    for (const std::string& path : running) {
      const std::string file = tu::ascii_lower(program_of_command(path));
      // Names in `programs` are tried first and settle the match by themselves, without a call to
      // signer.
      if (std::find(tool.programs.begin(), tool.programs.end(), file) != tool.programs.end()) {
        found.running = path;
        break;
      }
      // The name is tested before the signature, so signer is called only for files that already
      // carry a listed name.
      if (std::find(tool.processes.begin(), tool.processes.end(), file) == tool.processes.end()) continue;
      auto name = signer(path);
      if (!name) continue;
      const std::string lower = tu::ascii_lower(*name);
      // The listed text may stand anywhere in the signer, so a company suffix such as "Ltd" after
      // it does not prevent a match. When no signer fits, the loop goes on to the next path.
      if (std::any_of(tool.signers.begin(), tool.signers.end(),
                      [&](std::string_view w) { return lower.find(w) != std::string::npos; })) {
        found.running = path;
        break;
      }
    }
    if (found.installed || found.running) out.push_back(std::move(found));
  }
  return out;
}

// Expects a FoundTool from find_remote_tools: the row is used without a range check, and one with
// neither part set would be worded as running without being installed.
WatcherView remote_tool_watcher(const FoundTool& found) {
  const Tool& tool = tool_table()[found.row];
  const std::string name(tool.name);
  const char* state = found.installed && found.running ? "is installed and running"
                      : found.installed                ? "is installed"
                                                       : "is running without being installed";
  WatcherView w;
  // The id depends on the tool and on whether it is installed. Starting or closing an installed
  // tool keeps its id, while uninstalling one that still runs gives a new id.
  const std::array parts{name, std::string(found.installed ? "installed" : "running")};
  w.id = stable_id("remote", parts);
  w.area = WatchArea::RemoteAccess;
  w.title = name + " " + state;
  if (found.installed) {
    w.detail = (found.installed->package ? "Installed package: " : "Settings \xE2\x86\x92 Apps: ") +
               found.installed->display_name;
    if (found.installed->publisher) w.detail += " (" + *found.installed->publisher + ")";
  }
  // The separator is written only after an installed part. Both parts give "Installed package: x;
  // running: /usr/bin/x", and a running file alone gives "running: /usr/bin/x".
  if (found.running) w.detail += (w.detail.empty() ? "" : "; ") + std::string("running: ") + *found.running;
  w.can = std::string(group_can(tool.group));
  // This is the one case judged NotSafe: a remote-access tool that runs without being installed.
  // CloseInstead makes remove_items refuse it with advice to close it, because there is no
  // installation to take away.
  if (tool.group == Group::RemoteAccess && !found.installed) {
    w.verdict = WatcherVerdict::NotSafe;
    w.why =
        "Remote-access scams start this way: someone on a call asks you to download it and read them a "
        "number. "
        "If you did not open it for someone you know, close it.";
    w.removal = Removal{CloseInstead{}};
  } else {
    w.verdict = WatcherVerdict::Check;
    w.why = "Safe if you or your company use it. If nobody you know does, uninstall it.";
  }
  // Stays unset for a tool that is installed but not running now.
  w.path = found.running;
  return w;
}

// Processes whose path is unknown or empty are left out, since both matching by name and the
// signer lookup start from the path.
std::vector<WatcherView> remote_tool_watchers(const platform::registry::Registry& registry) {
  std::vector<std::string> running;
  for (const auto& p : platform::processes::list())
    if (p.path && !p.path->empty()) running.push_back(*p.path);
  std::vector<WatcherView> out;
  for (const FoundTool& found :
       find_remote_tools(installed_programs(registry), std::move(running), signer_of_path))
    out.push_back(remote_tool_watcher(found));
  return out;
}

}  // namespace app_lib::engine::watching::remote
