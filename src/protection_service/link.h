// The app's link to the separate protection service. This build has no
// protection service yet: the link knows whether the person wants one
// ("protection.service") but is never up, so every command does its work in
// the app. Requests sent anyway are answered with the link's own error text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "commands/settings.h"

namespace app_lib::protection_service {

inline constexpr std::string_view kServiceNotRunning =
    "The protection service is not running. Corvantis does this work itself for now.";

class Link : public commands::settings::ProtectionLink {
 public:
  explicit Link(bool service_wanted) : service_wanted_(service_wanted) {}

  // Whether the person lets the app use the service at all.
  bool service_wanted() const { return service_wanted_; }

  bool is_up() const override { return false; }
  std::expected<void, std::string> ask_done(const json::Value&) override {
    return std::unexpected(std::string(kServiceNotRunning));
  }
  std::expected<std::uint64_t, std::string> ask_count(const json::Value&) override {
    return std::unexpected(std::string(kServiceNotRunning));
  }

 private:
  bool service_wanted_;
};

}  // namespace app_lib::protection_service
