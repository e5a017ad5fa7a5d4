// A multi-pattern byte matcher (Aho-Corasick): every occurrence of every
// needle in one pass over the haystack, whatever the number of needles.
//
// Bytes are first mapped to classes (all bytes that occur in no needle share
// one class), which keeps the transition table small. When the table of every
// state times every class fits the cell budget, the automaton is a complete
// table (one look-up per byte); otherwise it keeps each state's children
// sorted and follows failure links.
//
// When every needle is at least five bytes long, the scan skips ahead over
// stretches where no needle can start: a needle starting anywhere in a window
// of `shortest - 3` positions holds, at a fixed spot of the window, one of the
// four-byte pieces of the needles' first `shortest` bytes. A bit set (hashed)
// keeps those pieces, and a window whose piece is not in it is passed over
// whole; only the windows that may hold a start are walked byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // Skip ahead over windows where no needle can start (see above); off,
    // every byte is walked.
    bool skip_ahead = true;
  };

  MultiPattern() = default;
  // The needles must be distinct and not empty; a needle's index is its id.
  static MultiPattern build(std::span<const std::string> needles, Options options);

  std::size_t needle_count() const { return lengths_.size(); }
  std::size_t needle_length(std::size_t id) const { return lengths_[id]; }
  bool is_table() const { return !table_.empty() || !byte_table_.empty(); }
  bool skips_ahead() const { return !piece_bits_.empty(); }
  bool empty() const { return lengths_.empty(); }
  // The bytes its tables take.
  std::size_t table_bytes() const;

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
      const std::uint32_t* table = byte_table_.data();
      walk(hay, progress, hit, [table](std::uint32_t& cell, std::uint8_t b) {
        cell = table[cell + b];
        if (!(cell & kOutputBit)) return false;
        cell &= ~kOutputBit;
        return true;
      });
      return;
    }
    if (!table_.empty()) {
      const std::uint32_t* table = table_.data();
      const std::uint8_t* classes = class_of_.data();
      walk(hay, progress, hit, [table, classes](std::uint32_t& cell, std::uint8_t b) {
        cell = table[cell + classes[b]];
        if (!(cell & kOutputBit)) return false;
        cell &= ~kOutputBit;
        return true;
      });
      return;
    }
    walk(hay, progress, hit, [this](std::uint32_t& state, std::uint8_t b) {
      state = step_sparse(state, class_of_[b]);
      return has_output_[state] != 0;
    });
  }

 private:
  static constexpr std::uint32_t kOutputBit = 0x80000000u;
  static constexpr std::int32_t kNone = -1;
  // The length of the pieces the skip looks up.
  static constexpr std::size_t kPiece = 4;

  // Whether the four bytes at `at` are (perhaps) a piece of some needle's
  // start; never false for one that is.
  bool may_be_piece(const std::uint8_t* at) const {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint32_t key = ((word | piece_fold_) * 0x9E3779B1u) >> piece_shift_;
    return (piece_bits_[key >> 6] >> (key & 63)) & 1;
  }

  // The scan over one form of the automaton: `step(cell, byte)` moves the
  // cell (a state, or a table cell whose state is `cell >> cell_shift_`) and
  // answers whether the new state ends some needle. Without the skip every
  // byte is stepped. With it, the walk alternates: over windows no needle can
  // start in it jumps from the start state; where one may, it steps byte by
  // byte, until the state's depth `d` (the bytes of the needle start it
  // follows) is at most `shortest - kPiece` and the window from the oldest
  // start still open (`i - d`) holds no start either, so no needle begun at
  // `i - d` or later has been seen yet and the jump repeats nothing.
  template <class Hit, class Step>
  void walk(std::span<const std::uint8_t> hay, std::span<std::int32_t> progress, Hit& hit, Step step) const {
    const std::uint8_t* h = hay.data();
    const std::size_t n = hay.size();
    std::uint32_t cell = 0;
    if (piece_bits_.empty()) {
      for (std::size_t i = 0; i < n; ++i) {
        if (step(cell, h[i])) report(cell >> cell_shift_, i + 1, progress, hit);
      }
      return;
    }
    const std::size_t shortest = shortest_;
    if (n < shortest) return;
    // The last place a needle can start.
    const std::size_t last = n - shortest;
    const std::size_t jump = shortest - kPiece + 1;
    const std::size_t piece_at = shortest - kPiece;
    const std::uint8_t* depth = depth_.data();
    std::size_t i = 0;
    for (;;) {
      while (!may_be_piece(h + i + piece_at)) {
        i += jump;
        if (i > last) return;
      }
      cell = 0;
      for (;;) {
        if (i == n) return;
        if (step(cell, h[i])) report(cell >> cell_shift_, i + 1, progress, hit);
        ++i;
        const std::size_t d = depth[cell >> cell_shift_];
        if (d > piece_at) continue;
        const std::size_t open = i - d;
        if (open > last) return;
        if (!may_be_piece(h + open + piece_at)) {
          i = open + jump;
          break;
        }
      }
      if (i > last) return;
    }
  }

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
  void plan_skip(std::span<const std::string> needles, bool fold_ascii_case);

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
  // The skip: the shift that turns a cell into its state (0 but for the
  // tables, whose rows are a power of two wide), each state's depth (at most
  // 255), the shortest needle, and the bit set of the pieces (ASCII letters
  // folded to small ones by `piece_fold_` when the case is folded).
  std::uint32_t cell_shift_ = 0;
  std::vector<std::uint8_t> depth_;
  std::size_t shortest_ = 0;
  std::vector<std::uint64_t> piece_bits_;
  std::uint32_t piece_shift_ = 32;
  std::uint32_t piece_fold_ = 0;
};

}  // namespace app_lib::engine::yara
