/*
 * Exercises the wake signal that lets one thread end another's wait, and the shared helpers for
 * text, paths and times. The text tests are mostly tables of input and expected output, with bytes
 * written as escapes so that the result does not hang on the source file's encoding. Many rows sit
 * just on either side of a limit, such as the characters next to the hex digits or the bytes next
 * to the control range.
 */
#include "base/shared.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/records/datetime.h"

#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A request made before the wait is remembered, so the hour-long wait returns at once. Answering
// it uses it up, and the second wait runs out its millisecond.
TEST(WakeSignalTest, RequestIsAnsweredOnceThenTimesOut) {
  app_lib::WakeSignal signal;
  std::atomic<bool> stop{false};
  signal.request();
  EXPECT_TRUE(signal.wait(1h, stop));
  EXPECT_FALSE(signal.wait(1ms, stop));
}

TEST(WakeSignalTest, WaiterWakesForARequestOrAStop) {
  app_lib::WakeSignal signal;
  std::atomic<bool> stop{false};
  // The waits are an hour long: only the other thread's call can end them.
  std::thread requester([&] {
    std::this_thread::sleep_for(10ms);
    signal.request();
  });
  EXPECT_TRUE(signal.wait(1h, stop));
  requester.join();

  // The flag is set before the wake, so a woken waiter finds it. If the waiter has not started
  // yet, the flag alone ends its wait. A stop gives false, as a timeout does.
  std::thread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop = true;
    signal.wake_all();
  });
  EXPECT_FALSE(signal.wait(1h, stop));
  stopper.join();
}

// Poisoning also cancels the request already pending, and the wait gives false without using its
// hour, though stop was never set.
TEST(WakeSignalTest, PoisonedSignalDoesNothing) {
  app_lib::WakeSignal signal;
  std::atomic<bool> stop{false};
  signal.request();
  signal.poison();
  signal.request();
  signal.wake_all();
  EXPECT_TRUE(signal.is_poisoned());
  EXPECT_FALSE(signal.wait(1h, stop));
}

TEST(SharedTextTest, LowerCaseAndLossyText) {
  struct Case {
    std::string in, lower;
  };
  const Case cases[] = {
      {"C:\\Program Files\\App", "c:\\program files\\app"},
      {"\xc3\x9c"
       "BER \xc3\x84RGER",
       "\xc3\xbc"
       "ber \xc3\xa4rger"},       // Ü, Ä
      {"\xc4\xb0", "i\xcc\x87"},  // İ lower-cases to i and a combining dot
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},  // an ill-formed byte becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(app_lib::text::lower_case(c.in), c.lower);
  }
  // The longest ill-formed start is one replacement; a surrogate's bytes are three.
  EXPECT_EQ(app_lib::text::lossy_utf8("a\xe2\x82z"), "a\xef\xbf\xbdz");
  // These bytes would encode the surrogate U+D800. After 0xED UTF-8 allows only 0x80 to 0x9F, so
  // 0xA0 cannot continue it and each byte is replaced on its own.
  EXPECT_EQ(app_lib::text::lossy_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  // An overlong form of `/`: the strict decoder refuses it outright where the lossy one would
  // replace.
  EXPECT_FALSE(app_lib::text::decode_utf8("\xc0\xaf").has_value());
  EXPECT_EQ(app_lib::text::decode_utf8("a\xf0\x9f\x98\x80"), std::u32string(U"a\U0001F600"));
}

TEST(SharedTimeTest, Rfc3339Seconds) {
  EXPECT_EQ(app_lib::time::rfc3339_seconds("1970-01-01T00:00:00Z"), 0);
  // 14:00 at +02:00 is 12:00 UTC, and the fraction is cut, not rounded up.
  EXPECT_EQ(app_lib::time::rfc3339_seconds("2024-05-01T14:00:00.999+02:00"), 1714564800);
  EXPECT_EQ(app_lib::time::rfc3339_seconds("1969-12-31T23:59:59Z"), -1);
  EXPECT_FALSE(app_lib::time::rfc3339_seconds("2024-02-30T00:00:00Z").has_value());
  EXPECT_FALSE(app_lib::time::rfc3339_seconds("yesterday").has_value());
}

TEST(SharedTextTest, ControlsBecomeSpaces) {
  // Some literals are split because a \x escape takes all the hex digits after it: `\x7Fend` would
  // swallow the e. The text with a zero byte needs its length given, or it would end at that byte.
  // U+009F and U+00A0 share the lead byte 0xC2, so the second byte decides.
  const std::pair<std::string, std::string> cases[] = {
      {"a\tb\nc\rd", "a b c d"},
      {std::string("x\0y", 3), "x y"},
      {"del\x7F" "end", "del end"},
      {"next\xC2\x85line", "next line"},          // U+0085, two bytes, one blank
      {"c1 end\xC2\x9F!", "c1 end !"},           // U+009F
      {"nbsp\xC2\xA0kept", "nbsp\xC2\xA0kept"},  // U+00A0 is not a control
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"bad\xFF" "byte", "bad\xFF" "byte"},      // not UTF-8: copied as it stands
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(app_lib::text::controls_to_spaces(in), want) << in;
}

