#include "quor_formats/container/database.hpp"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif
// Where the compiler can build a function for a wider instruction set than the build's own, the
// rows are read with 64-byte masked loads on processors that have them: a row's integers, floats
// and bools eight at a time, and a short text field in one load that reads nothing past it. On
// processors with 32-byte registers but no 64-byte masked loads, the integers and floats are
// widened to cells four at a time and a text field of up to 32 bytes is read in one load of its
// own words.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUOR_DATABASE_MASKED 1
#define QUOR_MASKED_TARGET [[gnu::target("avx512f,avx512bw,avx512vl")]]
#define QUOR_WIDE_TARGET [[gnu::target("avx2")]]
#else
#define QUOR_DATABASE_MASKED 0
#endif

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_formats::database {
namespace {

constexpr std::size_t max_tables = 256;
constexpr std::size_t max_fields = 256;
constexpr std::uint32_t max_text = 4096;
constexpr std::uint64_t max_file = 64ull * 1024 * 1024;
constexpr std::uint32_t max_rows = 100'000;
constexpr std::uint64_t min_row = 4;
constexpr std::uint64_t max_row = 1'048'579;

// How a text field was found: its text, a zero byte, then only zero bytes.
enum class Verdict : std::uint8_t { good, unterminated, padding, not_utf8 };

const char* message(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::unterminated: return "database string lacks terminator";
    case Verdict::padding: return "database string padding/size differs";
    case Verdict::not_utf8: return "database string is not UTF8";
    case Verdict::good: break;
  }
  return "";
}

struct Checked {
  Verdict verdict = Verdict::good;
  std::uint32_t length = 0;
};

// The verdict on a field given the text's length up to its first zero byte (if any lies within
// the field), whether the bytes after it are all zero, and whether any byte before it has its
// high bit set (only then can the text be other than ASCII). A missing terminator comes first,
// then a text longer than its size or bytes after the terminator, then bad UTF-8.
Checked verdict_of(const std::uint8_t* first, bool terminated, std::uint32_t length, bool zero_after, bool high,
                   std::uint32_t size) noexcept {
  if (!terminated) return {Verdict::unterminated, 0};
  if (length > size || !zero_after) return {Verdict::padding, 0};
  if (high && !quor_base::utf8::valid(std::string_view(reinterpret_cast<const char*>(first), length))) {
    return {Verdict::not_utf8, 0};
  }
  return {Verdict::good, length};
}

// Any field, a byte at a time where eight do not fit; its text is copied to `out`.
Checked text_field_scalar(const std::uint8_t* first, std::uint32_t width, std::uint32_t size, char* out) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::uint32_t i = 0;
  bool high = false;
  bool terminated = false;
  std::uint32_t length = width;
  if constexpr (std::endian::native == std::endian::little) {
    // A word's lowest zero byte is exact, and its high bits are looked at only up to that byte.
    for (; width - i >= 8; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, first + i, 8);
      const std::uint64_t zeros = (word - ones) & ~word & highs;
      if (zeros != 0) {
        const auto at = static_cast<std::uint32_t>(std::countr_zero(zeros) / 8);
        const std::uint64_t before = at == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * at));
        terminated = true;
        length = i + at;
        high = high || (before & highs) != 0;
        break;
      }
      high = high || (word & highs) != 0;
    }
  }
  if (!terminated) {
    for (; i < width; ++i) {
      if (first[i] == 0) {
        terminated = true;
        length = i;
        break;
      }
      high = high || first[i] >= 0x80;
    }
  }
  if (!terminated) return {Verdict::unterminated, 0};
  // All the padding at once, without an exit per byte: eight bytes a step, then the rest.
  std::uint64_t padding = 0;
  i = length + 1;
  for (; i < width && width - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, first + i, 8);
    padding |= word;
  }
  for (; i < width; ++i) padding |= first[i];
  const Checked checked = verdict_of(first, true, length, padding == 0, high, size);
  if (checked.verdict == Verdict::good) std::memcpy(out, first, length);
  return checked;
}

