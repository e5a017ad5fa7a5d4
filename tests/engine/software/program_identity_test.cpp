// Program identities of what the system gives for a process, their labels,
// and the sums and comparisons of per-program counters.
#include "engine/software/program_identity.h"

#include <gtest/gtest.h>

namespace app_lib::software {
namespace program_identity_test {

// Turns a device path into one with a drive letter. Volume 3 has an entry and volume 9 has none,
// so the cases below cover both.
const VolumeTable kVolumes = {{"\\device\\harddiskvolume3", "c:"}};

TEST(SoftwareProgramIdentity, IdentitiesOfImagesAndTheirLabels) {
  // The last member of identity is the path to open. It is empty when there is no such path, as
  // for store apps, system names and a device path with no known drive letter.
  struct Case {
    std::string image;
    ProgramIdentity identity;
    std::string label;
  };
  // A package family needs 13 characters after the underscore: 8wekyb3d8bbwe has 13, and the same
  // text one letter short becomes a system name. A full path stays a program even when its file
  // name ends that way. A slash inside a name, as in kworker/0:1, does not make it a path.
  const std::vector<Case> cases = {
      {"  ", {"win:none", ProgramKind::Windows, std::nullopt}, "Not given to an app by the system"},
      // A path of this computer keeps its letter case as the path to open.
      {"/usr/lib/Tool/Tool", {"/usr/lib/tool/tool", ProgramKind::Program, "/usr/lib/Tool/Tool"}, "tool"},
      {"/opt/x/x_abcdefghijklm",
       {"/opt/x/x_abcdefghijklm", ProgramKind::Program, "/opt/x/x_abcdefghijklm"},
       "x_abcdefghijklm"},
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
       "microsoft.windowscalculator_8wekyb3d8bbw (system)"},
      {"kworker/0:1", {"win:kworker/0:1", ProgramKind::Windows, std::nullopt}, "kworker/0:1 (system)"},
      {"System", {"win:system", ProgramKind::Windows, std::nullopt}, "The system"},
  };
  for (const auto& c : cases) {
    const auto identity = program_id_for_image(c.image, kVolumes);
    EXPECT_EQ(identity, c.identity) << c.image;
    // The label is made from the id alone, so it shows the lower case of the id and not the
    // spelling of the image.
    EXPECT_EQ(program_label(identity.id), c.label) << c.image;
  }
}

TEST(SoftwareProgramIdentity, IdsAndLabelsOfFamiliesServicesAndPaths) {
  // Names are put in lower case, sorted and stripped of repeats, so the same services in another
  // order give the same id.
  EXPECT_EQ(service_group_id({"nsi", "Dnscache", "nsi"}), "svc:dnscache+nsi");
  EXPECT_EQ(program_label("svc:dnscache+nsi"), "dnscache, nsi");
  // The repeated a counts once, which leaves four names: two are shown and two are counted.
  EXPECT_EQ(services_label({"b", "a", "a", "c", "d"}), "a, b and 2 more");
  EXPECT_EQ(services_label({"ssh"}), "ssh");
  EXPECT_EQ(services_label({"", ""}), "System services");
  EXPECT_EQ(package_label("microsoft.windows.photos_8wekyb3d8bbwe"), "windows.photos");
  EXPECT_EQ(package_label("org.gnome.Calculator"), "gnome.Calculator");
  EXPECT_EQ(program_label("pkg:org.gnome.calculator"), "gnome.calculator");
  // The ending is removed when written .exe or .EXE, but mixed case stays.
  EXPECT_EQ(path_label("C:\\Tools\\setup.Exe"), "setup.Exe");
  EXPECT_EQ(path_label("C:\\Tools\\setup.EXE"), "setup");
  EXPECT_EQ(path_label("/usr/bin/vim"), "vim");
  EXPECT_EQ(program_id("/usr/bin/Vim", std::nullopt), "/usr/bin/vim");
  // A package id given with the path wins over it, and an empty one counts as not given.
  EXPECT_EQ(program_id("/app/bin/x", std::string("Org.Example.App")), "pkg:org.example.app");
  EXPECT_EQ(program_id("/usr/bin/x", std::string()), "/usr/bin/x");
}

TEST(SoftwareProgramIdentity, SumsByProgramAndGroupsWithTrafficOfTheirOwn) {
  const std::vector<std::vector<CounterItem>> groups = {
      {{"/usr/bin/A", 1, 2}, {"/usr/bin/z", 0, 0}},
      {{"/usr/bin/a", 1, 2}},  // the same reading seen by another group
      {{"/usr/bin/a", 1, 2}, {"/usr/bin/b", 5, 0}, {"", 3, 3}},
  };
  const auto sums = program_ids_for_paths(groups, kVolumes);
  ASSERT_EQ(sums.size(), 3u);
  // The reading 1, 2 stands in all three groups but counts once. Adding each would give 3 and 6.
  // The path to open keeps the first spelling, with the capital A.
  EXPECT_EQ(sums.at("/usr/bin/a"), (ProgramTotals{1, 2, ProgramKind::Program, "/usr/bin/A"}));
  EXPECT_EQ(sums.at("/usr/bin/b").first, 5u);
  EXPECT_EQ(sums.at("win:none"), (ProgramTotals{3, 3, ProgramKind::Windows, std::nullopt}));
  // A program with both counts at zero gets no entry.
  EXPECT_FALSE(sums.contains("/usr/bin/z"));
  // A group is marked when it has a reading that no other group has. The first group shares its
  // one non-zero reading, so coming first does not help it.
  EXPECT_EQ(count_by_program(groups), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(count_by_program({{}}), (std::vector<bool>{false}));
  // Sums stop at the largest count rather than wrapping round.
  const auto big = program_ids_for_paths({{{"/x", UINT64_MAX, 1}}, {{"/x", 1, 1}}}, {});
  // The two readings of /x differ, so they are added and not taken for one seen twice.
  EXPECT_EQ(big.at("/x").first, UINT64_MAX);
}

}  // namespace program_identity_test
}  // namespace app_lib::software