TEST(SharedTextTest, TrimUnicodeWhiteSpace) {
  // White space goes from the ends only, and an ill-formed byte next to it does not stop the
  // trimming.
  const std::pair<std::string, std::string> cases[] = {
      {"  key  ", "key"},
      {"\t\n key \r\n", "key"},
      {"\xC2\xA0\xE3\x80\x80key\xE2\x80\xA8\xC2\x85", "key"},  // U+00A0, U+3000 / U+2028, U+0085
      {"a b", "a b"},
      {"\xE2\x80\x8B" "key", "\xE2\x80\x8B" "key"},  // U+200B is not white space
      {"key\xFF ", "key\xFF"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(app_lib::text::trim_unicode(in), want) << in;
}

TEST(SharedTextTest, HexAndItsPrefix) {
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(app_lib::text::hex(bytes), "000fa0ff");
  EXPECT_EQ(app_lib::text::hex({}), "");
  EXPECT_EQ(app_lib::text::hex_upper(bytes), "000FA0FF");
  // The length counts bytes, not digits, so 3 gives six digits. A length beyond the data gives all
  // of it.
  const std::pair<std::size_t, std::string> prefixes[] = {{0, ""}, {1, "00"}, {3, "000fa0"}, {4, "000fa0ff"},
                                                          {9, "000fa0ff"}};
  for (const auto& [n, want] : prefixes) EXPECT_EQ(app_lib::text::hex_prefix(bytes, n), want) << n;
}

TEST(SharedTextTest, HexDigitValueTakesEitherCase) {
  // `/` and `:` stand just outside 0 to 9 in ASCII, `@` just before A and the backquote just
  // before a. 0xC3 is negative where char is signed and must still give -1.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},   {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},   {':', -1},
                                        {'@', -1}, {'`', -1}, {' ', -1}, {'\xC3', -1}};
  for (auto [c, want] : cases) EXPECT_EQ(app_lib::text::hex_digit_value(c), want) << c;
}

TEST(SharedTextTest, HexTextIsDigitsOfEitherCaseOnly) {
  EXPECT_TRUE(app_lib::text::is_hex_text("09afAF"));
  // Empty text passes, so a caller that needs digits has to check the length as well.
  EXPECT_TRUE(app_lib::text::is_hex_text(""));
  for (const char* not_hex : {"0x1f", "12 3", "g", "\xEF\xBC\x91"}) EXPECT_FALSE(app_lib::text::is_hex_text(not_hex)) << not_hex;
}

TEST(SharedTextTest, DigitsGroupedInThrees) {
  // The last row is the largest 64-bit value: twenty digits and six commas.
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0"},
                                                         {999, "999"},
                                                         {1000, "1,000"},
                                                         {100000, "100,000"},
                                                         {1234567, "1,234,567"},
                                                         {18446744073709551615u, "18,446,744,073,709,551,615"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(app_lib::text::grouped_digits(n), want) << n;
}

// UTF-16 of units and of bytes in either order: pairs joined, an unpaired
// surrogate (high or low, at the end or not) U+FFFD, an odd last byte left out.
TEST(SharedTextTest, Utf16ToCodePointsAndUtf8) {
  using app_lib::text::ByteOrder;
  struct Case {
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {u"a\u00e9", "a\xC3\xA9"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{0xD800, u'x'}, "\xEF\xBF\xBDx"},
      {std::u16string{u'x', 0xDC00}, "x\xEF\xBF\xBD"},
      {std::u16string{0xD83D}, "\xEF\xBF\xBD"},
      {std::u16string{}, ""},
  };
  // Each text goes in as units and as bytes in both orders, and all three must agree. The unit
  // 0xD83D becomes 3D D8 in little-endian order, which is the default, and D8 3D in big-endian.
  for (const auto& c : cases) {
    EXPECT_EQ(app_lib::text::utf16_lossy(c.units), c.utf8);
    std::vector<std::uint8_t> little, big;
    for (char16_t u : c.units) {
      little.insert(little.end(), {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)});
      big.insert(big.end(), {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u & 0xFF)});
    }
    EXPECT_EQ(app_lib::text::utf16_lossy(little), c.utf8);
    EXPECT_EQ(app_lib::text::utf16_lossy(big, ByteOrder::big_endian), c.utf8);
    EXPECT_EQ(app_lib::text::utf16_code_points(big, ByteOrder::big_endian),
              app_lib::text::utf16_code_points(little, ByteOrder::little_endian));
  }
  const std::vector<std::uint8_t> odd = {'a', 0, 'b'};
  EXPECT_EQ(app_lib::text::utf16_lossy(odd), "a");
  // The bytes make the units D83D and DE00, which join as 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600.
  const std::vector<std::uint8_t> pair = {0x3D, 0xD8, 0x00, 0xDE, 'x', 0};
  EXPECT_EQ(app_lib::text::utf16_code_points(pair, ByteOrder::little_endian), U"\U0001F600x");
}

