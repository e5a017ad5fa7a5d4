// One call of a named command from the page: its name, its arguments, the app
// it reached and the resolver that answers it exactly once. Handlers take their
// arguments by camelCase key; the failure texts are the shell's own, and the
// front end shows them unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "base/records/record.h"
#include "base/shared.h"

namespace app_lib::ipc {

// What a command answers: a JSON value, or an error text shown unchanged.
using Answer = std::expected<json::Value, std::string>;

// The answer of a command whose record writer gives JSON text: the text read
// back as a value, or the writer's error (never a partial text).
Answer answer_from_text(const std::expected<std::string, std::string>& text);

// An error text longer than this many characters is cut when it is answered,
// whatever outside input it quotes.
inline constexpr std::size_t kAnswerErrorChars = 1000;

// Answers one call exactly once; later answers are dropped. Copies share the
// one answer.
class Resolver {
 public:
  using Sink = std::function<void(Answer)>;
  Resolver() = default;
  explicit Resolver(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void answer(Answer a) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (!a && a.error().size() > kAnswerErrorChars)
      a = std::unexpected(text::quoted_cut(a.error(), kAnswerErrorChars));
    state_->sink(std::move(a));
  }
  void resolve(json::Value v) const { answer(std::move(v)); }
  void reject(std::string text) const { answer(std::unexpected(std::move(text))); }
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done = false;
  };
  std::shared_ptr<State> state_;
};

// The arguments of a call: the JSON object the page sent, or a raw byte body.
using Body = std::variant<json::Value, std::vector<std::uint8_t>>;

struct Invoke {
  std::string command;
  Body body = json::Value::object();
  std::shared_ptr<App> app;
  std::string window = "main";
  Resolver resolver;

  // A required argument, read by the record readers from the value under the
  // key; fails with the wrapped shell text.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const {
    auto value = lookup(key, false);
    if (!value) return std::unexpected(value.error());
    auto read = codec::from_value<T>(**value);
    if (!read) return std::unexpected(wrap(key, read.error().display()));
    return std::move(*read);
  }

  // An optional argument: none when the key is absent or holds null.
  template <class T>
  std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const {
    auto value = lookup(key, true);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr || (*value)->is_null()) return std::optional<T>();
    auto read = codec::from_value<T>(**value);
    if (!read) return std::unexpected(wrap(key, read.error().display()));
    return std::optional<T>(std::move(*read));
  }

  // A registered shared object; `field` is the name the handler knows it by.
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> state(std::string_view field) const {
    std::shared_ptr<T> object = app ? app->state<T>() : nullptr;
    if (object) return object;
    // A store that did not open at start says why.
    if (auto reason = app ? app->unavailable_reason<T>() : std::nullopt)
      return std::unexpected(std::move(*reason));
    return std::unexpected(missing_state(field));
  }

  std::string wrap(std::string_view key, std::string_view text) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, text);
  }
  std::string missing_state(std::string_view field) const {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this "
        "command",
        field, command);
  }

 private:
  // The value under the key: null pointer when absent and `optional`.
  std::expected<const json::Value*, std::string> lookup(std::string_view key, bool optional) const;
};

}  // namespace app_lib::ipc
