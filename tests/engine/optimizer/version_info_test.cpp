// The describing strings of a version resource built by hand: the file's own
// translation, the default one when it names none, and blank or padded values.
#include "engine/optimizer/version_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::optimizer {
namespace version_info_test {

using namespace std::string_view_literals;

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One block: length, value length (UTF-16 units for text, else bytes), type,
// the key in UTF-16 with its NUL, the value and the children, each on a
// 4-byte boundary.
Bytes block(std::string_view key, const Bytes& value, std::uint16_t value_length, bool text,
            const std::vector<Bytes>& children = {}) {
  Bytes b(6, 0);
  for (char c : key) put16(b, static_cast<unsigned char>(c));
  put16(b, 0);
  pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& child : children) {
    pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  b[0] = static_cast<std::uint8_t>(b.size() & 0xFF);
  b[1] = static_cast<std::uint8_t>(b.size() >> 8);
  b[2] = static_cast<std::uint8_t>(value_length & 0xFF);
  b[3] = static_cast<std::uint8_t>(value_length >> 8);
  b[4] = text ? 1 : 0;
  return b;
}

Bytes string_value(std::string_view key, std::u16string_view value) {
  Bytes v;
  for (char16_t c : value) put16(v, c);
  return block(key, v, static_cast<std::uint16_t>(value.size()), true);
}

// A whole resource with one string table and, when given, a translation.
Bytes resource(std::string_view table, const std::vector<Bytes>& strings,
               std::optional<std::pair<std::uint16_t, std::uint16_t>> translation) {
  std::vector<Bytes> top = {block("StringFileInfo", {}, 0, true, {block(table, {}, 0, true, strings)})};
  if (translation) {
    Bytes pair;
    put16(pair, translation->first);
    put16(pair, translation->second);
    top.push_back(block("VarFileInfo", {}, 0, true, {block("Translation", pair, 4, false)}));
  }
  return block("VS_VERSION_INFO", Bytes(52, 0), 52, false, top);
}

TEST(VersionStrings, ReadUnderTheFilesOwnTranslationTrimmedOfNulsAndBlanks) {
  const auto bytes = resource("040704e4",
                              {string_value("FileDescription", u"  Photo Editor \0\0"sv),
                               string_value("ProductName", u"Editor Suite"),
                               string_value("CompanyName", u"   ")},
                              std::pair<std::uint16_t, std::uint16_t>{0x0407, 0x04E4});
  auto strings = version_strings(bytes);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->file_description, "Photo Editor");
  EXPECT_EQ(strings->product_name, "Editor Suite");
  EXPECT_EQ(strings->company_name, std::nullopt);
}

TEST(VersionStrings, WithoutATranslationTheUsEnglishTableIsRead) {
  const auto bytes = resource("040904b0", {string_value("CompanyName", u"Maker Ltd")}, std::nullopt);
  auto strings = version_strings(bytes);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->company_name, "Maker Ltd");
  EXPECT_EQ(strings->file_description, std::nullopt);
}

TEST(VersionStrings, OnlyTheNamedTranslationIsTried) {
  const auto bytes = resource("040904b0", {string_value("ProductName", u"Hidden")},
                              std::pair<std::uint16_t, std::uint16_t>{0x0407, 0x04B0});
  auto strings = version_strings(bytes);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->product_name, std::nullopt);
}

TEST(VersionStrings, AValueReachingOutsideTheResourceIsAbsent) {
  auto bytes = resource("040904b0", {string_value("ProductName", u"Cut")}, std::nullopt);
  EXPECT_FALSE(version_strings(Bytes{1, 2, 3}));
  ASSERT_TRUE(version_strings(bytes));
  // Cut short inside its last value, the resource no longer holds what its
  // length says: nothing is read from it.
  bytes.resize(bytes.size() - 4);
  EXPECT_FALSE(version_strings(bytes));
}

}  // namespace version_info_test
}  // namespace app_lib::optimizer