// Fields up to this wide are read as a whole in 16-byte chunks, and every chunk is stored to the
// text block whatever the text's length; the block keeps this much room past its texts for the
// last chunk's store.
constexpr std::uint32_t chunked_width = 64;
constexpr std::size_t chunk_room = 16;

#if defined(__x86_64__)
// The zero bytes and the bytes with the high bit of 16 bytes, one bit a byte.
struct ChunkMasks {
  std::uint64_t zeros;
  std::uint64_t highs;
};
ChunkMasks masks_of(__m128i bytes) noexcept {
  const auto zeros = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
  const auto highs = static_cast<std::uint16_t>(_mm_movemask_epi8(bytes));
  return {zeros, highs};
}

// The field's bytes from `i` to its end, 4, 8 or 12 of them, as one chunk: the last 4 are loaded
// alone (the field may end the buffer), and the 8 before them when there are.
__m128i last_chunk(const std::uint8_t* first, std::uint32_t width, std::uint32_t i) noexcept {
  std::uint32_t last;
  std::memcpy(&last, first + width - 4, 4);
  const __m128i tail = _mm_cvtsi32_si128(static_cast<int>(last));
  const std::uint32_t rest = width - i;
  if (rest < 8) return tail;
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + i));
  return rest == 8 ? low : _mm_unpacklo_epi64(low, tail);
}

// A field of at most 64 bytes: its zero bytes and the bytes with the high bit, one bit a byte,
// found 16 bytes at a time, every chunk stored to `out` (which has room for the width rounded
// up to 16). The last 4, 8 or 12 bytes are loaded alone: the field may end the buffer.
Checked text_field_chunked_exact(const std::uint8_t* first, std::uint32_t width, std::uint32_t size,
                                 std::uint64_t field, char* out) noexcept {
  std::uint64_t zeros = 0;
  std::uint64_t highs = 0;
  std::uint32_t i = 0;
  for (; width - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    const ChunkMasks masks = masks_of(bytes);
    zeros |= masks.zeros << i;
    highs |= masks.highs << i;
  }
  if (i != width) {
    const __m128i bytes = last_chunk(first, width, i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    const ChunkMasks masks = masks_of(bytes);
    zeros |= masks.zeros << i;
    highs |= masks.highs << i;
  }
  zeros &= field;  // the bytes a short last load made up
  const std::uint64_t lowest = zeros & (~zeros + 1);  // the terminator's bit, or none
  const auto length = static_cast<std::uint32_t>(std::countr_zero(zeros));  // 64 when none
  // Adding the terminator's bit to a field zero from it on carries out of the field.
  const bool zero_after = ((zeros + lowest) & field) == 0;
  const bool high = (highs & (lowest - 1)) != 0;
  return verdict_of(first, zeros != 0, length, zero_after, high, size);
}

// `text_field_chunked_exact` for a field that is all ASCII: only its zero bytes are found one bit
// a byte, and whether any byte has the high bit from all the chunks at once. A good ASCII field
// (terminated, no longer than its size, zero after its text) costs one test; any other is read
// again by `text_field_chunked_exact`, so every field is judged as it judges.
Checked text_field_chunked(const std::uint8_t* first, std::uint32_t width, std::uint32_t size, std::uint64_t field,
                           char* out) noexcept {
  std::uint64_t zeros = 0;
  __m128i any = _mm_setzero_si128();
  std::uint32_t i = 0;
  for (; width - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    zeros |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))} << i;
    any = _mm_or_si128(any, bytes);
  }
  if (i != width) {
    const __m128i bytes = last_chunk(first, width, i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    zeros |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))} << i;
    any = _mm_or_si128(any, bytes);
  }
  zeros &= field;  // the bytes a short last load made up
  const std::uint64_t lowest = zeros & (~zeros + 1);  // the terminator's bit, or none
  const auto length = static_cast<std::uint32_t>(std::countr_zero(zeros));  // 64 when none
  // Adding the terminator's bit to a field zero from it on carries out of the field.
  const bool zero_after = ((zeros + lowest) & field) == 0;
  if (_mm_movemask_epi8(any) == 0 && zeros != 0 && length <= size && zero_after) [[likely]] {
    return {Verdict::good, length};
  }
  return text_field_chunked_exact(first, width, size, field, out);
}
#endif

