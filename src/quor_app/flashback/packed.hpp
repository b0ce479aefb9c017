#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A word vector kept as its differences from a shared base, so that checkpoints taken a few
// seconds apart share the words that did not change.
namespace quor_app::flashback {

using Words = std::vector<std::uint32_t>;
using Base = std::shared_ptr<const Words>;

struct Packed {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // (start, length) of changed words
  Words words;                                                // the runs' words, in run order
  Base base;
  std::size_t len = 0;  // the vector's length in words

  // `vector` against the base in `slot`: its differing runs (up to three equal words bridged)
  // while at most a quarter of its words changed; otherwise, or without a base, the vector
  // becomes the slot's new base and the result holds no runs.
  static Packed pack(const Words& vector, Base& slot);
  // The vector again: the base's words up to `len`, zeros past its end, the runs written over.
  Words unpack() const;
};

}  // namespace quor_app::flashback
