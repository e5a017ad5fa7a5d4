// The app's link to the separate protection service. This build has no
// protection service yet: the link knows whether the person wants one
// ("protection.service") but is never up, so every command does its work in
// the app. Requests sent anyway are answered with the link's own error text.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "commands/settings.h"
#include "engine/software/job.h"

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

  // Whether a service status is held. The status refresh sets it once the
  // service has answered; in this build nothing does, so it stays false.
  bool status_held() const {
    std::lock_guard lock(mutex_);
    return status_held_;
  }
  void set_status_held(bool held) {
    std::lock_guard lock(mutex_);
    status_held_ = held;
    if (!held) job_.reset();
  }

  // Keeps the record of a person's software-update job in the job slot,
  // replacing the one before; does nothing while no service status is held.
  void store_job(engine::software::SoftwareUpdateJob job) {
    std::lock_guard lock(mutex_);
    if (!status_held_) return;
    job_ = std::move(job);
  }
  // A copy of the job slot's record, or none.
  std::optional<engine::software::SoftwareUpdateJob> stored_job() const {
    std::lock_guard lock(mutex_);
    return job_;
  }

 private:
  bool service_wanted_;
  mutable std::mutex mutex_;  // guards the status flag and the job slot
  bool status_held_ = false;
  std::optional<engine::software::SoftwareUpdateJob> job_;
};

}  // namespace app_lib::protection_service