// A text field of `width` bytes at `first` (`field` has a bit for each of its bytes when it is
// at most 64 bytes wide), its text copied to `out`, which has room for its size plus
// `chunk_room` bytes.
Checked text_field(const std::uint8_t* first, std::uint32_t width, std::uint32_t size, std::uint64_t field,
                   char* out) noexcept {
#if defined(__x86_64__)
  if (width <= chunked_width) return text_field_chunked(first, width, size, field, out);
#else
  (void)field;
#endif
  return text_field_scalar(first, width, size, out);
}

#if QUOR_DATABASE_MASKED
// Room past the texts for `text_field_masked`'s store of a whole 64-byte register.
constexpr std::size_t masked_room = 64;
// Room past the texts for `text_field_wide`'s store of a whole 32-byte register.
constexpr std::size_t wide_room = 32;

// `text_field` on a processor with 32-byte registers: a field of at most 32 bytes (its width is
// always whole words) is loaded in one step under a mask of its words, which reads none of the
// bytes past it (so it may end the buffer), its zero bytes and high bits found one bit a byte,
// and all 32 bytes stored to `out` (which has room for its size plus `wide_room`). A good ASCII
// field costs one test; any other goes to `text_field`, so every field is judged as it judges.
QUOR_WIDE_TARGET inline Checked text_field_wide(const std::uint8_t* first, std::uint32_t width, std::uint32_t size,
                                                std::uint64_t field, char* out) noexcept {
  if (width <= 32) {
    const __m256i words = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(width / 4)),
                                             _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i bytes = _mm256_maskload_epi32(reinterpret_cast<const int*>(first), words);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    const std::uint64_t zeros =
        std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())))} &
        field;
    const bool high = _mm256_movemask_epi8(bytes) != 0;
    const std::uint64_t lowest = zeros & (~zeros + 1);  // the terminator's bit, or none
    const auto length = static_cast<std::uint32_t>(std::countr_zero(zeros));  // 64 when none
    // Adding the terminator's bit to a field zero from it on carries out of the field.
    const bool zero_after = ((zeros + lowest) & field) == 0;
    if (!high && zeros != 0 && length <= size && zero_after) [[likely]] return {Verdict::good, length};
  }
  return text_field(first, width, size, field, out);
}

// `text_field` on a processor with 64-byte masked loads: a field of at most 64 bytes is loaded
// in one step that reads none of the bytes past it (so it may end the buffer), its zero bytes
// and high bits found one bit a byte, and all 64 bytes stored to `out` (which has room for its
// size plus `masked_room`). A good ASCII field costs one test; any other goes to `text_field`,
// so every field is judged as it judges.
QUOR_MASKED_TARGET inline Checked text_field_masked(const std::uint8_t* first, std::uint32_t width, std::uint32_t size,
                                                    std::uint64_t field, char* out) noexcept {
  if (width <= 64) {
    const __m512i bytes = _mm512_maskz_loadu_epi8(field, first);
    _mm512_storeu_si512(out, bytes);
    const std::uint64_t zeros = _mm512_mask_testn_epi8_mask(field, bytes, bytes);
    const std::uint64_t highs = _mm512_movepi8_mask(bytes);
    const std::uint64_t lowest = zeros & (~zeros + 1);  // the terminator's bit, or none
    const auto length = static_cast<std::uint32_t>(std::countr_zero(zeros));  // 64 when none
    // Adding the terminator's bit to a field zero from it on carries out of the field.
    const bool zero_after = ((zeros + lowest) & field) == 0;
    if (highs == 0 && zeros != 0 && length <= size && zero_after) [[likely]] return {Verdict::good, length};
  }
  return text_field(first, width, size, field, out);
}
#endif

