/*
 * Runs local_probe on a LocalSources filled with lambdas that return fixed data, so no real system
 * state is read. The first test feeds in a proxy setting, a connection table and a pid-to-name
 * lookup, and compares the proxies found. The second feeds in root certificates and an optional
 * set of listed thumbprints, and compares the names reported as added. Both tests later swap
 * single sources for failing or absent ones, to pin down what is still reported when part of the
 * input cannot be had.
 */
#include "engine/site_check/local_probe.h"

#include <gtest/gtest.h>

namespace app_lib::site_check {
namespace {

using engine::firewall::Connection;

// A computer where process 700 ("proxyshield.exe") listens on port 8080,
// process 800 (which the system will not name) on 9090, and process 900 only
// has an outgoing connection from port 7070.
LocalSources computer(proxy::ProxySetting setting) {
  LocalSources sources;
  // The setting is captured by copy, because the lambda is called after this function's parameter
  // is gone.
  sources.proxy_setting = [setting] { return setting; };
  sources.connections = [] {
    // The UDP row on port 8080 stands before the TCP listener on purpose: its process 1 has no
    // name below, so a lookup that matched on the port alone would not arrive at
    // "proxyshield.exe".
    return std::vector<Connection>{
        {"TCP", "127.0.0.1", 7070, "93.184.216.34", 443, "ESTABLISHED", 900},
        {"UDP", "0.0.0.0", 8080, "", std::nullopt, "", 1},
        {"TCP", "127.0.0.1", 8080, "0.0.0.0", 0, "LISTENING", 700},
        {"TCP", "::1", 9090, "::", 0, "LISTENING", 800},
    };
  };
  // An empty result stands for a process that cannot be named. For process 800 the expected
  // finding then carries kUnnamedProgram, not a port text.
  sources.program_name = [](std::uint32_t pid) -> std::optional<std::string> {
    if (pid == 700) return "proxyshield.exe";
    if (pid == 900) return "browser.exe";
    return std::nullopt;
  };
  return sources;
}

ProxyFinding program(std::string name) { return {ProxyKind::Program, std::move(name)}; }
ProxyFinding named(std::string name) { return {ProxyKind::Named, std::move(name)}; }
const ProxyFinding kUnnamed{ProxyKind::Unnamed, std::nullopt};

TEST(LocalProbe, ProxiesAreTracedToTheProgramThatServesThem) {
  struct Case {
    const char* what;
    proxy::ProxySetting setting;
    std::vector<ProxyFinding> expected;
  };
  // In the per-scheme case, the two 8080 entries differ only in letter case and give one finding,
  // while [::1]:9090 matches the "::1" row of process 800. Port 7070 does appear in the table, but
  // as ESTABLISHED, so the finding falls back to the port text and not to "browser.exe".
  const Case cases[] = {
      {"direct", {"127.0.0.1:8080", std::nullopt, std::nullopt, proxy::kDirect}, {}},
      {"listener on this computer", {"127.0.0.1:8080", std::nullopt, std::nullopt, proxy::kProxy},
       {program("proxyshield.exe")}},
      {"per scheme, localhost and [::1], kept once",
       {"http=localhost:8080;https=LOCALHOST:8080;ftp=[::1]:9090", std::nullopt, std::nullopt, proxy::kProxy},
       {program("proxyshield.exe"), program(std::string(kUnnamedProgram))}},
      {"no listener, or only an outgoing connection, on that port",
       {"127.0.0.1:7070; 127.0.0.2:6060", std::nullopt, std::nullopt, proxy::kProxy},
       {program("a program at port 7070"), program("a program at port 6060")}},
      {"elsewhere, as written", {"https=proxy.corp.example:3128", std::nullopt, std::nullopt, proxy::kProxy},
       {named("proxy.corp.example:3128")}},
      {"switched on without a server, once", {" ; ", std::nullopt, std::nullopt, proxy::kProxy | proxy::kAutoProxyUrl},
       {kUnnamed}},
      {"a set-up script served here",
       {std::nullopt, std::nullopt, "http://127.0.0.1:8080/proxy.pac", proxy::kAutoProxyUrl},
       {program("proxyshield.exe")}},
      {"a set-up script elsewhere",
       {std::nullopt, std::nullopt, "http://wpad.corp.example/wpad.dat", proxy::kAutoProxyUrl | proxy::kAutoDetect},
       {named("http://wpad.corp.example/wpad.dat")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_probe(computer(c.setting)).proxies, c.expected) << c.what;
  }

  // Without the connection table a local proxy is named by its port; an
  // unreadable setting is left out.
  auto sources = computer({"127.0.0.1:8080", std::nullopt, std::nullopt, proxy::kProxy});
  sources.connections = [] { return std::expected<std::vector<Connection>, std::string>(std::unexpected("no")); };
  EXPECT_EQ(local_probe(sources).proxies, std::vector{program("a program at port 8080")});
  sources.proxy_setting = [] { return std::expected<proxy::ProxySetting, std::string>(std::unexpected("no")); };
  // Compares the whole result, so an unreadable setting must leave every other finding at its
  // default too.
  EXPECT_EQ(local_probe(sources), OnTheWayFindings{});
}

TEST(LocalProbe, AddedRootsAreThoseTheSystemDidNotPutThere) {
  using certs::RootStore;
  // Only the fields the cases vary are parameters. Authority defaults to true, so the one entry
  // that is no authority has to say so.
  auto root = [](std::string thumbprint, std::string subject, RootStore store, bool authority = true) {
    return certs::RootCertificate{std::move(thumbprint), std::move(subject), "issuer", std::nullopt, authority, store};
  };
  const std::string listed(40, 'A'), added(40, 'B'), end_cert(40, 'C');
  // The order matters, since the expected names come out in the order of this table. The entry
  // with the spelled-out thumbprint is in none of the sets used below and is still expected in no
  // result.
  const std::vector<certs::RootCertificate> roots = {
      root(listed, "Listed Root", RootStore::CurrentUser),
      root(added, "Shield Root", RootStore::LocalMachine),
      root(added, "Shield Root", RootStore::CurrentUser),  // the same name twice is kept once
      root(end_cert, "Not An Authority", RootStore::CurrentUser, false),
      root("7F88CD7223F3C813818C994614A89C99FA3B5247", "Never Reported", RootStore::CurrentUser),
      root(std::string(40, 'D'), "Company Root " + std::string(90, 'x'), RootStore::GroupPolicy),
      root(std::string(40, 'E'), "Machine Only", RootStore::LocalMachine),
  };
  LocalSources sources;
  sources.roots = [&] { return roots; };

  sources.authroot = [&] { return std::optional<std::set<std::string>>({listed, std::string(40, 'E')}); };
  // Names are cut to 80 characters: "Company Root " takes 13, so 67 of the 90 x's remain.
  const std::string company = ("Company Root " + std::string(90, 'x')).substr(0, 80);
  EXPECT_EQ(local_probe(sources).added_roots, (std::vector<std::string>{"Shield Root", company}));

  // Without the list, the local machine's own store is not judged; an empty
  // list is not consulted.
  sources.authroot = [] { return std::nullopt; };
  // "Shield Root" is still found here through its CurrentUser copy, while "Machine Only", which
  // has no such copy, drops out.
  EXPECT_EQ(local_probe(sources).added_roots, (std::vector<std::string>{"Listed Root", "Shield Root", company}));
  sources.authroot = [] { return std::optional<std::set<std::string>>(std::set<std::string>{}); };
  // An empty set is not the same as no set: "Machine Only" is now reported, where the nullopt
  // above kept it out.
  EXPECT_EQ(local_probe(sources).added_roots,
            (std::vector<std::string>{"Listed Root", "Shield Root", company, "Machine Only"}));

  sources.roots = [] {
    return std::expected<std::vector<certs::RootCertificate>, std::string>(std::unexpected("no store"));
  };
  // A root store that cannot be read gives no names, and no error reaches the caller.
  EXPECT_TRUE(local_probe(sources).added_roots.empty());
}

}  // namespace
}  // namespace app_lib::site_check
