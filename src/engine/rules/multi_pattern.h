// A multi-pattern byte matcher (Aho-Corasick): every occurrence of every
// needle in one pass over the haystack, whatever the number of needles.
//
// Bytes are first mapped to classes (all bytes that occur in no needle share
// one class), which keeps the transition table small. When the table of every
// state times every class fits the cell budget, the automaton is a complete
// table (one look-up per byte); otherwise it keeps each state's children
// sorted and follows failure links.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace app_lib::engine::yara {

class MultiPattern {
 public:
  struct Options {
    // ASCII capitals in the haystack match the small letters of the needles.
    // Needles must then hold no capitals (callers drop such needles: they can
    // never occur in a lower-cased haystack).
    bool fold_ascii_case = false;
    // Largest complete table, in cells (4 bytes each).
    std::size_t max_table_cells = std::size_t{1} << 22;
    // Largest table indexed by the byte itself (no class look-up), in cells.
    std::size_t max_byte_table_cells = std::size_t{1} << 18;
    // Use the sorted-children form even when the table would fit.
    bool force_sparse = false;
  };

  MultiPattern() = default;
  // The needles must be distinct and not empty; a needle's index is its id.
  static MultiPattern build(std::span<const std::string> needles, Options options);

  std::size_t needle_count() const { return lengths_.size(); }
  std::size_t needle_length(std::size_t id) const { return lengths_[id]; }
  bool is_table() const { return !table_.empty() || !byte_table_.empty(); }
  bool empty() const { return lengths_.empty(); }

  // A needle's entry in a caller's `progress` table while it is still wanted.
  static constexpr std::int32_t kWanted = -2;

  // Calls `hit(id, end)` for the occurrences of the needles, `end` being the
  // position just after each, in increasing order of `end` (needles ending at
  // the same place: longest first). `hit` answers whether the needle is done:
  // a done needle is never reported again. `progress` holds one entry per
  // needle, kWanted for a needle still wanted; the scan writes the others
  // (the caller resets those it was told of). Needles nested in each other
  // ("a", "aa", "aaa" ...) all end at one place, so a walk over them would
  // cost their number at every byte; done needles are skipped by links that
  // are shortened as they are followed, so each costs nothing once done.
  template <class Hit>
  void scan(std::span<const std::uint8_t> hay, std::span<std::int32_t> progress, Hit&& hit) const {
    if (lengths_.empty()) return;
    if (!byte_table_.empty()) {
      std::uint32_t cell = 0;  // state index times 256
      const std::uint32_t* table = byte_table_.data();
      for (std::size_t i = 0; i < hay.size(); ++i) {
        cell = table[cell + hay[i]];
        if (cell & kOutputBit) {
          cell &= ~kOutputBit;
          report(cell >> 8, i + 1, progress, hit);
        }
      }
      return;
    }
    if (!table_.empty()) {
      std::uint32_t cell = 0;  // state index times the class count
      const std::uint32_t* table = table_.data();
      const std::uint8_t* classes = class_of_.data();
      for (std::size_t i = 0; i < hay.size(); ++i) {
        cell = table[cell + classes[hay[i]]];
        if (cell & kOutputBit) {
          cell &= ~kOutputBit;
          report(cell / class_count_, i + 1, progress, hit);
        }
      }
      return;
    }
    std::uint32_t state = 0;
    for (std::size_t i = 0; i < hay.size(); ++i) {
      const std::uint8_t c = class_of_[hay[i]];
      state = step_sparse(state, c);
      if (has_output_[state]) report(state, i + 1, progress, hit);
    }
  }

 private:
  static constexpr std::uint32_t kOutputBit = 0x80000000u;
  static constexpr std::int32_t kNone = -1;

  template <class Hit>
  void report(std::uint32_t state, std::size_t end, std::span<std::int32_t> progress, Hit& hit) const {
    std::int32_t s = own_needle_[state] >= 0 ? static_cast<std::int32_t>(state) : dict_link_[state];
    while ((s = wanted_from(s, progress)) >= 0) {
      const auto id = static_cast<std::size_t>(own_needle_[s]);
      const std::int32_t after = dict_link_[s];
      if (hit(id, end)) progress[id] = after;
      s = after;
    }
  }

  // The first state from `s` on along the output links whose needle is still
  // wanted, or kNone; the links passed are pointed at it.
  std::int32_t wanted_from(std::int32_t s, std::span<std::int32_t> progress) const {
    std::int32_t found = s;
    while (found >= 0 && progress[static_cast<std::size_t>(own_needle_[found])] != kWanted) {
      found = progress[static_cast<std::size_t>(own_needle_[found])];
    }
    while (s != found) {
      std::int32_t& link = progress[static_cast<std::size_t>(own_needle_[s])];
      const std::int32_t next = link;
      link = found;
      s = next;
    }
    return found;
  }

  std::uint32_t step_sparse(std::uint32_t state, std::uint8_t c) const;

  std::array<std::uint8_t, 256> class_of_{};
  std::uint32_t class_count_ = 1;
  std::vector<std::size_t> lengths_;
  // Per state: the needle that ends exactly here (or -1), and the nearest
  // state along the failure links that ends a needle (or -1).
  std::vector<std::int32_t> own_needle_;
  std::vector<std::int32_t> dict_link_;
  // Complete form: next cell per (state, class), with kOutputBit when the next
  // state ends some needle.
  std::vector<std::uint32_t> table_;
  // The same indexed by byte, when it is small enough: next state times 256.
  std::vector<std::uint32_t> byte_table_;
  // Sorted-children form.
  std::vector<std::uint32_t> child_begin_;  // per state, into the two arrays below; one more at the end
  std::vector<std::uint8_t> child_class_;
  std::vector<std::uint32_t> child_state_;
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> root_next_;  // per class
  std::vector<std::uint8_t> has_output_;
};

}  // namespace app_lib::engine::yara
