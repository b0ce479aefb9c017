#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "quor_formats/container/database.hpp"

// Row lookups of the series tables. The database's integer fields are optional and a lookup
// takes the first row whose field equals the value, absent equalling absent.
namespace quor_tools::series {

using RowId = std::optional<std::int32_t>;

// The first row of `table` whose integer `field` equals `value`.
std::optional<quor_formats::database::Row> first_with(const quor_formats::database::Table& table,
                                                      std::string_view field, RowId value);

// The first "vehicle" row of a car's stem ("file_string") that counts towards achievements
// ("count_towards_achievement" 1): the row a field takes the player's vehicle from.
std::optional<quor_formats::database::Row> counting_vehicle(const quor_formats::database::Table& vehicles,
                                                            std::string_view stem);

// The same lookup on a table read once: a field's first row for each value. Walking every row
// per lookup turns a field of thousands of cars quadratic.
class FirstRows {
 public:
  FirstRows(const quor_formats::database::Table& table, std::string_view field);
  std::optional<quor_formats::database::Row> find(RowId value) const;

 private:
  const quor_formats::database::Table* table_;
  std::unordered_map<std::int32_t, std::size_t> rows_;
  std::optional<std::size_t> absent_;  // the first row without the field
};

}  // namespace quor_tools::series
