#pragma once

// Which race number each livery carries, from the record database's vehicle_livery table.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/render/car_decals.hpp"

namespace quor_formats::livery_numbers {

struct Entry {
  std::string file;                             // the livery's file text
  std::optional<car_decals::Number> number;     // none for "" or "-1"
  bool operator==(const Entry&) const = default;
};

// The vehicle_livery rows of "schema.bin" and "database.bin", in row order. The database is read
// by the one database reader, so its framing and text checks are that reader's; this adds the
// table's own: a single vehicle_livery table whose "file_string" and "number_on_livery" are
// text fields, each once in a row, and numbers of one to three digits.
[[nodiscard]] Result<std::vector<Entry>> read(std::span<const std::uint8_t> schema,
                                              std::span<const std::uint8_t> database);

// The number of the livery whose file text is `file`: the first such entry's, which every later
// one must repeat.
[[nodiscard]] Result<std::optional<car_decals::Number>> select(std::span<const Entry> entries, std::string_view file);

}  // namespace quor_formats::livery_numbers
