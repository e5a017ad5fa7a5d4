// The multi-pattern matcher's skip over windows where no needle can start must
// report exactly what a walk over every byte reports: the same needles at the
// same ends in the same order, with needles done or not done along the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/rules/multi_pattern.h"

namespace app_lib::engine::yara {
namespace multi_pattern_skip_test {

using Report = std::pair<std::size_t, std::size_t>;  // needle, end

// Every occurrence, in the scan's order, of the needles not done: needle
// `id` is done after its `(id % 3) + 1`th occurrence.
std::vector<Report> reports_of(const MultiPattern& m, std::string_view hay) {
  std::vector<std::int32_t> progress(m.needle_count(), MultiPattern::kWanted);
  std::vector<std::size_t> seen(m.needle_count(), 0);
  std::vector<Report> out;
  m.scan(std::span(reinterpret_cast<const std::uint8_t*>(hay.data()), hay.size()), progress,
         [&](std::size_t id, std::size_t end) {
           out.emplace_back(id, end);
           return ++seen[id] > id % 3;
         });
  return out;
}

// The occurrences found by looking at every place, needle by needle.
std::size_t occurrences(std::string_view hay, std::string_view needle, bool fold) {
  std::size_t n = 0;
  for (std::size_t at = 0; at + needle.size() <= hay.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      char c = hay[at + k];
      if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      same = c == needle[k];
    }
    n += same;
  }
  return n;
}

TEST(MultiPatternSkip, ReportsWhatAWalkOverEveryByteReports) {
  std::mt19937 gen(20270101);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); };
  // Few letters, so that needles share starts, nest and overlap; a zero, a
  // byte past ASCII and capitals, so that folding and byte classes arise.
  const std::string letters = std::string("abcab") + '\0' + "\xe9" + "AB";
  std::size_t skipping = 0, reported = 0;
  for (int set = 0; set < 400; ++set) {
    const bool fold = set % 2 == 0;
    std::vector<std::string> needles;
    const std::size_t count = 1 + below(12);
    const std::size_t shortest = 4 + below(6);
    while (needles.size() < count) {
      std::string needle;
      const std::size_t length = shortest + below(4);
      for (std::size_t k = 0; k < length; ++k) {
        char c = letters[below(letters.size())];
        if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        needle += c;
      }
      if (std::find(needles.begin(), needles.end(), needle) == needles.end()) needles.push_back(needle);
    }
    // Haystacks of filler that no needle holds (with runs of the letters,
    // and planted needles, some in capitals) and short ones.
    std::string hay;
    const std::size_t pieces = below(40);
    for (std::size_t k = 0; k < pieces; ++k) {
      switch (below(3)) {
        case 0:
          hay += std::string(below(30), static_cast<char>('p' + below(8)));
          break;
        case 1:
          for (std::size_t j = below(12); j > 0; --j) hay += letters[below(letters.size())];
          break;
        default: {
          std::string planted = needles[below(needles.size())];
          if (below(2) == 0)
            for (char& c : planted) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
          hay += planted;
        }
      }
    }
    for (const int form : {0, 1, 2}) {
      MultiPattern::Options walked{.fold_ascii_case = fold};
      if (form == 1) walked.max_byte_table_cells = 0;
      if (form == 2) walked.force_sparse = true;
      MultiPattern::Options skipped = walked;
      walked.skip_ahead = false;
      const auto every = MultiPattern::build(needles, walked);
      const auto skip = MultiPattern::build(needles, skipped);
      ASSERT_FALSE(every.skips_ahead());
      const std::size_t least =
          std::min_element(needles.begin(), needles.end(), [](const auto& a, const auto& b) {
            return a.size() < b.size();
          })->size();
      EXPECT_EQ(skip.skips_ahead(), least >= 5) << "set " << set;
      skipping += skip.skips_ahead();
      const auto expected = reports_of(every, hay);
      ASSERT_EQ(reports_of(skip, hay), expected) << "set " << set << " form " << form;
      reported += expected.size();
      // And the walk itself finds what looking at every place finds, up to
      // the reports a done needle no longer gets.
      for (std::size_t id = 0; id < needles.size(); ++id) {
        const auto got = static_cast<std::size_t>(
            std::count_if(expected.begin(), expected.end(), [&](const Report& r) { return r.first == id; }));
        ASSERT_EQ(got, std::min(occurrences(hay, needles[id], fold), id % 3 + 1))
            << "set " << set << " needle " << needles[id];
      }
    }
  }
  // Both the skip and the needles it must not miss were exercised.
  EXPECT_GT(skipping, 400u);
  EXPECT_GT(reported, 4000u);
}

}  // namespace multi_pattern_skip_test
}  // namespace app_lib::engine::yara
