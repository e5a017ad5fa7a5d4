// The classifier: loading and refusing model files made by the test, the
// network's arithmetic and thresholds, and the packed-file heuristic.
#include "engine/ai/classifier.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/temp_folder.h"
#include "net/api/log_capture.h"

namespace app_lib::engine::ai {
namespace {

using pe_features::PeFeatures;
using testing::TempFolder;

// The defaults fit together as 20 inputs, 64 units, 32 units and one output. Each count is a
// separate field, so a test can break one of them and leave the rest matching.
struct Shape {
  std::size_t w1_rows = 20, w1_cols = 64, b1 = 64;
  std::size_t w2_rows = 64, w2_cols = 32, b2 = 32;
  std::size_t w3_rows = 32, w3_cols = 1, b3 = 1;
};

// Writes the value with fmt's shortest form, so a zero is "0" and not "0.0". The pieces that the
// tests search for in the model text, such as "b3":[0], depend on that.
std::string numbers(std::size_t n, float value = 0) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + fmt::format("{}", value);
  return out + "]";
}

// The default short_row is SIZE_MAX, which no row index reaches, so the rows all have c numbers.
// Otherwise the row at that index gets c - 1.
std::string rows(std::size_t r, std::size_t c, std::size_t short_row = SIZE_MAX) {
  std::string out = "[";
  for (std::size_t i = 0; i < r; ++i) out += (i ? "," : "") + numbers(i == short_row ? c - 1 : c);
  return out + "]";
}

// A model file of zeros with the given shape; `b3` is the output's bias.
std::string model_text(const Shape& s, float b3 = 0, std::size_t short_w2_row = SIZE_MAX) {
  return fmt::format(R"({{"version":"t1","w1":{},"b1":{},"w2":{},"b2":{},"w3":{},"b3":{}}})",
                     rows(s.w1_rows, s.w1_cols), numbers(s.b1), rows(s.w2_rows, s.w2_cols, short_w2_row),
                     numbers(s.b2), rows(s.w3_rows, s.w3_cols), numbers(s.b3, b3));
}

// The model text with one piece replaced.
std::string with(std::string text, std::string_view piece, std::string_view replacement) {
  // Only the first match is replaced. A piece that is not found fails the test here, because the
  // unchanged model would otherwise go on as if it had been altered.
  const auto at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  return at == std::string::npos ? text : text.replace(at, piece.size(), replacement);
}

AiEngine engine_from(const TempFolder& folder, const std::string& text) {
  folder.write(std::string(kModelFileName), text);
  return load_model(folder.path());
}

TEST(Classifier, ModelFilesThatAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    // The text expected right after the fixed "Failed to load AI model: " prefix.
    std::string error;
  };
  // Each of these shapes changes one count, so the layer named in the error can only come from
  // that change.
  Shape b3_two;
  b3_two.b3 = 2;
  Shape w1_short;
  w1_short.w1_rows = 19;
  Shape b2_long;
  b2_long.b2 = 33;
  // The largest float is about 3.4e38, so 1e39 is not finite as one, while 3e38 is finite and
  // meets the bound of 1000 instead. In the last case b2[0] = 20 passes ReLU and the weight of 1
  // to give an output of 20 for all-zero features. Its sigmoid differs from 1 by about 2e-9, which
  // a float rounds to exactly 1.
  const std::vector<Case> cases = {
      {"two output biases", model_text(b3_two), "Layer 3 dimension mismatch"},
      {"a short row of w2", model_text(Shape{}, 0, 2), "Expected 32 cols, got 31"},
      {"19 rows in w1", model_text(w1_short), "Layer 1 dimension mismatch"},
      {"33 biases in b2", model_text(b2_long), "Layer 2 dimension mismatch"},
      {"not a model", R"({"version":"x"})", "Invalid model format: missing field `w1`"},
      {"a weight past the float range", with(model_text(Shape{}), R"("w1":[[0)", R"("w1":[[1e39)"),
       "Layer 1 weight w1[0][0] is not a finite 32-bit number"},
      {"a bias past it below zero", with(model_text(Shape{}), R"("b3":[0])", R"("b3":[-1e39])"),
       "Layer 3 bias b3[0] is not a finite 32-bit number"},
      {"a weight of 1e30", with(model_text(Shape{}), R"("w1":[[0)", R"("w1":[[1e30)"),
       "Layer 1 weight w1[0][0] is beyond 1000 (no trained model holds such a weight)"},
      {"a bias of 3e38", with(model_text(Shape{}), R"("b3":[0])", R"("b3":[3e38])"),
       "Layer 3 bias b3[0] is beyond 1000 (no trained model holds such a weight)"},
      {"a bias just past the bound below zero", with(model_text(Shape{}), R"("b2":[0)", R"("b2":[-1000.5)"),
       "Layer 2 bias b2[0] is beyond 1000 (no trained model holds such a weight)"},
      {"an output certain for an empty program", model_text(Shape{}, 20.0f),
       "The model calls an empty program a threat with certainty"},
      {"certainty reached through the hidden layers",
       with(with(model_text(Shape{}), R"("b2":[0)", R"("b2":[20)"), R"("w3":[[0])", R"("w3":[[1])"),
       "The model calls an empty program a threat with certainty"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    // A new capture for each case, made before the load, keeps the count of warnings below to this
    // one file.
    api::LogCapture log;
    const AiEngine engine = engine_from(folder, c.text);
    EXPECT_FALSE(engine.model) << c.what;
    EXPECT_EQ(engine.version, "none");
    const auto warnings = log.starting("warning app_lib::engine::ai ");
    // Stops the test when the count is wrong, since the next line reads warnings[0].
    ASSERT_EQ(warnings.size(), 1u) << c.what;
    EXPECT_TRUE(warnings[0].starts_with("Failed to load AI model: " + c.error)) << warnings[0];
  }
}

TEST(Classifier, ARefusedModelKeepsTheOneLoadedBefore) {
  TempFolder folder;
  AiEngine engine = engine_from(folder, model_text(Shape{}, 3.0f));
  ASSERT_TRUE(engine.model);
  // A copy, so that the comparison after the refused load is with the old values and not with the
  // model itself.
  const std::vector<float> before = engine.model->b3;
  // The refused text also carries version "t2" and a b3 of zero. If any part of it were taken over
  // before the bad weight was found, the checks below would show it.
  const std::string infinite = with(with(model_text(Shape{}), R"("version":"t1")", R"("version":"t2")"),
                                    R"("w2":[[0)", R"("w2":[[4e38)");
  EXPECT_EQ(check_model_text(engine, infinite).error(),
            "Layer 2 weight w2[0][0] is not a finite 32-bit number");
  EXPECT_EQ(engine.version, "t1");
  ASSERT_TRUE(engine.model);
  EXPECT_EQ(engine.model->b3, before);
  // With zero weights the output is the bias alone, so the old model still answers sigmoid(3),
  // about 0.953.
  const auto verdict = classify(engine, PeFeatures{});
  ASSERT_TRUE(verdict);
  EXPECT_FLOAT_EQ(verdict->confidence, 1.0f / (1.0f + std::exp(-3.0f)));
}

// A folder without a model file gives one info message and an engine without a model, for which
// predict has no answer.
TEST(Classifier, AMissingModelIsNoError) {
  TempFolder folder;
  api::LogCapture log;
  const AiEngine engine = load_model(folder.path());
  EXPECT_FALSE(engine.model);
  EXPECT_EQ(log.starting("info app_lib::engine::ai "),
            std::vector<std::string>{"No AI model found at " + (folder / kModelFileName).string() +
                                     " \xe2\x80\x94 AI inference disabled"});
  EXPECT_FALSE(predict(engine, PeFeatures{}));
}

TEST(Classifier, RowsToMatrix) {
  EXPECT_EQ(rows_to_matrix({{1, 2}}, 2, 2).error(), "Expected 2 rows, got 1");
  // The row count is right here, so the length of the second row is what gets refused.
  EXPECT_EQ(rows_to_matrix({{1, 2}, {3}}, 2, 2).error(), "Expected 2 cols, got 1");
  const auto m = rows_to_matrix({{1, 2}, {3, 4}}, 2, 2);
  ASSERT_TRUE(m);
  // Row 1, column 0 is 3. A matrix filled column by column would give 2.
  EXPECT_EQ(m->at(1, 0), 3.0f);
}

TEST(Classifier, TheNetworkAndItsThresholds) {
  TempFolder folder;
  api::LogCapture log;
  AiEngine engine = engine_from(folder, model_text(Shape{}, 3.0f));
  ASSERT_TRUE(engine.model);
  EXPECT_EQ(engine.version, "t1");
  EXPECT_EQ(log.starting("info app_lib::engine::ai "),
            std::vector<std::string>{"AI model loaded (version t1)"});

  // All weights are zero, so the features do not matter and the bias of 3 gives about 0.953, just
  // above the 0.95 limit. The .NET flag does not keep the network from answering, unlike the
  // packed-file heuristic below.
  PeFeatures dotnet;
  dotnet.is_dotnet = true;
  const auto high = classify(engine, dotnet);
  ASSERT_TRUE(high) << "the network judges .NET assemblies too";
  EXPECT_EQ(high->name, kHighConfidence);
  EXPECT_FLOAT_EQ(high->confidence, 1.0f / (1.0f + std::exp(-3.0f)));
  EXPECT_TRUE(high->malicious);

  struct Threshold {
    float p;
    std::string_view name;
    bool malicious;
  };
  // Both limits belong to the higher class: 0.95 is already high confidence and 0.75 already
  // suspicious, while a value just below falls to the next class. The probability itself is passed
  // on as the confidence.
  for (const Threshold& t : {Threshold{0.95f, kHighConfidence, true}, Threshold{0.9499f, kSuspicious, true},
                             Threshold{0.75f, kSuspicious, true}, Threshold{0.7499f, kClean, false}}) {
    EXPECT_EQ(verdict_for_probability(t.p), (AiVerdict{std::string(t.name), t.p, t.malicious})) << t.p;
  }

  // One path through every layer: ReLU keeps 0.75, cuts the negative unit.
  Model& m = *engine.model;
  // The output is the sum that arrives from the layers minus 0.5.
  m.b3[0] = -0.5f;
  // Weights are stored row by row, with the input as the row and the unit as the column, so the
  // index is input * 64 + unit.
  m.w1.data[0 * 64 + 0] = 1.0f;
  m.w1.data[1 * 64 + 1] = -1.0f;
  m.w2.data[0 * 32 + 0] = 1.0f;
  // This large weight makes a missing ReLU visible. Unit 1 receives 1.0 * -1 = -1, which is cut to
  // 0 and adds nothing. Uncut, it would add -100 and swamp the 0.75 from unit 0.
  m.w2.data[1 * 32 + 0] = 100.0f;
  m.w3.data[0] = 1.0f;
  PeFeatures f;
  f.values[0] = 0.75f;
  f.values[1] = 1.0f;
  const auto clean = classify(engine, f);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->name, kClean);
  // The path gives 0.75 * 1 * 1 * 1 - 0.5 = 0.25, and sigmoid(0.25) is about 0.562, below 0.75. A
  // clean verdict still carries the network's probability and not its complement.
  EXPECT_FLOAT_EQ(clean->confidence, 1.0f / (1.0f + std::exp(-0.25f)));
  EXPECT_FALSE(clean->malicious);
}

