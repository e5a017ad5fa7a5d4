#include "app/protection_tools.h"

#include <algorithm>
#include <iostream>
#include <variant>

#include <fmt/format.h>

#include "base/args.h"
#include "base/json/writer.h"
#include "base/shared.h"
#include "net/pipe/request_digest.h"

namespace app_lib::cli {
namespace {

namespace ops = protection_service::ops;
using protection_service::Reply;
using protection_service::Request;

struct Tool {
  std::ostream& out;
  std::shared_ptr<const protection_service::PipeTransport> transport;
  CutoffFallbacks cutoff;
};

// This build keeps no network cut-off of its own, so there is nothing to
// release without the service.
int no_local_cutoff(std::ostream& out) {
  out << "This computer has no network cut-off that can be released without the protection service.\n";
  return kNotAnswered;
}

Tool tool_of(std::string_view product_name, ToolSetup setup) {
  Tool tool{setup.out ? *setup.out : std::cout, std::move(setup.transport), std::move(setup.cutoff)};
  if (!tool.transport) {
    tool.transport =
        protection_service::pipe_transport(protection_service::protection_endpoint(product_name));
  }
  if (!tool.cutoff.release_now) tool.cutoff.release_now = no_local_cutoff;
  if (!tool.cutoff.release_without_service) {
    tool.cutoff.release_without_service = [](std::ostream& out, const std::string&) {
      return no_local_cutoff(out);
    };
  }
  return tool;
}

void say(std::ostream& out, std::string_view line) {
  out << line << '\n' << std::flush;
}

// Sends the request (approving it and sending it again when the service asks
// for an administrator) and prints the answer: data as indented JSON (exit
// 0); a refusal, or any other answer in its debug form (exit 1).
// `not_answered` handles a send that failed.
int ask(Tool& tool, const Request& request, std::string_view not_done,
        const std::function<int(const std::string& error)>& not_answered) {
  auto reply = tool.transport->send(request);
  if (reply && std::holds_alternative<protection_service::reply::NeedsAdmin>(reply->value)) {
    if (auto approved = tool.transport->approve(request); !approved) {
      say(tool.out, fmt::format("{}: {}", not_done, approved.error()));
      return kNotAnswered;
    }
    reply = tool.transport->send(request);
  }
  if (!reply) return not_answered(reply.error());
  if (const auto* data = std::get_if<protection_service::reply::Data>(&reply->value)) {
    say(tool.out, json::to_pretty_text(data->data, 2));
    return kAnswered;
  }
  if (const auto* refused = std::get_if<protection_service::reply::Refused>(&reply->value)) {
    say(tool.out, "Refused: " + refused->reason);
    return kNotAnswered;
  }
  say(tool.out, protection_service::reply_debug(*reply));
  return kNotAnswered;
}

std::function<int(const std::string&)> did_not_answer(std::ostream& out) {
  return [&out](const std::string& error) {
    say(out, "The protection service did not answer: " + error);
    return kNotAnswered;
  };
}

}  // namespace

int network_cutoff(std::string_view product_name, const std::optional<std::string>& first,
                   const std::optional<std::string>& second, ToolSetup setup) {
  Tool tool = tool_of(product_name, std::move(setup));
  if (!first || *first == "status")
    return ask(tool, ops::NetworkCutoff{}, "Not done", did_not_answer(tool.out));
  if (*first == "release") {
    if (!second) {
      say(tool.out, kCutoffUsage);
      return kWrongArguments;
    }
    // A cut-off stays releasable with its code while the service is away.
    return ask(tool, ops::NetworkCutoffRelease{*second}, "Not done",
               [&](const std::string&) { return tool.cutoff.release_without_service(tool.out, *second); });
  }
  if (*first == "uninstall") return tool.cutoff.release_now(tool.out);
  say(tool.out,
      fmt::format("Not a choice: {}. Use --network-cutoff status, or --network-cutoff release <code>.",
                  *first));
  return kWrongArguments;
}

int web_protection(std::string_view product_name, const std::optional<std::string>& argument,
                   ToolSetup setup) {
  std::optional<web_protection::Mode> mode;
  if (argument && *argument != "status") {
    if (*argument == "on") {
      mode = web_protection::Mode::On;
    } else if (*argument == "test") {
      mode = web_protection::Mode::Test;
    } else if (*argument == "off") {
      mode = web_protection::Mode::Off;
    } else {
      say(setup.out ? *setup.out : std::cout,
          fmt::format("Not a mode: {}. Use --web-protection on, test, off or status.", *argument));
      return kWrongArguments;
    }
  }
  Tool tool = tool_of(product_name, std::move(setup));
  return ask(tool, ops::WebProtection{mode}, "Not switched", did_not_answer(tool.out));
}

int protection_approve(std::string_view product_name, std::string_view switch_argument,
                       const std::optional<std::string>& digest, ToolSetup setup) {
  std::ostream& out = setup.out ? *setup.out : std::cout;
  const auto wrong = [&out](std::string_view line) {
    say(out, line);
    return kWrongArguments;
  };
  const auto checked = hex_digest_arg(digest);
  if (!digest || digest->empty()) {
    return wrong(
        fmt::format("Give the digest of the request to approve: {}=KIND DIGEST, where DIGEST is 64 "
                    "hexadecimal digits.",
                    kApproveSwitch));
  }
  if (!checked) {
    return wrong(fmt::format("Not a request digest: {}. A digest is 64 hexadecimal digits.",
                             text::quoted_cut(*digest, text::kQuotedChars)));
  }
  std::string kinds;
  for (const auto known : protection_service::kApprovalKinds) {
    if (!kinds.empty()) kinds += ", ";
    kinds += known;
  }
  std::string_view kind;
  if (switch_argument.size() > kApproveSwitch.size())
    kind = switch_argument.substr(kApproveSwitch.size() + 1);
  if (kind.empty()) {
    return wrong(
        fmt::format("An approval names the kind of change it lets through: {}=KIND DIGEST, where KIND "
                    "is one of {}.",
                    kApproveSwitch, kinds));
  }
  if (std::find(protection_service::kApprovalKinds.begin(), protection_service::kApprovalKinds.end(), kind) ==
      protection_service::kApprovalKinds.end()) {
    return wrong(fmt::format("Not a kind of change: {}. KIND is one of {}.",
                             text::quoted_cut(kind, text::kQuotedChars), kinds));
  }
  // A good form prints nothing: the asker reads the exit code alone. The
  // approving copy runs as an administrator: a second request for one is not
  // answered with another approval.
  Tool tool = tool_of(product_name, std::move(setup));
  auto reply = tool.transport->send(
      ops::Approve{protection_service::approval_digest(kind, text::ascii_lower(*checked))});
  if (reply && std::holds_alternative<protection_service::reply::Done>(reply->value)) return kAnswered;
  return kNotAnswered;
}

}  // namespace app_lib::cli
