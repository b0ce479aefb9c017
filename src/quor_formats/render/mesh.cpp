#include "quor_formats/render/mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <tuple>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "quor_base/result.hpp"
#include "quor_formats/container/node_query.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::mesh {

namespace {

using namespace node_query;
using quor_base::must;
using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t max_stream_elements = 1'000'000;
constexpr std::uint64_t max_vertices = 4'000'000;
constexpr std::uint64_t max_indices = 12'000'000;

// Element i's bytes start at offset + i x stride; the caller checked the layout.
std::uint64_t element_at(std::uint32_t offset, std::uint32_t stride, std::size_t i) {
  return std::uint64_t{offset} + std::uint64_t{stride} * i;
}
const std::uint8_t* element(Bytes data, std::uint32_t offset, std::uint32_t stride, std::size_t i) {
  return data.data() + element_at(offset, stride, i);
}

// The elements of a stream, each decoded as it is read: a vector built from the range [0, n)
// of these sizes itself once and makes each element straight from the bytes, with no zero-fill
// before and no capacity check per element.
template <class Decode>
class Decoding {
 public:
  using value_type = std::invoke_result_t<Decode&, std::size_t>;
  using difference_type = std::ptrdiff_t;
  using reference = value_type;
  using pointer = void;
  using iterator_category = std::random_access_iterator_tag;

  Decoding() = default;
  Decoding(Decode* decode, std::size_t i) : decode_(decode), i_(static_cast<difference_type>(i)) {}

  value_type operator*() const { return (*decode_)(static_cast<std::size_t>(i_)); }
  value_type operator[](difference_type n) const { return (*decode_)(static_cast<std::size_t>(i_ + n)); }
  Decoding& operator++() { ++i_; return *this; }
  Decoding operator++(int) { Decoding before = *this; ++i_; return before; }
  Decoding& operator--() { --i_; return *this; }
  Decoding operator--(int) { Decoding before = *this; --i_; return before; }
  Decoding& operator+=(difference_type n) { i_ += n; return *this; }
  Decoding& operator-=(difference_type n) { i_ -= n; return *this; }
  friend Decoding operator+(Decoding it, difference_type n) { return it += n; }
  friend Decoding operator+(difference_type n, Decoding it) { return it += n; }
  friend Decoding operator-(Decoding it, difference_type n) { return it -= n; }
  friend difference_type operator-(const Decoding& a, const Decoding& b) { return a.i_ - b.i_; }
  friend bool operator==(const Decoding& a, const Decoding& b) { return a.i_ == b.i_; }
  friend auto operator<=>(const Decoding& a, const Decoding& b) { return a.i_ <=> b.i_; }

