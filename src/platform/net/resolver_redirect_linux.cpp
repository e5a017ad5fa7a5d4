#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/process.h"
#include "platform/net/resolver_redirect.h"

namespace app_lib::platform::resolver {

namespace resolver_links_linux {

// The address the link is made with. The resolver leaves a link without a
// routable address out of unicast look-ups; site scope keeps the kernel from
// choosing it as the source of traffic to other networks, and the last /24
// of 169.254/16 is never taken by hosts configuring themselves.
constexpr std::string_view kLinkAddress = "169.254.255.53/32";

// The program's path from the folders of PATH (absolute ones only), then the
// usual system folders; empty when not found.
std::filesystem::path find_program(std::string_view name) {
  std::vector<std::filesystem::path> folders;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream in{std::string(path)};
    for (std::string folder; std::getline(in, folder, ':');)
      if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
  }
  for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) folders.emplace_back(folder);
  for (const auto& folder : folders) {
    const auto path = folder / name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

struct Ran {
  int status = -1;
  std::string output;
};

std::expected<Ran, std::string> run(std::string_view program, std::vector<std::string> args) {
  const auto path = find_program(program);
  if (path.empty()) return std::unexpected(std::string(program) + " is not installed");
  ProcessCommand command;
  command.program = path;
  command.args = std::move(args);
  auto child = ChildProcess::start(command);
  if (!child) return std::unexpected(child.error());
  auto pipe = child->take_output();
  auto bytes = pipe.read_all();
  Ran ran;
  // The output ended; the exit follows at once (a tool stuck past that is ended).
  for (int waited = 0; waited < 3000; ++waited) {
    auto status = child->exit_status();
    if (!status) break;
    if (*status) {
      ran.status = **status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ran.status < 0) child->kill_group();
  child->wait();
  if (bytes) ran.output.assign(bytes->begin(), bytes->end());
  return ran;
}

std::expected<void, std::string> run_ok(std::string_view program, std::vector<std::string> args) {
  std::string said = std::string(program);
  for (const auto& a : args) said += " " + a;
  auto ran = run(program, std::move(args));
  if (!ran) return std::unexpected(ran.error());
  if (ran->status != 0) return std::unexpected(said + " failed (exit " + std::to_string(ran->status) + ")");
  return {};
}

// "Link 7 (cvweb0): 127.0.0.1 ::1" -> the words after the colon.
std::vector<std::string> words_after_colon(const std::string& output) {
  std::vector<std::string> words;
  const auto colon = output.find("):");
  if (colon == std::string::npos) return words;
  std::istringstream in(output.substr(colon + 2));
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Whether the resolver file sends programs to the resolver service's stub
// (127.0.0.53). Where it names other servers (the service's "uplink" or a
// file of its own), programs reading it never see the per-link routing.
bool resolv_conf_names_stub(const std::filesystem::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    std::string server;
    if (words >> key >> server && key == "nameserver" && server == "127.0.0.53") return true;
  }
  return false;
}

class SystemLinks final : public ResolverLinks {
 public:
  bool routes_per_link() override {
    std::error_code ec;
    if (!std::filesystem::exists("/run/systemd/resolve/io.systemd.Resolve", ec) &&
        !std::filesystem::exists("/run/systemd/resolve/stub-resolv.conf", ec))
      return false;
    if (!resolv_conf_names_stub("/etc/resolv.conf")) return false;
    if (find_program("resolvectl").empty() || find_program("ip").empty()) return false;
    auto ran = run("resolvectl", {"status", "--no-pager"});
    return ran && ran->status == 0;
  }
  LinkSettings read_link(const std::string& link) override {
    LinkSettings settings;
    // Asked of the kernel, so it holds in the network namespace the service
    // runs in whatever /sys shows.
    settings.exists = ::if_nametoindex(link.c_str()) != 0;
    if (!settings.exists) return settings;
    if (auto ran = run("resolvectl", {"dns", link}); ran && ran->status == 0) settings.servers = words_after_colon(ran->output);
    if (auto ran = run("resolvectl", {"domain", link}); ran && ran->status == 0)
      settings.domains = words_after_colon(ran->output);
    if (auto ran = run("resolvectl", {"default-route", link}); ran && ran->status == 0) {
      const auto said = words_after_colon(ran->output);
      if (said.size() == 1 && (said[0] == "yes" || said[0] == "no")) settings.default_route = said[0] == "yes";
    }
    return settings;
  }
  std::expected<void, std::string> add_link(const std::string& link) override {
    // A dummy link where the kernel has them, else an empty bridge: both are
    // up with carrier and carry no traffic.
    if (!run_ok("ip", {"link", "add", link, "type", "dummy"})) {
      if (auto made = run_ok("ip", {"link", "add", link, "type", "bridge"}); !made) return made;
    }
    auto ready = run_ok("ip", {"address", "add", std::string(kLinkAddress), "dev", link, "scope", "site"});
    if (ready) ready = run_ok("ip", {"link", "set", link, "up"});
    if (ready) ready = run_ok("resolvectl", {"llmnr", link, "no"});
    if (ready) ready = run_ok("resolvectl", {"mdns", link, "no"});
    if (!ready) (void)run_ok("ip", {"link", "delete", link});
    return ready;
  }
  std::expected<void, std::string> delete_link(const std::string& link) override {
    return run_ok("ip", {"link", "delete", link});
  }
  std::expected<void, std::string> set_link(const std::string& link, const std::vector<std::string>& servers,
                                            const std::vector<std::string>& domains, std::optional<bool> default_route) override {
    // "resolvectl dns LINK" alone reads the setting, so an empty list is
    // left alone rather than passed.
    if (!servers.empty()) {
      std::vector<std::string> args{"dns", link};
      args.insert(args.end(), servers.begin(), servers.end());
      if (auto done = run_ok("resolvectl", args); !done) return done;
    }
    if (!domains.empty()) {
      std::vector<std::string> args{"domain", link};
      args.insert(args.end(), domains.begin(), domains.end());
      if (auto done = run_ok("resolvectl", args); !done) return done;
    }
    if (!default_route) return {};
    return run_ok("resolvectl", {"default-route", link, *default_route ? "yes" : "no"});
  }
  std::expected<void, std::string> revert_link(const std::string& link) override {
    return run_ok("resolvectl", {"revert", link});
  }
  void flush_caches() override { (void)run_ok("resolvectl", {"flush-caches"}); }
};

}  // namespace resolver_links_linux

std::shared_ptr<ResolverLinks> system_resolver_links() {
  return std::make_shared<resolver_links_linux::SystemLinks>();
}

}  // namespace app_lib::platform::resolver