// A cell written as one store of its two words.
void put(Cell* at, std::uint32_t word, std::uint32_t length) noexcept {
  static_assert(sizeof(Cell) == 8 && offsetof(Cell, word) == 0 && offsetof(Cell, length) == 4);
  const std::uint64_t both = std::endian::native == std::endian::little ? (std::uint64_t{length} << 32) | word
                                                                        : (std::uint64_t{word} << 32) | length;
  std::memcpy(static_cast<void*>(at), &both, 8);
}

// A 32-bit little-endian word at `at`.
std::uint32_t word_at(const std::uint8_t* at) noexcept {
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// The one value of a schema attribute; absent or given twice is refused.
std::expected<std::string_view, Error> attribute(const binxml::Element& element, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& attribute : element.attributes) {
    if (attribute.name != name) continue;
    if (found) return fail(0, "duplicate database schema field");
    found = attribute.value;
  }
  if (!found) return fail(0, "database schema field absent");
  return *found;
}

std::optional<Kind> kind_of(std::string_view type) {
  if (type == "int") return Kind::integer;
  if (type == "float") return Kind::floating;
  if (type == "bool") return Kind::boolean;
  if (type == "string") return Kind::text;
  return std::nullopt;
}

std::expected<FieldSchema, Error> field_schema(const binxml::Element& element, std::size_t index) {
  if (element.name != "field") return fail(index, "unsupported database schema column");
  FieldSchema field;
  QUOR_TRY(const auto type, attribute(element, "type"));
  const auto kind = kind_of(type);
  if (!kind) return fail(index, "unknown database field type");
  field.kind = *kind;
  if (field.kind == Kind::text) {
    QUOR_TRY(const auto size_text, attribute(element, "size"));
    // The number parser takes an optional "+" and refuses "-" for unsigned numbers, empty
    // text, signs alone, other characters and overflow.
    const auto size = quor_base::parse::integer<std::uint32_t>(size_text);
    if (!size) return fail(index, "invalid database string size");
    if (*size < 1 || *size > max_text) return fail(index, "database string size exceeds bound");
    field.size = *size;
  }
  QUOR_TRY(const auto name, attribute(element, "name"));
  field.name = name;
  return field;
}

std::uint32_t width_of(const FieldSchema& field) noexcept { return width(field.kind, field.size); }

// How a table's rows are read, made once from its fields: the integers and floats side by side
// in a row copied as runs, the bools made 0 or 1, and the texts checked and copied, each at its
// offset from the row's marker into its cell of the row. Only a text can fail, so reading them
// after the other fields gives the first failing field of a row as reading in field order does.
struct Plan {
  struct Words {
    std::uint32_t offset;
    std::uint32_t cell;
    std::uint32_t count;
  };
  struct Flag {
    std::uint32_t offset;
    std::uint32_t cell;
  };
  struct Text {
    std::uint32_t offset;
    std::uint32_t cell;
    std::uint32_t width;
    std::uint32_t size;
    std::uint64_t field;  // a bit for each byte of a field up to 64 bytes wide
  };
  // Up to eight integers, floats and bools side by side in a row, read together where a
  // processor has masked loads; `lanes` has a bit for each, `flags` for each bool.
  struct Scalars {
    std::uint32_t offset;
    std::uint32_t cell;
    std::uint8_t lanes;
    std::uint8_t flags;
  };
  std::vector<Words> words;
  std::vector<Flag> flags;
  std::vector<Scalars> scalars;  // the same integers, floats and bools as `words` and `flags`
  std::vector<Text> texts;
  std::uint64_t stride = 4;      // a row's bytes with its marker
  std::uint64_t text_bound = 0;  // the sum of the text fields' sizes
};

