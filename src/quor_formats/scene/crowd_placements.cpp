/*
 * Reads a binary crowd file into a `Crowd` and refuses it unless its parts agree with each other.
 * Control runs through the header, the cells, the group block, the descriptors and then each
 * group's body and name; the closing checks compare the totals gathered on the way. The order
 * matters: each range is proved before `word` or `f32` reads from it, and the cells must be
 * complete before a standing record can be checked against them. `Held` keeps the bytes together
 * with the crowd read from them.
 */
#include "quor_formats/scene/crowd_placements.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_formats/scene/placement_table.hpp"

namespace quor_formats::crowd_placements {
namespace {

using placement_table::word;

constexpr std::string_view unsupported_header = "unsupported crowd header";
constexpr std::string_view nonfinite = "nonfinite crowd value";
constexpr std::string_view invalid_cells = "invalid crowd cells";
constexpr std::string_view invalid_cell = "invalid crowd cell";
constexpr std::string_view invalid_group_header = "invalid crowd group header";
constexpr std::string_view orientation_or_bounds = "crowd orientation/bounds";
constexpr std::string_view accounting = "crowd total/tail accounting";

// The range error at `at` unless the file holds `end` bytes.
Result<void> need(std::uint64_t length, std::uint64_t end, std::uint64_t at) {
  // `end` is exclusive, so a file of exactly `end` bytes passes. `at` is the start of the range,
  // which is where the error is reported.
  if (length < end) return fail(at, range_exceeded);
  return {};
}

// A failed load turns into 0.0 without an error, so callers prove the range with `need` first.
float f32(Bytes bytes, std::uint64_t at) { return load_f32_le(bytes, at).value_or(0.0f); }

// Fills the grid part of `out` and the cell count, and proves that all cell records lie in the
// file, which `read_cells` relies on.
Result<void> read_header(Bytes bytes, Crowd& out, std::uint32_t& cell_count) {
  const std::uint64_t length = bytes.size();
  QUOR_TRY(const std::uint32_t grid, load_u32_le(bytes, grid_offset_at));
  if (grid != grid_offset) return fail(0, unsupported_header);
  QUOR_TRY(const std::uint32_t cells, load_u32_le(bytes, cells_block_at));
  if (cells != cells_block) return fail(0, unsupported_header);
  QUOR_TRY(need(length, groups_block_at + 4, groups_block_at));

  QUOR_TRY(need(length, square_at, origin_at));
  out.origin = {f32(bytes, origin_at), f32(bytes, origin_at + 4)};
  if (!std::isfinite(out.origin[0]) || !std::isfinite(out.origin[1])) return fail(origin_at, nonfinite);
  QUOR_TRY(need(length, columns_at, square_at));
  out.square_size = {f32(bytes, square_at), f32(bytes, square_at + 4)};
  if (!std::isfinite(out.square_size[0]) || !std::isfinite(out.square_size[1])) return fail(square_at, nonfinite);
  QUOR_TRY(out.columns, load_u32_le(bytes, columns_at));
  QUOR_TRY(out.rows, load_u32_le(bytes, rows_at));
  // Written as a negated comparison, this refuses zero and negative sizes. Bad column and row
  // counts are also reported at the square size.
  if (!(out.square_size[0] > 0.0f) || !(out.square_size[1] > 0.0f) || out.columns == 0 || out.rows == 0) {
    return fail(square_at, "invalid crowd grid");
  }

  QUOR_TRY(cell_count, load_u32_le(bytes, cell_count_at));
  // The limit is applied before the count sizes anything or drives a loop.
  if (cell_count > max_cells) return fail(cell_count_at, invalid_cells);
  QUOR_TRY(const std::uint32_t records_at, load_u32_le(bytes, cell_records_at));
  if (records_at != header_size) return fail(cell_count_at, invalid_cells);
  QUOR_TRY(const std::uint32_t count_again, load_u32_le(bytes, cell_count_again_at));
  if (count_again != cell_count) return fail(cell_count_at, invalid_cells);

  const std::uint64_t cells_end = header_size + cell_size * cell_count;
  QUOR_TRY(need(length, cells_end, header_size));
  // The group block must start right where the cells end, with no gap.
  if (word(bytes, groups_block_at) != cells_end) return fail(groups_block_at, "crowd cell/type offset mismatch");
  return {};
}

Result<void> read_cells(Bytes bytes, Crowd& out, std::uint32_t count) {
  // Widened before multiplying: 65,536 columns by 65,536 rows would wrap to 0 in 32 bits and every
  // slot would be refused.
  const std::uint64_t squares = std::uint64_t{out.columns} * out.rows;
  out.cells.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t c = header_size + cell_size * k;
    Cell cell;
    QUOR_TRY(cell.bounds, floats(bytes, c + cell_box_at));
    cell.slot = word(bytes, c + cell_slot_at);
    cell.total = word(bytes, c + cell_total_at);
    cell.moving = word(bytes, c + cell_moving_at);
    // Each record repeats its own index, and its slot must name a square of the grid.
    if (word(bytes, c + cell_ordinal_at) != k || cell.slot >= squares) return fail(c, invalid_cell);
    // A cell is either all standing or all moving: with a total of 10, `moving` may be 0 or 10 but
    // not 4.
    if (cell.moving != 0 && cell.moving != cell.total) return fail(c, invalid_cell);
    for (std::size_t axis = 0; axis < 3; ++axis) {
      // The box is three minima followed by three maxima. `floats` has already refused NaN, which
      // would slip through this comparison.
      if (cell.bounds[axis] > cell.bounds[axis + 3]) return fail(c, invalid_cell);
    }
    out.cells.push_back(cell);
  }
  return {};
}

// The checks of one standing record at `p` against its cell and the grid.
Result<Standing> read_standing(Bytes bytes, const Crowd& crowd, std::uint64_t p) {
  QUOR_TRY(const auto f, floats(bytes, p));
  Standing s{{f[0], f[1]}, {f[2], f[3], f[4]}, f[5], word(bytes, p + standing_cell_at)};
  if (s.cell >= crowd.cells.size()) return fail(p + standing_cell_at, "crowd cell reference");
  const Cell& cell = crowd.cells[s.cell];
  // Bodies in such a cell are all moving, so a standing record can't belong to it.
  if (cell.moving != 0) return fail(p + standing_cell_at, "standing crowd references moving cell");

  const float o0 = s.orientation[0] * s.orientation[0];
  const float o1 = s.orientation[1] * s.orientation[1];
  const float squared = o0 + o1;
  // The orientation must be close to unit length: (0.6, 0.8) gives about 1. Finite values so large
  // that their squares overflow give infinity and fail here too.
  if (std::abs(squared - 1.0f) > unit_tolerance) return fail(p, orientation_or_bounds);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    if (s.position[axis] < cell.bounds[axis] - box_tolerance ||
        s.position[axis] > cell.bounds[axis + 3] + box_tolerance) {
      return fail(p, orientation_or_bounds);
    }
  }

