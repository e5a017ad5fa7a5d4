// Windows services as the Service Control Manager keeps them: a service exists
// while its key under HKLM "SYSTEM\CurrentControlSet\Services" does, and its
// configuration is that key's values. Whether it runs is kept beside, in
// <platform root>/scm/running/<name> (the service manager's own state, which
// Windows does not keep in the registry either). Failures are Windows's texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform::service_control {

inline constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
inline constexpr std::string_view kNoSuchService =
    "The specified service does not exist as an installed service.";
inline constexpr std::string_view kServiceExists = "The specified service already exists.";

enum class State { Stopped, Running, Gone };

// What CreateService takes.
struct NewService {
  std::string display_name;
  std::string program;                 // the program file
  std::vector<std::string> args;       // its arguments
  std::optional<std::string> account;  // none: the system account
  std::uint32_t type = 0x10;
  std::uint32_t start = 3;
  std::uint32_t error_control = 1;
  std::vector<std::string> depend_on_services;
  std::vector<std::string> depend_on_groups;
};

std::expected<State, std::string> state(std::string_view name);
// Deletes a stopped service with its key; a running one is refused with
// "The service cannot accept control messages at this time.".
std::expected<void, std::string> remove(std::string_view name);
// Makes the service's key from the configuration; an existing one is refused.
std::expected<void, std::string> create(std::string_view name, const NewService& service);
// Marks the service as running or stopped (what starting or stopping it does).
std::expected<void, std::string> set_running(std::string_view name, bool running);

// The unit of the system's service manager that a service is installed as:
// its name split before each capital, in lower case ("CorvantisUpdate" →
// "corvantis-update.service").
std::string unit_name(std::string_view name);
// Where the system's service manager runs, asks it to start the unit without
// waiting for it; none where it does not run (the state above is then the
// service's). Error: "{unit}: systemctl ended with code {n}" or why it did
// not start.
std::optional<std::expected<void, std::string>> start_managed_unit(std::string_view unit);

}  // namespace app_lib::platform::service_control
