#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor_world/core/word_record.hpp"
#include "quor_world/deformation/callback/callback_fields.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

// What a deforming group frame may write of an owner's Standard image: the contact limits' look-up
// and history words, and the callback's impact record and deformation (the node flags, each
// node's position and second vector, each edge's rest length, the callback's state words, the
// lattice scalars and word, the body block's copy, the callback's pair and last word). Such a
// frame works on the owner's image itself; these words, kept before it, put a frame that fails
// back as it was, and the first frame's are what the owner takes back when its tick fails. The
// rest marker, which every frame holds at 0 while it runs, is put back on its own.
namespace quor_world::deformation_world::frame_writes {

using word_record::Extent;

// `count` runs of `bytes` bytes each, `stride` bytes apart, from image byte `begin`; whole words.
struct Run {
  std::size_t begin = 0;
  std::size_t bytes = 0;
  std::size_t stride = 0;
  std::size_t count = 1;
};

namespace detail {
namespace lr = lattice_region;
namespace cf = deformation_callback_state::field;
// A field of the lattice region, as image bytes.
template <class F>
constexpr Extent in_image(F field) {
  const Extent e = field.extent();
  return {lr::image_byte + e.begin, lr::image_byte + e.end, 4};
}
constexpr std::size_t word_end(std::size_t byte) { return (byte + 3) / 4 * 4; }
constexpr Run from_to(Extent first, Extent last) { return {first.begin / 4 * 4, word_end(last.end) - first.begin / 4 * 4, 0, 1}; }
}  // namespace detail

inline constexpr std::size_t count = 6;
inline constexpr std::array<Run, count> runs{{
    // The body block's copy and the callback's pair after it, in the prefix.
    detail::from_to(detail::cf::body_block_copy.extent(), detail::cf::callback_pair.extent()),
    detail::from_to(detail::cf::callback_last.extent(), detail::cf::callback_last.extent()),
    // Each edge's rest length.
    {detail::in_image(detail::lr::edge_rest(0)).begin, 4, 8, detail::lr::max_edges},
    // Each node's position and its second vector.
    {detail::in_image(detail::lr::node_field(0, detail::lr::node::position)).begin, 16, 4 * detail::lr::node_words,
     detail::lr::max_nodes},
    {detail::in_image(detail::lr::node_field(0, detail::lr::node::second)).begin, 16, 4 * detail::lr::node_words,
     detail::lr::max_nodes},
    // From the node flags to the callback's state byte: the flags, the lattice scalars and word,
    // the impact record, the callback's word, the contact limits' look-up and history words and
    // the callback's state, with the few header words between them that a frame only reads.
    detail::from_to(detail::in_image(detail::lr::node_flags), detail::cf::callback_state_byte.extent()),
}};

constexpr std::size_t words_of(const std::array<Run, count>& all) {
  std::size_t n = 0;
  for (const Run& r : all) n += r.count * r.bytes / 4;
  return n;
}
// The words one backup holds, run after run.
inline constexpr std::size_t words = words_of(runs);

constexpr std::size_t extents_of(const std::array<Run, count>& all) {
  std::size_t n = 0;
  for (const Run& r : all) n += r.count;
  return n;
}
inline constexpr std::size_t extent_count = extents_of(runs);
// Every piece of every run, as an extent of the image.
constexpr std::array<Extent, extent_count> extents() {
  std::array<Extent, extent_count> out{};
  std::size_t k = 0;
  for (const Run& r : runs) {
    for (std::size_t i = 0; i < r.count; ++i) out[k++] = {r.begin + i * r.stride, r.begin + i * r.stride + r.bytes, 4};
  }
  return out;
}

// Whether one piece of a run holds the whole field.
constexpr bool kept(Extent field) {
  return std::any_of(runs.begin(), runs.end(), [&](const Run& r) {
    if (field.begin < r.begin) return false;
    const std::size_t i = r.count > 1 ? (field.begin - r.begin) / r.stride : 0;
    const std::size_t begin = r.begin + i * r.stride;
    return i < r.count && field.begin >= begin && field.end <= begin + r.bytes;
  });
}
constexpr bool node_fields_kept() {
  for (std::size_t k = 0; k < detail::lr::max_nodes; ++k) {
    if (!kept(detail::in_image(detail::lr::node_field(k, detail::lr::node::position))) ||
        !kept(detail::in_image(detail::lr::node_field(k, detail::lr::node::second))) ||
        !kept(detail::in_image(detail::lr::node_flag(k))) ||
        kept(detail::in_image(detail::lr::node_field(k, detail::lr::node::rest)))) {
      return false;
    }
  }
  return true;
}
constexpr bool edge_rests_kept() {
  for (std::size_t i = 0; i < detail::lr::max_edges; ++i) {
    if (!kept(detail::in_image(detail::lr::edge_rest(i))) || kept(detail::in_image(detail::lr::edge_pair(i)))) {
      return false;
    }
  }
  return true;
}
constexpr bool in_order() {
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const Run& a = runs[i];
    // Runs that interleave (the node fields) share a stride and lie apart within it.
    if (a.begin >= runs[i + 1].begin) return false;
  }
  for (const Run& r : runs) {
    if (r.bytes == 0 || r.bytes % 4 != 0 || r.begin % 4 != 0 || (r.count > 1 && r.stride < r.bytes)) return false;
  }
  return true;
}

