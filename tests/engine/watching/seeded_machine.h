// A computer seeded for the watching checks: every store under a fresh
// platform root, drive C in a temporary folder, an empty process table of its
// own (whatever runs on this machine), and helpers that put a
// remote-access tool's service and task, a proxy with credentials, an added
// root certificate and a browser policy with a forced extension in place.
#pragma once

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <asio.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "platform/system/paths.h"
#include "platform/registry/registry.h"
#include "platform/security/root_store.h"
#include "platform/registry/task_store.h"
#include "support/test_ca.h"

namespace app_lib::testing {

namespace preg = platform::registry;

// Thirty-two letters from a to p, the shape Chromium gives its extension IDs.
inline constexpr std::string_view kExtensionId = "abcdefghijklmnopabcdefghijklmnop";
inline constexpr std::string_view kChromePolicy = "SOFTWARE\\Policies\\Google\\Chrome";
inline constexpr std::string_view kInternetSettings =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr std::string_view kToolService = "SYSTEM\\CurrentControlSet\\Services\\RemoteToolAgent";

// Both texts are pasted in as they stand, so they must already be valid XML text: a command
// holding & or < would break the document. The logon type can be changed per task; the arguments
// are always --check.
inline std::string task_xml(std::string_view command, std::string_view logon = "InteractiveToken") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
         "<Principals><Principal id=\"Author\"><GroupId>Users</GroupId><LogonType>" +
         std::string(logon) +
         "</LogonType></Principal></Principals>"
         "<Actions Context=\"Author\"><Exec><Command>" +
         std::string(command) + "</Command><Arguments>--check</Arguments></Exec></Actions></Task>\n";
}

