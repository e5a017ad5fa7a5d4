// The installed-package helpers: catalogue ids, the status a matched advisory
// gives, and the list's order.
#include "engine/software/package_list.h"

#include <gtest/gtest.h>

namespace app_lib::software::winget {
namespace {

// A system entry is recognised by its prefix with the backslash, in upper case only. So "ARP"
// alone and the lower-case forms pass as catalogue ids, while an empty id doesn't.
TEST(PackageList, CatalogIdsLeaveOutTheSystemsOwnEntries) {
  const std::vector<std::pair<std::string, bool>> cases = {{"ARP\\Machine\\X64\\Tool", false},
                                                           {"MSIX\\Some.App_1.0", false},
                                                           {"arp\\machine\\tool", true},
                                                           {"msix\\some.app", true},
                                                           {"", false},
                                                           {"ARP", true},
                                                           {"Mozilla.Firefox", true}};
  for (const auto& [id, expected] : cases) EXPECT_EQ(is_catalog_id(id), expected) << id;
}

TEST(PackageList, AMatchedAdvisorySetsTheStatusAndIsCopied) {
  EXPECT_EQ(status_and_advisory(AppStatus::UpToDate, std::nullopt),
            (StatusAndAdvisory{AppStatus::UpToDate, std::nullopt}));
  Advisory advisory{7,          AdvisoryKind::Security, "pkg", std::nullopt, "2.0", {"CVE-1"}, true, "Fix",
                    "https://x"};
  // The copy carries the id, title, CVE ids, exploited flag and link. The package and the version
  // limits served only for matching and are dropped.
  const AppAdvisory copy{7, "Fix", {"CVE-1"}, true, "https://x"};
  EXPECT_EQ(status_and_advisory(AppStatus::UpToDate, advisory),
            (StatusAndAdvisory{AppStatus::SecurityUpdate, copy}));
  // Only a security advisory gives SecurityUpdate; the other kinds fall to EndOfLife, replacing
  // even an available update.
  for (auto kind : {AdvisoryKind::EndOfLife, AdvisoryKind::Unknown}) {
    advisory.kind = kind;
    EXPECT_EQ(status_and_advisory(AppStatus::UpdateAvailable, advisory).status, AppStatus::EndOfLife);
  }
}

struct App {
  std::string name;
  AppStatus status;
  int listed;
};

TEST(PackageList, SortsByStatusThenLowerCasedNameKeepingTies) {
  std::vector<App> apps = {{"beta", AppStatus::UpdateAvailable, 0}, {"Alpha", AppStatus::UpdateAvailable, 1},
                           {"zed", AppStatus::SecurityUpdate, 2},   {"ÉCLAIR", AppStatus::NotKnown, 3},
                           {"éclair", AppStatus::NotKnown, 4},      {"Alp", AppStatus::UpdateAvailable, 5}};
  sort_apps(apps);
  std::vector<int> order;
  for (const auto& a : apps) order.push_back(a.listed);
  // The security row 2 comes first. Among the available updates "alp" sorts before "alpha" and
  // "beta", giving 5, 1, 0, and the two spellings of éclair stay as listed, 3 then 4.
  EXPECT_EQ(order, (std::vector<int>{2, 5, 1, 0, 3, 4}));
}

}  // namespace
}  // namespace app_lib::software::winget