Plan plan_of(const std::vector<FieldSchema>& fields) {
  Plan plan;
  std::uint32_t offset = 4;
  for (std::uint32_t cell = 0; cell < fields.size(); ++cell) {
    const FieldSchema& field = fields[cell];
    const std::uint32_t field_width = width_of(field);
    switch (field.kind) {
      case Kind::integer:
      case Kind::floating:
        if (!plan.words.empty() && plan.words.back().cell + plan.words.back().count == cell) {
          ++plan.words.back().count;
        } else {
          plan.words.push_back({offset, cell, 1});
        }
        break;
      case Kind::boolean: plan.flags.push_back({offset, cell}); break;
      case Kind::text:
        plan.texts.push_back({offset, cell, field_width, field.size,
                              field_width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << field_width) - 1});
        plan.text_bound += field.size;
        break;
    }
    if (field.kind != Kind::text) {
      Plan::Scalars* last = plan.scalars.empty() ? nullptr : &plan.scalars.back();
      const int lanes = last == nullptr ? 0 : std::popcount(last->lanes);
      if (last == nullptr || last->cell + static_cast<std::uint32_t>(lanes) != cell || lanes == 8) {
        plan.scalars.push_back({offset, cell, 0, 0});
        last = &plan.scalars.back();
      }
      const auto lane = static_cast<std::uint8_t>(1u << (cell - last->cell));
      last->lanes = static_cast<std::uint8_t>(last->lanes | lane);
      if (field.kind == Kind::boolean) last->flags = static_cast<std::uint8_t>(last->flags | lane);
    }
    offset += field_width;
  }
  plan.stride = offset;
  return plan;
}

// One table's row block, which lies in the buffer as a whole, and how its rows are read.
struct RowBlock {
  const Plan& plan;
  const std::uint8_t* bytes;  // the buffer, where failures' offsets are counted from
  std::uint64_t first_row;
  std::uint32_t rows;
  std::uint32_t marker;  // each row's marker as it lies in the buffer
  std::size_t width;     // cells a row
};

#if QUOR_DATABASE_MASKED
// Up to eight integers, floats and bools side by side, in one masked load of their words: each
// word widened to a cell, a bool's made 0 or 1, and the cells stored in one masked store.
QUOR_MASKED_TARGET inline void put_scalars(Cell* to, const std::uint8_t* from, Plan::Scalars run) noexcept {
  static_assert(std::endian::native == std::endian::little);
  const __m256i words = _mm256_maskz_loadu_epi32(run.lanes, from);
  const __m512i cells = _mm512_maskz_cvtepu32_epi64(run.lanes, words);
  const __mmask8 set = _mm512_test_epi64_mask(cells, cells);
  const __m512i flags = _mm512_maskz_mov_epi64(set, _mm512_set1_epi64(1));
  _mm512_mask_storeu_epi64(to, run.lanes, _mm512_mask_mov_epi64(cells, run.flags, flags));
}

// A run of integers and floats side by side on a processor with 32-byte registers: their words
// widened to cells four at a time, then two, then one; nothing past the run is read or written.
QUOR_WIDE_TARGET inline void put_words_wide(Cell* to, const std::uint8_t* from, std::uint32_t count) noexcept {
  static_assert(std::endian::native == std::endian::little && sizeof(Cell) == 8 && offsetof(Cell, word) == 0);
  std::uint32_t i = 0;
  for (; count - i >= 4; i += 4) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_cvtepu32_epi64(words));
  }
  if (count - i >= 2) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_cvtepu32_epi64(words));
    i += 2;
  }
  if (i != count) put(to + i, word_at(from + 4 * i), 0);
}
#endif

// How a table's rows are read: field by field with the build's own instructions, or with the
// 32-byte registers or the 64-byte masked loads of the processor it runs on.
enum class Form : std::uint8_t { portable, wide, masked };

