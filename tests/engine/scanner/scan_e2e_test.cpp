// The scanning main road from end to end, through the router of the headless
// app after its real set-up: a tree of clean files, known files, archives that
// hold them, a nested archive, archives past the walk's limits, an unreadable
// file, a file over the size limit and link loops; then a quick, a full and a
// custom scan driven by the scan commands, with progress polled, a pause and
// resume, and a cancelled scan; and what each finished scan leaves in the
// threat log, the scan history and the statistics.
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/commands.h"
#include "app/startup/setup.h"
#include "engine/bytescan/zip_maker.h"
#include "engine/hasher.h"
#include "engine/rules/builtin.h"
#include "engine/scanner/file_check.h"
#include "engine/scanner/scan_probe.h"
#include "engine/scanner/scoped_env.h"
#include "engine/scanner/worker_pool.h"
#include "platform/system/paths.h"
#include "platform/devices/system_info.h"
#include "shell/desktop.h"
#include "store/db/database.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"
#include "support/api_stub.h"
#include "support/temp_folder.h"

namespace app_lib::engine::scanner {
namespace {

using engine::testing::ZipMaker;
using test_support::ApiStub;
using test_support::TempFolder;
using testing::ScanProbe;
using testing::ScopedEnv;

constexpr std::uint64_t kGiB = 1ull << 30;

std::string zip_of(const std::string& name, std::string_view data) {
  return ZipMaker().add(name, data, ZipMaker::Method::deflated).bytes();
}

// A zip archive of one member that claims `gib` GiB of zeros and packs them
// into a few MiB: the deflate stream of one MiB of zeros, ended on a byte
// boundary and referring to nothing before it, repeated, then one empty final
// block. Its checksum is that of the whole claimed content.
std::string zip_bomb(std::uint32_t gib) {
  const std::string mib(1 << 20, '\0');
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string piece(deflateBound(&s, static_cast<uLong>(mib.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mib.data()));
  s.avail_in = static_cast<uInt>(mib.size());
  s.next_out = reinterpret_cast<Bytef*>(piece.data());
  s.avail_out = static_cast<uInt>(piece.size());
  EXPECT_EQ(deflate(&s, Z_FULL_FLUSH), Z_OK);
  piece.resize(s.total_out);
  deflateEnd(&s);

  const std::uint32_t pieces = gib * 1024;
  const uLong piece_crc = crc32(0, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
  uLong crc = 0;
  std::string stream;
  stream.reserve(piece.size() * pieces + 2);
  for (std::uint32_t i = 0; i < pieces; ++i) {
    stream += piece;
    crc = crc32_combine(crc, piece_crc, static_cast<z_off_t>(mib.size()));
  }
  stream += std::string("\x03\x00", 2);  // an empty final block with fixed codes

  const std::string name = "zeros.bin";
  const auto claimed = static_cast<std::uint32_t>(std::uint64_t{gib} * kGiB);
  auto u16 = [](std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& out, std::uint32_t v) {
    u16(out, v & 0xFFFF);
    u16(out, v >> 16);
  };
  auto fields = [&](std::string& out) {  // version, flags, method, time, date, crc, sizes
    u16(out, 20);
    u16(out, 0);
    u16(out, 8);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, static_cast<std::uint32_t>(crc));
    u32(out, static_cast<std::uint32_t>(stream.size()));
    u32(out, claimed);
    u16(out, static_cast<std::uint32_t>(name.size()));
    u16(out, 0);
  };
  std::string out;
  u32(out, 0x04034b50);
  fields(out);
  out += name;
  out += stream;
  const auto central_at = static_cast<std::uint32_t>(out.size());
  std::string central;
  u32(central, 0x02014b50);
  u16(central, 20);
  fields(central);
  u16(central, 0);  // comment, disk, internal and external attributes, offset
  u16(central, 0);
  u16(central, 0);
  u32(central, 0);
  u32(central, 0);
  central += name;
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, 1);
  u16(out, 1);
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, central_at);
  u16(out, 0);
  return out;
}

// One finding as the tests compare it: the file below the tree, the verdict
// name, the severity and the verdict.
using Found = std::tuple<std::string, std::string, std::string, std::string>;

class ScanEndToEnd : public ::testing::Test {
 protected:
  ScanEndToEnd()
      : tree_(root_ / "tree"),
        tmpdir_("TMPDIR", (root_ / "tmp").string()),
        home_("HOME", (tree_ / "home").string()),
        config_("XDG_CONFIG_HOME", std::nullopt),
        // The system's start-up places lie below the stand-in computer.
        system_("CORVANTIS_SYSTEM_TREE", (tree_ / "system").string()),
        drives_("CORVANTIS_DRIVES", "C=" + tree_.string() + ";D=" + (root_ / "no-such-drive").string()),
        api_("CORVANTIS_API_BASE_URL", stub_.base_url()) {
    std::filesystem::create_directories(root_ / "tmp");
  }

