// Feeds arbitrary bytes to the model-file checks. A model that loads holds
// only finite numbers no larger than the largest weight, so it must answer a
// probability between 0 and 1 for any features.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/ai/classifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  app_lib::engine::ai::AiEngine engine;
  if (!app_lib::engine::ai::check_model_text(engine,
                                             std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (engine.model) std::abort();  // a refused model is never stored
    return 0;
  }
  const auto& m = *engine.model;
  for (const auto* numbers : {&m.w1.data, &m.b1, &m.w2.data, &m.b2, &m.w3.data, &m.b3}) {
    for (float v : *numbers) {
      if (!std::isfinite(v) || std::fabs(v) > app_lib::engine::ai::kLargestWeight) std::abort();
    }
  }
  app_lib::engine::pe_features::PeFeatures features;
  for (std::size_t i = 0; i < features.values.size(); ++i) features.values[i] = static_cast<float>(i) / 20.0f;
  const auto p = app_lib::engine::ai::probability(engine, features);
  if (!p || std::isnan(*p) || *p < 0.0f || *p > 1.0f) std::abort();
  (void)app_lib::engine::ai::classify(engine, features);
  return 0;
}
