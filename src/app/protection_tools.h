// The command-line tools that ask the protection service one question and end
// the process with an exit code: `--network-cutoff` shows or releases the
// company's network cut-off, `--web-protection` shows or switches web
// protection, and `--protection-approve` is the elevated copy by which an
// administrator approves one request of a person's process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "net/pipe/transport.h"

namespace app_lib::cli {

inline constexpr int kAnswered = 0;
inline constexpr int kNotAnswered = 1;
inline constexpr int kWrongArguments = 2;

inline constexpr std::string_view kCutoffUsage =
    "Give the release code your administrator read you: --network-cutoff release B3XN-8JLC-2HVF";

// What the cut-off tool does without the service; each prints its outcome and
// gives 0 or 1.
struct CutoffFallbacks {
  // Removes the cut-off's filters on the spot (for the uninstaller).
  std::function<int(std::ostream& out)> release_now;
  // Checks the release code and ends the cut-off without the service.
  std::function<int(std::ostream& out, const std::string& code)> release_without_service;
};

// Where a tool prints and how it reaches the service.
struct ToolSetup {
  std::ostream* out = nullptr;  // standard output when none
  // The protection pipe's transport of the product when none.
  std::shared_ptr<const protection_service::PipeTransport> transport;
  // The fallbacks of this build's network cut-off when empty.
  CutoffFallbacks cutoff;
};

int network_cutoff(std::string_view product_name, const std::optional<std::string>& first,
                   const std::optional<std::string>& second, ToolSetup setup = {});
int web_protection(std::string_view product_name, const std::optional<std::string>& argument,
                   ToolSetup setup = {});
inline constexpr std::string_view kApproveSwitch = "--protection-approve";

// The approving copy, given its whole switch ("--protection-approve=KIND")
// and the digest argument: sends the approval of the request with this digest
// (64 hexadecimal digits, either case) for a change of this kind (one of
// kApprovalKinds) and answers 0 once the service took it, 1 when it did not.
// A kind or digest that is missing or out of form is said in one line and
// answers 2 without asking the service; so does the switch without its kind,
// since an approval always names the kind of change it lets through.
int protection_approve(std::string_view product_name, std::string_view switch_argument,
                       const std::optional<std::string>& digest, ToolSetup setup = {});

}  // namespace app_lib::cli
