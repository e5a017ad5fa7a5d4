// The quarantine's way end to end through the commands of the headless app
// after its real set-up: a quick scan finds the test file (quarantined at
// once) and a file the stand-in cloud knows (reported, then quarantined at the
// person's request); both are gone from the disk and held only encrypted with
// the metadata's exact JSON; one is restored byte for byte, trusted by its
// file exclusion and not flagged by the next scan; the other is deleted for
// good; the lists, the history and the counters follow each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/startup/setup.h"
#include "engine/hasher.h"
#include "engine/rules/builtin.h"
#include "engine/scanner/scoped_env.h"
#include "platform/system/paths.h"
#include "shell/desktop.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::commands::quarantine {
namespace {

namespace fs = std::filesystem;
using engine::scanner::testing::ScopedEnv;
using test_support::ApiStub;

// Sets the app up through its real start-up path, but on a throwaway tree with a stub for the
// cloud. Member order matters: members are built in the order they are declared, so root_, tree_
// and stub_ must stand before the ScopedEnv members that take their values from them. Destruction
// runs the other way round, so the built app goes before the environment and the folder it used.
class QuarantineEndToEnd : public ::testing::Test {
 protected:
  QuarantineEndToEnd()
      : tree_(root_ / "tree"),
        tmpdir_("TMPDIR", (root_ / "tmp").string()),
        home_("HOME", (tree_ / "home").string()),
        config_("XDG_CONFIG_HOME", std::nullopt),
        system_("CORVANTIS_SYSTEM_TREE", (tree_ / "system").string()),
        drives_("CORVANTIS_DRIVES", "C=" + tree_.string()),
        api_("CORVANTIS_API_BASE_URL", stub_.base_url()) {
    // TMPDIR already names this folder, so it has to exist before code asks for a temporary file.
    fs::create_directories(root_ / "tmp");
  }

  void SetUp() override {
    // The folders are process-wide, so the old ones are kept for TearDown. f starts as a copy,
    // which leaves any field not set below at its usual value.
    saved_ = platform::folders();
    auto f = saved_;
    const auto dir = root_ / "app-folders";
    f.app_data = dir / "app";
    f.runtime = dir / "run";
    f.data = dir / "machine";
    f.root = dir / "machine" / "platform";
    f.user_config = dir / "config";
    platform::set_folders(f);
    eicar_ = put("home/Downloads/eicar.com", std::string(engine::yara::kEicarText));
    known_ = put("home/Downloads/known.exe", kKnown);
    // The stub knows the file by the SHA-256 of its content, so these must be the same bytes that
    // put wrote.
    stub_.know_threat(engine::hasher::sha256_hex(kKnown), "Trojan.Test", "high", "Trojan");
    // Comes after set_folders, so that the app opens its data under root_ and not in the real
    // folders.
    built_ = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis", "--minimized"});
    startup::run_background_setup(built_.app);
    // A fatal failure in SetUp keeps the test body from running on an app that is only half set
    // up.
    ASSERT_TRUE(startup::startup_outcome(*built_.app).ready);
  }
  void TearDown() override {
    // SetUp may have stopped before there was an app. The runtime is shut down before the real
    // folders return, so that its tasks do not get to see them.
    if (built_.app) built_.app->runtime().shutdown();
    platform::set_folders(saved_);
  }

