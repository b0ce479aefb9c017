/*
 * Works out the values the assembly's steps insert or print: the clear colour, converted to linear
 * light, and two start-up lines of key=value fields built from the run's options or from plain
 * flags.
 */
#include "quor_app/assembly/values.hpp"

#include "quor_engine/ui/node.hpp"

namespace quor_app::assembly {

quor_engine::render::view::ClearColour clear_colour() {
  using quor_engine::ui::node::srgb_to_linear;
  // The conversion is for the three colour channels; alpha is not a light level and stays 1.
  return {{srgb_to_linear(0.14f), srgb_to_linear(0.11f), srgb_to_linear(0.06f), 1.0f}};
}

std::string drive_replay_line(const RunOptions& o) {
  std::string line = "drive_replay version=1 route=" + o.route.path() +
                     " opponents=" + std::to_string(o.opponents.value_or(0)) +
                     " grid_position=" + std::to_string(o.grid_position.value_or(1));
  // An opponent list brings the car fields back even for lac: with bmw and mini the line ends "
  // car=lac opponent_cars=bmw,mini".
  if (o.car.stem() == "lac" && !o.opponent_cars) return line;
  std::string list;
  if (o.opponent_cars) {
    for (const auto& car : *o.opponent_cars) {
      if (!list.empty()) list += ',';
      list += car.stem();
    }
  } else {
    list = o.car.stem();
  }
  return line + " car=" + o.car.stem() + " opponent_cars=" + list;
}

std::string smoke_boundary_line(bool explicit_policy, bool ground_effects, bool groups, bool rendered) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("smoke_boundary mode=ordinary_existing explicit_policy=") + b(explicit_policy) +
         " ground_effects=" + b(ground_effects) + " groups=" + b(groups) + " rendered=" + b(rendered) +
         " automatic_not_installed=true";
}

}  // namespace quor_app::assembly