TEST(SharedTextTest, PercentDecodeReadsOnlyWholeEscapes) {
  using app_lib::text::PlusSign;
  struct Case {
    std::string_view text;
    PlusSign plus;
    std::string_view want;
  };
  // A percent sign without two hex digits after it stays, and reading goes on at the next
  // character, so `%%41` gives `%A`. Output is not decoded again: `%2541` gives `%41`. Decoded
  // bytes need not be valid UTF-8.
  const Case cases[] = {
      {"%41", PlusSign::kept, "A"},
      {"%4a%4A", PlusSign::kept, "JJ"},
      {"%4", PlusSign::kept, "%4"},
      {"%", PlusSign::kept, "%"},
      {"a%", PlusSign::kept, "a%"},
      {"%zz1", PlusSign::kept, "%zz1"},
      {"%4g", PlusSign::kept, "%4g"},
      {"%%41", PlusSign::kept, "%A"},
      {"%2541", PlusSign::kept, "%41"},
      {"%FF%c3", PlusSign::kept, "\xFF\xC3"},
      {"a%00b", PlusSign::kept, std::string_view("a\0b", 3)},
      {"a+b", PlusSign::kept, "a+b"},
      {"a+b", PlusSign::blank, "a b"},
      {"%2B+", PlusSign::blank, "+ "},
      {"", PlusSign::blank, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app_lib::text::percent_decode(c.text, c.plus), c.want) << c.text;
  EXPECT_EQ(app_lib::text::percent_decode("a+%41"), "a+A");
}

TEST(SharedTextTest, FirstPathArgument) {
  using List = std::vector<std::string>;
  // An argument is cut at its first comma and must then be longer than three bytes and start with
  // a letter, a colon and a slash of either kind. The first that fits wins, so `/s` is passed
  // over.
  const std::pair<List, std::optional<std::string>> cases[] = {
      {{"/s", "C:\\Tools\\helper.dll,Start"}, "C:\\Tools\\helper.dll"},
      {{"D:/x,1"}, "D:/x"},
      {{"C:"}, std::nullopt},
      {{"C:\\"}, std::nullopt},  // three bytes
      {{"1:\\abc", "e:\\z"}, "e:\\z"},
      {{"C:x\\abc"}, std::nullopt},
      {{",C:\\a"}, std::nullopt},  // the part before the comma is empty
      {{}, std::nullopt},
  };
  for (const auto& [args, want] : cases) {
    EXPECT_EQ(app_lib::text::first_path_argument(args), want) << (args.empty() ? "" : args.front());
  }
}

TEST(SharedPathsTest, CompareKeyDropsTrailingSeparatorsAndCase) {
  // The root is nothing but a separator, so its key is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Program Files\\App\\\\", "c:\\program files\\app"},
      {"/Opt/App//", "/opt/app"},
      {"C:\\Apps\\\xc3\x9c", "c:\\apps\\\xc3\xbc"},
      {"/", ""},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(app_lib::paths::compare_key(path), key) << path;
}

TEST(SharedTimeTest, Rfc3339RewrittenKeepsItsOffset) {
  // The local time and offset stay as given instead of moving to UTC. The fraction is written with
  // 3, 6 or 9 digits, the fewest that hold it, and a zero one is dropped: `.5000` becomes `.500`.
  // `Z` and `-00:00` both become `+00:00`.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2025-03-01T08:15:00.500+02:00", "2025-03-01T08:15:00.500+02:00"},
      {"2025-03-01T08:15:00.5000+02:00", "2025-03-01T08:15:00.500+02:00"},
      {"2025-03-01T08:15:00.000Z", "2025-03-01T08:15:00+00:00"},
      {"2025-03-01 08:15:00.123456z", "2025-03-01T08:15:00.123456+00:00"},
      {"2025-03-01T23:30:00-05:30", "2025-03-01T23:30:00-05:30"},
      {"2025-03-01T08:15:00-00:00", "2025-03-01T08:15:00+00:00"},
      {"2025-03-01T08:15:00.000000001+0100", "2025-03-01T08:15:00.000000001+01:00"},
      {"yesterday", std::nullopt},
      {"2025-02-30T08:15:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(app_lib::rfc3339_rewritten(in), want) << in;
}

}  // namespace
