// A test link to the protection service that answers each request by its op:
// a data value, a done reply, or a refusal, and records every request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/commands/command_test_support.h"

namespace app_lib::commands::testing {

class OpLink : public FakeLink {
 public:
  std::map<std::string, json::Value> data;
  std::map<std::string, std::string> refusals;

  std::expected<json::Value, std::string> request(const protection_service::Request& request) override {
    auto value = codec::to_value(request);
    sent.push_back(value);
    const std::string op = op_of(value);
    if (auto r = refusals.find(op); r != refusals.end()) return std::unexpected(r->second);
    // An op without data answers as a done reply.
    auto d = data.find(op);
    if (d == data.end()) return json::Value();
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
