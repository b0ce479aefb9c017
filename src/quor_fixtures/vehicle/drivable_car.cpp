/*
 * Supplies the data of a small drivable car. row() starts from the standard tuning row and
 * overwrites cells by column number, description() gives the wheels and the collision box, and
 * car_files() serialises those two under the car's folder. The damage text and the surface records
 * are returned on their own and are not among the car's files.
 */
#include "quor_fixtures/vehicle/drivable_car.hpp"

#include <fmt/format.h>

#include "quor_fixtures/collision/car_collision.hpp"

namespace quor_fixtures::drivable_car {
namespace {

// at() reaches a cell that exists already, so the standard row has to be long enough for the
// columns used.
void put(tuning::Fields& row, std::size_t column, std::string value) { row.at(column) = std::move(value); }

}  // namespace

tuning::Fields row() {
  tuning::Fields r = tuning::standard_row();
  // Mass, inertias and the engine.
  put(r, 3, "1200");
  put(r, 4, "1800");
  put(r, 5, "2000");
  put(r, 6, "500");
  put(r, 7, "0.1");
  put(r, 8, "0.5");
  put(r, 12, "2");
  put(r, 14, "0.2");
  put(r, 16, "700");
  put(r, 62, "90");
  // A rising ramp over columns 17 to 48, from 60000 to 153000 in steps of 3000.
  for (std::size_t j = 0; j < 32; ++j) put(r, 17 + j, fmt::format("{}", 60000 + 3000 * j));
  put(r, 67, "front");
  // Six forward gears and reverse.
  const char* gears[] = {"0.08", "0.12", "0.16", "0.2", "0.24", "0.28", "0", "0"};
  // The eight cells 69 to 76 take the six ratios and then two zeros for the unused places.
  for (std::size_t g = 0; g < 8; ++g) put(r, 69 + g, gears[g]);
  put(r, 68, "-0.07");
  // 34.37747 degrees is 0.6 radians.
  put(r, 77, "34.37747");  // degrees
  // Springs, dampers, travel and tyres.
  put(r, 194, "0.05");
  put(r, 83, "2000");
  put(r, 84, "3000");
  put(r, 87, "0.15");
  put(r, 88, "0.2");
  put(r, 95, "55000");
  put(r, 96, "60000");
  put(r, 93, "4000");
  put(r, 94, "4000");
  put(r, 275, "1");
  put(r, 116, "1");
  put(r, 114, "0.5");
  put(r, 137, "0.2");
  put(r, 130, "0.2");
  put(r, 97, "1.1111112");
  put(r, 98, "1.1111112");
  put(r, 89, "-0.2");
  put(r, 90, "-0.2");
  // An inertia-by-speed table that leaves the inertia as it is.
  for (const std::size_t c : {113u, 143u, 161u, 144u, 209u, 210u, 211u}) put(r, c, "1");
  put(r, 162, "10");
  put(r, 163, "20");
  put(r, 208, "30");
  // The set-up ranges, each upper end then its lower end: the car's own springs and dampers
  // pinned, the steering, camber and gearing ranges as a car without them gets.
  const std::pair<std::size_t, std::pair<const char*, const char*>> ranges[] = {
      {217, {"0.061086524", "-0.10471976"}}, {219, {"0.061086524", "-0.10471976"}},
      {221, {"0.08726647", "-0.08726647"}},  {223, {"0.08726647", "-0.08726647"}},
      {229, {"55000", "55000"}},             {231, {"60000", "60000"}},
      {233, {"4000", "4000"}},               {237, {"4000", "4000"}},
      {235, {"4000", "4000"}},               {239, {"4000", "4000"}},
      {241, {"4000", "4000"}},               {243, {"0", "0"}},
      {225, {"0.55", "-0.45"}},              {245, {"2.4", "1.6"}},
      {247, {"1.2", "0.8"}},                 {249, {"1.2", "0.8"}},
      {253, {"0.336", "0.064"}},             {251, {"1", "0"}},
      {265, {"1", "0"}},                     {267, {"1", "0"}},
  };
  for (const auto& [upper, values] : ranges) {
    // The upper end goes in the named column and the lower end in the one before it: 245 gets 2.4
    // and 244 gets 1.6. Pinned ranges repeat the car's own value, so a change to column 95 needs
    // the same change in the 229 range.
    put(r, upper, values.first);
    put(r, upper - 1, values.second);
  }
  // Every other set-up cell of the run: a neutral range.
  for (std::size_t c = 216; c <= 253; ++c) {
    // Runs after the table so that it fills only cells still empty; odd columns are upper ends and
    // get 1, even ones get 0. Of the pairs in this run, the table leaves out just 226 and 227.
    if (r.at(c).empty()) put(r, c, (c % 2 == 1) ? "1" : "0");
  }
  return r;
}

binxml::Element description() {
  const binxml::Element wheels{"WHEELS",
                               {{"m_rear_x", "-0.78"}, {"m_rear_y", "0.0"}, {"m_rear_z", "-1.3"}, {"m_rear_r", "0.32"},
                                {"m_front_x", "-0.8"}, {"m_front_y", "0.0"}, {"m_front_z", "1.3"}, {"m_front_r", "0.31"},
                                {"m_rear_l_width", "0.24"}, {"m_rear_r_width", "0.24"}, {"m_front_l_width", "0.22"},
                                {"m_front_r_width", "0.22"}},
                               std::nullopt,
                               {}};
  binxml::Element root{"DAMAGE", {}, std::nullopt, {wheels}};
  // The collision tree follows the wheels as the second child of the root.
  root.children.push_back(car_collision::document(car_collision::box(0.9f, 0.6f, 2.2f, {0.0f, 0.3f, 0.0f})));
  return root;
}

std::string handling_damage() {
  return "<VEHICLEHANDLINGDAMAGE><GENERAL minCollisionAccToCauseDamage='1000' maxCollisionAccToCauseDamage='2000'"
         " minLandAccToCauseDamage='1000' maxLandAccToCauseDamage='2000'/></VEHICLEHANDLINGDAMAGE>";
}

surface::Attributes tarmac_mechanics() { return {{"name", "tarmac"}, {"grip", "1.0"}}; }

surface::SurfaceRecord body_surface() { return {"CAR_", {{"friction", "0.5"}}, std::nullopt}; }

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> car_files(const std::string& stem) {
  // A stem of abc gives cars/abc/abc.csv and cars/abc/abc.ned.
  const std::filesystem::path folder = std::filesystem::path("cars") / stem;
  return {{folder / (stem + ".csv"), tuning::write({row()})}, {folder / (stem + ".ned"), binxml::write(description())}};
}

}  // namespace quor_fixtures::drivable_car