// Reads a table's rows into `cells` and their texts one after another into `texts`; returns the
// texts' bytes. Stops at a row's first failure, which it leaves in `failure`. Built for each
// form: read `wide`, `texts` has `wide_room` past its texts, read `masked`, `masked_room`.
template <Form form>
[[gnu::always_inline]] inline std::size_t read_row_block(const RowBlock& block, Cell* cells, char* texts,
                                                         std::optional<Error>& failure) {
  // The plan and the bounds in locals of the loop: the text stores may write any byte, so
  // what is read through references would be read again after each of them.
  const std::span<const Plan::Words> words = block.plan.words;
  const std::span<const Plan::Flag> flags = block.plan.flags;
  [[maybe_unused]] const std::span<const Plan::Scalars> scalars = block.plan.scalars;
  const std::span<const Plan::Text> text_fields = block.plan.texts;
  const std::uint64_t stride = block.plan.stride;
  const std::uint32_t rows = block.rows;
  const std::uint32_t expected_marker = block.marker;
  const std::size_t cells_a_row = block.width;
  const std::uint8_t* const bytes = block.bytes;
  std::size_t used = 0;
  const std::uint8_t* row = bytes + block.first_row;
  Cell* out = cells;
  // The whole block was checked to lie in the buffer: each row's marker and fields are read
  // without a check of their own.
  for (std::uint32_t r = 0; r < rows; ++r, row += stride, out += cells_a_row) {
    std::uint32_t marker;
    std::memcpy(&marker, row, 4);
    if (marker != expected_marker) [[unlikely]] {
      failure = fail(static_cast<std::uint64_t>(row - bytes), "database row marker differs from table").error();
      return used;
    }
    // Each step taken by value, so that the cell stores, which may write any byte, do not make
    // the loop read it again.
#if QUOR_DATABASE_MASKED
    if constexpr (form == Form::masked) {
      for (const Plan::Scalars run : scalars) put_scalars(out + run.cell, row + run.offset, run);
    } else if constexpr (form == Form::wide) {
      for (const Plan::Words run : words) put_words_wide(out + run.cell, row + run.offset, run.count);
      for (const Plan::Flag flag : flags) put(out + flag.cell, word_at(row + flag.offset) != 0 ? 1u : 0u, 0);
    } else
#endif
    {
      for (const Plan::Words run : words) {
        const std::uint8_t* const from = row + run.offset;
        Cell* const to = out + run.cell;
        for (std::uint32_t i = 0; i < run.count; ++i) put(to + i, word_at(from + 4 * i), 0);
      }
      for (const Plan::Flag flag : flags) put(out + flag.cell, word_at(row + flag.offset) != 0 ? 1u : 0u, 0);
    }
    for (const Plan::Text& text : text_fields) {
      const std::uint8_t* field = row + text.offset;
      Checked checked;
#if QUOR_DATABASE_MASKED
      if constexpr (form == Form::masked) {
        checked = text_field_masked(field, text.width, text.size, text.field, texts + used);
      } else if constexpr (form == Form::wide) {
        checked = text_field_wide(field, text.width, text.size, text.field, texts + used);
      } else
#endif
      {
        checked = text_field(field, text.width, text.size, text.field, texts + used);
      }
      if (checked.verdict != Verdict::good) [[unlikely]] {
        failure = fail(static_cast<std::uint64_t>(field - bytes), message(checked.verdict)).error();
        return used;
      }
      put(out + text.cell, static_cast<std::uint32_t>(used), checked.length);
      used += checked.length;
    }
  }
  return used;
}

std::size_t read_row_block_plain(const RowBlock& block, Cell* cells, char* texts, std::optional<Error>& failure) {
  return read_row_block<Form::portable>(block, cells, texts, failure);
}

#if QUOR_DATABASE_MASKED
QUOR_WIDE_TARGET std::size_t read_row_block_wide(const RowBlock& block, Cell* cells, char* texts,
                                                 std::optional<Error>& failure) {
  return read_row_block<Form::wide>(block, cells, texts, failure);
}

QUOR_MASKED_TARGET std::size_t read_row_block_masked(const RowBlock& block, Cell* cells, char* texts,
                                                     std::optional<Error>& failure) {
  return read_row_block<Form::masked>(block, cells, texts, failure);
}
#endif

}  // namespace

