// The status, findings, scan, quarantine and exclusion requests against a
// temporary database and folder, for Bob, whose neighbour Ann has her own
// profile on the same computer.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/as_user.h"

#include <filesystem>

#include "app/commands/scan.h"
#include "base/records/datetime.h"
#include "engine/rules/builtin.h"
#include "engine/scanner/paths.h"
#include "net/pipe/request_digest.h"
#include "service/protection/dispatch_world.h"
#include "store/db/exclusions.h"
#include "store/db/quarantine.h"
#include "store/db/settings.h"
#include "store/db/threat_log.h"

namespace app_lib::protection_service::dispatch_testing {
namespace {

using engine::scanner::ScanStatus;
using engine::scanner::ThreatInfo;

// Tests act through world.send, which runs the whole frame with its administrator gate, or through
// world.handle, which reaches the handler without the gate. ExcludeFolder shows the difference:
// sent by Bob it answers NeedsAdmin, handled for Bob it adds the exclusion. Pick handle when the
// handler's own checks are the subject. The two writing helpers below put rows and vault copies in
// place directly, without a request.
class DispatchRequests : public ::testing::Test {
 protected:
  // Writes a finding with no owner_sid, so it counts as the machine's own row and is shown by
  // where its path lies. The action comes back as the finding's state. A failed ASSERT leaves just
  // this helper, not the test that called it, and it needs the helper to return void.
  void record(const std::string& id, const std::filesystem::path& path,
              std::string_view action = "quarantined") {
    ThreatInfo info{id,         "Malware.Test", path.string(), "high", "trojan", DateTime::now().to_rfc3339(),
                    "malicious"};
    ASSERT_TRUE(db::sqlite::record_threat(*world.parts->database, info, std::nullopt, action));
  }
  // A quarantined item of this original path, with its vault copy.
  void quarantine(const std::string& id, const std::filesystem::path& original,
                  std::string_view bytes = "held", std::optional<std::string> owner_sid = std::nullopt,
                  std::optional<std::string> file_owner_sid = std::nullopt) {
    const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size());
    // The vault copy and the database row are tied by the same id. Tests that need a copy without
    // a row call this helper and then delete the row.
    ASSERT_TRUE(world.parts->vault->store_encrypted(original, content, id));
    app_lib::quarantine::QuarantineItem item{
        id,     original.filename().string(), original.string(), "Malware.Test",
        "high", DateTime::now().to_rfc3339(), bytes.size()};
    // owner_sid names the person whose request took the file, file_owner_sid the person whose file
    // it was; both stay empty by default, as for a row where neither is known.
    item.owner_sid = std::move(owner_sid);
    item.file_owner_sid = std::move(file_owner_sid);
    ASSERT_TRUE(db::sqlite::add_quarantine_item(*world.parts->database, item));
  }
  // A reply that is not a list comes back as a single entry holding its text, so a comparison with
  // the expected ids fails and prints what arrived instead of throwing.
  std::vector<std::string> listed_ids(const json::Value& list, std::string_view key = "id") {
    std::vector<std::string> ids;
    if (!list.is_array()) return {"not a list: " + list.dump()};
    for (const auto& entry : list) ids.push_back(entry.at(std::string(key)).get<std::string>());
    return ids;
  }

  DispatchWorld world;
};

TEST_F(DispatchRequests, ListsAreCutToTheCallersScopeBeforeTheyAreLimited) {
  // The limit of 2 equals the number of Bob's rows, with Ann's f2 written between them. If the
  // limit were applied first, f2 could take one of the two places and Bob would get one finding;
  // cutting to his scope first leaves f1 and f3, and both fit.
  record("f1", world.bob_home() / "one.exe");
  record("f2", world.ann_home() / "two.exe");
  record("f3", world.bob_home() / "three.exe");
  const auto findings = data_of(world.handle(ops::Findings{2}, bob_caller()));
  auto ids = listed_ids(findings);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"f1", "f3"}));
  EXPECT_EQ(findings.at(0).at("state"), "quarantined");

  EXPECT_EQ(listed_ids(data_of(world.handle(ops::ThreatLog{10000}, bob_caller()))).size(), 2u);
  EXPECT_EQ(listed_ids(data_of(world.handle(ops::Detections{1}, bob_caller()))).size(), 1u);
  EXPECT_EQ(listed_ids(data_of(world.handle(ops::Findings{10000}, admin_caller()))).size(), 3u)
      << "an administrator sees every path";

  quarantine("q-ann", world.ann_home() / "two.exe");
  quarantine("q-bob", world.bob_home() / "one.exe");
  EXPECT_EQ(listed_ids(data_of(world.handle(ops::QuarantineList{}, bob_caller()))),
            std::vector<std::string>{"q-bob"});
}

TEST_F(DispatchRequests, TheStatusCountsOnlyTheCallersOwnFindings) {
  record("s1", world.bob_home() / "one.exe");
  record("s2", world.ann_home() / "two.exe");
  const Handled status = world.handle(ops::Status{}, bob_caller());
  ASSERT_TRUE(status && std::holds_alternative<Status>(status->value)) << refusal_of(status);
  const auto& summary = std::get<Status>(status->value).findings;
  EXPECT_EQ(summary.total, 1u);
  EXPECT_EQ(summary.quarantined, 1u);
  EXPECT_EQ(std::get<Status>(status->value).modules.size(), 3u);
}

