// The package manager client over the emulated manager: the listing with its
// statuses, advisories and offers, and the rules it applies.
#include "engine/software/winget.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "base/records/software_check.h"
#include "platform/packages/package_manager.h"
#include "support/temp_folder.h"
#include "support/temp_root.h"

namespace app_lib::software::winget {
namespace winget_test {

namespace fs = std::filesystem;
namespace pm = platform::package_manager;

// Builds an advisory for the rule tests. The title is derived from the id (2 gives "Advisory 2"),
// and the fields not set here keep their defaults, so two rows differ only in what a test passes.
Advisory advisory(std::uint64_t id, AdvisoryKind kind, std::string package, std::optional<std::string> line,
                  std::optional<std::string> below, bool exploited = false) {
  Advisory a;
  a.id = id;
  a.kind = kind;
  a.package = std::move(package);
  a.line = std::move(line);
  a.below = std::move(below);
  a.exploited = exploited;
  a.title = "Advisory " + std::to_string(id);
  return a;
}

TEST(SoftwareWingetRules, TheAdvisoryThatApplies) {
  const std::vector<Advisory> list = {
      advisory(1, AdvisoryKind::Security, "Python.Python.3.11", std::nullopt, "3.11.9"),
      advisory(2, AdvisoryKind::Security, "python.python.3.11", std::nullopt, "3.11.9", true),
      advisory(3, AdvisoryKind::EndOfLife, "Python.Python.3.11", "3.11", std::nullopt),
      advisory(4, AdvisoryKind::Unknown, "Python.Python.3.11", std::nullopt, "9"),
      advisory(5, AdvisoryKind::EndOfLife, "Other.App", std::nullopt, std::nullopt),
  };
  // 3.11.4 is below 3.11.9 and also on the 3.11 line, so rows 1, 2 and 3 all fit. The exploited
  // one wins, even though its package is spelled in lower case: package names match in either
  // case.
  EXPECT_EQ(advisory_for(list, "Python.Python.3.11", std::string("3.11.4"))->id, 2u);
  // The version is trimmed and compared by number, not as text: 10 is above 9, so the two security
  // rows no longer fit and the end-of-life row for the 3.11 line is left.
  EXPECT_EQ(advisory_for(list, "Python.Python.3.11", std::string(" 3.11.10 "))->id, 3u);
  // 3.12.0 is off the 3.11 line and past 3.11.9. It is below the 9 of row 4, so an empty answer
  // also shows that an advisory of unknown kind is passed over.
  EXPECT_FALSE(advisory_for(list, "Python.Python.3.11", std::string("3.12.0")));
  // A version the manager reports as Unknown can't be compared, so no advisory is matched to it.
  EXPECT_FALSE(advisory_for(list, "Python.Python.3.11", std::string("Unknown")));
  EXPECT_FALSE(advisory_for(list, "ARP\\Machine\\X64\\Python.Python.3.11", std::string("3.11.4")));
  EXPECT_FALSE(
      advisory_for(list, "Other.App", std::string("1.0")));  // end of life needs a line without below
}

TEST(SoftwareWingetRules, SummariesStatusesAndOffers) {
  // The summary joins the CVE ids and then the exploited note with commas. The title is used only
  // when both are absent.
  AppAdvisory a{1, "Title", {"CVE-1", "CVE-2"}, true, std::nullopt};
  EXPECT_EQ(advisory_summary(a), "CVE-1, CVE-2, being exploited");
  a.cves.clear();
  EXPECT_EQ(advisory_summary(a), "being exploited");
  a.exploited = false;
  EXPECT_EQ(advisory_summary(a), "Title") << "nothing else to say: the title";

  // The order of the rules matters here. An unknown version or a system entry gives NotKnown
  // whatever the two flags say; then the first flag, an update on offer, wins over the second, a
  // newer version that isn't offered.
  EXPECT_EQ(app_status("A.B", std::string("Unknown"), true, true), AppStatus::NotKnown);
  EXPECT_EQ(app_status("ARP\\X", std::string("1"), true, true), AppStatus::NotKnown);
  EXPECT_EQ(app_status("A.B", std::string("1"), true, true), AppStatus::UpdateAvailable);
  EXPECT_EQ(app_status("A.B", std::string("1"), false, true), AppStatus::NewerFromPublisher);
  EXPECT_EQ(app_status("A.B", std::string("1"), false, false), AppStatus::UpToDate);

  // The major number is the leading digits: 3.11 and 3.13 share it.
  EXPECT_EQ(offer_for("Python.Python.3.11", std::string("3.11.2"), std::string("3.13.1"), {}),
            (UpdateOffer{"3.13.1", false}));
  const std::vector<std::string> versions = {"24.1.0", "23.4.1", "22.9.0", "22.3.0"};
  // From 22.3.0 the newest version with major 22 is offered, 22.9.0, rather than the latest,
  // 24.1.0. The flag in the offer is false because the major number stays the same.
  EXPECT_EQ(offer_for("OpenJS.NodeJS.LTS", std::string("22.3.0"), std::string("24.1.0"), versions),
            (UpdateOffer{"22.9.0", false}));
  // Nothing newer is left within 22, so the offer moves on to 24.1.0 and the flag marks the change
  // of major.
  EXPECT_EQ(offer_for("OpenJS.NodeJS.LTS", std::string("22.9.0"), std::string("24.1.0"), versions),
            (UpdateOffer{"24.1.0", true}));
  // "x" has no leading digits, so it can't be shown to share a major with 3.13.1, and the offer is
  // flagged as a change.
  EXPECT_EQ(offer_for("Python.Python.3.11", std::string("x"), std::string("3.13.1"), versions),
            (UpdateOffer{"3.13.1", true}));
  // Whether a change of major is flagged depends on the package: 100 to 128 is an ordinary update
  // here. A package without a rule, as in the last case, gets no offer at all.
  EXPECT_EQ(offer_for("Mozilla.Firefox", std::string("100"), std::string("128.0"), {}),
            (UpdateOffer{"128.0", false}));
  EXPECT_FALSE(offer_for("Not.Reviewed", std::string("1"), std::string("2"), {}));
}

// Lays out the emulated manager's folders on disk, so that the listing runs as usual and reads its
// answers from files.
class SoftwareWingetListing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary root comes first, because machine_folder() is asked for its path on the next
    // line and must answer inside it.
    root_.emplace(temp_.path());
    fs::create_directories(pm::machine_folder() / "installed");
  }