// Whole words inside the image, in order, sharing no word; every field the contact limits and the
// callback write inside, and the rest marker and the words the frame only reads (the edge pairs,
// the node rests) outside.
static_assert(word_record::fits_bytes(extents(), standard_image::image_bytes) && word_record::disjoint(extents()) &&
              in_order());
static_assert(kept(detail::cf::body_block_copy.extent()) && kept(detail::cf::callback_pair.extent()) &&
              kept(detail::cf::callback_last.extent()) && kept(detail::cf::callback_state.extent()) &&
              kept(detail::cf::callback_state_byte.extent()) && kept(detail::cf::callback_word.extent()) &&
              kept(detail::cf::lattice_scalars.extent()) && kept(detail::cf::lattice_word.extent()) &&
              kept(detail::cf::impact_flag.extent()) && kept(detail::cf::impact_value.extent()) &&
              kept(detail::cf::impact_words.extent()) && kept(detail::in_image(detail::lr::history)) &&
              kept(detail::in_image(detail::lr::lookup_maximum)) && kept(detail::in_image(detail::lr::lookup_speed)) &&
              kept(detail::in_image(detail::lr::lookup_copy)));
static_assert(!kept(standard_image::construction::rest_marker.extent()) &&
              !kept(detail::cf::body_block.extent()));
static_assert(node_fields_kept() && edge_rests_kept());

// The runs kept whole before a frame: the short ones in the prefix and the header run. The node
// fields and edge rests (the lattice's long strided runs) are not kept beforehand: the callback
// logs each of their words it changes as it writes it (`write_logged`), after the chain reported
// which, so that a frame keeps only what it changed of them.
inline constexpr std::array<std::size_t, 3> whole_runs{0, 1, 5};
inline constexpr std::array<std::size_t, 3> logged_runs{2, 3, 4};

constexpr std::size_t words_of_runs(std::span<const std::size_t> which) {
  std::size_t n = 0;
  for (std::size_t k : which) n += runs[k].count * runs[k].bytes / 4;
  return n;
}
// The words a backup keeps whole, ahead of its log.
inline constexpr std::size_t kept_words = words_of_runs(whole_runs);
static_assert(kept_words + words_of_runs(logged_runs) == words);

