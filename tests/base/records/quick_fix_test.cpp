// The quick-fix run record and its kept list.
#include <gtest/gtest.h>

#include "base/records/quick_fix.h"

namespace app_lib::fleet {
namespace {

// `windows_user` is left empty, and the written text must still show the key, as `null`.
const QuickFixRun kRun{"0b5e9a9e-2f0c-4c39-9b59-0d3f5a8e1c11",
                       "dns_cache",
                       "Flush DNS cache",
                       "2025-03-01T08:15:00.250+00:00",
                       "flushed",
                       true,
                       "Done.",
                       std::nullopt};

TEST(QuickFixRunRecord, WrittenForms) {
  EXPECT_EQ(codec::to_text(kRun),
            R"({"id":"0b5e9a9e-2f0c-4c39-9b59-0d3f5a8e1c11","fix":"dns_cache","name":"Flush DNS cache",)"
            R"("at":"2025-03-01T08:15:00.250+00:00","status":"flushed","done":true,"message":"Done.",)"
            R"("windows_user":null})");
  EXPECT_EQ(json::to_text(codec::to_value(kRun)),
            R"({"at":"2025-03-01T08:15:00.250+00:00","done":true,"fix":"dns_cache",)"
            R"("id":"0b5e9a9e-2f0c-4c39-9b59-0d3f5a8e1c11","message":"Done.","name":"Flush DNS cache",)"
            R"("status":"flushed","windows_user":null})");
  // The kept list is a compact array, oldest first.
  QuickFixRun second = kRun;
  second.windows_user = "anna";
  const std::vector<QuickFixRun> kept{kRun, second};
  const std::string text = codec::to_text(kept);
  EXPECT_EQ(text, "[" + codec::to_text(kRun) + "," + codec::to_text(second) + "]");
  auto back = codec::from_text<std::vector<QuickFixRun>>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kept);
}

TEST(QuickFixRunRecord, Reading) {
  // The optional user may be missing from an object, or be `null` even as the first key. The array
  // form has no names, so it has to give `null` in the eighth place.
  for (
      const char* text :
      {R"({"id":"i","fix":"f","name":"n","at":"a","status":"s","done":false,"message":"m"})",
       R"({"windows_user":null,"id":"i","fix":"f","name":"n","at":"a","status":"s","done":false,"message":"m"})",
       R"(["i","f","n","a","s",false,"m",null])"}) {
    auto r = codec::from_text<QuickFixRun>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    EXPECT_FALSE(r->windows_user);
  }
  // An array of seven fails although the missing eighth element is optional, whereas an object may
  // drop that key. With nine elements the text reader stops after the eighth and finds more text
  // where the bracket should be, hence `trailing characters`. The object with `id` twice also
  // lacks `fix`, yet the repeated key is reported, since it is met before the object ends.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id":"i","fix":"f","name":"n","at":"a","status":"s","done":false})", "missing field `message`"},
      {R"({"id":"i","fix":"f","name":"n","at":"a","status":"s","done":"yes","message":"m"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"i","id":"j"})", "duplicate field `id`"},
      {R"(["i","f","n","a","s",false,"m"])", "invalid length 7, expected struct QuickFixRun with 8 elements"},
      {R"(["i","f","n","a","s",false,"m",null,1])", "trailing characters"},
      {"7", "invalid type: integer `7`, expected struct QuickFixRun"},
  };
  for (const auto& [text, want] : cases) {
    auto r = codec::from_text<QuickFixRun>(text);
    // `message` holds the bare error text; a record that reads by mistake shows up as `(read)`.
    EXPECT_EQ(r ? "(read)" : r.error().message, want) << text;
  }
  // From a value, an array of nine is refused too.
  auto nine = json::parse(R"(["i","f","n","a","s",false,"m",null,1])");
  ASSERT_TRUE(nine);
  // Unlike the text reader, this one reports the full length of the array, nine.
  EXPECT_EQ(codec::from_value<QuickFixRun>(*nine).error().message,
            "invalid length 9, expected fewer elements in array");
}

TEST(QuickFixRunRecord, DisplayNames) {
  EXPECT_EQ(quick_fix_name("graphics_driver"), "Restart graphics driver");
  EXPECT_EQ(quick_fix_name("dns_cache"), "Flush DNS cache");
  EXPECT_EQ(quick_fix_name("explorer"), "Restart Windows Explorer");
  // The second argument replaces `Windows Explorer` in the name and leaves the verb in place.
  EXPECT_EQ(quick_fix_name("explorer", "the desktop's panel"), "Restart the desktop's panel");
  // Ids are matched with case, so a capital letter gives no name at all.
  EXPECT_EQ(quick_fix_name("Explorer"), std::nullopt);
}

}  // namespace
}  // namespace app_lib::fleet