std::uint32_t width(Kind kind, std::uint32_t size) noexcept {
  if (kind != Kind::text) return 4;
  return (size + 5) & ~std::uint32_t{3};
}

const Table* Database::table(std::string_view name) const noexcept {
  for (const auto& table : tables) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

std::size_t Database::footprint() const noexcept {
  // A string's own buffer counts once it outgrows the in-place one.
  const auto heap = [](const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; };
  std::size_t bytes = sizeof(Database) + tables.capacity() * sizeof(Table);
  for (const Table& table : tables) {
    bytes += heap(table.name) + table.fields.capacity() * sizeof(std::string) + table.kinds.capacity() +
             table.rows.footprint() + heap(table.texts);
    for (const std::string& field : table.fields) bytes += heap(field);
  }
  return bytes;
}

std::optional<std::size_t> Row::position(std::string_view field) const noexcept {
  for (std::size_t i = 0; i < table->fields.size(); ++i) {
    if (table->fields[i] == field) {
      if (i < values.size() && i < table->kinds.size()) return i;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::int32_t> Row::int_(std::string_view field) const noexcept {
  const auto at = position(field);
  if (!at) return std::nullopt;
  switch (table->kinds[*at]) {
    case Kind::integer: return static_cast<std::int32_t>(values[*at].word);
    case Kind::boolean: return values[*at].word != 0 ? 1 : 0;
    default: return std::nullopt;
  }
}

std::optional<float> Row::float_(std::string_view field) const noexcept {
  const auto at = position(field);
  if (!at || table->kinds[*at] != Kind::floating) return std::nullopt;
  return std::bit_cast<float>(values[*at].word);
}

std::optional<std::string_view> Row::text(std::string_view field) const noexcept {
  const auto at = position(field);
  if (!at || table->kinds[*at] != Kind::text) return std::nullopt;
  const Cell cell = values[*at];
  return std::string_view(table->texts).substr(cell.word, cell.length);
}

namespace {

// `read_rows` in one form, which the processor must be able to run.
std::expected<Database, Error> read_rows_as(const Schema& schema, std::span<const std::uint8_t> buffer, Form form) {
#if QUOR_DATABASE_MASKED
  const std::size_t text_room = form == Form::masked ? masked_room : form == Form::wide ? wide_room : chunk_room;
#else
  const std::size_t text_room = chunk_room;
#endif
  const std::uint64_t length = buffer.size();
  if (length < 4 || length > max_file || std::memcmp(buffer.data(), "SBDN", 4) != 0) {
    return fail(0, "unsupported database framing/bounds");
  }
  Database database;
  database.tables.reserve(schema.size());
  std::uint64_t k = 4;
  for (std::size_t t = 0; t < schema.size(); ++t) {
    const TableSchema& declared = schema[t];
    const auto position = static_cast<std::uint8_t>(t & 0xff);
    const std::uint8_t table_marker[4] = {position, 'L', 'B', 'T'};
    if (length - k < 4 || std::memcmp(buffer.data() + k, table_marker, 4) != 0) {
      return fail(k, "database table marker differs from schema order");
    }
    if (length - k < 8) return fail(k, "truncated database table count");
    Cursor count_field(buffer, k + 4, length);
    const std::uint32_t row_count = quor_base::must(count_field.u32_le());  // in range: checked above
    std::uint64_t row_size = 0;
    for (const auto& field : declared.fields) row_size += width(field.kind, field.size);
    if (declared.fields.empty() || row_count > max_rows || row_size < min_row || row_size > max_row) {
      return fail(k, "database row bounds exceeded");
    }
    const std::uint64_t block = row_count * (row_size + 4);
    if (block > length - (k + 8)) return fail(k + 8, "truncated database rows");

    Table table;
    table.name = std::string(declared.name);
    table.fields.reserve(declared.fields.size());
    table.kinds.reserve(declared.fields.size());
    for (const auto& field : declared.fields) {
      table.fields.emplace_back(field.name);
      table.kinds.push_back(field.kind);
    }
    const Plan plan = plan_of(declared.fields);
    const std::size_t width = declared.fields.size();
    Cell* const cells = table.rows.prepare(row_count, width).data();
    const std::uint8_t row_marker[4] = {'I', 'T', 'M', position};
    std::uint32_t marker_word;
    std::memcpy(&marker_word, row_marker, 4);
    const std::uint64_t first_row = k + 8;
    std::optional<Error> failure;
    // Every text fits in its field, so the block never needs more than the texts' sizes, with
    // room past the last for the stores of a field's last chunk (a table without texts or rows
    // takes none): it is sized once, the texts are written into it one after another and it is
    // cut to what they took.
    const std::size_t room = plan.text_bound == 0 || row_count == 0 ? 0 : std::size_t{row_count} * plan.text_bound + text_room;
    table.texts.resize_and_overwrite(room, [&](char* texts, std::size_t) -> std::size_t {
      const RowBlock block_to_read{plan, buffer.data(), first_row, row_count, marker_word, width};
#if QUOR_DATABASE_MASKED
      if (form == Form::masked) return read_row_block_masked(block_to_read, cells, texts, failure);
      if (form == Form::wide) return read_row_block_wide(block_to_read, cells, texts, failure);
#endif
      return read_row_block_plain(block_to_read, cells, texts, failure);
    });
    if (failure) return std::unexpected(std::move(*failure));
    database.tables.push_back(std::move(table));
    k = first_row + block;
  }
  if (k != length) return fail(k, "unexpected database tail or schema mismatch");
  return database;
}

}  // namespace

namespace {

// Whether the processor has 32-byte registers.
bool wide_registers() noexcept {
#if QUOR_DATABASE_MASKED
  __builtin_cpu_init();  // done already unless this runs before the program's constructors
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// Whether the processor has 64-byte masked loads.
bool masked_loads() noexcept {
#if QUOR_DATABASE_MASKED
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vl") != 0;
#else
  return false;
#endif
}

}  // namespace

std::expected<Database, Error> read_rows(const Schema& schema, std::span<const std::uint8_t> buffer) {
  return read_rows_as(schema, buffer, masked_loads() ? Form::masked : wide_registers() ? Form::wide : Form::portable);
}

std::expected<Database, Error> read_rows_wide(const Schema& schema, std::span<const std::uint8_t> buffer) {
  return read_rows_as(schema, buffer, wide_registers() ? Form::wide : Form::portable);
}

std::expected<Database, Error> read_rows_portable(const Schema& schema, std::span<const std::uint8_t> buffer) {
  return read_rows_as(schema, buffer, Form::portable);
}

std::expected<Schema, Error> read_schema(std::span<const std::uint8_t> schema_buffer) {
  QUOR_TRY(const auto document, binxml::read(schema_buffer));
  const auto& elements = document.elements;
  const binxml::Element& root = elements.front();  // a document always has its root
  if (root.name != "schema") return fail(0, "database schema root differs");
  if (root.children.empty()) return fail(0, "unsupported database table count");
  Schema schema;
  for (const std::size_t t : root.children) {
    const binxml::Element& element = elements[t];
    if (element.name != "table" || element.children.size() > max_fields) {
      return fail(t, "unsupported database schema table");
    }
    TableSchema table;
    table.fields.reserve(element.children.size());
    for (const std::size_t f : element.children) {
      QUOR_TRY(auto field, field_schema(elements[f], f));
      table.fields.push_back(field);
    }
    QUOR_TRY(const auto name, attribute(element, "name"));
    table.name = name;
    schema.push_back(std::move(table));
  }
  if (schema.size() > max_tables) return fail(0, "unsupported database table count");
  return schema;
}

std::expected<Database, Error> read(std::span<const std::uint8_t> schema_buffer,
                                    std::span<const std::uint8_t> database_buffer) {
  QUOR_TRY(const auto schema, read_schema(schema_buffer));
  return read_rows(schema, database_buffer);
}

}  // namespace quor_formats::database
