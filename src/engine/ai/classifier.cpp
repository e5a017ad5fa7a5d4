/*
 * Judges a program from its PE features. Loading runs from load_model through check_model_shape to
 * check_model_text, and the engine gets a model only when every check passes. After that, classify
 * is the widest entry: with a model it goes through predict, probability and output_of to a
 * verdict, and without one it adds up points for signs of packing. Scoring takes the engine as
 * const, so it changes nothing in it.
 */
#include "engine/ai/classifier.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/records/model.h"
#include "net/api/log.h"
#include "platform/fs/fs.h"

namespace app_lib::engine::ai {
namespace {

constexpr std::string_view kLogTarget = "app_lib::engine::ai";

// One layer: starts from the biases and adds each input times its row of weights. Nothing is
// checked here, so `x` must have `w.rows` values and `b` must have `w.cols`; check_model_text
// makes sure of that for a loaded model.
std::vector<float> dense(const std::vector<float>& x, const Matrix& w, const std::vector<float>& b,
                         bool relu) {
  std::vector<float> out(b);
  for (std::size_t r = 0; r < w.rows; ++r) {
    for (std::size_t c = 0; c < w.cols; ++c) out[c] += x[r] * w.at(r, c);
  }
  if (relu) {
    for (float& v : out) v = std::max(v, 0.0f);
  }
  return out;
}

// The first number of a layer that no trained model can hold, named as in the
// file: one that is not finite as the model holds it (a 32-bit float: 1e39 in
// the file is an infinity here), or one beyond `kLargestWeight`. One such
// weight would turn every verdict into an infinity, not a number, or a
// certainty for every program.
std::optional<std::string> unfit_number(int layer, const Matrix& w, const std::vector<float>& b) {
  const auto problem = [](float v) -> std::optional<std::string> {
    // This test has to stay: a not-a-number compares false with everything, so the size test below
    // would let it pass.
    if (!std::isfinite(v)) return "is not a finite 32-bit number";
    // The bound also keeps the sums finite. With features in 0..1, the first layer stays within 21
    // * 1000, the second within about 1.3e9 and the output within about 4.3e13, far below a
    // float's limit.
    if (std::fabs(v) > kLargestWeight)
      return fmt::format("is beyond {} (no trained model holds such a weight)", kLargestWeight);
    return std::nullopt;
  };
  for (std::size_t r = 0; r < w.rows; ++r) {
    for (std::size_t c = 0; c < w.cols; ++c) {
      if (auto p = problem(w.at(r, c)))
        return fmt::format("Layer {} weight w{}[{}][{}] {}", layer, layer, r, c, *p);
    }
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (auto p = problem(b[i])) return fmt::format("Layer {} bias b{}[{}] {}", layer, layer, i, *p);
  }
  return std::nullopt;
}

// The network's output before the sigmoid.
float output_of(const Model& m, const pe_features::PeFeatures& features) {
  const std::vector<float> x(features.values.begin(), features.values.end());
  const auto h1 = dense(x, m.w1, m.b1, true);
  const auto h2 = dense(h1, m.w2, m.b2, true);
  // The last layer goes without relu, since clamping at 0 would keep the probability from ever
  // falling below 0.5.
  return dense(h2, m.w3, m.b3, false)[0];
}

// From this output on the sigmoid is 1 in single precision: a model that
// answers so for a program with no features at all calls everything a threat.
constexpr float kSaturatedOutput = 16.0f;

}  // namespace

std::expected<Matrix, std::string> rows_to_matrix(const std::vector<std::vector<float>>& rows,
                                                  std::size_t expected_rows, std::size_t expected_cols) {
  if (rows.size() != expected_rows)
    return std::unexpected(fmt::format("Expected {} rows, got {}", expected_rows, rows.size()));
  Matrix m;
  m.rows = expected_rows;
  m.cols = expected_cols;
  // Dividing rather than multiplying keeps the test itself from overflowing, and the zero test
  // guards the division.
  if (expected_cols != 0 && expected_rows > m.data.max_size() / expected_cols) {
    return std::unexpected(
        fmt::format("Array shape error: {} by {} is too large", expected_rows, expected_cols));
  }
  m.data.reserve(expected_rows * expected_cols);
  for (const auto& row : rows) {
    if (row.size() != expected_cols) {
      return std::unexpected(fmt::format("Expected {} cols, got {}", expected_cols, row.size()));
    }
    m.data.insert(m.data.end(), row.begin(), row.end());
  }
  return m;
}

std::expected<void, std::string> check_model_shape(AiEngine& engine) {
  auto text = platform::fs::read_text_up_to(engine.model_path, kMaxModelFileBytes);
  if (!text) return std::unexpected(fmt::format("Cannot read model file: {}", text.error().display()));
  return check_model_text(engine, *text);
}

std::expected<void, std::string> check_model_text(AiEngine& engine, std::string_view text) {
  auto weights = read_model_file(text);
  if (!weights) return std::unexpected(fmt::format("Invalid model format: {}", weights.error().display()));
  // The outer size is the number of inputs and the bias size the number of outputs. The length of
  // each row is tested later, in rows_to_matrix.
  if (weights->w1.size() != 20 || weights->b1.size() != 64)
    return std::unexpected("Layer 1 dimension mismatch");
  if (weights->w2.size() != 64 || weights->b2.size() != 32)
    return std::unexpected("Layer 2 dimension mismatch");
  if (weights->w3.size() != 32 || weights->b3.size() != 1)
    return std::unexpected("Layer 3 dimension mismatch");
  auto w1 = rows_to_matrix(weights->w1, 20, 64);
  if (!w1) return std::unexpected(w1.error());
  auto w2 = rows_to_matrix(weights->w2, 64, 32);
  if (!w2) return std::unexpected(w2.error());
  auto w3 = rows_to_matrix(weights->w3, 32, 1);
  if (!w3) return std::unexpected(w3.error());
  // All three layers are examined before the loop starts; the lowest layer's problem is the one
  // reported.
  for (auto problem : {unfit_number(1, *w1, weights->b1), unfit_number(2, *w2, weights->b2),
                       unfit_number(3, *w3, weights->b3)}) {
    if (problem) return std::unexpected(*problem);
  }
  Model model{std::move(*w1),         std::move(weights->b1), std::move(*w2),
              std::move(weights->b2), std::move(*w3),         std::move(weights->b3)};
  // With all features zero the first layer gives only its biases, so this measures what the model
  // answers without any evidence.
  if (output_of(model, pe_features::PeFeatures{}) >= kSaturatedOutput)
    return std::unexpected("The model calls an empty program a threat with certainty");
  // Stored only after the last check, so a refusal leaves the engine's earlier model and version
  // untouched.
  engine.model = std::move(model);
  engine.version = weights->version;
  api::logger(kLogTarget)->info("AI model loaded (version {})", engine.version);
  return {};
}

AiEngine load_model(const std::filesystem::path& models_folder) {
  AiEngine engine;
  engine.model_path = models_folder / kModelFileName;
  const auto log = api::logger(kLogTarget);
  // A missing file is an ordinary state and logged as information; a file that is there but
  // refused gets a warning.
  if (!platform::fs::facts_of(engine.model_path)) {
    log->info("No AI model found at {} \xe2\x80\x94 AI inference disabled", engine.model_path.string());
    return engine;
  }
  if (auto loaded = check_model_shape(engine); !loaded)
    log->warn("Failed to load AI model: {}", loaded.error());
  return engine;
}

std::optional<float> probability(const AiEngine& engine, const pe_features::PeFeatures& features) {
  if (!engine.model) return std::nullopt;
  const float z = output_of(*engine.model, features);
  // The sigmoid maps 0 to 0.5 and 3 to about 0.953, which is just enough for the high-confidence
  // verdict.
  return 1.0f / (1.0f + std::exp(-z));
}

AiVerdict verdict_for_probability(float p) {
  if (p >= 0.95f) return {std::string(kHighConfidence), p, true};
  if (p >= 0.75f) return {std::string(kSuspicious), p, true};
  return {std::string(kClean), p, false};
}

std::optional<AiVerdict> predict(const AiEngine& engine, const pe_features::PeFeatures& features) {
  auto p = probability(engine, features);
  if (!p) return std::nullopt;
  return verdict_for_probability(*p);
}

std::optional<AiVerdict> classify(const AiEngine& engine, const pe_features::PeFeatures& features) {
  // The .NET exception below belongs to the heuristic alone; a model judges those files too.
  if (engine.model) return predict(engine, features);
  if (features.is_dotnet) return std::nullopt;

  const auto& v = features.values;
  int score = 0;
  std::vector<std::string_view> reasons;
  // The indices here are positions in the feature list, so reordering the features would break
  // these tests and the meaning of a model's weights alike.
  const float highest_entropy = v[4];
  if (highest_entropy >= 0.9f) {
    score += 2;
    reasons.push_back("a section is compressed or encrypted");
  } else if (highest_entropy >= 0.85f) {
    score += 1;
    reasons.push_back("a section has unusually high entropy");
  }
  // Entropy and missing imports together give at most 3 points, so a verdict needs at least one of
  // the structural signs below.
  bool structural = false;
  if (v[15] > 0.0f) {
    score += 2;
    reasons.push_back("a section is both writable and executable");
    structural = true;
  }
  if (v[19] > 0.5f) {
    score += 1;
    reasons.push_back("execution starts outside the first section");
    structural = true;
  }
  if (v[17] >= 0.5f) {
    score += 1;
    reasons.push_back("most section names are non-standard");
    structural = true;
  }
  // Few imports count only beside high entropy, as a small plain program may import little as
  // well.
  if (v[6] < 0.01f) {
    if (highest_entropy >= 0.85f) {
      score += 1;
      reasons.push_back("almost no imports for its size");
    }
  } else if (!structural) {
    score = 0;
    reasons.clear();
  }
  if (score < 4) return std::nullopt;
  api::logger(kLogTarget)->info("Packer heuristic (score {}): {}", score, fmt::join(reasons, ", "));
  // Confidence grows by 0.05 a point: a score of 4 gives 0.55, and the full 7 gives 0.70.
  const float confidence = std::min(0.55f + static_cast<float>(score - 4) * 0.05f, 0.75f);
  // Packing alone is no proof of malware, so the verdict is named but not marked malicious.
  return AiVerdict{std::string(kPackedSuspicious), confidence, false};
}

}  // namespace app_lib::engine::ai
