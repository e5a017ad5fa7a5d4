// The outcome of the three record readers on one JSON text, as a single string:
// "(read)" when the record reads, else the reader's error text.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/records/record.h"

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

// A record that is written reads back as itself: from its compact text, from
// its parsed value, and from `array_text`, its field values in declaration
// order as an array (written out by hand, so that the order is checked too).
// A record without a usable equality (one that holds records keeping members
// they never write) is compared by the text it writes: `by_text`.
template <bool by_text = false, class T>
void expect_reads_back(const T& record, std::string_view array_text) {
  const std::string text = codec::to_text(record);
  const auto same = [&](const T& back) {
    if constexpr (!by_text && std::equality_comparable<T>) {
      return back == record;
    } else {
      return codec::to_text(back) == text;
    }
  };
  EXPECT_TRUE(same(must_read<T>(text))) << text;
  EXPECT_TRUE(same(must_read_value<T>(value_text(record)))) << text;
  EXPECT_TRUE(same(must_read<T>(array_text))) << array_text;
  EXPECT_TRUE(same(must_read_buffered<T>(array_text))) << array_text;
}

}  // namespace app_lib::records_test
