// What the API call tests share: an address where nothing listens, and the
// check of a failure text that ends with its reference.
#pragma once

#include <regex>
#include <string>
#include <string_view>

#include "support/api_stub.h"

namespace app_lib::api::reply_texts {

inline std::string closed_base() {
  return "http://127.0.0.1:" + std::to_string(test_support::ApiStub::closed_port());
}

// "<text> Reference XXXXXX." with the text given.
inline bool with_reference(const std::string& got, std::string_view text) {
  static const std::regex tail(" Reference [0-9A-F]{6}\\.$");
  return got.starts_with(text) && std::regex_search(got, tail) && got.size() == text.size() + 18;
}

}  // namespace app_lib::api::reply_texts
