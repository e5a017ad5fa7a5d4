// A value held through a pointer, so that a record can hold values of its own
// type (a registry key saved with the keys below it). It copies deeply, compares
// by value and travels in JSON as the value itself.
#pragma once

#include <memory>

#include "base/records/codec_base.h"

namespace app_lib::codec {

template <class T>
class Boxed {
 public:
  Boxed() : value_(std::make_unique<T>()) {}
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: a box is its value
  Boxed(const Boxed& other) : value_(std::make_unique<T>(other.value_ ? *other.value_ : T{})) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = std::make_unique<T>(other.value_ ? *other.value_ : T{});
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  // A box that was moved from holds nothing and compares as the empty value.
  friend bool operator==(const Boxed& a, const Boxed& b) {
    if (!a.value_ || !b.value_) return (a.value_ ? *a.value_ : T{}) == (b.value_ ? *b.value_ : T{});
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

template <class T>
struct Json<Boxed<T>> {
  static void write(TextWriter& w, const Boxed<T>& v) { Json<T>::write(w, *v); }
  static Value to_value(const Boxed<T>& v) { return Json<T>::to_value(*v); }
  static Result<Boxed<T>> read(TextReader& r) {
    auto v = Json<T>::read(r);
    if (!v) return std::unexpected(v.error());
    return Boxed<T>(std::move(*v));
  }
  static Result<Boxed<T>> from_value(const Value& v, Mode mode) {
    auto inner = Json<T>::from_value(v, mode);
    if (!inner) return std::unexpected(inner.error());
    return Boxed<T>(std::move(*inner));
  }
};

}  // namespace app_lib::codec
