#include "engine/software/program_identity.h"

#include <gtest/gtest.h>

namespace app_lib::software {
namespace program_identity_test {

const VolumeTable kVolumes = {{"\\device\\harddiskvolume3", "c:"}};

TEST(SoftwareProgramIdentity, IdentitiesOfImages) {
  struct Case {
    std::string image;
    ProgramIdentity identity;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"  ", {"win:none", ProgramKind::Windows, std::nullopt}, "Not given to an app by Windows"},
      {"C:\\Program Files\\App\\App.exe",
       {"c:\\program files\\app\\app.exe", ProgramKind::Program, "c:\\program files\\app\\app.exe"},
       "app"},
      {"\\Device\\HarddiskVolume3\\Windows\\explorer.exe",
       {"c:\\windows\\explorer.exe", ProgramKind::Program, "c:\\windows\\explorer.exe"},
       "explorer"},
      {"\\Device\\HarddiskVolume9\\x.exe",
       {"\\device\\harddiskvolume9\\x.exe", ProgramKind::Program, std::nullopt},
       "x"},
      {"Microsoft.WindowsCalculator_8wekyb3d8bbwe",
       {"pkg:microsoft.windowscalculator_8wekyb3d8bbwe", ProgramKind::StoreApp, std::nullopt},
       "windowscalculator"},
      {"Microsoft.WindowsCalculator_8wekyb3d8bbw",
       {"win:microsoft.windowscalculator_8wekyb3d8bbw", ProgramKind::Windows, std::nullopt},
       "microsoft.windowscalculator_8wekyb3d8bbw (Windows)"},
      {"Registry", {"win:registry", ProgramKind::Windows, std::nullopt}, "registry (Windows)"},
      {"System", {"win:system", ProgramKind::Windows, std::nullopt}, "System (Windows)"},
  };
  for (const auto& c : cases) {
    const auto identity = program_id_for_image(c.image, kVolumes);
    EXPECT_EQ(identity, c.identity) << c.image;
    EXPECT_EQ(program_label(identity.id), c.label) << c.image;
  }
}

TEST(SoftwareProgramIdentity, Labels) {
  EXPECT_EQ(service_group_id({"nsi", "Dnscache", "nsi"}), "svc:dnscache+nsi");
  EXPECT_EQ(program_label("svc:dnscache+nsi"), "dnscache, nsi");
  EXPECT_EQ(services_label({"b", "a", "a", "c", "d"}), "a, b and 2 more");
  EXPECT_EQ(services_label({"", ""}), "Windows services");
  EXPECT_EQ(package_label("microsoft.windows.photos_8wekyb3d8bbwe"), "windows.photos");
  EXPECT_EQ(path_label("C:\\Tools\\setup.Exe"), "setup.Exe");
  EXPECT_EQ(program_id("C:\\A.exe", std::string("Fam_x")), "pkg:fam_x");
  EXPECT_EQ(program_id("C:\\A.exe", std::nullopt), "c:\\a.exe");
  EXPECT_FALSE(is_under_folder("C:\\Program Files\\App", "C:\\Program Files\\App"));
  EXPECT_TRUE(is_under_folder("C:\\Program Files\\App\\x.exe", "c:\\program files\\app\\"));
  EXPECT_FALSE(is_under_folder("C:\\Program Files\\Application\\x.exe", "C:\\Program Files\\App"));
  EXPECT_FALSE(is_under_folder("C:\\x", "\\"));
}

TEST(SoftwareProgramIdentity, SumsAndDistinctGroups) {
  const std::vector<std::vector<CounterItem>> groups = {
      {{"C:\\A.exe", 1, 2}, {"C:\\Z.exe", 0, 0}},
      {{"c:\\a.exe", 1, 2}},
      {{"c:\\a.exe", 1, 2}, {"C:\\B.exe", 5, 0}},
  };
  const auto sums = program_ids_for_paths(groups, kVolumes);
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums.at("c:\\a.exe"), (ProgramTotals{1, 2, ProgramKind::Program, "c:\\a.exe"}));
  EXPECT_EQ(sums.at("c:\\b.exe").first, 5u);
  EXPECT_EQ(count_by_program(groups), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(count_by_program({{}}), (std::vector<bool>{false}));
}

}  // namespace program_identity_test
}  // namespace app_lib::software