// Sends everything the process looks up by folder or environment into dir_ for the length of one
// test. A fixture built on this one has to call this SetUp before it seeds anything and this
// TearDown last, since the seed helpers write wherever the folders point at that moment.
class SeededMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run side by side out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("corvantis-watching-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "c");
    saved_ = platform::folders();
    // Starts from the saved set, so a folder that is not assigned below keeps its value.
    platform::Folders f = saved_;
    f.data = dir_ / "machine";
    f.root = dir_ / "platform";
    f.tools = dir_ / "tools";
    f.runtime = dir_ / "run";
    f.user_config = dir_ / "config" / "corvantis";
    f.app_data = dir_ / "share" / "corvantis";
    f.user_root = std::filesystem::path();
    platform::set_folders(f);
    preg::Registry::use_for_this_process(std::nullopt);
    // The text is copied before setenv runs, because the pointer getenv gives may no longer hold
    // the old value afterwards. An unset variable leaves the optional empty, which TearDown tells
    // apart from one set to empty text.
    if (const char* drives = std::getenv("CORVANTIS_DRIVES")) saved_drives_ = drives;
    ::setenv("CORVANTIS_DRIVES", ("C=" + (dir_ / "c").string()).c_str(), 1);
    // The computer's process table is an empty stand-in's: no program runs
    // on it, whatever runs on this machine.
    std::filesystem::create_directories(dir_ / "tree" / "proc");
    if (const char* tree = std::getenv("CORVANTIS_SYSTEM_TREE")) saved_tree_ = tree;
    ::setenv("CORVANTIS_SYSTEM_TREE", (dir_ / "tree").c_str(), 1);
  }
  // Folders and environment belong to the whole process, so whatever is not put back here would
  // leak into the next test of the same program.
  void TearDown() override {
    if (saved_drives_) {
      ::setenv("CORVANTIS_DRIVES", saved_drives_->c_str(), 1);
    } else {
      ::unsetenv("CORVANTIS_DRIVES");
    }
    if (saved_tree_) {
      ::setenv("CORVANTIS_SYSTEM_TREE", saved_tree_->c_str(), 1);
    } else {
      ::unsetenv("CORVANTIS_SYSTEM_TREE");
    }
    preg::Registry::use_for_this_process(std::nullopt);
    platform::set_folders(saved_);
    // With an error code, a folder that cannot be deleted does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static preg::Registry reg() { return preg::Registry::for_this_process(); }
  static preg::Key key(preg::Hive hive, std::string_view path) {
    auto k = reg().create_key(hive, path);
    EXPECT_TRUE(k.has_value());
    return *k;
  }
  // The raw bytes of the registry's hive files, as a removal and its undo
  // must leave them.
  std::string hive_bytes() const {
    // Each file adds its name, a colon and its bytes, so a hive file that appears, goes or changes
    // by one byte makes two results differ.
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "platform" / "registry")) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all +=
          entry.path().filename().string() + ":" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
    return all;
  }
  // The rest must be relative: joining an absolute path would drop dir_ and point at the real
  // disk.
  std::filesystem::path c_drive(std::string_view rest) const { return dir_ / "c" / rest; }

  // A program on this computer that listens where the proxy points.
  std::uint16_t listen_locally() {
    // Port 0 lets the system pick a free port. The acceptor listens from its construction on, and
    // the system completes connections to it although nothing here calls accept. A second call
    // replaces the first listener.
    acceptor_.emplace(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor_->local_endpoint().port();
  }

  // Both schemes get the same address, in the scheme=address form separated by semicolons. A
  // failed ASSERT_ ends only this helper, not the test that called it; the same goes for the other
  // seed helpers.
  void seed_proxy_with_credentials(std::uint16_t port) {
    auto k = key(preg::Hive::CurrentUser, kInternetSettings);
    ASSERT_TRUE(k.set_dword("ProxyEnable", 1));
    const std::string address = "alice:s3cret@127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(k.set_string("ProxyServer", "http=" + address + ";https=" + address));
  }

  void seed_remote_tool_service_and_task() {
    auto s = key(preg::Hive::LocalMachine, kToolService);
    ASSERT_TRUE(s.set_dword("Type", 0x10));
    ASSERT_TRUE(s.set_dword("Start", 2));
    ASSERT_TRUE(s.set_dword("ErrorControl", 1));
    // The quotes show where a path with blanks ends and the argument begins. The program is only
    // named: neither agent.exe nor update.exe is created on drive C here.
    ASSERT_TRUE(s.set_value(
        "ImagePath", preg::Value::expand_sz("\"C:\\Program Files\\RemoteTool\\agent.exe\" --service")));
    ASSERT_TRUE(s.set_string("DisplayName", "RemoteTool Agent"));
    ASSERT_TRUE(s.set_string("ObjectName", "LocalSystem"));
    ASSERT_TRUE(s.set_value("Description", preg::Value::sz("Keeps the remote session open")));
    ASSERT_TRUE(platform::tasks::register_task("\\RemoteTool\\Update",
                                               task_xml("C:\\Program Files\\RemoteTool\\update.exe")));
  }

  // An added root authority in the person's own Root store; its DER bytes.
  std::vector<std::uint8_t> seed_root_certificate() {
    auto ca = test_support::TestCa::make("Intercept Root CA");
    // Called with a null output, i2d_X509 writes nothing and returns the length, which sizes the
    // buffer for the second call.
    const int size = i2d_X509(ca.certificate().cert(), nullptr);
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    // i2d_X509 moves the pointer it is given past the last byte written, so it gets a copy and der
    // keeps its start.
    unsigned char* p = der.data();
    i2d_X509(ca.certificate().cert(), &p);
    const auto folder = platform::root_store::store_folder(platform::root_store::Owner::CurrentUser);
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(
        platform::root_store::store_folder(platform::root_store::Owner::LocalMachine));
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the function returns.
    std::ofstream(folder / "intercept.der", std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    return der;
  }

  void seed_browser_policy() {
    auto list = key(preg::Hive::LocalMachine, std::string(kChromePolicy) + "\\ExtensionInstallForcelist");
    // An entry of this policy list is the extension's ID, a semicolon and the address of its
    // update manifest; the entries are named by number.
    ASSERT_TRUE(list.set_string("1", std::string(kExtensionId) + ";https://ext.example.net/update.xml"));
    ASSERT_TRUE(key(preg::Hive::LocalMachine, kChromePolicy).set_dword("QuicAllowed", 0));
  }

  std::filesystem::path dir_;
  platform::Folders saved_;
  // Empty when the variable was not set before the test; TearDown then unsets it instead of
  // writing an empty text.
  std::optional<std::string> saved_drives_;
  std::optional<std::string> saved_tree_;
  // Declared before acceptor_, so it is destroyed after it: an acceptor must not outlive its
  // io_context.
  asio::io_context io_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace app_lib::testing
