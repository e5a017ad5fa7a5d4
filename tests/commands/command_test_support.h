// Pieces the command tests share: a shell that shows nothing, and a link to
// the protection service that the test sets up or down and that records what
// it was asked.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/settings.h"
#include "lib/app.h"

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
  std::vector<json::Value> sent;
  bool is_up() const override { return up; }
  std::expected<void, std::string> ask_done(const json::Value& request) override {
    sent.push_back(request);
    if (refusal) return std::unexpected(*refusal);
    return {};
  }
  std::expected<std::uint64_t, std::string> ask_count(const json::Value& request) override {
    sent.push_back(request);
    if (refusal) return std::unexpected(*refusal);
    return count;
  }
  std::uint64_t count = 0;
};

}  // namespace app_lib::commands::testing
