// The describing strings of a version resource built by hand: the file's own
// translation, the default one when it names none, blank or padded values,
// values reaching outside the resource, and whole program files.
#include "engine/optimizer/version_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pe/version_maker.h"
#include "support/temp_folder.h"

namespace app_lib::optimizer {
namespace version_info_test {

using namespace std::string_view_literals;
using engine::testing::pe_with_version;
using engine::testing::string_value;
using engine::testing::version_resource;
using Bytes = engine::testing::VersionBytes;
using Pair = std::pair<std::uint16_t, std::uint16_t>;

TEST(VersionStrings, ReadUnderTheFilesOwnTranslationTrimmedOfNulsAndBlanks) {
  const auto bytes =
      version_resource("040704e4",
                       {string_value("FileDescription", u"  Photo Editor \0\0"sv),
                        string_value("ProductName", u"Editor Suite"), string_value("CompanyName", u"   ")},
                       Pair{0x0407, 0x04E4});
  auto strings = version_strings(bytes);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->file_description, "Photo Editor");
  EXPECT_EQ(strings->product_name, "Editor Suite");
  EXPECT_EQ(strings->company_name, std::nullopt);
}

TEST(VersionStrings, TheTranslationDecidesWhichTableIsRead) {
  // None named: US English in UTF-16.
  auto strings =
      version_strings(version_resource("040904b0", {string_value("CompanyName", u"Maker Ltd")}, {}));
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->company_name, "Maker Ltd");
  // Another named: only that one is tried.
  strings = version_strings(
      version_resource("040904b0", {string_value("ProductName", u"Hidden")}, Pair{0x0407, 0x04B0}));
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->product_name, std::nullopt);
  // An unpaired surrogate reads as the replacement character.
  strings = version_strings(version_resource("040904b0",
                                             {string_value("ProductName",
                                                           u"A\xD800"
                                                           "B")},
                                             {}));
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->product_name,
            "A\xEF\xBF\xBD"
            "B");
}

TEST(VersionStrings, DamagedResourcesGiveNothingFromOutsideThem) {
  auto bytes = version_resource("040904b0", {string_value("ProductName", u"Cut")}, {});
  EXPECT_FALSE(version_strings(Bytes{1, 2, 3}));
  ASSERT_TRUE(version_strings(bytes));
  // Cut short inside its last value, the resource no longer holds what its
  // length says: nothing is read from it.
  auto cut = bytes;
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(version_strings(cut));
  // A value that claims more units than the resource holds is absent: the
  // string's block (its key 6 bytes in) is given a value length of 0x7FFF.
  auto claims = bytes;
  for (std::size_t i = 6; i + 4 <= claims.size(); ++i) {
    if (claims[i] == 'P' && claims[i + 1] == 0 && claims[i + 2] == 'r' && claims[i + 3] == 0) {
      claims[i - 4] = 0xFF;
      claims[i - 3] = 0x7F;
      break;
    }
  }
  auto strings = version_strings(claims);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->product_name, std::nullopt);
  EXPECT_FALSE(file_version_string(bytes, "\\a\\b\\c\\d\\e\\f\\g\\h\\i"));
}

TEST(VersionStrings, AProgramFilesDescriptionAndMaker) {
  test_support::TempFolder temp;
  const auto described =
      temp.write("app.exe", pe_with_version(version_resource("040904b0",
                                                             {string_value("FileDescription", u"   "),
                                                              string_value("ProductName", u"Editor Suite"),
                                                              string_value("CompanyName", u"Maker Ltd")},
                                                             Pair{0x0409, 0x04B0})));
  auto strings = version_strings(described);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->company_name, "Maker Ltd");
  // A blank description gives way to the product's name.
  EXPECT_EQ(program_description(described), "Editor Suite");
  // Through a link too.
  std::filesystem::create_symlink(described, temp / "link.exe");
  EXPECT_EQ(program_description(temp / "link.exe"), "Editor Suite");
  // A program of this computer, an image without the resource and a missing
  // file have none.
  EXPECT_FALSE(version_strings(temp.write("tool", std::string("\x7f"
                                                              "ELF\x02\x01\x01",
                                                              7) +
                                                      std::string(64, '\0'))));
  EXPECT_FALSE(version_strings(temp.write("bare.exe", engine::testing::make_pe({}))));
  EXPECT_FALSE(program_description(temp / "missing.exe"));
}

}  // namespace version_info_test
}  // namespace app_lib::optimizer