  // Double precision from the single values: the square under the body.
  const double column = std::floor((double{s.position[0]} - double{crowd.origin[0]}) / double{crowd.square_size[0]});
  // Rows run along `position[2]`, so `position[1]` has no part in the grid. Rounding down matters
  // just outside the origin: -0.5 becomes -1 and is refused, where a plain conversion would give
  // row 0.
  const double row = std::floor((double{s.position[2]} - double{crowd.origin[1]}) / double{crowd.square_size[1]});
  if (column < 0.0 || row < 0.0 || column >= static_cast<double>(crowd.columns) ||
      row >= static_cast<double>(crowd.rows)) {
    return fail(p, "crowd grid position");
  }
  // Both lie in [0, 2^32) here, so the conversions and the product are exact.
  const std::uint64_t slot = static_cast<std::uint64_t>(row) * crowd.columns + static_cast<std::uint64_t>(column);
  // Slots count along the rows: with 10 columns, row 2 and column 3 make slot 23. The body must
  // stand in the very square its cell names.
  if (slot != cell.slot) return fail(p, "crowd grid position");
  return s;
}

}  // namespace

// A moving group gives an empty span, as does a standing group with no bodies. The span points
// into the group's own vector and lasts no longer than that.
std::span<const Standing> Group::standing() const noexcept {
  if (const auto* records = std::get_if<std::vector<Standing>>(&body)) return *records;
  return {};
}