// Whether image word `word` lies in a logged run.
constexpr bool logged(std::size_t word) {
  const std::size_t byte = 4 * word;
  return std::any_of(logged_runs.begin(), logged_runs.end(), [&](std::size_t k) {
    const Run& r = runs[k];
    if (byte < r.begin) return false;
    const std::size_t i = (byte - r.begin) / r.stride;
    return i < r.count && byte < r.begin + i * r.stride + r.bytes;
  });
}
static_assert(logged(detail::in_image(detail::lr::node_field(399, detail::lr::node::second)).begin / 4 + 3) &&
              logged(detail::in_image(detail::lr::edge_rest(0)).begin / 4) &&
              !logged(detail::in_image(detail::lr::edge_pair(0)).begin / 4) &&
              !logged(detail::in_image(detail::lr::node_field(0, detail::lr::node::rest)).begin / 4) &&
              !logged(detail::in_image(detail::lr::node_flags).begin / 4));

namespace detail {
// One run at a time, its sizes known to the compiler, so that the short pieces are copied as a
// few moves each rather than through a library call apiece.
enum class Way { keep, put_back };
template <Way way, std::size_t... I>
inline void each_run(const std::uint32_t* from, std::uint32_t* to, std::index_sequence<I...>) {
  const auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    constexpr Run r = runs[whole_runs[K]];
    constexpr std::size_t n = r.bytes / 4;
    for (std::size_t i = 0; i < r.count; ++i) {
      const std::size_t at = (r.begin + i * r.stride) / 4;
      const std::uint32_t* source = way == Way::put_back ? from : from + at;
      std::uint32_t* target = way == Way::keep ? to : to + at;
      for (std::size_t w = 0; w < n; ++w) target[w] = source[w];
      if constexpr (way == Way::keep) to += n;
      if constexpr (way == Way::put_back) from += n;
    }
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
}
}  // namespace detail

// A backup: the whole runs' words of the image as they were, then a log of (image word, value
// before) pairs, one for each change a frame made to a logged run's word, in the order made.
inline bool holds_backup(std::span<const std::uint32_t> kept) {
  return kept.size() >= kept_words && (kept.size() - kept_words) % 2 == 0;
}

// The whole runs' words of `image` (a whole image) into `kept`, with an empty log; `kept` keeps
// its storage.
inline void keep(std::span<const std::uint32_t> image, std::vector<std::uint32_t>& kept) {
  kept.resize(kept_words);
  detail::each_run<detail::Way::keep>(image.data(), kept.data(), std::make_index_sequence<whole_runs.size()>{});
}

// Word `word` of `image` (in a logged run) set to `value`, its value before logged in `log` when it
// changes; an unchanged word is neither written nor logged. `log` has room for the pair beforehand
// (see `reserve_log`), so that a word is never written unlogged.
inline void write_logged(std::span<std::uint32_t> image, std::size_t word, std::uint32_t value,
                         std::vector<std::uint32_t>* log) {
  std::uint32_t& at = image[word];
  if (at == value) return;
  if (log != nullptr) {
    log->push_back(static_cast<std::uint32_t>(word));
    log->push_back(at);
  }
  at = value;
}
// Room in `log` for `changes` more logged words.
inline void reserve_log(std::vector<std::uint32_t>& log, std::size_t changes) {
  if (log.capacity() - log.size() < 2 * changes) log.reserve(log.size() + 2 * changes);
}

// A backup put back into `image`: the log undone from its last change to its first, then the whole
// runs' words where `keep` took them.
inline void put_back(std::span<const std::uint32_t> kept, std::span<std::uint32_t> image) {
  for (std::size_t k = kept.size(); k >= kept_words + 2; k -= 2) {
    const std::uint32_t word = kept[k - 2];
    if (word < image.size()) image[word] = kept[k - 1];
  }
  detail::each_run<detail::Way::put_back>(kept.data(), image.data(), std::make_index_sequence<whole_runs.size()>{});
}

// A later good frame's changes joined to the backup an earlier frame handed back: its log goes
// after the earlier one's, whose whole runs already hold the words as they were before both.
inline void join(std::span<const std::uint32_t> later, std::vector<std::uint32_t>& handed) {
  if (later.size() <= kept_words) return;
  handed.insert(handed.end(), later.begin() + static_cast<std::ptrdiff_t>(kept_words), later.end());
}

}  // namespace quor_world::deformation_world::frame_writes
