#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "app/desktop/temp_folders.h"
#include "base/json/writer.h"
#include "base/records/shell_answers.h"
#include "engine/scanner/scoped_env.h"
#include "engine/site_check/local_probe.h"
#include "engine/usage/position.h"
#include "engine/web_protection/browser_dns.h"
#include "net/certs/roots.h"
#include "net/proxy/setting.h"
#include "platform/desktop/desktop_entries.h"
#include "platform/devices/host_sources.h"
#include "platform/net/person_proxy.h"
#include "platform/service/service_manager.h"
#include "platform/system/event_log.h"
#include "support/answer_within.h"

namespace app_lib {
namespace {

// The proxy setting web traffic goes by, read from a fixture tree of the
// system's files, this program's environment and the person's desktop
// settings; the emulated Internet Settings only where the Windows layout is
// set.
class ProxySetting : public app_lib::testing::TempFolders {
 protected:
  void SetUp() override {
    TempFolders::SetUp();
    saved_sources_ = platform::host_sources();
    auto sources = saved_sources_;
    sources.system_files = dir_ / "system";
    platform::set_host_sources(sources);
    xdg_.emplace("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  }
  void TearDown() override {
    xdg_.reset();
    platform::set_host_sources(saved_sources_);
    TempFolders::TearDown();
  }
  void write(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  platform::HostSources saved_sources_;
  engine::scanner::testing::ScopedEnv unset_[9] = {
      {"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
      {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},
      {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt},   {"LOCALAPPDATA", std::nullopt}};
  std::optional<engine::scanner::testing::ScopedEnv> xdg_;  // the person's desktop settings
};

TEST_F(ProxySetting, TheComputersOwnProxiesAreTheSetting) {
  EXPECT_EQ(proxy::read_setting(), proxy::ProxySetting{});
  write(dir_ / "system/etc/environment",
        "PATH=/usr/bin\nhttps_proxy=\"http://ann:s3cret@proxy.corp:3128\"\nno_proxy=localhost,127.0.0.1\n");
  write(dir_ / "system/etc/apt/apt.conf.d/95proxy", "Acquire::http::Proxy \"http://apt-cache:3142\";\n");
  write(dir_ / "xdg/kioslaverc",
        "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.corp/wpad.dat\n");
  engine::scanner::testing::ScopedEnv process("ALL_PROXY", "socks5://10.0.0.1:1080");
  // APT's proxy carries APT's downloads only.
  const proxy::ProxySetting host{"socks5://10.0.0.1:1080;https=http://ann:s3cret@proxy.corp:3128",
                                 "localhost;127.0.0.1", "http://wpad.corp/wpad.dat",
                                 proxy::kProxy | proxy::kAutoProxyUrl};
  EXPECT_EQ(proxy::read_setting(), host);

  // The emulated setting counts only where the Windows layout is set, and
  // then comes first.
  ASSERT_TRUE(platform::person_proxy::write({proxy::kProxy, "emulated:8080", "<local>", std::nullopt}));
  EXPECT_EQ(proxy::read_setting(), host);
  engine::scanner::testing::ScopedEnv layout("LOCALAPPDATA", (dir_ / "local").string());
  EXPECT_EQ(
      proxy::read_setting(),
      (proxy::ProxySetting{"emulated:8080;socks5://10.0.0.1:1080;https=http://ann:s3cret@proxy.corp:3128",
                           "<local>;localhost;127.0.0.1", "http://wpad.corp/wpad.dat",
                           proxy::kProxy | proxy::kAutoProxyUrl}));
}

// The site check says where web traffic goes: a proxy elsewhere by its
// address without its password.
TEST_F(ProxySetting, TheSiteCheckNamesThemWithoutPasswords) {
  write(dir_ / "system/etc/environment", "https_proxy=http://ann:s3cret@proxy.corp:3128\n");
  engine::scanner::testing::ScopedEnv process("http_proxy", "http://10.0.0.1:8080");
  const auto found = site_check::local_probe();
  EXPECT_EQ(found.proxies, (std::vector<site_check::ProxyFinding>{
                               {site_check::ProxyKind::Named, "http://10.0.0.1:8080"},
                               {site_check::ProxyKind::Named, "http://\u2026@proxy.corp:3128"}}));
}

// A small certificate made for one case.
struct CertShape {
  std::optional<bool> ca;                // basic constraints
  std::optional<std::string> key_usage;  // e.g. "keyCertSign,cRLSign"
  std::optional<std::string> ext_usage;  // e.g. "codeSigning"
  std::string common_name = "Test Root";
};

std::vector<std::uint8_t> make_cert(const CertShape& shape) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  if (!shape.common_name.empty()) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(shape.common_name.c_str()), -1, -1, 0);
  }
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (shape.ca) add(NID_basic_constraints, *shape.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (shape.key_usage) add(NID_key_usage, *shape.key_usage);
  if (shape.ext_usage) add(NID_ext_key_usage, *shape.ext_usage);
  X509_sign(x, key, EVP_sha256());
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  std::vector<std::uint8_t> out(der, der + n);
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

TEST(RootCertificates, WhatACertificateMayVouchFor) {
  struct Case {
    const char* name;
    CertShape shape;
    bool vouches;
  };
  const Case cases[] = {
      // Without a key usage a key may sign certificates: only one present
      // without signing them restricts.
      {"no key usage", {true, std::nullopt, std::nullopt}, true},
      {"a key usage without signing certificates", {true, "digitalSignature,cRLSign", std::nullopt}, false},
      {"no key usage, server authentication", {true, std::nullopt, "serverAuth"}, true},
      {"no key usage, client authentication only", {true, std::nullopt, "clientAuth"}, false},
      {"not a CA", {false, "keyCertSign", std::nullopt}, false},
      {"CA without restriction", {true, "keyCertSign,cRLSign", std::nullopt}, true},
      {"code signing only", {true, "keyCertSign", "codeSigning"}, false},
      {"server authentication", {true, "keyCertSign", "codeSigning,serverAuth"}, true},
      {"any purpose", {true, "keyCertSign", "anyExtendedKeyUsage"}, true},
      {"no basic constraints", {std::nullopt, "keyCertSign", std::nullopt}, true},
  };
  for (const auto& c : cases) {
    auto cert = certs::read_certificate(make_cert(c.shape), certs::RootStore::LocalMachine);
    ASSERT_TRUE(cert) << c.name;
    EXPECT_EQ(cert->vouches_for_sites, c.vouches) << c.name;
    EXPECT_EQ(cert->thumbprint.size(), 40u);
    EXPECT_EQ(cert->subject, "Test Root");
    EXPECT_TRUE(cert->valid_from && cert->valid_from->size() == 10);
  }
  CertShape nameless{true, "keyCertSign", std::nullopt, ""};
  EXPECT_EQ(certs::read_certificate(make_cert(nameless), certs::RootStore::CurrentUser)->subject,
            "(no name)");
  EXPECT_FALSE(certs::read_certificate(std::vector<std::uint8_t>{1, 2, 3}, certs::RootStore::CurrentUser));
}

class RootStores : public app_lib::testing::TempFolders {};

TEST_F(RootStores, MissingStoresAreSkippedAndNoStoreFails) {
  EXPECT_EQ(certs::check_roots().error(), "no store could be opened");
  const auto folders = certs::store_folders();
  std::filesystem::create_directories(folders[1].first);  // the machine's store only
  const auto der = make_cert({true, "keyCertSign", std::nullopt});
  std::ofstream(folders[1].first / "root.der", std::ios::binary)
      .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  std::ofstream(folders[1].first / "junk.txt") << "not a certificate";
  auto roots = certs::check_roots();
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].store, certs::RootStore::LocalMachine);
}

// This computer's own store as a fixture tree: a company's root added under
// /usr/local/share/ca-certificates with no key usage at all, as many are
// made, may vouch for any site, so it is listed as such and the site check
// names it among the makers added beside the package's own.
TEST_F(RootStores, AnAddedRootWithoutKeyUsageVouchesForSites) {
  struct Restore {
    platform::HostSources saved = platform::host_sources();
    ~Restore() { platform::set_host_sources(saved); }
  } restore;
  auto sources = restore.saved;
  sources.system_files = dir_ / "system";
  platform::set_host_sources(sources);
  engine::scanner::testing::ScopedEnv home("HOME", (dir_ / "home").string());  // no browser database
  auto put = [&](const std::string& file, const std::vector<std::uint8_t>& der) {
    const auto path = dir_ / "system" / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  };
  put("usr/local/share/ca-certificates/office.crt",
      make_cert({true, std::nullopt, std::nullopt, "Office Root"}));
  put("usr/share/ca-certificates/mozilla/Shipped.crt",
      make_cert({true, "keyCertSign", std::nullopt, "Shipped"}));
  std::filesystem::create_directories(dir_ / "system/var/lib/dpkg/info");
  std::ofstream(dir_ / "system/var/lib/dpkg/info/ca-certificates.list")
      << "/usr/share/ca-certificates/mozilla/Shipped.crt\n";
  auto roots = certs::check_roots();
  ASSERT_TRUE(roots) << roots.error();
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ((*roots)[0].subject, "Office Root");
  EXPECT_TRUE((*roots)[0].vouches_for_sites);
  EXPECT_EQ((*roots)[0].store, certs::RootStore::LocalMachine);
  EXPECT_EQ(site_check::local_probe().added_roots, std::vector<std::string>{"Office Root"});
}

// A certificate trust list as the system keeps it: PKCS #7 signed data whose
// content (type 1.3.6.1.4.1.311.10.1) lists the trusted subjects.
std::vector<std::uint8_t> make_ctl(const std::vector<std::vector<std::uint8_t>>& subjects) {
  auto tlv = [](std::uint8_t tag, const std::vector<std::uint8_t>& content) {
    std::vector<std::uint8_t> out{tag};
    if (content.size() < 128) {
      out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
      out.push_back(0x82);
      out.push_back(static_cast<std::uint8_t>(content.size() >> 8));
      out.push_back(static_cast<std::uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::uint8_t> usage_oid{0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04,
                                            0x01, 0x82, 0x37, 0x0a, 0x03, 0x09};
  const std::vector<std::uint8_t> time{0x17, 0x0d, '2', '6', '0', '1', '0', '1',
                                       '0',  '0',  '0', '0', '0', '0', 'Z'};
  const std::vector<std::uint8_t> sha1_alg{0x30, 0x07, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};
  std::vector<std::uint8_t> trusted;
  for (const auto& s : subjects) {
    auto one = tlv(0x30, cat({tlv(0x04, s), tlv(0x31, {})}));
    trusted.insert(trusted.end(), one.begin(), one.end());
  }
  const auto list = tlv(0x30, cat({tlv(0x30, usage_oid), time, sha1_alg, tlv(0x30, trusted)}));

  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7* inner = PKCS7_new();
  inner->type = OBJ_txt2obj("1.3.6.1.4.1.311.10.1", 1);
  ASN1_STRING* seq = ASN1_STRING_new();
  ASN1_STRING_set(seq, list.data(), static_cast<int>(list.size()));
  inner->d.other = ASN1_TYPE_new();
  ASN1_TYPE_set(inner->d.other, V_ASN1_SEQUENCE, seq);
  PKCS7_set_content(p7, inner);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  std::vector<std::uint8_t> out(der, der + n);
  OPENSSL_free(der);
  PKCS7_free(p7);
  return out;
}

class AuthRoot : public app_lib::testing::TempFolders {};

TEST_F(AuthRoot, ReadsTheTrustListFromTheRegistry) {
  EXPECT_FALSE(certs::authroot_list());
  const std::vector<std::uint8_t> a(20, 0xab), b{0x01, 0xfe};
  auto key = platform::registry::create_key(platform::registry::Hive::LocalMachine, certs::kAuthRootKey);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_binary("EncodedCtl", make_ctl({a, b})));
  auto list = certs::authroot_list();
  ASSERT_TRUE(list);
  std::string ab;
  for (int i = 0; i < 20; ++i) ab += "AB";
  EXPECT_EQ(*list, (std::set<std::string>{ab, "01FE"}));
  ASSERT_TRUE(key->set_binary("EncodedCtl", make_ctl({})));
  EXPECT_FALSE(certs::authroot_list());
  ASSERT_TRUE(key->set_binary("EncodedCtl", std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01}));
  EXPECT_FALSE(certs::authroot_list());
}

TEST(Position, SourcesAndTime) {
  using fleet::locate::Failure;
  EXPECT_EQ(usage::reading_from_position(1, 2, 30.0, usage::kSourceDefault, 1).error(), Failure::NoFix);
  const std::pair<std::int32_t, const char*> sources[] = {{0, "cellular"}, {1, "satellite"}, {2, "wifi"},
                                                          {3, "ip"},       {4, "unknown"},   {9, "unknown"}};
  for (auto [source, word] : sources)
    EXPECT_EQ(usage::reading_from_position(1, 2, {}, source, {})->source, word);
  // 2021-01-01T00:00:00Z as a file time, and a time before 1970.
  const std::uint64_t t2021 = 116'444'736'000'000'000ull + 1'609'459'200ull * 10'000'000ull + 5'000'000ull;
  EXPECT_EQ(usage::reading_from_position(1, 2, {}, 1, t2021)->at, "2021-01-01T00:00:00Z");
  EXPECT_EQ(usage::reading_from_position(1, 2, {}, 1, 1000)->at, std::nullopt);
  EXPECT_EQ(usage::reading_from_position(1, 2, {}, 1, std::nullopt)->at, std::nullopt);
}

class EventLog : public app_lib::testing::TempFolders {};

TEST_F(EventLog, ReadsMatchingEventsNewestFirstWithinTheDeadline) {
  std::filesystem::create_directories(dir_ / "platform" / "eventlog");
  {
    std::ofstream out(dir_ / "platform" / "eventlog" / "System.jsonl");
    out << R"({"id": 41, "time": "2026-03-01T08:00:00.5Z"})"
        << "\n"
        << R"({"id": 7, "time": "2026-03-02T08:00:00Z"})"
        << "\n"
        << R"({"id": 6008, "time": "2026-03-03T23:59:59Z"})"
        << "\n"
        << R"({"id": 70000, "time": "2026-03-04T00:00:00Z"})"
        << "\n";
  }
  const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto events = eventlog::query("System", "*[System[(EventID=41 or EventID=6008)]]", 10,
                                eventlog::Direction::NewestFirst, far);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0], (eventlog::Event{6008, 2026, 3, 3, 86399, 0}));
  EXPECT_EQ((*events)[1], (eventlog::Event{41, 2026, 3, 1, 8 * 3600, 500'000'000}));
  EXPECT_EQ(eventlog::query("System", "*", 1, eventlog::Direction::OldestFirst, far)->size(), 1u);
  EXPECT_FALSE(eventlog::query("Nope", "*", 1, eventlog::Direction::OldestFirst, far));
}

TEST(EventLogDeadline, ASlowLogStopsOnceTheDeadlinePasses) {
  struct Slow : eventlog::Source {
    eventlog::Batch next(std::uint32_t, std::uint32_t wait_ms) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(wait_ms, 30)));
      return std::vector<eventlog::RawEvent>{{41, 116'444'736'000'000'000ull + 10'000'000ull}};
    }
  };
  eventlog::Opener open = [](const std::string&, const std::string&, eventlog::Direction)
      -> std::expected<std::unique_ptr<eventlog::Source>, std::string> { return std::make_unique<Slow>(); };
  auto got = eventlog::query("System", "*", 1000, eventlog::Direction::NewestFirst,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(100), open);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the System log did not answer in time");
}

// Files read by name in folders that others may change: a fifo in a file's
// place is refused at once, never waited on, and nothing is written over it.
class FifoInPlace : public app_lib::testing::TempFolders {};

TEST_F(FifoInPlace, NoReaderWaitsOnIt) {
  namespace entries = platform::desktop_entries;
  const std::pair<std::filesystem::path, std::function<bool()>> cases[] = {
      {entries::places().autostart / "Corvantis.desktop",
       [] { return entries::autostart_exec("Corvantis") == std::nullopt; }},
      {entries::places().mimeapps,
       [] { return !entries::write_url_handler("corvantis-app", "Corvantis", "/opt/c"); }},
      {dir_ / "run" / "services" / "corvantis.pid",
       [] { return platform::service_manager::running_process_id("corvantis") == std::nullopt; }},
      {dir_ / "platform" / "eventlog" / "System.jsonl",
       [] { return !eventlog::open_file_log("System", "*", eventlog::Direction::OldestFirst); }},
      {dir_ / "chromium" / "Local State",
       [this] {
         return !web_protection::chromium_secure_dns_on(
             platform::browser_profiles::Chromium::chromium,
             platform::browser_profiles::DataRoots{.config = dir_});
       }},
  };
  for (const auto& [file, refused] : cases) {
    SCOPED_TRACE(file.string());
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(test_support::answer_within(refused), true);
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::fifo);
  }
}

