// The JSON forms of two answers of the settings page and its neighbours: the
// AI engine's status and one line of the quick-fix shortcut list.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "base/records/record.h"

namespace app_lib::commands::settings {

// The answer of `get_ai_engine_status`.
struct AiEngineStatus {
  bool loaded = false;        // the engine holds a loaded model
  std::string model_version;  // the model's version text, "none" without a model
  bool operator==(const AiEngineStatus&) const = default;
};

}  // namespace app_lib::commands::settings

namespace app_lib::commands::quick_fixes {

// The state of one quick fix's keyboard shortcut.
struct QuickFixShortcut {
  std::string action;                   // the fix's id
  std::optional<std::string> shortcut;  // in display form; null when the fix has none
  bool active = false;                  // registered with the shortcut facility now
  std::optional<std::string> problem;   // why a chosen shortcut is not active; null otherwise
  bool offered = true;                  // false: this computer cannot do the fix, and the pages leave it out
  bool operator==(const QuickFixShortcut&) const = default;
};

}  // namespace app_lib::commands::quick_fixes

template <>
struct app_lib::codec::RecordInfo<app_lib::commands::settings::AiEngineStatus> {
  using T = app_lib::commands::settings::AiEngineStatus;
  static constexpr std::string_view name = "AiEngineStatus";
  static constexpr auto fields =
      std::tuple{field("loaded", &T::loaded), field("model_version", &T::model_version)};
};

template <>
struct app_lib::codec::RecordInfo<app_lib::commands::quick_fixes::QuickFixShortcut> {
  using T = app_lib::commands::quick_fixes::QuickFixShortcut;
  static constexpr std::string_view name = "QuickFixShortcut";
  static constexpr auto fields =
      std::tuple{field("action", &T::action), field("shortcut", &T::shortcut), field("active", &T::active),
                 field("problem", &T::problem), field("offered", &T::offered)};
};