  fs::path put(const std::string& relative, std::string_view bytes) {
    const auto file = tree_ / relative;
    fs::create_directories(file.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when the path is returned.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  ipc::Answer ask(const std::string& command, json::Value args = json::Value::object()) {
    // The call goes through the shell and the command table, and get blocks until the answer is
    // there.
    return built_.shell->invoke(built_.app, *built_.table, command, std::move(args)).get();
  }
  json::Value must(const std::string& command, json::Value args = json::Value::object()) {
    auto answer = ask(command, std::move(args));
    // This check does not stop the test: after a failed command the caller goes on with a null
    // value.
    EXPECT_TRUE(answer.has_value()) << command << ": " << (answer ? "" : answer.error());
    return answer.value_or(json::Value());
  }
  json::Value quick_scan() {
    EXPECT_EQ(must("start_scan", {{"scanType", "quick"}}), "quick_scan_started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      auto p = must("get_scan_progress");
      // Past the deadline the last progress is returned whatever its status, so the status tells a
      // finished scan from one that hung.
      if (p.at("status") == "completed" || std::chrono::steady_clock::now() > deadline) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string id_of(const json::Value& progress, const fs::path& path) {
    for (const auto& t : progress.at("threats"))
      if (t.at("path") == path.string()) return t.at("id");
    // Records the failure and hands back an empty id, so the test goes on to its own checks.
    ADD_FAILURE() << "no finding for " << path;
    return {};
  }
  // The action of each history entry by id.
  std::map<std::string, std::string> actions() {
    std::map<std::string, std::string> out;
    for (const auto& e : must("get_detection_history")) out[e.at("id")] = e.at("action");
    return out;
  }
  fs::path vault_folder() const { return root_ / "app-folders" / "app" / "quarantine_vault"; }

  static constexpr std::string_view kKnown = "a tool the cloud knows as a trojan";
  test_support::TempFolder root_;
  fs::path tree_;
  ApiStub stub_;
  ScopedEnv tmpdir_, home_, config_, system_, drives_, api_;
  platform::Folders saved_;
  desktop::Built built_;
  fs::path eicar_, known_;
};

TEST_F(QuarantineEndToEnd, QuarantineRestoreAndDeleteThroughTheCommands) {
  const std::string eicar_bytes(engine::yara::kEicarText);
  auto p = quick_scan();
  ASSERT_EQ(p.at("status"), "completed");
  const std::string eicar_id = id_of(p, eicar_);
  const std::string known_id = id_of(p, known_);
  // Only the test file is listed; the file known to the cloud waits for a request.
  EXPECT_EQ(p.at("quarantined_ids"), json::Value::array({eicar_id}));
  EXPECT_FALSE(fs::exists(eicar_)) << "a malicious finding is quarantined at once";
  EXPECT_TRUE(fs::exists(known_)) << "a cloud finding is only reported";
  EXPECT_EQ(actions(),
            (std::map<std::string, std::string>{{eicar_id, "quarantined"}, {known_id, "reported"}}));

  // The person quarantines the reported one; a second request is stale.
  auto item = must("quarantine_reported_threat", {{"threatId", known_id}});
  EXPECT_EQ(item.at("id"), known_id);
  EXPECT_EQ(item.at("file_name"), "known.exe");
  EXPECT_EQ(item.at("size"), kKnown.size());
  // The first request used up the result, so the same id no longer counts as current.
  EXPECT_EQ(ask("quarantine_reported_threat", {{"threatId", known_id}}).error(),
            "This result is no longer current. Run the scan again to act on this file.");
  EXPECT_FALSE(fs::exists(known_));
  // One file was blocked by the scan itself and one at the person's request.
  EXPECT_EQ(must("get_app_stats").at("threats_blocked"), 2);

  // Each is held only encrypted, its metadata in the record's exact form.
  const std::regex meta_form(
      R"re(\{"original_path":"([^"]+)","original_size":(\d+),"nonce":\[(\d{1,3},){11}\d{1,3}\],"encrypted_hash":"([0-9a-f]{64})"\})re");
  for (const auto& [id, path, bytes] :
       {std::tuple{eicar_id, eicar_, eicar_bytes}, std::tuple{known_id, known_, std::string(kKnown)}}) {
    const std::string sealed = test_support::TempFolder::read(vault_folder() / (id + ".vault"));
    EXPECT_EQ(sealed.find(bytes.substr(0, 24)), std::string::npos) << "no plain bytes in the vault file";
    const std::string meta = test_support::TempFolder::read(vault_folder() / (id + ".meta"));
    std::smatch m;
    // regex_match needs the whole text to fit, so an extra key, a space or another key order
    // fails. The nonce must be twelve numbers: eleven with a comma and a last one. The check is
    // fatal because m holds no groups without a match.
    ASSERT_TRUE(std::regex_match(meta, m, meta_form)) << meta;
    EXPECT_EQ(m[1], path.string());
    EXPECT_EQ(m[2], std::to_string(bytes.size()));
    // The hash covers the encrypted bytes, not the plain file. It is group 4 because the repeated
    // part of the nonce takes group 3.
    EXPECT_EQ(m[4], engine::hasher::sha256_hex(sealed));
  }
  auto listed = must("get_quarantine_items");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("id"), known_id) << "newest first";

  // Restored byte for byte and trusted by its content.
  EXPECT_TRUE(must("restore_quarantine_item", {{"itemId", eicar_id}}).is_null());
  EXPECT_EQ(test_support::TempFolder::read(eicar_), eicar_bytes);
  EXPECT_FALSE(fs::exists(vault_folder() / (eicar_id + ".vault")));
  const auto exclusions = must("list_exclusions");
  ASSERT_EQ(exclusions.size(), 1u);
  EXPECT_EQ(exclusions[0].at("kind"), "file");
  EXPECT_EQ(exclusions[0].at("path"), eicar_.string());
  EXPECT_EQ(exclusions[0].at("sha256"), engine::hasher::sha256_hex(eicar_bytes));
  EXPECT_EQ(actions().at(eicar_id), "restored");
  // The first restore removed the vault copy, so a second one has nothing to write.
  EXPECT_EQ(ask("restore_quarantine_item", {{"itemId", eicar_id}}).error(),
            "The quarantined copy of this file is missing, so nothing was restored.");

  // The other is deleted for good.
  EXPECT_TRUE(must("delete_quarantine_item", {{"itemId", known_id}}).is_null());
  EXPECT_FALSE(fs::exists(vault_folder() / (known_id + ".vault")));
  EXPECT_FALSE(fs::exists(vault_folder() / (known_id + ".meta")));
  EXPECT_TRUE(must("get_quarantine_items").empty());
  EXPECT_EQ(actions().at(known_id), "quarantined") << "a delete leaves the threat log as it was";

  // The next scan leaves the trusted file alone.
  p = quick_scan();
  // The file is back with the very bytes that were flagged before, so an empty list shows that the
  // exclusion was honoured.
  EXPECT_TRUE(p.at("threats").empty()) << p.dump();
  EXPECT_TRUE(fs::exists(eicar_));
  std::map<std::string, std::string> states;
  for (const auto& f : must("get_findings", {{"limit", 10}})) states[f.at("path")] = f.at("state");
  // Both findings are still listed after the files were dealt with: the deleted one keeps its last
  // state, "quarantined".
  EXPECT_EQ(states, (std::map<std::string, std::string>{{eicar_.string(), "restored"},
                                                        {known_.string(), "quarantined"}}));
}

}  // namespace
}  // namespace app_lib::commands::quarantine