TEST(ShellAnswers, JsonForms) {
  EXPECT_EQ(
      codec::to_text(usage::BatteryAnswer{}),
      R"({"said":false,"why":null,"read_at":null,"from":null,"on_battery":false,"apps":[],"screen_share":null})");
  usage::BatteryAnswer b;
  b.said = true;
  b.apps = {{"Browser", 0.25, engine::usage::Whose::You}};
  b.screen_share = 0.5;
  EXPECT_EQ(
      codec::to_text(b),
      R"({"said":true,"why":null,"read_at":null,"from":null,"on_battery":false,"apps":[{"app":"Browser","share":0.25,"whose":"you"}],"screen_share":0.5})");
  EXPECT_EQ(
      codec::to_text(usage::UsageStatus{true, false, true, "2026-01-01T00:00:00+00:00", false}),
      R"({"supported":true,"included":false,"counting":true,"since":"2026-01-01T00:00:00+00:00","has_data":false})");
  EXPECT_EQ(codec::to_text(optimizer::MemoryAnswer{16, 8, 50.0}),
            R"({"total_bytes":16,"used_bytes":8,"usage_percent":50.0})");
  EXPECT_EQ(codec::to_text(optimizer::JunkCleanAnswer{1, 2, 3, 4}),
            R"({"files_cleaned":1,"bytes_freed":2,"files_left":3,"bytes_left":4})");
  EXPECT_EQ(fleet::leave_text(), "This computer is no longer part of the organisation.");
  EXPECT_EQ(auth::require_token(std::nullopt).error(), "Please sign in first.");
  EXPECT_EQ(auth::require_token("t").value(), "t");
}

}  // namespace
}  // namespace app_lib