TEST_F(DispatchRequests, ACustomScanOfASmallTreeReachesTheFindings) {
  const auto tree = world.bob_home() / "Downloads";
  world.temp.write("home/bob/Downloads/eicar.com", engine::yara::kEicarText);
  world.temp.write("home/bob/Downloads/notes.txt", "nothing to see");
  // Done means the scan has started, not that it is over. The checks below read its results, so
  // the test must wait for scan_finished first.
  ASSERT_EQ(world.send(ops::ScanCustom{tree.string()}, bob_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());

  const auto findings = data_of(world.handle(ops::Findings{50}, bob_caller()));
  ASSERT_EQ(findings.size(), 1u) << findings.dump();
  // Findings carry the resolved path, so the expected folder is made canonical; the temporary
  // folder may itself be reached through a link. The file name is appended afterwards because
  // canonical needs an existing path and the scan has already moved the file away.
  EXPECT_EQ(findings.at(0).at("path"), (std::filesystem::canonical(tree) / "eicar.com").string());
  EXPECT_EQ(findings.at(0).at("state"), "quarantined") << "the service's vault takes a known malicious file";
  EXPECT_FALSE(std::filesystem::exists(tree / "eicar.com"));
  EXPECT_EQ(listed_ids(data_of(world.handle(ops::QuarantineList{}, bob_caller()))).size(), 1u);
  EXPECT_TRUE(data_of(world.handle(ops::ScanHistory{10000}, bob_caller())).size() >= 1u);
}

TEST_F(DispatchRequests, RowsAPersonsRequestsWriteAreShownOnlyToThemAndAdministrators) {
  // A folder outside every profile, in both people's scope.
  const auto shared = world.temp.path() / "shared";
  world.temp.write("shared/eicar.com", engine::yara::kEicarText);
  ASSERT_EQ(world.send(ops::ScanCustom{shared.string()}, bob_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());
  record("machine-row", shared / "old.exe", "reported");

  struct Case {
    const char* who;
    Caller caller;
    std::size_t threats;  // Bob's finding and the machine row, or the machine row only
  };
  // Bob's 2 are his scan's finding and the machine row. Ann gets 1, the machine row, although the
  // shared folder is in her scope too: a finding that a person's request made is shown by its
  // owner, not by its folder. An administrator gets both.
  const Case cases[] = {{"Bob, who scanned", bob_caller(), 2},
                        {"Ann", ann_caller(), 1},
                        {"an administrator", admin_caller(), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(data_of(world.handle(ops::ThreatLog{50}, c.caller)).size(), c.threats);
    EXPECT_EQ(data_of(world.handle(ops::Detections{50}, c.caller)).size(), c.threats);
    EXPECT_EQ(data_of(world.handle(ops::Findings{50}, c.caller)).size(), c.threats);
    // The machine row adds nothing to the quarantine, the history or the completed scans, so the
    // expected number there is threats less one: 1 for Bob and the administrator, 0 for Ann.
    EXPECT_EQ(data_of(world.handle(ops::QuarantineList{}, c.caller)).size(), c.threats - 1);
    EXPECT_EQ(data_of(world.handle(ops::ScanHistory{50}, c.caller)).size(), c.threats - 1);
    EXPECT_EQ(data_of(world.handle(ops::AppStats{}, c.caller)).at("scans_completed").get<std::uint64_t>(),
              c.threats - 1);
    const Handled status = world.handle(ops::Status{}, c.caller);
    ASSERT_TRUE(status && std::holds_alternative<Status>(status->value)) << refusal_of(status);
    EXPECT_EQ(std::get<Status>(status->value).findings.total, c.threats);
    // Bob's scan is over: its progress keeps its findings for Bob alone.
    EXPECT_EQ(data_of(world.handle(ops::ScanProgress{}, c.caller)).at("threats").size(), c.threats - 1);
  }
}

TEST_F(DispatchRequests, AnotherPersonsRunningScanShowsNeitherItsFileNorItsFindings) {
  const std::string shared = (world.temp.path() / "shared").string();
  ASSERT_TRUE(world.parts->scan_owner->with([](std::optional<std::string>& o) { o = std::string(kAnnSid); }));
  // The state of a running scan is written by hand, so no real scan moves it on while it is read.
  // The path lies in a shared folder that is in Bob's scope, which leaves the owner as the one
  // reason to hide the finding.
  ASSERT_TRUE(world.parts->state->scan->with([&](engine::scanner::ScanState& s) {
    s.status = ScanStatus::Scanning;
    s.current_file = shared + "/now.txt";
    ThreatInfo found{"t-ann", "X", shared + "/a.exe", "high", "t", "", "malicious"};
    found.owner_sid = std::string(kAnnSid);
    s.threats = {found};
    s.quarantined_ids = {"t-ann"};
  }));
  struct Case {
    const char* who;
    Caller caller;
    std::string current_file;
    std::size_t threats;
  };
  // For Bob the file name is replaced by a fixed text, and the count, the findings and the
  // quarantined ids all shrink together to 0; a count left at 1 would tell him that Ann's scan had
  // found something.
  const Case cases[] = {{"Ann, whose scan it is", ann_caller(), shared + "/now.txt", 1},
                        {"Bob", bob_caller(), "Another user's file", 0},
                        {"an administrator", admin_caller(), shared + "/now.txt", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const auto progress = data_of(world.handle(ops::ScanProgress{}, c.caller));
    EXPECT_EQ(progress.at("current_file"), c.current_file);
    EXPECT_EQ(progress.at("threats").size(), c.threats);
    EXPECT_EQ(progress.at("threats_found").get<std::uint64_t>(), c.threats);
    EXPECT_EQ(progress.at("quarantined_ids").size(), c.threats);
  }
}

TEST_F(DispatchRequests, APersonsTrustCoversOnlyTheirOwnFilesAndOnlyAnAdministratorsCountsForAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files their owners";
  // The same bytes in both homes: a rule's finding, not a known file, so it
  // can be trusted.
  const std::string bytes = std::string(engine::yara::kEicarText) + "\r\n";
  world.temp.write("home/bob/Tools/tool.com", bytes);
  world.temp.write("home/ann/Tools/tool.com", bytes);
  // The two copies have the same bytes and differ in path and owner alone, so a different result
  // for Ann must come from whose file it is and not from the content.
  ASSERT_EQ(::chown((world.bob_home() / "Tools/tool.com").c_str(), 1001, 1001), 0);
  ASSERT_EQ(::chown((world.ann_home() / "Tools/tool.com").c_str(), 1000, 1000), 0);
  // Runs a scan to its end and returns a copy of its findings. It uses EXPECT because ASSERT
  // returns without a value and cannot stand in a lambda that returns one.
  const auto scan = [&](const Caller& caller, const std::filesystem::path& folder) {
    EXPECT_EQ(world.send(ops::ScanCustom{folder.string()}, caller), Reply::done());
    EXPECT_TRUE(world.scan_finished());
    auto threats = world.parts->state->scan->with([](engine::scanner::ScanState& s) { return s.threats; });
    return threats ? *threats : std::vector<ThreatInfo>{};
  };
  const auto found = scan(bob_caller(), world.bob_home() / "Tools");
  ASSERT_EQ(found.size(), 1u);
  const auto trusted = data_of(world.handle(ops::ReportedTrust{found[0].id}, bob_caller()));
  ASSERT_TRUE(trusted.is_object()) << trusted.dump();
  const std::string bobs_trust = trusted.at("id").get<std::string>();

  // Both scans come after the same trust: Bob's finds nothing, while Ann's still reports her copy,
  // so the match is not made by content alone.
  EXPECT_TRUE(scan(bob_caller(), world.bob_home() / "Tools").empty()) << "Bob's own file is trusted";
  EXPECT_EQ(scan(ann_caller(), world.ann_home() / "Tools").size(), 1u)
      << "Ann's file with the same bytes is not";

  // An administrator's trust of Ann's file counts for everyone.
  auto everyones = db::exclusions::add_file(
      *world.parts->database, (world.ann_home() / "Tools/tool.com").string(), std::string(64, 'f'));
  // This exclusion is written straight to the store with no owner, which makes it everyone's. No
  // scan runs after this point, so its digest is not matched against a file; listing and removing
  // are what is tested.
  ASSERT_TRUE(everyones);
  struct Case {
    const char* who;
    Caller caller;
    std::vector<std::string> paths;
  };
  const std::string bobs_path = (world.bob_home() / "Tools/tool.com").string();
  const std::string anns_path = (world.ann_home() / "Tools/tool.com").string();
  // Everyone's exclusion concerns Bob too, so it is listed for him, but with its path hidden
  // because the file is in Ann's home. Bob's own exclusion is not listed for Ann. Both lists are
  // sorted before they are compared, so the order of the rows here does not matter.
  const Case cases[] = {{"Bob", bob_caller(), {"Another user's file", bobs_path}},
                        {"Ann", ann_caller(), {anns_path}},
                        {"an administrator", admin_caller(), {anns_path, bobs_path}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    std::vector<std::string> paths = listed_ids(data_of(world.handle(ops::Exclusions{}, c.caller)), "path");
    std::sort(paths.begin(), paths.end());
    auto expected = c.paths;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
  }
  EXPECT_EQ(refusal_of(world.handle(ops::RemoveExclusion{bobs_trust}, ann_caller())), kOtherUsersExclusion);
  // Ann may not remove this one although it covers her own file: removing it would change what is
  // skipped for all, so it takes an administrator. The refusal differs from the one for another
  // person's exclusion above.
  EXPECT_EQ(refusal_of(world.handle(ops::RemoveExclusion{everyones->id}, ann_caller())), kEveryonesExclusion);
  EXPECT_EQ(world.handle(ops::RemoveExclusion{bobs_trust}, bob_caller()), Reply::done());
  EXPECT_EQ(world.handle(ops::RemoveExclusion{everyones->id}, admin_caller()), Reply::done());
  EXPECT_TRUE(db::exclusions::list(*world.parts->database)->empty());
}

TEST_F(DispatchRequests, AnotherUsersFolderIsRefusedHoweverItIsSpelt) {
  world.temp.write("home/ann/Documents/secret.txt", "Ann's");
  std::filesystem::create_directories(world.bob_home() / "Downloads");
  // The link lies in Bob's home but leads to Ann's, so the folder's text alone would pass as his.
  std::filesystem::create_symlink(world.ann_home(), world.bob_home() / "to-ann");
  const auto bob = world.bob_home().string();
  // The spellings lead to Ann's home by parent steps, a link, a trailing slash, a dot or different
  // case. bob/Downloads/../../ann/Documents, for one, climbs from Downloads to bob and then to
  // home before it enters ann. ANN is refused in the same words, so the name is compared without
  // regard to case.
  const std::vector<std::string> spellings{
      bob + "/../ann",
      bob + "/Downloads/../../ann/Documents",
      bob + "/to-ann",
      bob + "/to-ann/Documents",
      world.ann_home().string() + "/",
      (world.temp.path() / "home" / "ANN").string(),
      (world.temp.path() / "home" / "." / "ann").string(),
  };
  for (const auto& folder : spellings) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(world.send(ops::ScanCustom{folder}, bob_caller()),
              Reply(reply::Refused{std::string(kOtherUsersFolder)}));
  }
  // Idle shows that the folder is judged before the scan state is touched; a refusal given after
  // the start would leave the status changed.
  auto status = world.parts->state->scan->with([](engine::scanner::ScanState& s) { return s.status; });
  EXPECT_EQ(*status, ScanStatus::Idle) << "no scan started";
  EXPECT_EQ(world.send(ops::ScanCustom{bob + "/nowhere"}, bob_caller()),
            Reply(reply::Refused{bob + "/nowhere is not a folder that can be scanned."}));
}

TEST_F(DispatchRequests, ACustomScanWalksTheFolderAsResolved) {
  world.temp.write("home/bob/Downloads/eicar.com", engine::yara::kEicarText);
  const auto roundabout = (world.ann_home() / ".." / "bob" / "Downloads").string();
  ASSERT_EQ(world.send(ops::ScanCustom{roundabout}, bob_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());
  auto threats = world.parts->state->scan->with([](engine::scanner::ScanState& s) { return s.threats; });
  ASSERT_EQ(threats->size(), 1u);
  EXPECT_EQ(threats->at(0).path,
            (std::filesystem::canonical(world.bob_home()) / "Downloads" / "eicar.com").string());
  auto owner = world.parts->scan_owner->with([](std::optional<std::string>& o) { return o; });
  EXPECT_EQ(*owner, std::optional<std::string>(std::string(kBobSid)));
}

TEST_F(DispatchRequests, AStartingFolderThatLeadsThroughALinkIsNeverWalked) {
  world.temp.write("home/ann/Documents/theirs.com", engine::yara::kEicarText);
  world.temp.write("home/bob/real/mine.txt", "Bob's");
  // Bob's Downloads made a link into Ann's folder, and one into his own.
  std::filesystem::create_directory_symlink(world.ann_home() / "Documents", world.bob_home() / "Downloads");
  std::filesystem::create_directory_symlink(world.bob_home() / "real", world.bob_home() / "own-link");
  const auto bob = world.bob_home().string();
  struct Case {
    std::string folder;
    std::string refusal;
  };
  // A link on the way is enough to refuse a folder, even when it ends in Bob's own home:
  // own-link/../real names a folder he could scan directly. Where the link leads decides the
  // wording, as the one into Ann's folder is answered as another user's. The last row is a
  // relative path, which is refused as well.
  const Case cases[] = {
      {bob + "/Downloads", std::string(kOtherUsersFolder)},
      {bob + "/own-link", bob + "/own-link is not a folder that can be scanned."},
      {bob + "/own-link/../real", bob + "/own-link/../real is not a folder that can be scanned."},
      {"real", "real is not a folder that can be scanned."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(world.send(ops::ScanCustom{c.folder}, bob_caller()), Reply(reply::Refused{c.refusal}));
  }

  // The quick scan's places come from Bob's profile: the linked Downloads is
  // not walked, and nothing of Ann's is filed under Bob's path.
  world.parts->session_scan_folders = [&](std::uint32_t, bool) {
    // The first folder is the link into Ann's documents, the second a real one. The quick scan
    // still starts and skips the link, where a custom scan of the same folder is refused.
    return std::vector<std::string>{bob + "/Downloads", bob + "/real"};
  };
  ASSERT_EQ(world.send(ops::ScanStart{"quick"}, bob_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());
  auto scan = world.parts->state->scan->with([](engine::scanner::ScanState& s) { return s; });
  EXPECT_TRUE(scan->threats.empty());
  EXPECT_TRUE(std::filesystem::exists(world.ann_home() / "Documents" / "theirs.com"));
  EXPECT_TRUE(data_of(world.handle(ops::Findings{50}, admin_caller())).empty());
}

TEST_F(DispatchRequests, APersonsScanReadsAndTakesOnlyWhatThePersonCould) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  // Folders outside every home: one only root may enter, one open to all
  // with a root-only folder inside.
  world.temp.write("system/closed/eicar.com", engine::yara::kEicarText);
  world.temp.write("system/open/private/eicar.com", engine::yara::kEicarText);
  world.temp.write("system/open/note.txt", "nothing to see");
  world.temp.write("system/open/eicar.com", engine::yara::kEicarText);
  const auto closed = world.temp / "system" / "closed";
  const auto open = world.temp / "system" / "open";
  // The test runs as root, so owner_all leaves both folders open to root alone. The folder named
  // open keeps its mode, which lets the person read it but not remove files from it.
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  std::filesystem::permissions(open / "private", std::filesystem::perms::owner_all);
  // Handlers ask person_of which account a caller stands for and act with that account's rights.
  // This one gives the same ordinary account, without groups, to each caller, yet the
  // administrator's scan at the end still reads the closed folder.
  world.parts->person_of = [](const Caller&) {
    return std::optional<platform::user_access::Identity>(
        platform::user_access::Identity{test_support::kPersonUid, platform::user_access::kNoGroup, {}});
  };
  // The answer has the same words as for a folder that does not exist, so it does not tell the
  // person what is there.
  EXPECT_EQ(world.send(ops::ScanCustom{closed.string()}, bob_caller()),
            Reply(reply::Refused{closed.string() + " is not a folder that can be scanned."}));

  ASSERT_EQ(world.send(ops::ScanCustom{open.string()}, bob_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());
  auto scan = world.parts->state->scan->with([](engine::scanner::ScanState& s) { return s; });
  // The two files are note.txt and the eicar.com beside it; the one in private would make three.
  EXPECT_EQ(scan->files_scanned, 2u) << "nothing inside the root-only folder was read";
  // The file the person may read but not remove is reported, and stays.
  ASSERT_EQ(scan->threats.size(), 1u);
  EXPECT_EQ(scan->threats[0].path, (std::filesystem::canonical(open) / "eicar.com").string());
  EXPECT_TRUE(scan->quarantined_ids.empty());
  // Asking for the same file by its finding gives no other result: taking it needs the person's
  // own right to remove it, so the request is refused and the file stays.
  EXPECT_EQ(world.send(ops::ReportedQuarantine{scan->threats[0].id}, bob_caller()),
            Reply(reply::Refused{std::string(engine::vault::kNotYoursToRemove)}));
  EXPECT_TRUE(std::filesystem::exists(open / "eicar.com"));
  EXPECT_TRUE(data_of(world.handle(ops::QuarantineList{}, admin_caller())).empty());

  // An administrator's scan reads machine-wide.
  ASSERT_EQ(world.send(ops::ScanCustom{closed.string()}, admin_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());
  scan = world.parts->state->scan->with([](engine::scanner::ScanState& s) { return s; });
  EXPECT_EQ(scan->threats.size(), 1u);
}

TEST_F(DispatchRequests, QuarantineRequestsKeepToTheOwnersOfTheFiles) {
  quarantine("q-ann", world.ann_home() / "a.exe", "Ann's bytes");
  quarantine("q-bob", world.bob_home() / "b.exe", "Bob's bytes");
  std::vector<std::string> written;
  // This writer takes the place of writing to disk. It records path and content, and checks that a
  // restore is done for the session and SID of the person who asked; the content must be the
  // original bytes, not what the vault stores.
  world.parts->restore_writer = [&](std::uint32_t session, const std::string& account,
                                    const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                    const platform::user_access::FileOrigin&) -> std::expected<void, std::string> {
    EXPECT_EQ(session, 3u);
    EXPECT_EQ(account, kBobSid);
    written.push_back(path.string() + "=" + std::string(bytes.begin(), bytes.end()));
    return {};
  };
  const auto others = Reply(reply::Refused{std::string(kOtherUsersFile)});
  EXPECT_EQ(world.send(ops::QuarantineRestore{"q-ann"}, bob_caller()), others);
  EXPECT_EQ(world.send(ops::QuarantineDelete{"q-ann"}, bob_caller()), others);
  // Asking whether an item is held is not refused for another person's item but answered false,
  // although the vault does hold it, as the next check shows.
  EXPECT_EQ(world.send(ops::QuarantineHolds{"q-ann"}, bob_caller()), Reply::data(false));
  EXPECT_TRUE(world.parts->vault->holds_item("q-ann")) << "a refused request changes nothing";

  EXPECT_EQ(world.send(ops::QuarantineHolds{"q-bob"}, bob_caller()), Reply::data(true));
  EXPECT_EQ(world.send(ops::QuarantineRestore{"q-bob"}, bob_caller()), Reply::done());
  EXPECT_EQ(written, std::vector<std::string>{(world.bob_home() / "b.exe").string() + "=Bob's bytes"});
  // The restore took the item out of quarantine, so the same request a second time finds nothing
  // to restore and says so.
  EXPECT_EQ(world.send(ops::QuarantineRestore{"q-bob"}, bob_caller()),
            Reply(reply::Refused{std::string(kNoLongerQuarantined)}));

  EXPECT_EQ(world.send(ops::QuarantineDelete{"q-ann"}, admin_caller()), Reply::done());
  EXPECT_FALSE(world.parts->vault->holds_item("q-ann"));
  EXPECT_TRUE(db::sqlite::quarantined_items(*world.parts->database)->empty());
}

TEST_F(DispatchRequests, APersonRestoresOrDeletesOnlyWhatTheyAskedForOwnedOrCouldRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  // Bob is the test's person account (in group 4242); Ann another one.
  constexpr std::uint32_t kBobsGroup = 4242;
  world.parts->person_of = [](const Caller& caller) {
    const std::uint32_t uid =
        caller.user_sid == kBobSid ? test_support::kPersonUid : test_support::kPersonUid - 1;
    return std::optional<platform::user_access::Identity>(
        platform::user_access::Identity{uid, platform::user_access::kNoGroup, {kBobsGroup}});
  };
  std::vector<platform::user_access::FileOrigin> origins;
  world.parts->restore_writer = [&](std::uint32_t, const std::string&, const std::filesystem::path&,
                                    std::span<const std::uint8_t>, const platform::user_access::FileOrigin& origin)
      -> std::expected<void, std::string> {
    origins.push_back(origin);
    return {};
  };
  const std::string bob(kBobSid), ann(kAnnSid), root("S-1-5-18");
  enum class Answer { Done, NeedsApproval, OtherUsers };
  struct Case {
    const char* folder;  // outside every profile, so in everyone's scope
    unsigned mode;
    std::uint32_t folder_owner;
    std::optional<std::string> asked_by;    // whose request took the file
    std::optional<std::string> file_owner;  // who owned the file
    std::optional<std::uint32_t> file_mode;
    std::optional<std::uint32_t> file_group;
    Answer answer;
  };
  // Bob needs no approval if his request took the file, if he owned it, or if its recorded mode
  // let him read it. Mode 0644 lets all read; 0640 lets the group read, so it helps him with group
  // 4242 and not with group 0. With nothing recorded, an administrator must approve. Ann's request
  // outweighs the mode: her file was 0644, and Bob is still refused.
  const Case cases[] = {
      {"bob-asked", 0755, 0, bob, root, std::nullopt, std::nullopt, Answer::Done},
      {"bobs-file", 0755, 0, std::nullopt, bob, 0600, 0, Answer::Done},
      {"roots-private", 0755, 0, std::nullopt, root, 0600, 0, Answer::NeedsApproval},
      {"roots-for-all", 0755, 0, std::nullopt, root, 0644, 0, Answer::Done},
      {"roots-for-bobs-group", 0755, 0, std::nullopt, root, 0640, kBobsGroup, Answer::Done},
      {"roots-for-its-group", 0755, 0, std::nullopt, root, 0640, 0, Answer::NeedsApproval},
      {"old-row", 0755, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Answer::NeedsApproval},
      // A folder Bob may write to makes nobody's file his.
      {"bobs-folder", 0755, test_support::kPersonUid, std::nullopt, root, 0600, 0, Answer::NeedsApproval},
      {"open-to-all", 0777, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Answer::NeedsApproval},
      {"shared-roots", 01777, 0, std::nullopt, root, 0600, 0, Answer::NeedsApproval},
      {"ann-asked", 0777, 0, ann, ann, 0644, 0, Answer::OtherUsers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto folder = world.temp / "system" / c.folder;
    std::filesystem::create_directories(folder);
    // The folder's owner and mode are set exactly, since create_directories leaves the mode to the
    // umask. They vary to show that rights to the folder do not change the answer.
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const std::string restore_id = std::string(c.folder) + "-restore";
    const std::string delete_id = std::string(c.folder) + "-delete";
    for (const auto& id : {restore_id, delete_id}) {
      quarantine(id, folder / (id + ".exe"), "held", c.asked_by, c.file_owner);
      if (!c.file_mode) continue;
      auto items = db::sqlite::quarantined_items(*world.parts->database).value();
      auto item = *std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.id == id; });
      item.file_mode = c.file_mode;
      item.file_group = c.file_group;
      // The last digits reach down to single nanoseconds, so a time rounded on its way through the
      // database would be seen when the writer's origin is compared.
      item.file_modified_ns = 1'600'000'000'123'456'789;
      ASSERT_TRUE(db::sqlite::add_quarantine_item(*world.parts->database, item));
    }
    const Request restore = ops::QuarantineRestore{restore_id};
    const Request remove = ops::QuarantineDelete{delete_id};
    const Reply expected = c.answer == Answer::Done ? Reply::done()
                           : c.answer == Answer::OtherUsers
                               ? Reply(reply::Refused{std::string(kOtherUsersFile)})
                               : Reply(reply::NeedsAdmin{std::string(kNeedsItemApproval)});
    origins.clear();
    EXPECT_EQ(world.send(restore, bob_caller()), expected);
    EXPECT_EQ(world.send(remove, bob_caller()), expected);
    // The delete item is gone exactly when Bob was allowed; otherwise the refusal must leave the
    // vault copy.
    EXPECT_EQ(world.parts->vault->holds_item(delete_id), c.answer != Answer::Done);
    if (c.answer == Answer::Done) {
      // The writer is handed the file as it was.
      ASSERT_EQ(origins.size(), 1u);
      // Mode and group are optional and are compared as such: a row without them, as in bob-asked,
      // must hand the writer an empty mode and not an invented one.
      EXPECT_EQ(origins[0].mode, c.file_mode);
      EXPECT_EQ(origins[0].group, c.file_group);
      if (c.file_mode) {
        EXPECT_EQ(origins[0].modified_ns, 1'600'000'000'123'456'789);
      }
      continue;
    }
    // Refused, the items stay.
    EXPECT_TRUE(world.parts->vault->holds_item(restore_id));
    EXPECT_TRUE(origins.empty());
    if (c.answer == Answer::NeedsApproval) {
      // An administrator's approval of that one request from Bob's session
      // lets it through, once.
      ASSERT_EQ(world.send(ops::Approve{approval_digest(restore)}, admin_caller(3)), Reply::done());
      // The approval names the restore of one id, so a restore of the other id is still stopped.
      // That try also must not use the approval up, as the right request goes through on the next
      // line.
      EXPECT_EQ(world.send(ops::QuarantineRestore{delete_id}, bob_caller()), expected)
          << "an approval counts for the one request it names";
      EXPECT_EQ(world.send(restore, bob_caller()), Reply::done());
      ASSERT_EQ(world.send(ops::Approve{approval_digest(remove)}, admin_caller(3)), Reply::done());
      EXPECT_EQ(world.send(remove, bob_caller()), Reply::done());
      continue;
    }
    // An administrator may do either.
    EXPECT_EQ(world.send(restore, admin_caller()), Reply::done());
    EXPECT_EQ(world.send(remove, admin_caller()), Reply::done());
  }
  // A copy with no row says only where the file was: nothing says it was his.
  quarantine("unlisted", world.temp / "system" / "bobs-folder" / "z.exe");
  ASSERT_TRUE(db::sqlite::delete_quarantine_item(*world.parts->database, "unlisted"));
  EXPECT_EQ(world.send(ops::QuarantineDelete{"unlisted"}, bob_caller()),
            Reply(reply::NeedsAdmin{std::string(kNeedsItemApproval)}));
  EXPECT_TRUE(world.parts->vault->holds_item("unlisted"));

  // An administrator's scan takes the person's file out of a folder shared by
  // all: the item records whose file it was, and that person may delete it.
  const auto shared = world.temp / "sticky";
  const auto file = world.temp.write("sticky/theirs.com", engine::yara::kEicarText);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(file.c_str(), test_support::kPersonUid, test_support::kPersonUid), 0);
  ASSERT_EQ(world.send(ops::ScanCustom{shared.string()}, admin_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());
  auto items = db::sqlite::quarantined_items(*world.parts->database);
  ASSERT_TRUE(items && items->size() == 1) << "the test file is not the only item";
  // No person's request took the file, so owner_sid stays empty; the file's own account is what
  // gives Bob his claim to delete it.
  EXPECT_EQ(items->front().owner_sid, std::nullopt);
  EXPECT_EQ(items->front().file_owner_sid, platform::processes::sid_for_account(test_support::kPersonUid));
  EXPECT_EQ(world.send(ops::QuarantineDelete{items->front().id}, bob_caller()), Reply::done());
}

// An administrator's or the schedule's scan writes rows of no owner: a
// person sees one only where they could list the file's folder themselves.
TEST_F(DispatchRequests, AMachineRowIsShownOnlyToWhoCouldListItsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
  world.parts->person_of = [](const Caller&) {
    return std::optional<platform::user_access::Identity>(
        platform::user_access::Identity{test_support::kPersonUid, platform::user_access::kNoGroup, {}});
  };
  // The person must be able to pass through the temporary folder itself; if it were closed to
  // others, the open folder could not be listed either and its rows would be hidden too.
  ASSERT_EQ(::chmod(world.temp.path().c_str(), 0755), 0);
  const auto secret = world.temp / "root-only";
  const auto open = world.temp / "open";
  std::filesystem::create_directories(secret);
  std::filesystem::create_directories(open);
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  record("secret-row", secret / "root-sample.com", "reported");
  // The folder gone does not exist, so it cannot be asked who may list it. The row stays hidden
  // from people, like the one in the closed folder above it.
  record("gone-row", secret / "gone" / "deeper.com", "reported");
  record("open-row", open / "sample.com", "reported");
  quarantine("secret-item", secret / "taken.com");
  quarantine("open-item", open / "taken.com");
  // The findings of the current scan are kept in memory and not in the database, so the rule has
  // to hold for them separately; they are given no owner here.
  ASSERT_TRUE(world.parts->state->scan->with([&](engine::scanner::ScanState& scan) {
    scan.threats.push_back({"secret-live", "Malware.Test", (secret / "live.com").string(), "high", "trojan",
                            DateTime::now().to_rfc3339(), "malicious"});
    scan.threats.push_back({"open-live", "Malware.Test", (open / "live.com").string(), "high", "trojan",
                            DateTime::now().to_rfc3339(), "malicious"});
  }));

  // Bob and Ann get the same answers, because nothing here has an owner and both act as the same
  // account. The open row, item and live finding are the ones left, and the status counts 1 and
  // not 3.
  for (const Caller& caller : {bob_caller(), ann_caller()}) {
    SCOPED_TRACE(caller.user_sid);
    EXPECT_EQ(listed_ids(data_of(world.send(ops::ThreatLog{50}, caller))), std::vector<std::string>{"open-row"});
    EXPECT_EQ(listed_ids(data_of(world.send(ops::Detections{50}, caller))), std::vector<std::string>{"open-row"});
    EXPECT_EQ(listed_ids(data_of(world.send(ops::Findings{50}, caller))), std::vector<std::string>{"open-row"});
    EXPECT_EQ(listed_ids(data_of(world.send(ops::QuarantineList{}, caller))),
              std::vector<std::string>{"open-item"});
    EXPECT_EQ(listed_ids(data_of(world.send(ops::ScanProgress{}, caller)).at("threats")),
              std::vector<std::string>{"open-live"});
    const Reply status = world.send(ops::Status{}, caller);
    ASSERT_TRUE(std::holds_alternative<Status>(status.value)) << reply_debug(status);
    EXPECT_EQ(std::get<Status>(status.value).findings.total, 1u);
  }
  EXPECT_EQ(data_of(world.send(ops::ThreatLog{50}, admin_caller())).size(), 3u);
  EXPECT_EQ(data_of(world.send(ops::QuarantineList{}, admin_caller())).size(), 2u);
  EXPECT_EQ(data_of(world.send(ops::ScanProgress{}, admin_caller())).at("threats").size(), 2u);
}

TEST_F(DispatchRequests, ADeleteOfAnUnlistedIdAsksTheVaultCopyWhoseFileItWas) {
  quarantine("orphan-ann", world.ann_home() / "a.exe");
  quarantine("orphan-bob", world.bob_home() / "b.exe");
  // Deleting the rows leaves the vault copies, so whose file it was has to come from what the copy
  // itself keeps.
  ASSERT_TRUE(db::sqlite::delete_quarantine_item(*world.parts->database, "orphan-ann"));
  ASSERT_TRUE(db::sqlite::delete_quarantine_item(*world.parts->database, "orphan-bob"));

  EXPECT_EQ(world.send(ops::QuarantineDelete{"orphan-ann"}, bob_caller()),
            Reply(reply::Refused{std::string(kOtherUsersFile)}));
  EXPECT_TRUE(world.parts->vault->holds_item("orphan-ann"));
  // A path in Bob's own profile is enough for him to delete the copy, unlike the unlisted item in
  // a shared folder, which needed an approval.
  EXPECT_EQ(world.send(ops::QuarantineDelete{"orphan-bob"}, bob_caller()), Reply::done());
  EXPECT_FALSE(world.parts->vault->holds_item("orphan-bob"));
  EXPECT_EQ(world.send(ops::QuarantineDelete{"never-held"}, bob_caller()), Reply::done())
      << "an id with nothing behind it is the vault's delete to answer";
  EXPECT_EQ(world.send(ops::QuarantineDelete{"orphan-ann"}, admin_caller()), Reply::done());
}

TEST_F(DispatchRequests, ExclusionsAreCheckedBeforeTheyAreWritten) {
  world.temp.write("home/bob/file.txt", "a file");
  std::filesystem::create_directories(world.bob_home() / "Builds");
  const auto bob = bob_caller();
  EXPECT_EQ(refusal_of(world.handle(ops::ExcludeFolder{world.ann_home().string()}, bob)), kOtherUsersFolder);
  // The folder to-nowhere does not exist, yet the path is still followed: one step up to bob, one
  // to home, then into ann. A missing part must not hide where the text leads.
  EXPECT_EQ(
      refusal_of(world.handle(ops::ExcludeFolder{(world.bob_home() / "to-nowhere/../../ann").string()}, bob)),
      kOtherUsersFolder);
  const auto file = (world.bob_home() / "file.txt").string();
  EXPECT_EQ(refusal_of(world.handle(ops::ExcludeFolder{file}, bob)), file + " is not a folder.");
  EXPECT_EQ(refusal_of(world.handle(ops::ExcludeFolder{"home/bob"}, bob)), "home/bob is not a folder.")
      << "a relative text names no folder of the caller's";
  EXPECT_EQ(refusal_of(world.handle(ops::ExcludeFolder{"/"}, admin_caller())),
            db::exclusions::kWholeDriveRefused);

  const auto added = data_of(world.handle(ops::ExcludeFolder{(world.bob_home() / "Builds").string()}, bob));
  ASSERT_TRUE(added.is_object()) << added.dump();
  // Added through the store and not by a request, so it has no owner and is Ann's by its path
  // alone.
  auto ann_exclusion = db::exclusions::add_folder(*world.parts->database, world.ann_home().string());
  ASSERT_TRUE(ann_exclusion);
  EXPECT_EQ(listed_ids(data_of(world.handle(ops::Exclusions{}, bob))),
            std::vector<std::string>{added.at("id").get<std::string>()});
  EXPECT_EQ(refusal_of(world.handle(ops::RemoveExclusion{ann_exclusion->id}, bob)), kOtherUsersExclusion);
  EXPECT_EQ(world.handle(ops::RemoveExclusion{added.at("id").get<std::string>()}, bob), Reply::done());
  // Removing an id that does not exist is Done, so removing twice gives no error. The count of 1
  // after it is Ann's exclusion.
  EXPECT_EQ(world.handle(ops::RemoveExclusion{"no-such-id"}, bob), Reply::done());
  EXPECT_EQ(db::exclusions::list(*world.parts->database)->size(), 1u);
}

TEST_F(DispatchRequests, OnlyTheScansOwnerOrAnAdministratorStepsIt) {
  ASSERT_TRUE(world.parts->scan_owner->with([](std::optional<std::string>& o) { o = std::string(kAnnSid); }));
  // Neither finding has an owner, so each is judged by its path: t-ann lies in Ann's home and
  // t-bob in Bob's, although the scan that holds both is Ann's.
  ASSERT_TRUE(world.parts->state->scan->with([&](engine::scanner::ScanState& s) {
    s.status = ScanStatus::Scanning;
    s.current_file = (world.ann_home() / "diary.txt").string();
    s.threats = {
        ThreatInfo{"t-ann", "X", (world.ann_home() / "a.exe").string(), "high", "t", "", "malicious"},
        ThreatInfo{"t-bob", "Y", (world.bob_home() / "b.exe").string(), "high", "t", "", "suspicious"}};
    s.quarantined_ids = {"t-ann"};
    s.reviewable_ids = {{"t-bob", "00"}};
  }));
  EXPECT_EQ(refusal_of(world.handle(ops::ScanPause{}, bob_caller())), kOtherUsersScan);
  EXPECT_EQ(refusal_of(world.handle(ops::ScanCancel{}, bob_caller())), kOtherUsersScan);

  const auto progress = data_of(world.handle(ops::ScanProgress{}, bob_caller()));
  EXPECT_EQ(progress.at("current_file"), "Another user's file");
  EXPECT_EQ(progress.at("threats_found"), 1);
  EXPECT_EQ(listed_ids(progress.at("threats")), std::vector<std::string>{"t-bob"});
  EXPECT_TRUE(progress.at("quarantined_ids").empty());
  EXPECT_EQ(progress.at("reviewable_ids"), json::Value::array({"t-bob"}));

  EXPECT_EQ(refusal_of(world.handle(ops::ReportedTrust{"t-ann"}, bob_caller())), kOtherUsersFile);
  EXPECT_EQ(refusal_of(world.handle(ops::ReportedQuarantine{"t-ann"}, bob_caller())), kOtherUsersFile);
  EXPECT_EQ(refusal_of(world.handle(ops::ReportedTrust{"not-held"}, bob_caller())),
            commands::scan::kNotCurrent)
      << "an id the service does not hold is the trust step's to answer";
  world.temp.write("home/bob/b.exe", "Bob's program");
  const auto excluded = data_of(world.handle(ops::ReportedExclude{"t-bob"}, bob_caller()));
  EXPECT_EQ(excluded.at("exclusion").at("path"), world.bob_home().string()) << excluded.dump();
  EXPECT_EQ(excluded.at("cleared"), json::Value::array({"t-bob"}));
  EXPECT_EQ(world.handle(ops::ScanPause{}, admin_caller()), Reply::done());
  // Ann resumes what the administrator paused: the scan is still hers, whoever last stepped it.
  EXPECT_EQ(world.handle(ops::ScanResume{}, ann_caller()), Reply::done());
}

TEST_F(DispatchRequests, AFindingIsActedOnByWhoseRequestFoundItOrForTheMachinesOwnByAnyoneInScope) {
  // All in a folder outside every profile, which every person's scope holds.
  const auto shared = world.temp / "shared";
  struct Case {
    const char* id;
    std::optional<std::string> found_for;
    bool bobs_to_act_on;
  };
  const Case cases[] = {{"t-anns", std::string(kAnnSid), false},
                        {"t-machines", std::nullopt, true},
                        {"t-bobs", std::string(kBobSid), true}};
  ASSERT_TRUE(world.parts->state->scan->with([&](engine::scanner::ScanState& s) {
    // Each finding gets a real file and a reviewable id, so that a request is not turned away for
    // lack of either before the owner is looked at.
    for (const Case& c : cases) {
      const auto file = world.temp.write(std::string("shared/") + c.id + ".exe", "a program");
      ThreatInfo threat{c.id, "X", file.string(), "high", "t", "", "suspicious"};
      threat.owner_sid = c.found_for;
      s.threats.push_back(threat);
      s.reviewable_ids[c.id] = std::string(64, '0');
    }
  }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Request asks[] = {ops::ReportedTrust{c.id}, ops::ReportedQuarantine{c.id},
                            ops::ReportedExclude{c.id}};
    for (const Request& ask : asks) {
      // The three requests run one after the other on the same finding, so a later one may be
      // refused because an earlier one has dealt with it. For Bob's and the machine's findings the
      // test therefore rules out just the owner's refusal and not the others.
      const std::string answer = refusal_of(world.handle(ask, bob_caller()));
      if (c.bobs_to_act_on) {
        EXPECT_NE(answer, kOtherUsersFile) << request_op_name(ask);
      } else {
        EXPECT_EQ(answer, kOtherUsersFile) << request_op_name(ask);
      }
    }
  }
  EXPECT_NE(refusal_of(world.handle(ops::ReportedTrust{"t-anns"}, admin_caller())), kOtherUsersFile);
  EXPECT_TRUE(std::filesystem::exists(shared / "t-anns.exe"));
}

TEST_F(DispatchRequests, ARecheckWithNothingOfTheCallersStartsNothing) {
  world.temp.write("home/ann/a.exe", "still there");
  record("r-ann", world.ann_home() / "a.exe", "reported");
  // The answer is the number 0 and no refusal. The scan must also not be claimed: an owner set
  // here would be left behind with no scan to belong to.
  EXPECT_EQ(world.handle(ops::ScanRecheck{}, bob_caller()), Reply::data(0));
  auto owner = world.parts->scan_owner->with([](std::optional<std::string>& o) { return o; });
  EXPECT_FALSE(owner->has_value());
  auto status = world.parts->state->scan->with([](engine::scanner::ScanState& s) { return s.status; });
  EXPECT_EQ(*status, ScanStatus::Idle);
}

TEST_F(DispatchRequests, AQuickScanNeedsTheSessionsFolders) {
  // No folders have been set up for the session yet, so the scan is refused and does not run over
  // nothing.
  EXPECT_EQ(refusal_of(world.handle(ops::ScanStart{"quick"}, bob_caller())), kNoScanFolders);
  // The places are asked as the caller is: a person's (with their own
  // temporary places) or an administrator's.
  std::vector<bool> asked_as_administrator;
  // Folders are given for session 3 alone, which is the session these callers have by default.
  world.parts->session_scan_folders = [&](std::uint32_t session, bool administrator) {
    asked_as_administrator.push_back(administrator);
    return session == 3 ? std::vector<std::string>{world.bob_home().string()} : std::vector<std::string>{};
  };
  ASSERT_EQ(world.handle(ops::ScanStart{"quick"}, bob_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());
  auto kind = world.parts->state->scan->with([](engine::scanner::ScanState& s) { return s.scan_type; });
  EXPECT_EQ(*kind, "quick");
  // The first scan must have finished before the next is started, and the administrator's scan
  // asks for its places anew.
  ASSERT_EQ(world.handle(ops::ScanStart{"quick"}, admin_caller()), Reply::done());
  ASSERT_TRUE(world.scan_finished());
  EXPECT_EQ(asked_as_administrator, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace app_lib::protection_service::dispatch_testing