  // Each call writes one installed row to a file of its own; using a file name twice would replace
  // the earlier row. The stream is a temporary, so the text is flushed and closed before the test
  // goes on.
  void installed(std::string file, std::string json) {
    std::ofstream(pm::machine_folder() / "installed" / (file + ".json")) << json;
  }
  // A version is an empty folder below the package id. The no_update marker needs that folder to
  // exist, so pass at least one version along with it.
  void catalog(std::string id, std::vector<std::string> versions, bool no_update = false) {
    for (const auto& v : versions) fs::create_directories(pm::machine_folder() / "catalog" / id / v);
    if (no_update) std::ofstream(pm::machine_folder() / "catalog" / id / "no_update") << "";
  }

  // Declared before root_, so it is destroyed after it: the root is released while its folder
  // still exists.
  test_support::TempFolder temp_;
  std::optional<test_support::InTempRoot> root_;
};

TEST_F(SoftwareWingetListing, RowsFromTheManagersAnswers) {
  installed(
      "a",
      R"({"id":"OpenJS.NodeJS.LTS","name":"Node.js","publisher":" OpenJS ","version":"22.3.0","scope":"User","product_codes":["{ABC}"]})");
  installed("b", R"({"id":"Opera.Opera","name":"Opera","version":"100","scope":"machine"})");
  installed("c", R"({"id":"ARP\\Machine\\X64\\Foo","name":"Foo","version":"1.0","scope":"machine"})");
  installed("d",
            R"({"id":"Store.App","name":"Store","version":"1","scope":"user","family_names":["Store_abc"]})");
  installed("e", R"({"id":"Zoom.Zoom","name":"zoom","version":"6.0","scope":"machine"})");
  installed("f", R"({"id":"Zoom.Zoom","name":"Zoom for me","version":"5.0","scope":"user"})");
  // The versions are given out of order on purpose: 24.1.0 must still be found as the newest and
  // 22.9.0 as the newest of major 22.
  catalog("OpenJS.NodeJS.LTS", {"22.3.0", "22.9.0", "24.1.0", "23.4.1"});
  catalog("Opera.Opera", {"100", "101"}, true);
  catalog("Zoom.Zoom", {"6.0", "5.0"});
  const std::vector<Advisory> advisories = {
      advisory(7, AdvisoryKind::EndOfLife, "OpenJS.NodeJS.LTS", "22.", std::nullopt)};

  auto listing = list_installed(advisories);
  ASSERT_TRUE(listing);
  // Six rows are installed. The one with a family name is only counted as a store app, which
  // leaves five in the list.
  EXPECT_EQ(listing->store_apps, 1u);
  ASSERT_EQ(listing->apps.size(), 5u);
  // Rows are sorted by status, then name, so the end-of-life Node.js row leads. Its advisory line
  // "22." fits the installed 22.3.0.
  const auto& python = listing->apps[0];
  EXPECT_EQ(python.id, "OpenJS.NodeJS.LTS");
  EXPECT_EQ(python.status, AppStatus::EndOfLife);
  EXPECT_EQ(python.advisory->id, 7u);
  EXPECT_EQ(python.available, "24.1.0");
  EXPECT_EQ(python.offer, (UpdateOffer{"22.9.0", false}));
  EXPECT_TRUE(python.for_this_user);
  // The publisher is trimmed and the product code becomes a lower-case key.
  EXPECT_EQ(python.publisher, "OpenJS");
  EXPECT_EQ(python.keys, (std::vector<std::string>{"{abc}"}));
  EXPECT_EQ(listing->apps[1].status, AppStatus::UpdateAvailable);  // Zoom for me, 5.0 of 6.0
  EXPECT_EQ(listing->apps[1].name, "Zoom for me");
  EXPECT_EQ(listing->apps[2].name, "Opera");
  // The catalogue holds 101 against the installed 100, but the no_update marker keeps the manager
  // from offering it: the row is reported as newer from the publisher, without an offer.
  EXPECT_EQ(listing->apps[2].status, AppStatus::NewerFromPublisher);
  EXPECT_FALSE(listing->apps[2].offer);
  EXPECT_EQ(listing->apps[3].name, "zoom");
  EXPECT_EQ(listing->apps[3].status, AppStatus::UpToDate);
  // A system entry keeps its name but loses its id, as that id names nothing in the catalogue.
  EXPECT_EQ(listing->apps[4].id, "");
  EXPECT_EQ(listing->apps[4].status, AppStatus::NotKnown);

  // The same package in both scopes is found once per scope.
  auto mine = installed_state("Zoom.Zoom", true, "6.0");
  // The outer check is for a lookup that failed, the inner one for a package that isn't installed
  // in that scope.
  ASSERT_TRUE(mine && *mine);
  EXPECT_EQ((*mine)->installed, "5.0");
  // Older is measured against the version passed in: 5.0 is below 6.0, while the machine-wide 6.0
  // further down is not.
  EXPECT_TRUE((*mine)->older && (*mine)->offered);
  auto theirs = installed_state("Zoom.Zoom", false, "6.0");
  ASSERT_TRUE(theirs && *theirs);
  EXPECT_FALSE((*theirs)->older);
}

