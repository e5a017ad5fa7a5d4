// The names that reader errors and debug texts give records, struct variants
// and variant names, for records shaped as the software-update outcome is.
#include <gtest/gtest.h>

#include "base/records/api_replies.h"
#include "base/records/debug_text.h"
#include "base/records/read_errors.h"

namespace app_lib::type_names_test {

// The enumerators are in CamelCase and the words in `EnumInfo<Reason>` are not. Debug text shows
// the CamelCase form, so `Reason::NotReviewed` prints as `NotReviewed` and not as `not_reviewed`.
enum class Reason { NotReviewed, Busy, Other };

struct Updated {
  std::optional<std::string> from;
  std::string to;
  bool restart = false;
};
struct AlreadyCurrent {
  std::optional<std::string> version;
};
struct NeedsClose {
  std::vector<std::string> programs;
};
struct Failed {
  Reason reason = Reason::Other;
  std::string message;
  std::optional<std::string> detail;
  bool retry = false;
};
// The order of the alternatives matters: the tag words in `TaggedInfo<Outcome>` are paired with
// them by position alone. `Failed` is the fourth alternative and "failed" the fourth word, so a
// new alternative needs its word at the same place.
struct Outcome {
  std::variant<Updated, AlreadyCurrent, NeedsClose, Failed> value;
};

}  // namespace app_lib::type_names_test

namespace app_lib::codec {
using namespace app_lib::type_names_test;
template <>
struct EnumInfo<Reason> {
  static constexpr std::string_view name = "Reason";
  static constexpr std::array<std::pair<Reason, std::string_view>, 3> words{
      {{Reason::NotReviewed, "not_reviewed"}, {Reason::Busy, "busy"}, {Reason::Other, "other"}}};
};
template <>
struct RecordInfo<Updated> {
  static constexpr std::string_view name = "Updated";
  static constexpr auto fields = std::tuple{field("from", &Updated::from), field("to", &Updated::to),
                                            field("restart", &Updated::restart)};
};
template <>
struct RecordInfo<AlreadyCurrent> {
  static constexpr std::string_view name = "AlreadyCurrent";
  static constexpr auto fields = std::tuple{field("version", &AlreadyCurrent::version)};
};
template <>
struct RecordInfo<NeedsClose> {
  static constexpr std::string_view name = "NeedsClose";
  static constexpr auto fields = std::tuple{field("programs", &NeedsClose::programs)};
};
template <>
struct RecordInfo<Failed> {
  static constexpr std::string_view name = "Failed";
  // `kOmitEmpty` on `detail` changes neither the element count nor the debug text: the array form
  // is still said to have 4 elements, and an empty `detail` still prints as `None`.
  static constexpr auto fields =
      std::tuple{field("reason", &Failed::reason), field("message", &Failed::message),
                 field("detail", &Failed::detail, kOmitEmpty), field("retry", &Failed::retry)};
};
template <>
struct TaggedInfo<Outcome> {
  static constexpr std::string_view name = "Outcome";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array<std::string_view, 4> words{"updated", "already_current", "needs_close",
                                                         "failed"};
};
}  // namespace app_lib::codec

namespace app_lib::type_names_test {
namespace {

using records_test::value_error;

TEST(TypeNames, ReaderErrorsNameTheType) {
  EXPECT_EQ(value_error<api::Envelope<api::Told>>("5"),
            "invalid type: integer `5`, expected struct Envelope");
  EXPECT_EQ(value_error<api::Told>("[]"), "invalid length 0, expected struct Told with 2 elements");
  // In the array form the tag is the first element. An empty array therefore lacks the tag itself,
  // and the error names the field `kind` instead of a length.
  EXPECT_EQ(value_error<Outcome>("[]"), "missing field `kind`");
  EXPECT_EQ(value_error<Outcome>("[1]"), "invalid type: integer `1`, expected variant identifier");
  // Once the tag is taken off the front, the rest is read as the variant's own array. Nothing is
  // left here, hence length 0 against the 4 fields of `Failed`.
  EXPECT_EQ(value_error<Outcome>(R"(["failed"])"),
            "invalid length 0, expected struct variant Outcome::Failed with 4 elements");
  // The `{}` after the tag is not the whole variant but its first element, `programs`, which is a
  // vector and so wants a sequence.
  EXPECT_EQ(value_error<Outcome>(R"(["needs_close",{}])"), "invalid type: map, expected a sequence");
  EXPECT_EQ(value_error<Outcome>("true"),
            "invalid type: boolean `true`, expected internally tagged enum Outcome");
}

TEST(TypeNames, DebugTexts) {
  // The text starts with the alternative's own name; neither `Outcome` nor `value` leaves a trace
  // in it. Optionals print as `None` or `Some(...)`, and strings are quoted.
  EXPECT_EQ(codec::debug_text(Outcome{Failed{Reason::Busy, "Busy.", std::nullopt, true}}),
            "Failed { reason: Busy, message: \"Busy.\", detail: None, retry: true }");
  EXPECT_EQ(codec::debug_text(Outcome{Updated{"1.0", "1.1", false}}),
            "Updated { from: Some(\"1.0\"), to: \"1.1\", restart: false }");
  EXPECT_EQ(codec::debug_text(Reason::NotReviewed), "NotReviewed");
}

}  // namespace
}  // namespace app_lib::type_names_test
