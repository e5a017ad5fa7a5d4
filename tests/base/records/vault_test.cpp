// The quarantine vault's metadata record.
#include <gtest/gtest.h>

#include "base/records/vault.h"

namespace app_lib::engine::vault {
namespace {

TEST(VaultMetaRecord, CompactTextAndBothForms) {
  // The path has backslashes and quotes so that escaping is tested both ways. The nonce is written
  // as an array of numbers and not as a text, and runs up to 255, the largest byte.
  const VaultMeta meta{
      "C:\\Users\\me\\bad \"x\".exe", 42, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255}, std::string(64, 'a')};
  const std::string text = codec::to_text(meta);
  EXPECT_EQ(text, R"({"original_path":"C:\\Users\\me\\bad \"x\".exe","original_size":42,)"
                  R"("nonce":[0,1,2,3,4,5,6,7,8,9,10,255],"encrypted_hash":")" +
                      std::string(64, 'a') + "\"}");
  // White space before and after the record is allowed; anything else after it is refused, as the
  // next test shows.
  auto back = codec::from_text<VaultMeta>(" " + text + "\n");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, meta);
  // The array form follows the order of the keys in the text above, with the nonce as an array
  // inside it.
  auto arr = codec::from_text<VaultMeta>(R"(["p",0,[1,2],"h"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->nonce, (std::vector<std::uint8_t>{1, 2}));
  // A nonce of any length reads; its length is checked when the item is opened.
  EXPECT_TRUE(codec::from_text<VaultMeta>(R"({"original_path":"p","original_size":0,"nonce":[)" +
                                          std::string("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16") +
                                          R"(],"encrypted_hash":"h"})"));
}

TEST(VaultMetaRecord, Refusals) {
  // When several keys are missing, the first in field order is named: the first case lacks the
  // path and the size, and the path is reported. An extra array element gives the same message as
  // a second value after the record.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"nonce":[],"encrypted_hash":"h"})", "missing field `original_path`"},
      {R"({"original_path":"p","nonce":[],"encrypted_hash":"h"})", "missing field `original_size`"},
      {R"({"original_path":"p","original_size":1,"nonce":[256],"encrypted_hash":"h"})",
       "invalid value: integer `256`, expected u8"},
      {R"(["p",1,[]])", "invalid length 3, expected struct VaultMeta with 4 elements"},
      {R"(["p",1,[],"h","x"])", "trailing characters"},
      {R"({"original_path":"p","original_size":1,"nonce":[],"encrypted_hash":"h"} {})",
       "trailing characters"},
  };
  for (const auto& [text, want] : cases) {
    auto r = codec::from_text<VaultMeta>(text);
    // Only `message` is compared, which carries no line or column here. Input that reads by
    // mistake shows up as "(read)" in the failure.
    EXPECT_EQ(r ? "(read)" : r.error().message, want) << text;
  }
}

}  // namespace
}  // namespace app_lib::engine::vault
