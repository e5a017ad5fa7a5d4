// Pieces the command tests share: a shell that shows nothing, and a link to
// the protection service that the test sets up or down and that records what
// it was asked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/commands/settings.h"

namespace app_lib::commands::testing {

class QuietShell : public Shell {
 public:
  void emit(std::string_view, const json::Value&) override {}
  void show_window(std::string_view) override {}
  bool window_visible(std::string_view) const override { return false; }
  void exit(int) override {}
  void restart() override {}
};

class FakeLink : public settings::ProtectionLink {
 public:
  bool up = false;
  std::optional<std::string> refusal;
  // Each request sent, as a parsed value.
  std::vector<json::Value> sent;
  // The data of every answer; none answers as a done reply (null).
  std::optional<json::Value> data;
  bool is_up() const override { return up; }
  std::expected<json::Value, std::string> request(const protection_service::Request& request) override {
    sent.push_back(codec::to_value(request));
    if (refusal) return std::unexpected(*refusal);
    return answer_for(request);
  }

 protected:
  virtual json::Value answer_for(const protection_service::Request&) { return data.value_or(json::Value()); }
};

}  // namespace app_lib::commands::testing
