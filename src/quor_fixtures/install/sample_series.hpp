#pragma once

#include <vector>

#include "quor_fixtures/container/database_writer.hpp"

// The free-race series of the sample installation: the discipline "gt1", whose pool holds the
// sample route for three cars, the sample car with its three liveries ("lac_00" to "lac_02"),
// five free-race drivers and the car's class; and the 24-hour race "le_mans" on the same pool,
// with the car's two other liveries as its entrants in the race and in the series.
namespace quor_fixtures::sample_install {

// Adds the series tables to `tables` (the sample car's "vehicle", "vehicle_livery" and
// "vehicle_class" rows gain the fields the series read).
void add_series_tables(std::vector<database::Table>& tables);

}  // namespace quor_fixtures::sample_install
