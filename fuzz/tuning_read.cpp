/*
 * Reads arbitrary bytes as a tuning table, checks that the fields are views into the input buffer,
 * and converts the first row to vehicle properties.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/vehicle/tuning.hpp"
#include "quor_formats/vehicle/tuning.hpp"
#include "quor_formats/vehicle/vehicle_properties.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  auto row = quor_fixtures::tuning::standard_row();
  row[12] = "2";
  // The second table has rows of three and two fields, so the reader also meets uneven rows.
  return {quor_fixtures::tuning::write({row}), quor_fixtures::tuning::write({{"1", "2", "3"}, {"4", "5"}}, "\n", false)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::tuning::max_file_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; every field of an accepted table lies inside the buffer, and the first
// row goes through the vehicle prelude conversion.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> buffer(data, size);
  const auto table = quor_formats::tuning::read(buffer);
  if (!table) return 0;
  // The conversion at the end takes rows[0], so an accepted table must have a row.
  if (table->rows.empty()) __builtin_trap();
  const auto* begin = reinterpret_cast<const char*>(data);
  for (const auto& row : table->rows) {
    for (std::size_t c = 0; c < row.fields.size(); ++c) {
      const auto field = row.fields[c];
      // An empty view may point anywhere, even to null, and is exempt. A field may end exactly at
      // the end of the buffer.
      if (!field.empty() && (field.data() < begin || field.data() + field.size() > begin + size)) __builtin_trap();
      (void)row.number(c);
    }
  }
  (void)quor_formats::vehicle_properties::read(table->rows[0], quor_formats::vehicle_properties::standard_stamp);
  return 0;
}
