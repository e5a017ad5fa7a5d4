// The classifier's weight file `malware_classifier.json`: one `ModelWeights`
// object. Only the record and the reading of the file's text are here; the
// shape checks, the matrices and the scoring belong to the classifier.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records/codec_float.h"
#include "base/records/record.h"

namespace app_lib::engine::ai {

// Every field is required. Each number, whole or not, is held as the nearest
// 32-bit float.
struct ModelWeights {
  std::string version;
  std::vector<std::vector<float>> w1;  // 20 rows of 64
  std::vector<float> b1;               // 64
  std::vector<std::vector<float>> w2;  // 64 rows of 32
  std::vector<float> b2;               // 32
  std::vector<std::vector<float>> w3;  // 32 rows of 1
  std::vector<float> b3;               // 1
  bool operator==(const ModelWeights&) const = default;
};

// Model files larger than this are refused unread (a real one is well under
// a megabyte).
inline constexpr std::size_t kMaxModelFileBytes = 4u << 20;

inline codec::Result<ModelWeights> read_model_file(std::string_view text) {
  json::Limits limits;
  limits.max_bytes = kMaxModelFileBytes;
  return codec::from_text<ModelWeights>(text, limits);
}

}  // namespace app_lib::engine::ai

template <>
struct app_lib::codec::RecordInfo<app_lib::engine::ai::ModelWeights> {
  using T = app_lib::engine::ai::ModelWeights;
  static constexpr std::string_view name = "ModelWeights";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("w1", &T::w1), field("b1", &T::b1), field("w2", &T::w2),
                 field("b2", &T::b2),           field("w3", &T::w3), field("b3", &T::b3)};
};