 private:
  Decode* decode_ = nullptr;
  difference_type i_ = 0;
};

// Elements 0 to count - 1 of `decode(i)`, in order.
template <class Decode>
auto decode_all(std::size_t count, Decode decode) {
  using Value = std::invoke_result_t<Decode&, std::size_t>;
  return std::vector<Value>(Decoding<Decode>(&decode, 0), Decoding<Decode>(&decode, count));
}

bool all_finite(std::span<const float> values) {
  for (const float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// IEEE total order key: larger key, larger value.
std::int32_t total_order_key(float value) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ 0x7fff'ffff : bits;
}

bool layout_ok(std::uint32_t count, std::uint32_t offset, std::uint32_t stride, std::uint64_t element_bytes) {
  return std::uint64_t{stride} >= std::uint64_t{offset} + element_bytes && count >= 1 && count <= max_stream_elements;
}

template <std::size_t N>
std::expected<void, Error> check_float_layout(Bytes data, std::uint32_t count, std::uint32_t offset, std::uint32_t stride) {
  if (!layout_ok(count, offset, stride, 4 * N)) return fail(0, "unsupported vertex count/stream layout");
  if (std::uint64_t{count} * stride != data.size()) return fail(0, "vertex count times stride differs from buffer size");
  return {};
}

template <std::size_t N>
std::expected<void, Error> check_half_layout(Bytes data, std::uint32_t count, std::uint32_t offset, std::uint32_t stride) {
  if (std::uint64_t{count} * stride != data.size() || !layout_ok(count, offset, stride, 2 * N)) {
    return fail(0, "unsupported half stream layout");
  }
  return {};
}

// 1 when a component is not finite: an exponent of all ones, and only that, carries into the
// top bit when one more is added.
template <std::size_t N>
std::uint32_t nonfinite_element(const std::array<float, N>& value) {
  std::uint32_t carries = 0;
  for (const float v : value) carries |= (std::bit_cast<std::uint32_t>(v) & 0x7f80'0000u) + 0x0080'0000u;
  return carries >> 31;
}

// Element i of a stream of checked layout; returns 1 when a component is not finite.
template <std::size_t N, bool Half>
std::uint32_t decode_element(Bytes data, std::uint32_t offset, std::uint32_t stride, std::size_t i,
                             std::array<float, N>& value) {
  constexpr std::size_t width = Half ? 2 : 4;
  // Inside the data, by the layout checks; a view of the element's own bytes lets the compiler
  // see every load below in range.
  const Bytes e = data.subspan(element_at(offset, stride, i), width * N);
  for (std::size_t k = 0; k < N; ++k) {
    if constexpr (Half) {
      value[k] = half_to_float(must(load_u16_be(e, 2 * k)));
    } else {
      value[k] = must(load_f32_be(e, 4 * k));
    }
  }
  return nonfinite_element(value);
}

#if defined(__x86_64__)
// Float elements of two to four components are decoded a register at a time with SSE2, which
// every x86-64 has: a float2 with an 8-byte load, the others with a 16-byte one, which a float3
// may take only where the 4 bytes after it still lie inside the data.
template <std::size_t N>
constexpr std::size_t window = N == 2 ? 8 : 16;

// How many elements from the first have `window` bytes from their start inside the data.
std::size_t elements_with_window(std::size_t size, std::uint32_t offset, std::uint32_t stride, std::size_t window) {
  if (size < std::uint64_t{offset} + window) return 0;
  return static_cast<std::size_t>((size - offset - window) / stride + 1);
}

// The big-endian words of an element in native order: bytes swapped in each half, then the halves.
template <std::size_t N>
__m128i element_words(const std::uint8_t* at) {
  const auto* p = reinterpret_cast<const __m128i*>(at);
  __m128i v = N == 2 ? _mm_loadl_epi64(p) : _mm_loadu_si128(p);
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

// Sets the top bit of the lane of each component whose exponent is all ones, by the same carry
// as one element's check, and gathers it into `carries`.
template <std::size_t N>
void gather_carries(__m128i words, __m128i& carries) {
  const __m128i exponent = _mm_set_epi32(N == 4 ? 0x7f80'0000 : 0, N >= 3 ? 0x7f80'0000 : 0, 0x7f80'0000, 0x7f80'0000);
  carries = _mm_or_si128(carries, _mm_add_epi32(_mm_and_si128(words, exponent), _mm_set1_epi32(0x0080'0000)));
}

bool any_carry(__m128i carries) { return (_mm_movemask_epi8(carries) & 0x8888) != 0; }

template <std::size_t N>
std::array<float, N> element_value(__m128i words) {
  std::array<float, N> value;
  if constexpr (N == 3) {
    // Two stores of whole words: a copy of 12 of the register's bytes is split into floats and
    // shuffled back together first.
    const std::int64_t pair = _mm_cvtsi128_si64(words);
    const std::int32_t third = _mm_cvtsi128_si32(_mm_unpackhi_epi64(words, words));
    std::memcpy(value.data(), &pair, 8);
    std::memcpy(value.data() + 2, &third, 4);
  } else {
    std::memcpy(value.data(), &words, sizeof value);
  }
  return value;
}

// Appends the leading elements of [first, last) of a float stream of two to four components
// that a register load reads inside the data. Returns the element after them and sets
// `suspect` when one of them may have a component that is not finite.
template <std::size_t N>
std::size_t append_vectors(Bytes data, std::uint32_t offset, std::uint32_t stride, std::size_t first, std::size_t last,
                           std::vector<std::array<float, N>>& out, bool& suspect) {
  const std::size_t end = std::clamp(elements_with_window(data.size(), offset, stride, window<N>), first, last);
  __m128i carries = _mm_setzero_si128();
  auto decode = [&](std::size_t i) {
    const __m128i words = element_words<N>(data.data() + element_at(offset, stride, i));
    gather_carries<N>(words, carries);
    return element_value<N>(words);
  };
  out.insert(out.end(), Decoding(&decode, first), Decoding(&decode, end));
  suspect = any_carry(carries);
  return end;
}
#endif

// Appends elements [first, last) of a stream of checked layout, floats or (with `Half`) halves
// widened exactly, and returns how many of them have a component that is not finite: counted
// without a branch per component.
template <std::size_t N, bool Half>
std::size_t append_stream(Bytes data, std::uint32_t offset, std::uint32_t stride, std::size_t first, std::size_t last,
                          std::vector<std::array<float, N>>& out) {
  std::size_t nonfinite = 0;
#if defined(__x86_64__)
  if constexpr (!Half && N >= 2) {
    bool suspect = false;
    const std::size_t end = append_vectors<N>(data, offset, stride, first, last, out, suspect);
    // Values that are not finite are rare: only a run that holds one counts them.
    for (std::size_t k = out.size() - (end - first); suspect && k < out.size(); ++k) nonfinite += nonfinite_element(out[k]);
    first = end;
  }
#endif
  // The rest one at a time: halves, and the last elements of a float3 stream that ends its data.
  auto decode = [&](std::size_t i) {
    std::array<float, N> value;
    nonfinite += decode_element<N, Half>(data, offset, stride, i, value);
    return value;
  };
  out.insert(out.end(), Decoding(&decode, first), Decoding(&decode, last));
  return nonfinite;
}

// Eight 16-bit words at a time, in the form every x86-64 and Arm compiler turns into plain
// vector instructions.
using HalfWords = std::uint16_t __attribute__((vector_size(16)));

// A ushort index list: `data` holds its big-endian words. Returns the list and its largest
// index, found in the same pass; `data` holds at least one word.
std::pair<std::vector<std::uint16_t>, std::uint16_t> index_list(Bytes data) {
  constexpr std::size_t lanes = sizeof(HalfWords) / 2;
  // The words are turned to native order a chunk at a time in a buffer that stays in the
  // first-level cache, and each chunk is appended with one copy: no zero-fill, and no
  // capacity check per index.
  constexpr std::size_t chunk_elements = 256;
  static_assert(chunk_elements % lanes == 0);
  const std::size_t count = data.size() / 2;
  const auto native = [](HalfWords w) -> HalfWords {
    if constexpr (std::endian::native == std::endian::little) w = (w << 8) | (w >> 8);
    return w;
  };
  std::vector<std::uint16_t> out;
  out.reserve(count);
  std::array<std::uint16_t, chunk_elements> staged;
  HalfWords largest{};
  std::uint16_t top = 0;
  for (std::size_t begin = 0; begin < count; begin += chunk_elements) {
    const std::size_t n = std::min(chunk_elements, count - begin);
    std::size_t j = 0;
    for (; j + lanes <= n; j += lanes) {
      HalfWords w;
      std::memcpy(&w, data.data() + 2 * (begin + j), sizeof w);
      w = native(w);
      std::memcpy(staged.data() + j, &w, sizeof w);
      largest = w > largest ? w : largest;
    }
    for (; j < n; ++j) {
      staged[j] = must(load_u16_be(data, 2 * (begin + j)));
      top = std::max(top, staged[j]);
    }
    out.insert(out.end(), staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (std::size_t k = 0; k < lanes; ++k) top = std::max<std::uint16_t>(top, largest[k]);
  return {std::move(out), top};
}

// Refuses a float stream at its first component that is not finite; only a stream known to
// hold one goes through again to find it.
template <std::size_t N>
std::expected<void, Error> check_finite(const std::vector<std::array<float, N>>& values, std::uint32_t offset,
                                        std::uint32_t stride) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t k = 0; k < N; ++k) {
      if (nonfinite_bits(values[i][k])) return fail(element_at(offset, stride, i) + 4 * k, "nonfinite vertex component");
    }
  }
  return {};
}

// A stream whose layout is checked and whose values are decoded later, in steps shared with the
// other streams of its source: each step's bytes of a data block then come through the caches
// once, however many streams the block interleaves.
struct Deferred {
  // Appends elements [first, last) to the stream's vector; returns how many have a component
  // that is not finite.
  std::function<std::size_t(std::size_t, std::size_t)> decode;
  // The stream's checks of its values, given the number of elements that are not finite.
  std::function<std::expected<void, Error>(std::size_t)> check;
  std::uint32_t count = 0;
  std::size_t nonfinite = 0;
};

struct Call {
  const pssg::Tree& tree;
  Kind kind;
  std::map<std::string_view, std::size_t> blocks;
  std::map<std::size_t, std::vector<std::size_t>> block_streams;  // filled as blocks are first used
  std::uint64_t vertices = 0;
  std::uint64_t indices = 0;
};

// The streams of one source as they arrive.
struct Streams {
  Mesh mesh;
  std::vector<std::vector<Vec2>> uv_sets;
  std::optional<std::vector<Byte4>> joints;
  std::optional<std::vector<Vec4>> weights;
  std::vector<std::array<float, 1>> rigid_values;
  // Which streams arrived: their values come only when the deferred streams are decoded.
  bool positions = false;
  bool normals = false;
  bool tangents = false;
  bool binormals = false;
  bool rigid = false;
  std::vector<Deferred> deferred;
  std::size_t nonfinite_normals = 0;  // vertices with a normal component that is not finite
  bool uvs_finite = true;             // no UV set holds a value that is not finite
};

// Defers the decoding of a stream of checked layout into `target()` (whose vector stays
// in place), then `check(values, nonfinite)`.
template <std::size_t N, bool Half, class Target, class Check>
void defer(Streams& s, Bytes data, std::uint32_t count, std::uint32_t offset, std::uint32_t stride, Target target,
           Check check) {
  s.deferred.push_back({[=](std::size_t first, std::size_t last) {
                          std::vector<std::array<float, N>>& out = target();
                          if (first == 0) out.reserve(count);
                          return append_stream<N, Half>(data, offset, stride, first, last, out);
                        },
                        [=](std::size_t nonfinite) { return check(target(), nonfinite); }, count});
}

// The value check of a stream that must be finite throughout.
template <std::size_t N>
auto finite_values(std::uint32_t offset, std::uint32_t stride) {
  return [=](const std::vector<std::array<float, N>>& values, std::size_t nonfinite) -> std::expected<void, Error> {
    if (nonfinite == 0) return {};
    return check_finite(values, offset, stride);
  };
}
constexpr auto any_values = [](const auto&, std::size_t) -> std::expected<void, Error> { return {}; };

// Decodes the deferred streams of a source in steps of elements, then runs their value checks
// in stream order.
std::expected<void, Error> decode_deferred(Streams& s) {
  // A step of a 32-byte vertex block is 2 KB: the block's later streams find its bytes in the
  // first-level cache, and each stream's output grows in runs long enough to be written well.
  constexpr std::size_t step = 64;
  std::size_t longest = 0;
  for (const Deferred& d : s.deferred) longest = std::max<std::size_t>(longest, d.count);
  for (std::size_t first = 0; first < longest; first += step) {
    for (Deferred& d : s.deferred) {
      if (first < d.count) d.nonfinite += d.decode(first, std::min<std::size_t>(first + step, d.count));
    }
  }
  for (const Deferred& d : s.deferred) QUOR_TRY(d.check(d.nonfinite));
  return {};
}

enum class Outcome { Read, SkipSource };

std::expected<Outcome, Error> read_stream(Call& call, std::size_t render_stream, Streams& s) {
  const pssg::Tree& tree = call.tree;
  const std::uint64_t stream_at = tree.nodes[render_stream].offset;
  QUOR_TRY(const std::string_view reference, tree.string(render_stream, "dataBlock"));
  if (reference.empty() || reference.front() != '#') return fail(stream_at, "expected local data block reference");
  const auto found = call.blocks.find(reference.substr(1));
  if (found == call.blocks.end()) return fail(stream_at, "unresolved data block reference");
  const std::size_t block = found->second;
  const std::uint64_t block_at = tree.nodes[block].offset;
  auto cached = call.block_streams.find(block);
  if (cached == call.block_streams.end()) {
    cached = call.block_streams.emplace(block, children_named(tree, block, "DATABLOCKSTREAM")).first;
  }
  const std::vector<std::size_t>& block_streams = cached->second;
  QUOR_TRY(const std::uint32_t stream_count, tree.integer(block, "streamCount"));
  if (stream_count != block_streams.size()) return fail(block_at, "data block stream count mismatch");
  QUOR_TRY(const std::uint32_t sub_stream, tree.integer(render_stream, "subStream"));
  if (sub_stream >= block_streams.size()) return fail(stream_at, "substream ordinal out of range");
  const std::size_t block_stream = block_streams[sub_stream];
  const std::uint64_t block_stream_at = tree.nodes[block_stream].offset;
  QUOR_TRY(const std::size_t data_node, child(tree, block, "DATABLOCKDATA"));
  const Bytes data = tree.data(data_node).value_or(Bytes{});
  QUOR_TRY(const std::uint32_t size, tree.integer(block, "size"));
  if (size != data.size()) return fail(block_at, "data block size mismatch");
  QUOR_TRY(const std::string_view render_type, tree.string(block_stream, "renderType"));
  QUOR_TRY(const std::string_view data_type, tree.string(block_stream, "dataType"));
  QUOR_TRY(const std::uint32_t count, tree.integer(block, "elementCount"));
  QUOR_TRY(const std::uint32_t offset, tree.integer(block_stream, "offset"));
  QUOR_TRY(const std::uint32_t stride, tree.integer(block_stream, "stride"));

  const auto unsupported = [&] { return fail(block_stream_at, "unsupported mesh stream kind/format"); };
  const bool object = call.kind == Kind::Object;
  Mesh& m = s.mesh;

  if (render_type == "Vertex" && (data_type == "float3" || data_type == "half4")) {
    call.vertices += count;
    if (call.vertices > max_vertices) return fail(block_at, "total vertex inspector limit exceeded");
    if (s.positions) return fail(stream_at, "duplicate position stream");
    s.positions = true;
    const auto positions = [&m]() -> std::vector<Vec3>& { return m.positions; };
    if (data_type == "float3") {
      QUOR_TRY(check_float_layout<3>(data, count, offset, stride));
      defer<3, false>(s, data, count, offset, stride, positions, finite_values<3>(offset, stride));
    } else {
      QUOR_TRY(check_half_layout<3>(data, count, offset, stride));
      defer<3, true>(s, data, count, offset, stride, positions,
                     [stream_at](const std::vector<Vec3>&, std::size_t nonfinite) -> std::expected<void, Error> {
                       if (nonfinite != 0) return fail(stream_at, "nonfinite half position");
                       return {};
                     });
    }
    return Outcome::Read;
  }
  if (render_type == "Normal" && (data_type == "float3" || data_type == "half4")) {
    if (s.normals) return fail(stream_at, "duplicate normal stream");
    s.normals = true;
    const auto normals = [&m]() -> std::vector<Vec3>& { return m.normals; };
    const auto counted = [&s](const std::vector<Vec3>&, std::size_t nonfinite) -> std::expected<void, Error> {
      s.nonfinite_normals = nonfinite;
      return {};
    };
    if (data_type == "float3") {
      QUOR_TRY(check_float_layout<3>(data, count, offset, stride));
      defer<3, false>(s, data, count, offset, stride, normals, counted);
    } else {
      QUOR_TRY(check_half_layout<3>(data, count, offset, stride));
      defer<3, true>(s, data, count, offset, stride, normals, counted);
    }
    return Outcome::Read;
  }
  if (render_type == "Tangent" || render_type == "Binormal") {
    if (data_type != "float3") return Outcome::Read;  // other forms are not used
    std::vector<Vec3>& field = render_type == "Tangent" ? m.tangents : m.binormals;
    bool& seen = render_type == "Tangent" ? s.tangents : s.binormals;
    if (seen) return fail(stream_at, "duplicate tangent/binormal stream");
    seen = true;
    QUOR_TRY(check_float_layout<3>(data, count, offset, stride));
    defer<3, false>(s, data, count, offset, stride, [&field]() -> std::vector<Vec3>& { return field; }, any_values);
    return Outcome::Read;
  }
  if (render_type == "Color") {
    if (data_type != "uint_color_argb") return Outcome::Read;
    if (!m.colors.empty()) return fail(stream_at, "duplicate color stream");
    QUOR_TRY(m.colors, color_words(data, count, offset, stride));
    return Outcome::Read;
  }
  if (render_type == "ST" && (data_type == "float2" || data_type == "half2")) {
    // The sets' vector may grow as later sets arrive: each set is found by its place.
    const auto set = [&s, index = s.uv_sets.size()]() -> std::vector<Vec2>& { return s.uv_sets[index]; };
    if (data_type == "float2") {
      QUOR_TRY(check_float_layout<2>(data, count, offset, stride));
      s.uv_sets.emplace_back();
      defer<2, false>(s, data, count, offset, stride, set, finite_values<2>(offset, stride));
    } else {
      QUOR_TRY(check_half_layout<2>(data, count, offset, stride));
      s.uv_sets.emplace_back();
      defer<2, true>(s, data, count, offset, stride, set,
                     [&s](const std::vector<Vec2>&, std::size_t nonfinite) -> std::expected<void, Error> {
                       s.uvs_finite = s.uvs_finite && nonfinite == 0;
                       return {};
                     });
    }
    return Outcome::Read;
  }
  if (render_type == "SkinIndices" && data_type == "float") {
    if (s.rigid) return fail(block_stream_at, "invalid or duplicate rigid skin index stream");
    s.rigid = true;
    QUOR_TRY(check_float_layout<1>(data, count, offset, stride));
    defer<1, false>(s, data, count, offset, stride, [&s]() -> std::vector<std::array<float, 1>>& { return s.rigid_values; },
                    [&m, offset, stride, block_stream_at](const std::vector<std::array<float, 1>>& values,
                                                          std::size_t nonfinite) -> std::expected<void, Error> {
                      if (nonfinite != 0) QUOR_TRY(check_finite(values, offset, stride));
                      std::vector<float> rigid;
                      rigid.reserve(values.size());
                      for (const auto& [v] : values) {
                        if (!(v >= 0.0f && v <= 65535.0f) || std::floor(v) != v) {
                          return fail(block_stream_at, "invalid or duplicate rigid skin index stream");
                        }
                        rigid.push_back(v);
                      }
                      m.rigid_skin = std::move(rigid);
                      return {};
                    });
    return Outcome::Read;
  }
  if (render_type == "SkinIndices" && data_type == "uchar4") {
    if (!object) return unsupported();
    if (s.joints) return fail(stream_at, "duplicate skin index stream");
    if (count == 0 || std::uint64_t{stride} < std::uint64_t{offset} + 4 ||
        std::uint64_t{count} * stride != data.size()) {
      return fail(stream_at, "unsupported skin index layout");
    }
    s.joints = decode_all(count, [&](std::size_t i) {
      const std::uint8_t* p = element(data, offset, stride, i);
      return Byte4{p[0], p[1], p[2], p[3]};
    });
    return Outcome::Read;
  }
  if (render_type == "SkinWeights" && data_type == "float4") {
    if (!object) return unsupported();
    if (s.weights) return fail(stream_at, "duplicate skin weight stream");
    QUOR_TRY(check_float_layout<4>(data, count, offset, stride));
    s.weights.emplace();
    defer<4, false>(s, data, count, offset, stride, [&s]() -> std::vector<Vec4>& { return *s.weights; },
                    finite_values<4>(offset, stride));
    return Outcome::Read;
  }
  if (render_type == "SkinnableVertex" && data_type == "float3") {
    if (call.kind == Kind::Static) return Outcome::SkipSource;
    if (!object) return unsupported();
    if (s.positions) return fail(stream_at, "duplicate skinnable stream");
    s.positions = true;
    QUOR_TRY(check_float_layout<3>(data, count, offset, stride));
    defer<3, false>(s, data, count, offset, stride, [&m]() -> std::vector<Vec3>& { return m.positions; },
                    finite_values<3>(offset, stride));
    return Outcome::Read;
  }
  if (render_type == "SkinnableNormal" && data_type == "float3") {
    if (!object) return unsupported();
    if (s.normals) return fail(stream_at, "duplicate skinnable stream");
    s.normals = true;
    QUOR_TRY(check_float_layout<3>(data, count, offset, stride));
    defer<3, false>(s, data, count, offset, stride, [&m]() -> std::vector<Vec3>& { return m.normals; },
                    [&s](const std::vector<Vec3>&, std::size_t nonfinite) -> std::expected<void, Error> {
                      s.nonfinite_normals = nonfinite;
                      return {};
                    });
    return Outcome::Read;
  }
  return unsupported();
}

std::expected<void, Error> read_index_source(Call& call, std::size_t source, Mesh& m) {
  const pssg::Tree& tree = call.tree;
  QUOR_TRY(const std::size_t index_source, child(tree, source, "RENDERINDEXSOURCE"));
  const std::uint64_t at = tree.nodes[index_source].offset;
  QUOR_TRY(const std::string_view primitive, tree.string(index_source, "primitive"));
  QUOR_TRY(const std::string_view format, tree.string(index_source, "format"));
  if (primitive != "triangles" || format != "ushort") return fail(at, "only ushort triangle indices supported");
  QUOR_TRY(const std::uint32_t count, tree.integer(index_source, "count"));
  if (count == 0 || count % 3 != 0 || count > max_indices - call.indices) return fail(at, "unsupported triangle index count");
  call.indices += count;
  QUOR_TRY(const std::size_t data_node, child(tree, index_source, "INDEXSOURCEDATA"));
  const std::uint64_t data_at = tree.nodes[data_node].offset;
  const Bytes data = tree.data(data_node).value_or(Bytes{});
  if (data.size() != std::uint64_t{count} * 2) return fail(data_at, "index count differs from buffer size");
  // Every index is checked through the largest: one index past the vertices is the same
  // refusal, at the same offset, whichever it is.
  std::uint16_t largest = 0;
  std::tie(m.indices, largest) = index_list(data);  // count is at least three
  if (largest >= m.positions.size()) return fail(data_at, "index exceeds vertex count");
  QUOR_TRY(const std::uint32_t maximum, tree.integer(index_source, "maximumIndex"));
  if (maximum < largest || maximum >= m.positions.size()) return fail(at, "declared maximum index differs from buffer");
  return {};
}

// Reads one source; an empty result is a source that the kind skips.
std::expected<std::optional<Mesh>, Error> read_source(Call& call, std::size_t source, std::string_view id,
                                                      std::optional<SkinInfluences4>* slot) {
  const pssg::Tree& tree = call.tree;
  const std::uint64_t at = tree.nodes[source].offset;
  const std::vector<std::size_t> render_streams = children_named(tree, source, "RENDERSTREAM");
  QUOR_TRY(const std::uint32_t stream_count, tree.integer(source, "streamCount"));
  if (stream_count != render_streams.size()) return fail(at, "render stream count mismatch");

  Streams s;
  s.mesh.id = id;
  s.deferred.reserve(render_streams.size());
  // The streams are checked in order up to the first refused or skipping one; the values of
  // those before it are decoded then, and a fault in them comes first, as it lies in an
  // earlier stream.
  std::optional<Error> refused;
  bool skipped = false;
  for (const std::size_t render_stream : render_streams) {
    const auto outcome = read_stream(call, render_stream, s);
    if (!outcome) {
      refused = outcome.error();
      break;
    }
    if (*outcome == Outcome::SkipSource) {
      skipped = true;
      break;
    }
  }
  QUOR_TRY(decode_deferred(s));
  if (refused) return std::unexpected(*refused);
  if (skipped) return std::optional<Mesh>{};

  Mesh& m = s.mesh;
  const std::size_t vertices = m.positions.size();
  if (vertices == 0) return fail(at, "position stream absent");
  if (s.joints.has_value() != s.weights.has_value() ||
      (s.joints && (s.joints->size() != s.weights->size() || s.joints->size() != vertices))) {
    return fail(at, "skin weight and index streams differ");
  }
  if (s.joints && slot != nullptr) {
    if (m.rigid_skin) return fail(at, "mixed rigid and four-weight skin indices");
    *slot = SkinInfluences4{std::move(*s.weights), std::move(*s.joints)};
  } else if (s.joints) {
    // The rigid index of a vertex is its heaviest joint; a tie goes to the later influence.
    std::vector<float> rigid(vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
      std::size_t best = 0;
      for (std::size_t k = 1; k < 4; ++k) {
        if (total_order_key((*s.weights)[v][k]) >= total_order_key((*s.weights)[v][best])) best = k;
      }
      rigid[v] = static_cast<float>((*s.joints)[v][best]);
    }
    m.rigid_skin = std::move(rigid);
    m.skin = SkinInfluences4{std::move(*s.weights), std::move(*s.joints)};
  }
  const auto fits = [&](std::size_t size) { return size == 0 || size == vertices; };
  bool lengths = fits(m.normals.size()) && fits(m.tangents.size()) && fits(m.binormals.size()) && fits(m.colors.size());
  for (const auto& set : s.uv_sets) lengths = lengths && set.size() == vertices;
  if (!lengths) return fail(at, "mesh stream lengths differ");
  if (!s.uv_sets.empty()) {
    m.uvs = std::move(s.uv_sets.front());
    for (std::size_t i = 1; i < s.uv_sets.size(); ++i) m.extra_uvs.push_back(std::move(s.uv_sets[i]));
  }
  if (m.rigid_skin && m.rigid_skin->size() != vertices) return fail(at, "skin index stream length differs");

  QUOR_TRY(read_index_source(call, source, m));

  m.nonfinite_normals = s.nonfinite_normals;
  // Only a set with a value that is not finite can make a vertex count here.
  for (std::size_t v = 0; !s.uvs_finite && v < m.uvs.size(); ++v) {
    bool finite = all_finite(m.uvs[v]);
    for (const auto& set : m.extra_uvs) finite = finite && all_finite(set[v]);
    m.nonfinite_uvs += finite ? 0 : 1;
  }
  return std::optional<Mesh>(std::move(m));
}

}  // namespace

std::expected<std::size_t, Error> child(const pssg::Tree& tree, std::size_t node, std::string_view element) {
  const std::vector<std::size_t> found = children_named(tree, node, element);
  if (found.empty()) return fail(tree.nodes[node].offset, "required child absent");
  if (found.size() > 1) return fail(tree.nodes[node].offset, "expected exactly one child");
  return found.front();
}

template <std::size_t N>
std::expected<std::vector<std::array<float, N>>, Error> floats(std::span<const std::uint8_t> data, std::uint32_t count,
                                                               std::uint32_t offset, std::uint32_t stride, bool finite) {
  QUOR_TRY(check_float_layout<N>(data, count, offset, stride));
  std::vector<std::array<float, N>> out;
  out.reserve(count);
  const std::size_t nonfinite = append_stream<N, false>(data, offset, stride, 0, count, out);
  if (finite && nonfinite != 0) QUOR_TRY(check_finite(out, offset, stride));
  return out;
}

template <std::size_t N>
std::expected<std::vector<std::array<float, N>>, Error> halves(std::span<const std::uint8_t> data, std::uint32_t count,
                                                               std::uint32_t offset, std::uint32_t stride) {
  QUOR_TRY(check_half_layout<N>(data, count, offset, stride));
  std::vector<std::array<float, N>> out;
  out.reserve(count);
  append_stream<N, true>(data, offset, stride, 0, count, out);
  return out;
}

template std::expected<std::vector<std::array<float, 1>>, Error> floats<1>(std::span<const std::uint8_t>, std::uint32_t,
                                                                           std::uint32_t, std::uint32_t, bool);
template std::expected<std::vector<std::array<float, 2>>, Error> floats<2>(std::span<const std::uint8_t>, std::uint32_t,
                                                                           std::uint32_t, std::uint32_t, bool);
template std::expected<std::vector<std::array<float, 3>>, Error> floats<3>(std::span<const std::uint8_t>, std::uint32_t,
                                                                           std::uint32_t, std::uint32_t, bool);
template std::expected<std::vector<std::array<float, 4>>, Error> floats<4>(std::span<const std::uint8_t>, std::uint32_t,
                                                                           std::uint32_t, std::uint32_t, bool);
template std::expected<std::vector<std::array<float, 2>>, Error> halves<2>(std::span<const std::uint8_t>, std::uint32_t,
                                                                           std::uint32_t, std::uint32_t);
template std::expected<std::vector<std::array<float, 3>>, Error> halves<3>(std::span<const std::uint8_t>, std::uint32_t,
                                                                           std::uint32_t, std::uint32_t);

std::expected<std::vector<Byte4>, Error> color_words(std::span<const std::uint8_t> data, std::uint32_t count,
                                                     std::uint32_t offset, std::uint32_t stride) {
  if (!layout_ok(count, offset, stride, 4) || std::uint64_t{count} * stride != data.size()) {
    return fail(0, "unsupported ARGB color layout");
  }
  return decode_all(count, [&](std::size_t i) {
    const std::uint8_t* p = element(data, offset, stride, i);
    return Byte4{p[0], p[1], p[2], p[3]};
  });
}

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1fu;
  std::uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0x1f) return std::bit_cast<float>(sign | 0x7f80'0000u | (mantissa << 13));
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
  if (mantissa == 0) return std::bit_cast<float>(sign);
  // Subnormal: shift the mantissa up until its leading one is the implicit bit.
  std::uint32_t e = 113;
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    --e;
  }
  return std::bit_cast<float>(sign | (e << 23) | ((mantissa & 0x3ffu) << 13));
}

std::expected<std::vector<Mesh>, Error> read_meshes_retaining_skin(const pssg::Tree& tree, Kind kind,
                                                                   std::optional<std::string_view> selected,
                                                                   std::optional<SkinInfluences4>* slot) {
  Call call{tree, kind, {}, {}};
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "DATABLOCK")) continue;
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    if (!call.blocks.emplace(id, node).second) return fail(tree.nodes[node].offset, "duplicate data block ID");
  }
  std::vector<Mesh> out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "RENDERDATASOURCE")) continue;
    QUOR_TRY(const std::string_view id, tree.string(node, "id"));
    if (selected) {
      if (id != *selected) continue;
      if (!out.empty()) return fail(tree.nodes[node].offset, "duplicate selected four-weight source ID");
    }
    QUOR_TRY(std::optional<Mesh> mesh, read_source(call, node, id, slot));
    if (mesh) out.push_back(std::move(*mesh));
  }
  return out;
}

std::expected<std::vector<Mesh>, Error> read_meshes(const pssg::Tree& tree) {
  return read_meshes_retaining_skin(tree, Kind::Plain, std::nullopt, nullptr);
}

std::expected<std::vector<Mesh>, Error> read_static_meshes(const pssg::Tree& tree) {
  return read_meshes_retaining_skin(tree, Kind::Static, std::nullopt, nullptr);
}

std::expected<std::vector<Mesh>, Error> read_object_meshes(const pssg::Tree& tree) {
  return read_meshes_retaining_skin(tree, Kind::Object, std::nullopt, nullptr);
}

std::expected<std::pair<Mesh, SkinInfluences4>, Error> read_four_weight_mesh(const pssg::Tree& tree, std::string_view source) {
  std::optional<SkinInfluences4> slot;
  QUOR_TRY(std::vector<Mesh> meshes, read_meshes_retaining_skin(tree, Kind::Object, source, &slot));
  if (meshes.empty()) return fail(0, "selected four-weight source absent");
  if (!slot) return fail(0, "selected source has no four-weight skin");
  return std::pair{std::move(meshes.front()), std::move(*slot)};
}

}  // namespace quor_formats::mesh