TEST_F(SoftwareWingetListing, ACheckThatCouldNotList) {
  std::ofstream(pm::machine_folder() / "faults.json") << R"({"missing": true})";
  auto check = run_listing({}, "2026-06-01T12:00:00+00:00");
  ASSERT_TRUE(check.unavailable);
  EXPECT_TRUE(std::holds_alternative<engine::software::NoWinget>(check.unavailable->value));
  EXPECT_EQ(
      codec::to_text(check),
      R"({"checked_at":"2026-06-01T12:00:00+00:00","winget":null,"apps":[],"store_apps":0,"unavailable":{"kind":"no_winget"}})");
  // Opening the file again truncates it, so the earlier fault is gone. The code is given in
  // decimal and reported in hex: 2316632065 is 0x8A150001.
  std::ofstream(pm::machine_folder() / "faults.json") << R"({"list_status": 2, "list_code": 2316632065})";
  check = run_listing({}, "t");
  ASSERT_TRUE(check.unavailable);
  EXPECT_EQ(std::get<engine::software::CheckFailed>(check.unavailable->value).message,
            "winget could not list what is installed (status 2, 0x8A150001)");
}

TEST(SoftwareCheckRecords, RowsLeaveOutWhatTheyDoNotHave) {
  App app;
  app.id = "A.B";
  app.name = "A";
  app.status = AppStatus::UpToDate;
  // Absent publisher and versions are written as null, while an absent advisory or offer has no
  // key at all.
  EXPECT_EQ(
      codec::to_text(app),
      R"({"id":"A.B","name":"A","publisher":null,"installed":null,"available":null,"status":"up_to_date","for_this_user":false,"keys":[]})");
  // Reading is lenient about missing optional fields and unknown extra keys, but a missing keys
  // list, an unknown status or a negative count refuses the whole text.
  auto read = codec::from_text<App>(
      R"({"id":"A.B","name":"A","status":"up_to_date","for_this_user":false,"keys":[],"extra":1})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, app);
  EXPECT_FALSE(
      codec::from_text<App>(R"({"id":"A.B","name":"A","status":"up_to_date","for_this_user":false})"));
  EXPECT_FALSE(
      codec::from_text<App>(R"({"id":"A.B","name":"A","status":"newer","for_this_user":false,"keys":[]})"));
  EXPECT_FALSE(codec::from_text<SoftwareCheck>(R"({"checked_at":"t","apps":[],"store_apps":-1})"));
  EXPECT_FALSE(codec::from_text<SoftwareCheck>(
      R"({"checked_at":"t","apps":[],"store_apps":0,"unavailable":{"kind":"failed"}})"));

  // A state may also be read from an object whose key is its name, and is written back as a plain
  // string. The attempts value is the largest an unsigned 32-bit number holds, so it must survive
  // the round trip; -1 is refused below.
  auto record = codec::from_text<Record>(
      R"({"package":"A.B","for_this_user":true,"name":"A","to":"2","state":{"retry_later":null},"attempts":4294967295,"at":"x"})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, UpdateState::RetryLater);
  EXPECT_EQ(
      codec::to_text(*record),
      R"({"package":"A.B","for_this_user":true,"name":"A","from":null,"to":"2","state":"retry_later","attempts":4294967295,"at":"x","last":null})");
  EXPECT_FALSE(codec::from_text<Record>(
      R"({"package":"A.B","for_this_user":true,"name":"A","to":"2","state":"waiting","attempts":-1,"at":"x"})"));
  UpdateCheckStatus empty;
  EXPECT_EQ(codec::to_text(empty), R"({"check":null,"failed":null,"checking":false,"updates":[],"advisories_failed":null})");
}

}  // namespace winget_test
}  // namespace app_lib::software::winget
