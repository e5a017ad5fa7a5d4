/*
 * Turns JSON text into a command's answer and finds arguments by key for the typed readers in
 * Invoke, passing failures back as texts.
 */
#include "app/ipc.h"

#include "base/json/reader.h"

namespace app_lib::ipc {

Answer answer_from_text(const std::expected<std::string, std::string>& text) {
  if (!text) return std::unexpected(text.error());
  auto value = json::parse(*text);
  if (!value) return std::unexpected(value.error().display());
  return std::move(*value);
}


std::expected<const json::Value*, std::string> Invoke::lookup(std::string_view key, bool optional) const {
  if (key.empty()) {
    return std::unexpected(wrap(key, fmt::format("command {} has an argument with no name with a non-optional value",
                                                 command)));
  }
  // A byte body has no keys, so even an optional argument fails here.
  if (std::holds_alternative<std::vector<std::uint8_t>>(body)) {
    return std::unexpected(wrap(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  const auto& args = std::get<json::Value>(body);
  const json::Value* found = nullptr;
  // Arguments that are not an object, such as an array, are treated as lacking the key.
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) found = &*it;
  }
  if (!found) {
    if (optional) return nullptr;
    return std::unexpected(wrap(key, fmt::format("command {} missing required key {}", command, key)));
  }
  // The pointer refers into this call's body and must not outlive it. A key holding null is still
  // found; optional_arg turns that into none.
  return found;
}

}  // namespace app_lib::ipc
