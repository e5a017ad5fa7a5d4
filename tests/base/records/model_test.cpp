// The classifier's weight file: what reads and what the reader refuses.
#include <gtest/gtest.h>

#include "base/records/model.h"

namespace app_lib::engine::ai {
namespace {

std::string model_text(std::string_view version, std::string_view extra = "") {
  // Doubled braces are fmt's way to write single ones. The extra text lands right before the
  // closing brace, so it has to bring its own leading comma.
  return fmt::format(
      R"({{"version":"{}","w1":[[0,1,-2]],"b1":[0.5],"w2":[],"b2":[],"w3":[[1e-3]],"b3":[-1]{}}})", version,
      extra);
}

TEST(ModelFile, Reads) {
  // An empty version is accepted, and the unknown "note" is skipped with its nested object.
  auto m = read_model_file(model_text("", R"(,"note":{"trained":"2025"})"));
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->version, "");
  EXPECT_EQ(m->w1, (std::vector<std::vector<float>>{{0, 1, -2}}));
  // The comparison is made in float: 1e-3 as a double is a different number and would not be
  // equal.
  EXPECT_EQ(m->w3.front().front(), 1e-3f);
  auto arr = read_model_file(R"(["v1",[[1]],[1],[[1]],[1],[[1]],[1]])");
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->version, "v1");
}

TEST(ModelFile, Refusals) {
  // The first case puts a UTF-8 byte order mark before a readable file, and the reader does not
  // skip it. The array with six entries fails because all seven fields are needed in that form.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF" + model_text("1"), "expected value"},
      {R"({"version":"1","w1":null})", "invalid type: null, expected a sequence"},
      {R"({"version":"1","w1":[[1,"2"]]})", "invalid type: string \"2\", expected f32"},
      {R"({"version":"1","version":"2"})", "duplicate field `version`"},
      {R"({"version":"1","w1":[],"b1":[],"w2":[],"b2":[],"w3":[]})", "missing field `b3`"},
      {R"(["1",[],[],[],[],[]])", "invalid length 6, expected struct ModelWeights with 7 elements"},
      {"3", "invalid type: integer `3`, expected struct ModelWeights"},
      {model_text("1") + " x", "trailing characters"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_model_file(text);
    // A text that reads unexpectedly yields "(read)", so the mismatch is reported without asking a
    // good result for its error.
    EXPECT_EQ(r ? "(read)" : r.error().message, want) << text;
  }
  EXPECT_FALSE(read_model_file("[" + std::string(kMaxModelFileBytes, ' ') + "]"));
}

}  // namespace
}  // namespace app_lib::engine::ai
