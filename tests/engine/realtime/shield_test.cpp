/*
 * Checks the ransomware shield in three layers. ShieldRules counts change events per folder and
 * answers with nothing, a candidate to verify or an urgent alert; looks_encrypted and
 * burst_confirmed then judge the files of a candidate by their first bytes; start_shield joins
 * these to a change source, an alert callback and the threat log. The rules take the time as an
 * argument, so a burst of seconds runs at once, and the start tests feed events through an
 * InjectedSource instead of real folder changes.
 */
#include "engine/realtime/shield.h"

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

#include "store/db/database.h"
#include "store/db/db_test_support.h"
#include "store/db/threat_log.h"
#include "support/temp_folder.h"

namespace app_lib::engine::realtime {
namespace shield_test {

using namespace std::chrono_literals;
namespace cw = platform::change_watch;
using test_support::TempFolder;

cw::ChangeEvent event(cw::ChangeKind kind, std::filesystem::path path) {
  return {kind, {std::move(path)}, false, {}};
}

// Feeds `count` changes of different files into `folder`, one 100 ms apart,
// and gives the first outcome that is not nothing.
ShieldOutcome burst(ShieldRules& rules, const std::filesystem::path& folder, int count, cw::ChangeKind kind,
                    std::string_view ext, ShieldClock::time_point& now) {
  // `now` is the caller's clock and moves on with every event, so bursts in one test follow each
  // other in time; 20 events span 1.9 s. All events are fed even after an outcome was found, which
  // lets a caller check that a busy folder stays quiet.
  ShieldOutcome found;
  for (int i = 0; i < count; ++i) {
    auto out = rules.on_event(event(kind, folder / ("file" + std::to_string(i) + std::string(ext))), now);
    if (found.kind == ShieldOutcome::Kind::Nothing) found = out;
    now += 100ms;
  }
  return found;
}

TEST(RealtimeShieldRules, TwentyChangedDocumentsInASubFolderStartOneVerification) {
  const std::filesystem::path docs = "/home/p/Documents";
  ShieldRules rules({docs});
  auto now = ShieldClock::now();
  // One short of the twenty that make a candidate.
  EXPECT_EQ(burst(rules, docs / "Projects", 19, cw::ChangeKind::Modify, ".docx", now).kind,
            ShieldOutcome::Kind::Nothing);
  // The numbering starts again at 0, so the suffix is what makes this a new file: file0-20.docx is
  // none of file0.docx to file18.docx.
  auto out = burst(rules, docs / "Projects", 1, cw::ChangeKind::Modify, "-20.docx", now);
  ASSERT_EQ(out.kind, ShieldOutcome::Kind::Candidate);
  EXPECT_EQ(out.files.size(), kVerifiedFiles);
  EXPECT_EQ(out.files.front(), docs / "Projects" / "file0-20.docx") << "newest first";
  // The folder stays in this state until finish() is called for it; the rules do not end a check
  // by themselves here.
  EXPECT_TRUE(rules.is_checking(docs / "Projects"));
  // While it is checked, further changes there start nothing.
  EXPECT_EQ(burst(rules, docs / "Projects", 30, cw::ChangeKind::Modify, ".xlsx", now).kind,
            ShieldOutcome::Kind::Nothing);
  // Not confirmed: quiet for 30 seconds, then counting again.
  rules.finish(docs / "Projects", false, now);
  // These 25 changes take 2.5 s and fall wholly within the quiet time, so even more than twenty
  // start nothing.
  EXPECT_EQ(burst(rules, docs / "Projects", 25, cw::ChangeKind::Modify, ".pdf", now).kind,
            ShieldOutcome::Kind::Nothing);
  // With the 2.5 s of the burst before, this is 33.5 s after finish().
  now += 31s;
  EXPECT_EQ(burst(rules, docs / "Projects", 20, cw::ChangeKind::Modify, ".pdf", now).kind,
            ShieldOutcome::Kind::Candidate);
}

TEST(RealtimeShieldRules, ChangesDirectlyInAProtectedFolderOrInABuildFolderCountForNothing) {
  const std::filesystem::path docs = "/home/p/Documents";
  ShieldRules rules({docs});
  auto now = ShieldClock::now();
  // Twice the usual number, but directly in the protected folder itself; only its sub-folders are
  // counted.
  EXPECT_EQ(burst(rules, docs, 40, cw::ChangeKind::Modify, ".docx", now).kind, ShieldOutcome::Kind::Nothing);
  // A package install or a build writes hundreds of files in a moment, which is the pattern of an
  // attack without being one.
  EXPECT_EQ(burst(rules, docs / "app" / "node_modules" / "x", 500, cw::ChangeKind::Create, ".js", now).kind,
            ShieldOutcome::Kind::Nothing);
  EXPECT_EQ(burst(rules, docs / "app" / "target", 500, cw::ChangeKind::Modify, ".o", now).kind,
            ShieldOutcome::Kind::Nothing);
  // Document-type files count even there.
  EXPECT_EQ(burst(rules, docs / "app" / "target", 20, cw::ChangeKind::Modify, ".docx", now).kind,
            ShieldOutcome::Kind::Candidate);
  // So do build files written while files elsewhere are being deleted.
  (void)rules.on_event(event(cw::ChangeKind::Remove, docs / "letters" / "a.txt"), now);
  // The deletion in "letters" and these writes lie within 2 s of each other and below the same
  // protected folder, which is enough to lift the exception for build folders.
  EXPECT_EQ(burst(rules, docs / "app" / "build", 20, cw::ChangeKind::Modify, ".o", now).kind,
            ShieldOutcome::Kind::Candidate);
}

TEST(RealtimeShieldRules, RansomExtensionsAlertAtOnceAndRenameBurstsAreVerified) {
  const std::filesystem::path docs = "/home/p/Documents";
  ShieldRules rules({docs});
  auto now = ShieldClock::now();
  // The extension is compared without regard to letter case. Names like these need no look into
  // the files: the outcome is Urgent at once and not a Candidate.
  auto out = burst(rules, docs / "Tax", 3, cw::ChangeKind::RenameTo, ".LoCkEd", now);
  EXPECT_EQ(out.kind, ShieldOutcome::Kind::Urgent);
  EXPECT_EQ(out.folder, docs / "Tax");
  EXPECT_EQ(rules.on_event(event(cw::ChangeKind::Rename, docs / "Tax" / "more.locked"), now).kind,
            ShieldOutcome::Kind::Urgent)
      << "each further one within the window alerts again";
  // Ten renames suffice where plain changes need twenty, and an ordinary extension leads to a
  // check of the files, not to an alert.
  EXPECT_EQ(burst(rules, docs / "Photos", 10, cw::ChangeKind::RenameTo, ".jpg", now).kind,
            ShieldOutcome::Kind::Candidate);
}

TEST(RealtimeShieldRules, TheMarkersAndExtensions) {
  const std::vector<std::filesystem::path> roots = {"/home/p/Documents"};
  EXPECT_TRUE(is_skipped_dir("/home/p/Documents/x/.git/objects", roots));
  EXPECT_TRUE(is_skipped_dir("/home/p/Documents/Thumbnail Cache", roots));
  // The place matters as well as the name: Profile-Me is skipped below Adobe but not directly
  // below the protected folder, as the next line shows.
  EXPECT_TRUE(is_skipped_dir("/home/p/Documents/Adobe/Profile-Me", roots));
  EXPECT_FALSE(is_skipped_dir("/home/p/Documents/Profile-Me", roots));
  EXPECT_FALSE(is_skipped_dir("/home/p/Documents/Reports", roots));
  // A ransom extension hung on behind does not hide the document extension in front of it.
  EXPECT_TRUE(has_document_extension("report.docx.locked"));
  EXPECT_FALSE(has_document_extension("main.o"));
  EXPECT_TRUE(is_ransom_extension("a.WnCrY"));
  EXPECT_FALSE(is_ransom_extension("a.docx"));
}

TEST(RealtimeShieldJudge, KnownFormatsAreNeverEncryptedAndRandomBytesAre) {
  TempFolder temp;
  // A fixed seed gives the same bytes in every run, so the measured randomness cannot tip a
  // judgement now and then.
  std::mt19937 gen(7);
  std::string random(4096, '\0');
  for (auto& c : random) c = static_cast<char>(gen());
  std::string zip = "PK\x03\x04" + random;
  std::vector<std::filesystem::path> randoms, zips, mixed;
  for (int i = 0; i < 12; ++i) {
    randoms.push_back(temp.write("r" + std::to_string(i), random));
    zips.push_back(temp.write("z" + std::to_string(i) + ".zip", zip));
  }
  EXPECT_EQ(looks_encrypted(randoms[0]), true);
  // The answer has three states, and an empty optional is not equal to false: this demands a
  // definite no, not merely the lack of a yes. The zip holds the same random bytes as the file
  // above and differs only in its first four.
  EXPECT_EQ(looks_encrypted(zips[0]), false);
  EXPECT_EQ(looks_encrypted(temp.write("small", random.substr(0, 1000))), std::nullopt);
  EXPECT_EQ(looks_encrypted(temp / "missing"), std::nullopt);
  EXPECT_EQ(looks_encrypted(temp.write("text.txt", std::string(4096, 'a'))), false);
  EXPECT_TRUE(burst_confirmed(randoms));
  EXPECT_FALSE(burst_confirmed(zips));
  // Three readable files and nine that cannot be read: too few judged.
  for (int i = 0; i < 3; ++i) mixed.push_back(randoms[i]);
  for (int i = 0; i < 9; ++i) mixed.push_back(temp / ("gone" + std::to_string(i)));
  // The three that can be read all look encrypted, so it is their number out of twelve that fails,
  // not their content.
  EXPECT_FALSE(burst_confirmed(mixed));
}

// The judgement of a file's first bytes: a known format's signature, a zlib
// header or an ISO media box means no; else 7.5 bits per byte or more means
// yes; under 1,024 bytes nothing is judged.
TEST(RealtimeShieldJudge, TableOfHeads) {
  using namespace std::string_view_literals;
  // The prefix overwrites the first bytes instead of being put before them, so `size` stays the
  // exact length of the file. That matters for the cases at 1,024 and 1,023 bytes.
  auto head_of = [](std::string_view prefix, std::size_t size, bool random) {
    std::string bytes(size, 'A');
    std::mt19937 gen(7);
    if (random)
      for (auto& c : bytes) c = static_cast<char>(gen());
    bytes.replace(0, prefix.size(), prefix);
    return bytes;
  };
  std::string each_four(1024, '\0');
  // 1,024 / 4 gives all 256 byte values four times each. That is 8 bits per byte, the highest
  // possible, though the bytes are in plain order: the measure looks at how often values occur,
  // not at their sequence.
  for (std::size_t i = 0; i < each_four.size(); ++i) each_four[i] = static_cast<char>(i / 4);
  // The sv suffix keeps the zero bytes of the ISO box, where a plain C string would end at the
  // first one. That literal is also split before "ftyp", as the f would otherwise be read as a
  // further hex digit of \x20. A zlib header read as one 16-bit number is a multiple of 31: 0x789C
  // is 31 * 996, and 0x789D is one more.
  const std::pair<const char*, std::string> heads[] = {
      {"1,024 random bytes", head_of("", 1024, true)},
      {"random bytes after a zip header", head_of("PK\x03\x04"sv, 4096, true)},
      {"random bytes after a PNG header", head_of("\x89PNG"sv, 1024, true)},
      {"random bytes after a zlib header 78 9C", head_of("\x78\x9C"sv, 4096, true)},
      {"random bytes after 78 9D, no zlib header", head_of("\x78\x9D"sv, 4096, true)},
      {"random bytes after an ISO media box", head_of("\0\0\0\x20"
                                                      "ftyp"sv,
                                                      4096, true)},
      {"random bytes after SQLite's header", head_of("SQLite format 3"sv, 4096, true)},
      {"random bytes after an LZ4 frame", head_of("\x04\x22\x4D\x18"sv, 4096, true)},
      {"a repeated byte", head_of("", 4096, false)},
      {"each byte value four times", each_four},
      {"1,023 random bytes", head_of("", 1023, true)},
  };
  // Matched to the heads by position, so a case added to one list needs its answer at the same
  // place in the other.
  const std::optional<bool> expected[] = {true,  false, false, false, true,        false,
                                          false, false, false, true,  std::nullopt};
  TempFolder temp;
  for (std::size_t i = 0; i < std::size(heads); ++i)
    EXPECT_EQ(looks_encrypted(temp.write("head" + std::to_string(i), heads[i].second)), expected[i])
        << heads[i].first;
}

// Only the first 64 KiB are read, and never through a link or from a fifo.
TEST(RealtimeShieldJudge, FilesAreReadUpTo64KiBAndNeverThroughALink) {
  TempFolder temp;
  std::mt19937 gen(7);
  std::string random(100000, '\0');
  for (auto& c : random) c = static_cast<char>(gen());
  // Past the first 64 KiB the bytes repeat: they are not read.
  random.replace(65536, std::string::npos, std::string(100000 - 65536, 'a'));
  // If all 100,000 bytes were read, the 34,464 repeated ones would pull the measure down to about
  // 6.2 bits per byte and the answer would be no.
  const auto file = temp.write("random", random);
  std::filesystem::create_symlink(file, temp / "link");
  // Nobody ever writes to the fifo, so an ordinary blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(looks_encrypted(file), true);
  EXPECT_EQ(looks_encrypted(temp / "link"), std::nullopt);
  EXPECT_EQ(looks_encrypted(temp / "fifo"), std::nullopt);
}

TEST(RealtimeShieldStart, AFailedStartLeavesTheShieldStoppedAndTheNextStartWorks) {
  TempFolder temp;
  auto source = std::make_shared<cw::InjectedSource>();
  commands::ransomware_folders::RansomwareShield shield;
  std::filesystem::create_directories(temp / "Documents");
  // The second folder does not exist. It neither makes the start fail nor appears among the
  // watched ones.
  shield.folders = {temp / "Documents", temp / "Missing"};
  ShieldOptions options;
  options.open_watch = cw::injected_factory(source);
  options.verify_delay = 0ms;
  // Holds for one open only, so the second start with the same options goes through.
  source->fail_next_open("no watches left");
  auto failed = start_shield(shield, nullptr, options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to create ransomware watcher: no watches left");
  EXPECT_FALSE(shield.running->load());
  ASSERT_TRUE(start_shield(shield, nullptr, options));
  EXPECT_TRUE(shield.running->load());
  EXPECT_EQ(source->watched(), std::vector<std::filesystem::path>{temp / "Documents"});
  // The folder commands add through the same subscription.
  ASSERT_TRUE(commands::ransomware_folders::add_folder(shield, temp.path()));
  EXPECT_EQ(source->watched().size(), 2u);
  stop_shield(shield);
  EXPECT_FALSE(shield.running->load());
  // Stopping also closes the source, so no later event can reach the stopped shield.
  EXPECT_FALSE(source->is_open());
}

TEST(RealtimeShieldStart, ThreeRansomNamesWriteACriticalAlert) {
  TempFolder temp;
  auto database = db::testing::open_or_fail(temp / "db");
  auto source = std::make_shared<cw::InjectedSource>();
  commands::ransomware_folders::RansomwareShield shield;
  std::filesystem::create_directories(temp / "Documents" / "Tax");
  shield.folders = {temp / "Documents"};
  ShieldOptions options;
  options.open_watch = cw::injected_factory(source);
  std::vector<std::filesystem::path> alerts;
  // The check of `alerts` right after the events, without any wait, relies on the callback having
  // run by the time emit returns.
  options.on_alert = [&](const std::filesystem::path& f) { alerts.push_back(f); };
  ASSERT_TRUE(start_shield(shield, database, options));
  for (int i = 0; i < 3; ++i)
    source->emit(event(cw::ChangeKind::Create, temp / "Documents" / "Tax" / ("a" + std::to_string(i) + ".crypt")));
  // Three names make one alert, not three.
  ASSERT_EQ(alerts.size(), 1u);
  auto rows = db::sqlite::threat_log_query(*database, db::sqlite::ThreatFilter::All, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "Ransomware Behavior Detected");
  EXPECT_EQ((*rows)[0].severity, "critical");
  EXPECT_EQ((*rows)[0].action, "alerted");
  // `alerts` was declared after the shield and is destroyed before it, while the callback still
  // refers to it, so the shield is stopped first.
  stop_shield(shield);
}

}  // namespace shield_test
}  // namespace app_lib::engine::realtime
