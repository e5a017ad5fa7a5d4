// The outcome of the three record readers on one JSON text, as a single string:
// "(read)" when the record reads, else the reader's error text.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "records/record.h"

namespace app_lib::records_test {

template <class T>
std::string text_error(std::string_view text) {
  auto r = codec::from_text<T>(text);
  return r ? "(read)" : r.error().display();
}

template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "(bad test text) " + v.error().display();
  auto r = codec::from_value<T>(*v);
  return r ? "(read)" : r.error().display();
}

template <class T>
std::string buffered_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "(bad test text) " + v.error().display();
  auto r = codec::from_buffered<T>(*v);
  return r ? "(read)" : r.error().display();
}

// Reads a text that must read, failing the test with the error otherwise.
template <class T>
T must_read(std::string_view text) {
  auto r = codec::from_text<T>(text);
  EXPECT_TRUE(r) << text << ": " << r.error().display();
  return r ? *r : T{};
}

template <class T>
T must_read_value(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  if (!v) return T{};
  auto r = codec::from_value<T>(*v);
  EXPECT_TRUE(r) << text << ": " << r.error().display();
  return r ? *r : T{};
}

template <class T>
T must_read_buffered(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  if (!v) return T{};
  auto r = codec::from_buffered<T>(*v);
  EXPECT_TRUE(r) << text << ": " << r.error().display();
  return r ? *r : T{};
}

// The text a record gives once it went through the value writer.
template <class T>
std::string value_text(const T& v) {
  return json::to_text(codec::to_value(v));
}

}  // namespace app_lib::records_test
