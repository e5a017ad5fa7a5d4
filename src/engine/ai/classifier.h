// The malware classifier: a small neural network (three dense layers and a
// sigmoid) over the twenty PE features when the model file
// `malware_classifier.json` loaded, else a points-based heuristic for packed
// files. Read-only after start, shared by the scan workers without a lock.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pe/features.h"

namespace app_lib::engine::ai {

inline constexpr std::string_view kModelFileName = "malware_classifier.json";

inline constexpr std::string_view kHighConfidence = "AI.Malware.HighConfidence";
inline constexpr std::string_view kSuspicious = "AI.Malware.Suspicious";
inline constexpr std::string_view kClean = "Clean";
inline constexpr std::string_view kPackedSuspicious = "Heuristic.Packed.Suspicious";

// The largest weight or bias a model file may hold. The features lie in 0..1
// and a trained network of this size holds weights far smaller; beyond this a
// file is damaged or made to call every program a threat.
inline constexpr float kLargestWeight = 1000.0f;

// A dense matrix of single-precision weights, row by row.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> data;
  float at(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
  bool operator==(const Matrix&) const = default;
};

struct Model {
  Matrix w1;  // 20 x 64
  std::vector<float> b1;
  Matrix w2;  // 64 x 32
  std::vector<float> b2;
  Matrix w3;  // 32 x 1
  std::vector<float> b3;
};

struct AiEngine {
  std::filesystem::path model_path;
  std::string version = "none";
  std::optional<Model> model;
};

struct AiVerdict {
  std::string name;
  float confidence = 0.0f;
  // True exactly for the network's two threat verdicts.
  bool malicious = false;
  bool operator==(const AiVerdict&) const = default;
};

// The engine over the models folder: with the model when its file loads and
// passes every check, else without one (logged). Never fails.
AiEngine load_model(const std::filesystem::path& models_folder);

// Loads the engine's model file into it, or gives the reason it was refused;
// nothing is stored on a refusal.
std::expected<void, std::string> check_model_shape(AiEngine& engine);

// The same for a model file's text already read.
std::expected<void, std::string> check_model_text(AiEngine& engine, std::string_view text);

// The rows as a matrix of the expected shape.
std::expected<Matrix, std::string> rows_to_matrix(const std::vector<std::vector<float>>& rows,
                                                  std::size_t expected_rows, std::size_t expected_cols);

// The network's probability that the features are malware's.
std::optional<float> probability(const AiEngine& engine, const pe_features::PeFeatures& features);

// The network's verdict for a probability.
AiVerdict verdict_for_probability(float p);

// The network's verdict, or nothing without a model.
std::optional<AiVerdict> predict(const AiEngine& engine, const pe_features::PeFeatures& features);

// With a model, the network's verdict; without one, the packed-file heuristic
// (nothing for .NET assemblies and for scores below 4).
std::optional<AiVerdict> classify(const AiEngine& engine, const pe_features::PeFeatures& features);

}  // namespace app_lib::engine::ai