Result<std::array<float, 6>> floats(Bytes bytes, std::uint64_t offset) {
  return placement_table::finite_floats<6>(bytes, offset, nonfinite);
}

// Takes two passes over the descriptors, because the last body ends where the names begin and that
// is known only once every name offset has been seen.
Result<Crowd> read(Bytes bytes) {
  const std::uint64_t length = bytes.size();
  Crowd out;
  std::uint32_t cell_count = 0;
  QUOR_TRY(read_header(bytes, out, cell_count));
  QUOR_TRY(read_cells(bytes, out, cell_count));

  // The group block. Every field is a u32 and the group count is at most 100,000, so all the
  // offsets below stay far inside 64 bits.
  const std::uint64_t g = header_size + cell_size * cell_count;
  QUOR_TRY(need(length, g + block_size, g));
  const std::uint32_t group_count = word(bytes, g + block_groups_at);
  out.total = word(bytes, g + block_total_at);
  const std::uint32_t moving_count = word(bytes, g + block_moving_count_at);
  const std::uint32_t standing_count = word(bytes, g + block_standing_count_at);
  const std::uint64_t descriptors_at = g + block_size;
  // The moving descriptors must follow the block directly. The counts are added in 64 bits, since
  // a 32-bit sum could wrap round to match `group_count`. Both limits are checked before any count
  // is used to reserve memory.
  if (word(bytes, g + block_moving_at_at) != descriptors_at ||
      group_count != std::uint64_t{moving_count} + standing_count || out.total > max_bodies ||
      group_count > max_groups) {
    return fail(g, invalid_group_header);
  }
  const std::uint64_t standing_at = descriptors_at + descriptor_size * moving_count;
  QUOR_TRY(need(length, standing_at, descriptors_at));
  // Standing descriptors follow the moving ones without a gap, so both form one table in which an
  // index below `moving_count` means a moving group.
  if (word(bytes, g + block_standing_at_at) != standing_at) return fail(g, invalid_group_header);
  const std::uint64_t bodies_at = descriptors_at + descriptor_size * group_count;  // B
  QUOR_TRY(need(length, bodies_at, descriptors_at));
  // The steps below need at least one descriptor, since the first one's body offset is read
  // unconditionally.
  if (group_count == 0) return fail(g, "empty crowd catalogue unsupported");

  // The descriptors, and the name table's start T: the smallest name offset.
  std::uint64_t names_at = length;
  for (std::uint64_t k = 0; k < group_count; ++k) {
    const std::uint64_t d = descriptors_at + descriptor_size * k;
    const std::uint32_t name = word(bytes, d + descriptor_name_at);
    // The count is stored twice and must agree. Names and bodies may not reach back into the
    // descriptor table.
    if (word(bytes, d + descriptor_count_at) != word(bytes, d + descriptor_count_again_at) || name >= length ||
        name < bodies_at || word(bytes, d + descriptor_body_at) < bodies_at) {
      return fail(d, "crowd descriptor range");
    }
    names_at = std::min<std::uint64_t>(names_at, name);
  }
  // The first body starts right after the descriptors, so no bytes are left over between them.
  if (word(bytes, descriptors_at + descriptor_body_at) != bodies_at) return fail(descriptors_at, "crowd body start");

  // The groups in descriptor order, each body running to the next one's start (the last to T).
  std::map<std::uint64_t, std::uint64_t> names;  // start -> one past the NUL
  std::vector<std::uint32_t> standing_in(cell_count, 0);
  std::uint64_t running = 0;
  std::uint64_t moving_total = 0;
  out.groups.reserve(group_count);
  for (std::uint64_t k = 0; k < group_count; ++k) {
    const std::uint64_t d = descriptors_at + descriptor_size * k;
    const std::uint64_t n = word(bytes, d + descriptor_name_at);
    const std::uint32_t count = word(bytes, d + descriptor_count_at);
    const std::uint64_t r = word(bytes, d + descriptor_body_at);
    // With bodies at 400 and 560, the first runs from 400 to 560 and the second from 560 to
    // `names_at`. Equal offsets are allowed and make an empty body.
    const std::uint64_t e = k + 1 < group_count ? word(bytes, d + descriptor_size + descriptor_body_at) : names_at;
    if (e < r) return fail(r, "reversed crowd body");
    if (e > names_at) return fail(r, range_exceeded);

    // n < length: a name of up to 128 bytes and its NUL.
    std::uint64_t nul = n;
    while (nul < length && nul - n < max_name_bytes && bytes[nul] != 0) ++nul;
    if (nul >= length || bytes[nul] != 0) return fail(n, "crowd name terminator");
    bool ascii = true;
    for (std::uint64_t at = n; at < nul; ++at) ascii = ascii && bytes[at] < 0x80;
    // `emplace` fails when an earlier group already uses the same start, so two groups can't share
    // a name.
    if (nul == n || !ascii || !names.emplace(n, nul + 1).second) return fail(n, "crowd name invalid/overlapping");
    Group group;
    group.name = std::string_view(reinterpret_cast<const char*>(bytes.data()) + n, static_cast<std::size_t>(nul - n));
    group.count = count;

    running += count;
    // Checked before `count` is used, so that the declared total, itself limited, bounds the
    // reservation below.
    if (running > out.total) return fail(r, "crowd group exceeds declared total");
    if (k < moving_count) {
      moving_total += count;
      // Moving bodies are kept as raw bytes; only their range and count are checked here.
      group.body = bytes.subspan(static_cast<std::size_t>(r), static_cast<std::size_t>(e - r));
    } else {
      // count is at most the declared total (2,000,000) here.
      const std::uint64_t end = r + standing_size * count;
      if (end > length) return fail(r, range_exceeded);
      // The records must fill the body exactly, so neither spare bytes nor a partial record are
      // accepted.
      if (end != e) return fail(r, "crowd standing stride");
      std::vector<Standing> records;
      records.reserve(count);
      for (std::uint64_t p = r; p < end; p += standing_size) {
        QUOR_TRY(const Standing s, read_standing(bytes, out, p));
        // `read_standing` has checked the cell index, so it is in range here.
        ++standing_in[s.cell];
        records.push_back(s);
      }
      group.body = std::move(records);
    }
    out.groups.push_back(std::move(group));
  }

  // Every byte from T on belongs to exactly one name, and every body to a cell that counts it.
  std::uint64_t expected = names_at;
  // The map walks the names by start, so each must begin where the one before ended. With names
  // from 900, "abcd" and its NUL end at 905 and the next must start there.
  for (const auto& [start, end] : names) {
    if (start != expected) return fail(start, "crowd string table gap/overlap");
    expected = end;
  }
  if (expected != length || running != out.total) return fail(g, accounting);
  std::uint64_t moving_in_cells = 0;
  for (const Cell& cell : out.cells) moving_in_cells += cell.moving;
  // Moving bodies aren't decoded, so they can be compared with the cells only as a sum; standing
  // ones are compared cell by cell below.
  if (moving_in_cells != moving_total) return fail(g, accounting);
  for (std::size_t k = 0; k < out.cells.size(); ++k) {
    // `moving` is 0 or equal to `total`, so the subtraction can't wrap and a moving cell must have
    // no standing records.
    if (standing_in[k] != out.cells[k].total - out.cells[k].moving) return fail(g, accounting);
  }
  return out;
}

Result<Held> Held::read(std::vector<std::uint8_t> bytes) {
  // Parsing comes before the move. Moving a vector hands over its storage, so byte ranges in the
  // crowd still refer to the buffer that `Held` receives.
  QUOR_TRY(Crowd crowd, crowd_placements::read(bytes));
  return Held(std::move(bytes), std::move(crowd));
}

}  // namespace quor_formats::crowd_placements