TEST(Classifier, ThePackedFileHeuristic) {
  // An engine without a model makes classify fall back to the heuristic.
  const AiEngine none;
  struct Case {
    const char* what;
    float entropy, writable_code, entry_outside, odd_names, imports;
    bool dotnet;
    // Empty where the heuristic should give no verdict at all.
    std::optional<float> confidence;
  };
  // One sign is not enough, and neither is a score of 3. The first row scores 5 and gives 0.60;
  // with a normal share of imports it drops to 0.55. The .NET row repeats the values of
  // "everything" and still gets no verdict.
  const std::vector<Case> cases = {
      {"entropy, writable code and no imports", 0.92f, 0.2f, 0, 0, 0.005f, false, 0.60f},
      {"the same with imports", 0.92f, 0.2f, 0, 0, 0.2f, false, 0.55f},
      {"high entropy alone", 0.95f, 0, 0, 0, 0.2f, false, std::nullopt},
      {"everything", 0.95f, 0.4f, 1, 0.5f, 0, false, 0.70f},
      {"a .NET assembly", 0.95f, 0.4f, 1, 0.5f, 0, true, std::nullopt},
      {"raised entropy, no imports, odd names", 0.86f, 0, 0, 0.6f, 0, false, std::nullopt},
      {"score 3 is not enough", 0.9f, 0, 1, 0, 0.5f, false, std::nullopt},
  };
  for (const Case& c : cases) {
    PeFeatures f;
    // The indexes are positions in the feature vector and do not follow the order of the fields in
    // Case.
    f.values[4] = c.entropy;
    f.values[15] = c.writable_code;
    f.values[19] = c.entry_outside;
    f.values[17] = c.odd_names;
    f.values[6] = c.imports;
    f.is_dotnet = c.dotnet;
    const auto verdict = classify(none, f);
    // Once this holds, a verdict means that c.confidence has a value too, so it can be read below.
    ASSERT_EQ(verdict.has_value(), c.confidence.has_value()) << c.what;
    if (verdict) {
      EXPECT_EQ(verdict->name, kPackedSuspicious);
      EXPECT_NEAR(verdict->confidence, *c.confidence, 1e-6) << c.what;
      // The heuristic's verdict is a suspicion only and does not mark the file as malicious, even
      // at 0.70.
      EXPECT_FALSE(verdict->malicious);
    }
  }
  // Created after the loop, so that the one message expected comes from the single call below,
  // which repeats the first case.
  api::LogCapture log;
  PeFeatures f;
  f.values[4] = 0.92f;
  f.values[15] = 0.2f;
  f.values[6] = 0.005f;
  (void)classify(none, f);
  EXPECT_EQ(log.starting("info app_lib::engine::ai "),
            std::vector<std::string>{
                "Packer heuristic (score 5): a section is compressed or encrypted, a section is "
                "both writable and executable, almost no imports for its size"});
}

}  // namespace
}  // namespace app_lib::engine::ai
