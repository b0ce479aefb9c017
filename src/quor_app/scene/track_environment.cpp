/*
 * Loads a route's environment, prints one summary line about it and hands it to the app's world as
 * a resource. install drives the rest: line gathers its fields through mode, scalar and rain, and
 * a failed load ends in a warning.
 */
#include "quor_app/scene/track_environment.hpp"

#include <optional>

#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

namespace quor_app::track_environment {

namespace {

using quor_tools::environment::Environment;
using quor_tools::time_of_day::Mode;

Mode mode(const Environment& e) {
  return quor_tools::time_of_day::mode_of({.headlights_on = e.headlights_on, .supports_time_of_day = e.supports_time_of_day, .vehicle_lights_on = e.vehicle_lights_on});
}

std::string scalar(const Environment& e, std::string_view name) {
  const std::optional<float> v = e.lighting.scalar(name);
  return v ? quor_base::text::plain(*v) : std::string("-");
}


}  // namespace

// A lighting file that does not state rainfall counts as dry, whatever the weather settings say.
bool rain(const Environment& e) { return e.lighting.rainfall.value_or(false) && e.weather.rainfall_enable; }

std::string line(const Environment& e) {
  const Mode m = mode(e);
  // Field order and spacing are fixed text that the tests compare exactly.
  return "drive_environment version=1 lighting=" + e.lighting_path + " mode=" +
         std::string(quor_tools::time_of_day::name(m)) + " night=" + quor_base::text::plain(m == Mode::forced_night) +
         " vehicle_lights=" + quor_base::text::plain(e.vehicle_lights_on) + " rain=" + quor_base::text::plain(rain(e)) + " sun=" +
         scalar(e, "heightangle") + "," + scalar(e, "rotationangle") + " sky=" + scalar(e, "skyscale") + "," +
         scalar(e, "skygamma") + " fog=" + scalar(e, "fogDistance") + "," + scalar(e, "fogDensityCap") +
         " sky_rain=" + quor_base::text::plain(e.lighting.sky_rain()) + "\n";
}

void install(quor_engine::App& app, const std::filesystem::path& game_root, const quor_tools::route::Route& route) {
  auto environment = Environment::for_route(game_root, route);
  if (!environment) {
    quor_base::trace::error_line("warning: Track environment unavailable: " + environment.error());
    return;
  }
  // The line is printed first because the next statement moves the environment away.
  quor_base::trace::line(line(*environment));
  app.world().insert_resource(std::move(*environment));
}

}  // namespace quor_app::track_environment