  void SetUp() override {
    saved_folders_ = platform::folders();
    auto f = saved_folders_;
    const auto dir = root_ / "app-folders";
    f.app_data = dir / "app";
    f.runtime = dir / "run";
    f.data = dir / "machine";
    f.root = dir / "machine" / "platform";
    f.user_config = dir / "config" / "corvantis";
    platform::set_folders(f);
    make_tree();
    built_ = desktop::build_headless(AppContext{}, std::vector<std::string>{"corvantis", "--minimized"});
    startup::run_background_setup(built_.app);
    ASSERT_TRUE(startup::startup_outcome(*built_.app).ready);
    database_ = built_.app->state<db::Database>();
    ASSERT_TRUE(database_);
  }
  void TearDown() override {
    if (built_.app) built_.app->runtime().shutdown();
    platform::set_folders(saved_folders_);
  }

  std::filesystem::path put(const std::string& relative, std::string_view bytes) {
    const auto file = tree_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  void make_tree() {
    const std::string eicar(yara::kEicarText);
    const std::string known = "a tool the cloud knows as a trojan";
    const std::string dropper = "a setup program the cloud knows as a dropper";
    stub_.know_threat(hasher::sha256_hex(known), "Trojan.Test", "High", "Trojan");
    stub_.know_threat(hasher::sha256_hex(dropper), "Dropper.Test", "critical", "Dropper");

    const std::string dl = "home/Downloads/";
    put(dl + "eicar.com", eicar);
    put(dl + "known.exe", known);
    put(dl + "clean.exe", "a clean tool");
    put(dl + "readme.txt", eicar);  // not a risky name: only full and custom scans see it
    put(dl + "bundle.zip", zip_of("eicar.com", eicar));
    put(dl + "tools.zip", zip_of("setup.exe", dropper));
    put(dl + "nested.zip", zip_of("inner.zip", zip_of("eicar.com", eicar)));
    // Three levels down is past the nesting limit: never opened, not checked.
    put(dl + "deep.zip", zip_of("l1.zip", zip_of("l2.zip", zip_of("eicar.com", eicar))));
    put(dl + "bomb.zip", zip_bomb(3));
    ZipMaker wide;
    for (int i = 0; i < 6000; ++i) wide.add("e" + std::to_string(i) + ".txt", "");
    wide.add("last.com", eicar);  // behind the entry limit
    put(dl + "wide.zip", wide.bytes());
    std::filesystem::resize_file(put(dl + "big.exe", ""), 104857601);  // one byte over the size limit
    locked_ = put(dl + "locked.exe", "a tool nobody may read");
    std::filesystem::permissions(locked_, std::filesystem::perms::none);
    locked_reads_ = std::ifstream(locked_).good();  // an account that reads everything anyway
    std::filesystem::create_directory_symlink(tree_ / "home", tree_ / dl / "up");  // a loop back up

    put("home/Documents/a/b/c/ok.exe", "fine");
    put("home/Documents/a/b/c/d/far.com", eicar);     // deeper than a quick scan goes
    put("home/Documents/proj/.git/hook.exe", eicar);  // a development folder: never walked
    // The person's temporary folder lies outside the drives a full scan walks.
    std::filesystem::create_directories(root_ / "tmp");
    std::ofstream(root_ / "tmp" / "temp.exe") << "a temporary tool";
    // A start-up place: every file is checked, whatever its name.
    put("system/etc/xdg/autostart/start.desktop", "[Desktop Entry]\nExec=hello\n");
    for (int i = 0; i < 150; ++i)
      put("bulk/f" + std::to_string(i) + ".dat", "bulk file " + std::to_string(i));
    put("custom/notes.txt", "notes");
    put("custom/eicar.txt", eicar);
    std::filesystem::create_directories(tree_ / "loop");
    std::filesystem::create_directory_symlink(tree_ / "loop", tree_ / "loop" / "self");
    std::filesystem::create_symlink(tree_ / "loop" / "b", tree_ / "loop" / "a");
    std::filesystem::create_symlink(tree_ / "loop" / "a", tree_ / "loop" / "b");
  }

  ipc::Answer ask(const std::string& command, json::Value args = json::Value::object()) {
    return built_.shell->invoke(built_.app, *built_.table, command, std::move(args)).get();
  }
  json::Value progress() {
    auto p = ask("get_scan_progress");
    EXPECT_TRUE(p.has_value()) << p.error();
    return p.value_or(json::Value::object());
  }
  // Polls the progress until `done` holds, checking every answer on the way:
  // the threat count matches the list, and below 100 until the scan completes,
  // never going back.
  json::Value poll_until(const std::function<bool(const json::Value&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    double last = 0;
    for (;;) {
      json::Value p = progress();
      EXPECT_EQ(p.at("threats_found"), p.at("threats").size());
      const double percent = p.at("progress").get<double>();
      if (p.at("status") != "completed") {
        EXPECT_LT(percent, 100.0);
      }
      EXPECT_GE(percent, last);
      last = percent;
      if (done(p)) return p;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the scan did not get there: " << p.dump();
        return p;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  json::Value until_status(const std::string& status) {
    return poll_until([&](const json::Value& p) { return p.at("status") == status; });
  }

  std::string below_tree(const std::string& path) const {
    return std::filesystem::path(path).lexically_relative(tree_).generic_string();
  }
  std::multiset<Found> found_in(const json::Value& p) const {
    std::multiset<Found> out;
    for (const auto& t : p.at("threats")) {
      out.emplace(below_tree(t.at("path").get<std::string>()), t.at("name").get<std::string>(),
                  t.at("severity").get<std::string>(), t.at("verdict").get<std::string>());
    }
    return out;
  }
  // The threat-log rows of one scan kind as (file, name, action).
  std::multiset<std::tuple<std::string, std::string, std::string>> logged(const std::string& kind) {
    std::multiset<std::tuple<std::string, std::string, std::string>> out;
    const auto rows = db::sqlite::threat_log_query(*database_, db::sqlite::ThreatFilter::All, 1000);
    EXPECT_TRUE(rows.has_value());
    for (const auto& row : rows.value_or(std::vector<db::ThreatLogEntry>{})) {
      if (row.source == "scan:" + kind) out.emplace(below_tree(row.path), row.name, row.action);
    }
    return out;
  }
  // Malicious findings go into the quarantine vault; the others are reported.
  static std::multiset<std::tuple<std::string, std::string, std::string>> handled(
      const std::multiset<Found>& found) {
    std::multiset<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& [file, name, severity, verdict] : found)
      out.emplace(file, name, verdict == "malicious" ? "quarantined" : "reported");
    return out;
  }
  json::Value history() {
    auto h = ask("get_scan_history");
    EXPECT_TRUE(h.has_value()) << h.error();
    return h.value_or(json::Value::array());
  }

  TempFolder root_;
  std::filesystem::path tree_;
  ApiStub stub_;
  ScopedEnv tmpdir_, home_, config_, system_, drives_, api_;
  platform::Folders saved_folders_;
  desktop::Built built_;
  std::shared_ptr<db::Database> database_;
  std::filesystem::path locked_;
  bool locked_reads_ = false;
};

TEST_F(ScanEndToEnd, QuickFullAndCustomScansThroughTheCommands) {
  const std::string kKnown = "Malware.Known.Signature";
  const Found eicar{"home/Downloads/eicar.com", kKnown, "critical", "malicious"};
  const Found known{"home/Downloads/known.exe", "Trojan.Test", "high", "suspicious"};
  const Found bundle{"home/Downloads/bundle.zip", kKnown, "critical", "malicious"};
  const Found nested{"home/Downloads/nested.zip", kKnown, "critical", "malicious"};
  const Found tools{"home/Downloads/tools.zip", "Dropper.Test", "critical", "suspicious"};
  const Found readme{"home/Downloads/readme.txt", kKnown, "critical", "malicious"};
  const Found far{"home/Documents/a/b/c/d/far.com", kKnown, "critical", "malicious"};
  const Found custom{"custom/eicar.txt", kKnown, "critical", "malicious"};
  // The archives past the walk's limits and the file over the size limit are
  // not checked; so is the locked file, unless this account reads it anyway.
  const std::uint64_t not_checked = locked_reads_ ? 4 : 5;
  // Files hashed by the quick scan: all but the file over the size limit (and
  // the locked one when it cannot be read).
  const std::uint64_t quick_hashed = locked_reads_ ? 13 : 12;

  // ---- quick: the quick folders to depth 4, risky names only.
  const bool peak_reset = platform::system_info::reset_peak_resident();
  const auto before = platform::system_info::resident_memory();
  ASSERT_TRUE(before);
  ASSERT_EQ(ask("start_scan", {{"scanType", "quick"}}).value(), "quick_scan_started");
  auto p = until_status("completed");
  const auto after = platform::system_info::resident_memory();
  ASSERT_TRUE(after);
  // The bomb claims 3 GiB in one member; the walk reads at most 32 MiB of it.
  EXPECT_LT(after->peak_bytes, (peak_reset ? before->current_bytes : before->peak_bytes) + kGiB);
  EXPECT_EQ(p.at("scan_type"), "quick");
  EXPECT_EQ(p.at("progress"), 100.0);
  EXPECT_EQ(p.at("current_file"), "Scan complete");
  EXPECT_EQ(p.at("files_scanned"), 14);
  EXPECT_EQ(found_in(p), (std::multiset<Found>{eicar, known, bundle, nested, tools}));
  EXPECT_EQ(p.at("not_checked"), not_checked);
  EXPECT_EQ(p.at("skipped_folders"), 1) << ".git";
  EXPECT_EQ(p.at("cloud_unchecked"), 0);
  EXPECT_EQ(p.at("unchanged"), 0);
  EXPECT_EQ(p.at("quarantined_ids").size(), 3u) << "the malicious files went into the vault";
  EXPECT_EQ(p.at("reviewable_ids").size(), 2u);
  for (const char* gone :
       {"home/Downloads/eicar.com", "home/Downloads/bundle.zip", "home/Downloads/nested.zip"})
    EXPECT_FALSE(std::filesystem::exists(tree_ / gone)) << gone;
  EXPECT_EQ(logged("quick"), handled(found_in(p)));
  EXPECT_FALSE(stub_.requests_to("/api/v1/desktop/threat/lookup").empty());
  ASSERT_EQ(history().size(), 1u);

  // ---- full: every drive that exists, to depth 20, every file; paused
  // while its first files are checked, and resumed.
  {
    // Two workers, so the tree holds more files than their lanes: with a
    // worker for each of many processors every file may be begun before the
    // pause, and the scan ends with nothing left to hold.
    constexpr std::size_t kWorkers = 2;
    ASSERT_TRUE(db::sqlite::set_setting(*database_, kScanWorkersKey, std::to_string(kWorkers)));
    ScanProbe probe;
    probe.close_gate();
    ASSERT_EQ(ask("start_scan", {{"scanType", "full"}}).value(), "full_scan_started");
    ASSERT_TRUE(probe.wait_for_files(1));
    p = progress();
    EXPECT_EQ(p.at("status"), "scanning");
    EXPECT_EQ(p.at("scan_type"), "full");
    EXPECT_EQ(ask("start_scan", {{"scanType", "quick"}}).error(),
              "A scan is already running. Wait for it to finish, or stop it first.");
    EXPECT_TRUE(ask("pause_scan").value().is_null());
    EXPECT_EQ(progress().at("status"), "paused");
    probe.open_gate();
    p = poll_until([](const json::Value& x) { return x.at("files_scanned") > 0; });
    // The pause holds each worker before its next file: the files begun
    // before it (at most what a worker's lanes hold) end, and no other file
    // is taken up meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto held = progress().at("files_scanned").get<std::uint64_t>();
    const auto seen = probe.seen().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    p = progress();
    EXPECT_EQ(p.at("status"), "paused");
    EXPECT_EQ(p.at("files_scanned"), held);
    EXPECT_EQ(probe.seen().size(), seen);
    // Files that reach no check (unchanged since the quick scan, or not
    // checked at all) end without the gate, so a worker may begin more
    // before the pause than its lanes hold, by at most their number.
    EXPECT_LE(held, kWorkers * LaneChecks::kLanes + (quick_hashed - 4) + not_checked)
        << "at most a worker's lanes each, beside the files that needed no check";
    EXPECT_LT(held, 164u) << "the pause held files back";
    EXPECT_TRUE(ask("resume_scan").value().is_null());
    p = until_status("completed");
    ASSERT_TRUE(db::sqlite::delete_setting(*database_, kScanWorkersKey));
  }
  // The three files the quick scan quarantined are no longer there, and the
  // temporary folder is not on a drive.
  EXPECT_EQ(p.at("files_scanned"), 164);
  EXPECT_EQ(found_in(p), (std::multiset<Found>{known, tools, readme, far, custom}));
  EXPECT_EQ(p.at("not_checked"), not_checked);
  EXPECT_EQ(p.at("skipped_folders"), 1);
  EXPECT_EQ(p.at("unchanged"), quick_hashed - 4) << "the quick scan's files came from the hash cache";
  EXPECT_EQ(logged("full"), handled(found_in(p)));
  ASSERT_EQ(history().size(), 2u);

  // ---- a cancelled full scan writes no history row.
  {
    ScanProbe probe;
    probe.close_gate();
    ASSERT_EQ(ask("start_scan", {{"scanType", "full"}}).value(), "full_scan_started");
    ASSERT_TRUE(probe.wait_for_files(1));
    EXPECT_TRUE(ask("cancel_scan").value().is_null());
    probe.open_gate();
    p = until_status("cancelled");
    EXPECT_LE(p.at("files_scanned").get<std::uint64_t>(), 64u);
    EXPECT_LT(p.at("progress").get<double>(), 100.0);
  }

  // ---- custom: the folder the picker gives, every file. It starts once the
  // cancelled scan has stopped.
  built_.shell->set_folder_choice(tree_ / "custom");
  ASSERT_EQ(ask("start_custom_scan").value(), (tree_ / "custom").string());
  p = until_status("completed");
  EXPECT_EQ(p.at("scan_type"), "custom");
  EXPECT_EQ(p.at("files_scanned"), 1) << "the full scan quarantined the test file";
  EXPECT_TRUE(found_in(p).empty());
  EXPECT_EQ(p.at("unchanged"), 1);
  EXPECT_EQ(logged("custom"), handled(found_in(p)));

  // One row per finished scan, newest first, none for the cancelled one.
  const auto rows = history();
  ASSERT_EQ(rows.size(), 3u);
  struct Row {
    std::string type;
    std::uint64_t files, threats, not_checked, unchanged, skipped;
  };
  const std::vector<Row> want = {{"custom", 1, 0, 0, 1, 0},
                                 {"full", 164, 5, not_checked, quick_hashed - 4, 1},
                                 {"quick", 14, 5, not_checked, 0, 1}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& row = rows.at(i);
    EXPECT_EQ(row.at("scan_type"), want[i].type);
    EXPECT_EQ(row.at("status"), "completed") << want[i].type;
    EXPECT_EQ(row.at("files_scanned"), want[i].files) << want[i].type;
    EXPECT_EQ(row.at("threats_found"), want[i].threats) << want[i].type;
    EXPECT_EQ(row.at("not_checked"), want[i].not_checked) << want[i].type;
    EXPECT_EQ(row.at("unchanged"), want[i].unchanged) << want[i].type;
    EXPECT_EQ(row.at("skipped_folders"), want[i].skipped) << want[i].type;
  }
  // The statistics count the three finished scans and their malicious
  // findings (3 + 3 + 0), each of them quarantined.
  const auto stats = ask("get_app_stats").value();
  EXPECT_EQ(stats.at("scans_completed"), 3);
  EXPECT_EQ(stats.at("malware_detected"), 6);
  EXPECT_EQ(stats.at("threats_blocked"), 6);
  const auto items = ask("get_quarantine_items").value();
  EXPECT_EQ(items.size(), 6u);
}

}  // namespace
}  // namespace app_lib::engine::scanner
