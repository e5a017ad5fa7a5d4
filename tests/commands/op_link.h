// A test link to the protection service that answers each request by its op:
// a data value, a done reply, or a refusal, and records every request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "commands/command_test_support.h"

namespace app_lib::commands::testing {

class OpLink : public FakeLink {
 public:
  std::map<std::string, json::Value> data;
  std::map<std::string, std::string> refusals;

  std::expected<void, std::string> ask_done(const json::Value& request) override {
    sent.push_back(request);
    if (auto r = refusals.find(op_of(request)); r != refusals.end()) return std::unexpected(r->second);
    return {};
  }
  std::expected<json::Value, std::string> ask_data(const json::Value& request) override {
    sent.push_back(request);
    const std::string op = op_of(request);
    if (auto r = refusals.find(op); r != refusals.end()) return std::unexpected(r->second);
    auto d = data.find(op);
    if (d == data.end())
      return std::unexpected(std::string("The protection service gave an unexpected answer: done"));
    return d->second;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& r : sent) out.push_back(op_of(r));
    return out;
  }

 private:
  static std::string op_of(const json::Value& request) { return request.at("op").get<std::string>(); }
};

}  // namespace app_lib::commands::testing
