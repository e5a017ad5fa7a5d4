// A channel that carries one message from a worker thread to the caller that
// waits for it. The caller may stop waiting and drop its end; a send after that
// fails and hands the message back to the sender, which may then drop it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace app_lib {

template <class T>
class OneMessage {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> message;
    bool sender_gone = false;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->changed.notify_all();
    }

    // Delivers the message; when the receiver is gone (or a message was sent
    // already), gives it back instead.
    std::optional<T> send(T message) {
      if (!state_) return message;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone || state_->message || state_->sender_gone) return message;
        state_->message.emplace(std::move(message));
      }
      state_->changed.notify_all();
      return std::nullopt;
    }

   private:
    friend class OneMessage;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->message.reset();
    }

    // The message once it arrives; none when the time is up or the sender went
    // away without sending.
    template <class Rep, class Period>
    std::optional<T> wait_for(std::chrono::duration<Rep, Period> limit) {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait_for(lock, limit, [&] { return state_->message || state_->sender_gone; });
      std::optional<T> out = std::move(state_->message);
      state_->message.reset();
      return out;
    }

   private:
    friend class OneMessage;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace app_lib
