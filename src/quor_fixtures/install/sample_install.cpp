#include "quor_fixtures/install/sample_install.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>
#include <utility>

#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/display/language_writer.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "quor_fixtures/input/action_map_writer.hpp"
#include "quor_fixtures/install/owned_folder.hpp"
#include "quor_fixtures/scene/crowd_defs_writer.hpp"
#include "quor_fixtures/scene/crowd_placements_writer.hpp"
#include "quor_fixtures/scene/crowd_animation_writer.hpp"
#include "quor_fixtures/scene/crowd_preview_fixture.hpp"
#include "quor_fixtures/render/anim_writer.hpp"
#include "quor_fixtures/render/crowd_actor.hpp"
#include "quor_fixtures/render/driver_package.hpp"
#include "quor_fixtures/render/interior_package.hpp"
#include "quor_fixtures/display/simple_font_writer.hpp"
#include "quor_fixtures/scene/ground_cover_writer.hpp"
#include "quor_fixtures/scene/kickup_writer.hpp"
#include "quor_fixtures/scene/pfx_writer.hpp"
#include "quor_fixtures/scene/skidmarks_writer.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/scene/ornaments_writer.hpp"
#include "quor_fixtures/scene/replay_cameras_writer.hpp"
#include "quor_fixtures/scene/tree_placements_writer.hpp"
#include "quor_fixtures/track/ai_config_writer.hpp"
#include "quor_fixtures/track/ai_track_writer.hpp"
#include "quor_fixtures/track/event_rules_writer.hpp"
#include "quor_fixtures/track/graphics_grade_writer.hpp"
#include "quor_fixtures/track/progress_writer.hpp"
#include "quor_fixtures/track/reduced_mechanics_writer.hpp"
#include "quor_fixtures/track/rules_writer.hpp"
#include "quor_fixtures/install/sample_car_model.hpp"
#include "quor_fixtures/install/sample_career.hpp"
#include "quor_fixtures/install/sample_series.hpp"
#include "quor_fixtures/install/sample_circuit.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"
#include "quor_fixtures/install/sample_scene.hpp"
#include "quor_fixtures/install/sample_sound.hpp"
#include "quor_fixtures/install/sample_speech.hpp"
#include "quor_fixtures/install/sample_track.hpp"
#include "quor_fixtures/track/start_lights_writer.hpp"
#include "quor_fixtures/track/street_lights_writer.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"
#include "quor_fixtures/vehicle/camera_views.hpp"
#include "quor_fixtures/vehicle/shard_points.hpp"
#include "quor_fixtures/vehicle/deformation_record.hpp"
#include "quor_fixtures/vehicle/drivable_car.hpp"

namespace quor_fixtures::sample_install {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The sample car's class and drive type, which its vehicle row names by id.
std::vector<database::Table> vehicle_kinds() {
  return {{"vehicle_class", {{"id", "int", 0}, {"file_string", "string", 32}}, {{std::int32_t{1}, std::string("class_b")}}},
          {"vehicle_drive_type", {{"id", "int", 0}, {"type", "string", 32}}, {{std::int32_t{1}, std::string("fwd")}}}};
}

// The record database's tables: the track models that name the routes, with their lighting
// switches (the sample route runs by day, without a day-night cycle; its night variant, route_1,
// has its headlights on) and the language keys of their names, and the tracks they belong to,
// with theirs.
std::vector<database::Table> tables() {
  database::Table track_model{
      "track_model",
      {{"id", "int", 0},
       {"folder_string", "string", 32},
       {"file_string", "string", 32},
       {"route_string", "string", 32},
       {"track_id", "int", 0},
       {"headlights_on", "int", 0},
       {"supports_time_of_day", "int", 0},
       {"vehicle_lights_on", "int", 0},
       {"name_string_id", "string", 32},
       {"local_audio_ambience", "string", 32}},
      {{std::int32_t{1}, std::string("europe"), std::string("donington"), std::string("route_0"), std::int32_t{1},
        std::int32_t{0}, std::int32_t{0}, std::int32_t{0}, std::string("donington_gp"), std::string(sample_ambience)},
       {std::int32_t{2}, std::string("europe"), std::string("donington"), std::string(night_route), std::int32_t{1},
        std::int32_t{1}, std::int32_t{0}, std::int32_t{0}, std::string("donington_gp"), std::string(sample_ambience)}}};
  // The track's row carries the minimap camera's zoom and distances behind and above the car.
  database::Table track{"track",
                        {{"id", "int", 0},
                         {"additional_ground_clearance", "float", 0},
                         {"name_string_id", "string", 32},
                         {"minimap_zoom", "float", 0},
                         {"minimap_dist_behind", "float", 0},
                         {"minimap_dist_above", "float", 0}},
                        {{std::int32_t{1}, 0.05f, std::string("donington_park"), 450.0f, 100.0f, 120.0f}}};
  // The drivers' nationalities (the speech's driver rows name 1 and 2) with their flags.
  database::Table nationality{"nationality",
                              {{"id", "int", 0}, {"flag_id", "int", 0}},
                              {{std::int32_t{1}, std::int32_t{12}}, {std::int32_t{2}, std::int32_t{30}}}};
  // The sample car's row: the AI's vehicle type, class and statistics names.
  database::Table vehicle{"vehicle",
                          {{"file_string", "string", 32},
                           {"ai_vehicle_type_config", "string", 32},
                           {"ai_vehicle_type_track", "string", 32},
                           {"ai_vehicle_type_statistics", "string", 32},
                           {"vehicle_class_id", "int", 0},
                           {"vehicle_drive_type_id", "int", 0},
                           {"vehicle_grade_id", "int", 0},
                           {"vehicle_interior_id", "int", 0}},
                          {{std::string("lac"), std::string(ai::sample_vehicle_type), std::string(ai::sample_class),
                            std::string(ai::sample_statistics_name), std::int32_t{1}, std::int32_t{1},
                            std::int32_t{1}, std::int32_t{1}}}};
  // The sample car's cockpit: the driver sits on the left, the gear lever and the hand-brake on
  // the right, a five-speed gate, the first set of the driver's reach clips throughout.
  database::Table vehicle_interior{"vehicle_interior",
                                   {{"id", "int", 0},
                                    {"drive", "string", 16},
                                    {"h_pattern_type", "string", 16},
                                    {"gearstick", "string", 16},
                                    {"gearstick_placement", "string", 16},
                                    {"handbrake_placement", "string", 16},
                                    {"handbrake_type", "string", 16},
                                    {"small_cockpit", "int", 0}},
                                   {{std::int32_t{1}, std::string("left"), std::string("5speed"), std::string("set_01"),
                                     std::string("set_01"), std::string("set_01"), std::string("set_01"),
                                     std::int32_t{0}}}};
  // The route's world-record lap for the sample car's grade.
  database::Table world_record{"world_record",
                               {{"track_model_id", "int", 0}, {"vehicle_grade_id", "int", 0}, {"world_record", "float", 0}},
                               {{std::int32_t{1}, std::int32_t{1}, sample_world_record}}};
  std::vector<database::Table> out{std::move(track_model), std::move(track), std::move(vehicle),
                                   std::move(world_record), std::move(vehicle_interior), std::move(nationality)};
  for (auto& table : vehicle_kinds()) out.push_back(std::move(table));
  for (auto& table : speech_tables()) out.push_back(std::move(table));
  add_career_tables(out);
  add_series_tables(out);
  return out;
}

// The route's AI data: the course's 32 gates, about 900 m round, with four brake lines. The
// course's second subroute (a touge's second run) keeps the same line and gates, in the same
// direction, so that the lap progress times it as it times the first.
Bytes ai_track() {
  ai::Track reverse = circuit::ai_track();
  reverse.name = "reverse";
  return ai::write({circuit::ai_track(), std::move(reverse)});
}

// The route's brake lines for the sample car's class: its own data for the first and third.
Bytes ai_vehicle_track() {
  ai::Brake faster;
  faster.max_speed = 44.0f;
  faster.min_speed = 24.0f;
  const ai::VehicleClass sample{ai::sample_class, {{0, faster}, {2, faster}}};
  return binxml::write(ai::vehicle_document({{"default", {sample}}, {"reverse", {sample}}}));
}

// The route's lap progress: a gate across the road at each AI gate of the course, the finish on
// gate 0 and time splits a third and two thirds of the way round.
Bytes progress_track() { return progress::write(circuit::lap_progress()); }

// The speed advice of the sample car's class: the centre line a metre a point, advising 30 m/s
// all round.
Bytes speed_advice() {
  std::vector<reduced_mechanics::Point> points;
  const auto metres = static_cast<int>(circuit::length());
  for (int s = 0; s < metres; ++s) points.push_back(circuit::at(static_cast<float>(s)).position);
  return reduced_mechanics::write(
      points, {{ai::sample_class, 0.25f, std::vector<std::uint8_t>(points.size(), std::uint8_t{120})}});
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The route's overrides (binary XML): how small and how far an object the live car reflections
// still show.
Bytes route_overrides() {
  return binxml::write(binxml::Element{
      "route_overrides", {}, std::nullopt,
      {binxml::Element{"default", {{"refmap_obj_size", " 0.1 "}, {"refmap_dist", "400"}}, std::nullopt, {}}}});
}

// The route's lighting (text XML): an afternoon sun, its fill colours, the fog and the particle
// light.
Bytes lighting() {
  return text(xml::write(track_environment::lighting({
      {"heightangle", "35"},
      {"rotationangle", "-120"},
      {"backlight_suncolour", "1.6 1.5 1.3"},
      {"backlight_backcolour", "0.35 0.4 0.5"},
      {"backlight_ambientcolour", "0.3 0.32 0.36"},
      {"sao_scale", "1"},
      {"fogColour", "0.62 0.68 0.75"},
      {"fogBaseLevel", "0"},
      {"fogTopLevel", "120"},
      {"fogDistance", "1800"},
      {"fogDensityCap", "0.6"},
      {"fogColourBrightness", "1"},
      {"pfx_suncolour", "1 0.95 0.9"},
      {"pfx_ambient", "0.5 0.55 0.6"},
      {"pfx_unlitambient", "0.4 0.4 0.45"},
      {"skyscale", "1.25"},
      {"skygamma", "1"},
  })));
}

// The game's weather effects (binary XML), all off.
Bytes weather() {
  return binxml::write(track_environment::weather_fx(
      {{"enable", "0"}},
      {{"rainfall", {{"enable", "0"}}}, {"windscreen", {{"enable", "0"}, {"drop_enable", "0"}, {"wiper_enable", "0"}}}}));
}

// The track's post-processing effects (text XML): a neutral colour balance.
Bytes effects() {
  return text(xml::write(graphics_grade::effects({graphics_grade::effect(
      "Effect_0000", {graphics_grade::group("ColourBalance", {{"tintColour", "255,255,255,255"},
                                                             {"colour", "1"},
                                                             {"contrast", "1"},
                                                             {"brightness", "0"},
                                                             {"gamma", "1"},
                                                             {"maxbrightness", "32"},
                                                             {"tintAmount", "0"}})})})));
}

// The flashback's three colour balances: the white-out, the rewound picture and the wreck.
Bytes flashback_effects() {
  namespace gg = graphics_grade;
  return text(xml::write(gg::effects({
      gg::effect("IG_whiteout", {gg::group("ColourBalance", {{"brightness", "0.6"}, {"contrast", "0.5"},
                                                             {"colour", "0.2"}})}),
      gg::effect("FlashbackFX_01", {gg::group("ColourBalance", {{"tintColour", "200,220,255,255"},
                                                                {"tintAmount", "0.3"},
                                                                {"colour", "0.6"},
                                                                {"vignetteAmount", "0.4"}})}),
      gg::effect("TerminalFX_01", {gg::group("ColourBalance", {{"tintColour", "255,60,40,255"},
                                                               {"tintAmount", "0.5"},
                                                               {"contrast", "1.3"},
                                                               {"colour", "0.3"}})}),
  })));
}

// Two street lights by the pit lane (binary XML).
Bytes street_lights() {
  return binxml::write(street_lights::tree({
      {{"position", "12 6 -40"}, {"direction", "0 -1 0"}, {"range", "14"}},
      {{"name", "pit_entry"}, {"position", "18 6 -52"}, {"direction", "0.2 -1 0"}, {"brightness", "1.5"}},
  }));
}

// The track's headlight cookie: one small texture named as the night lights look for it.
Bytes headlights() { return car_package::texture_package({car_package::solid_texture("headlight.dds", {255, 240, 200}, 8)}); }

// Trees beyond the oval's ends: oaks past the start line, pines at the far bend.
Bytes trees() {
  namespace tp = tree_placements;
  return tp::write(
      {{-340, 0, -240, 340, 24, 240},
       {{"oak",
         {-3, 0, -3, 3, 14, 3},
         0,
         {tp::placed(330, 0, -12), tp::placed(334, 0, 6, 0.8f), tp::placed(338, 0, 24, 2.1f)}},
        {"pine", {-2, 0, -2, 2, 22, 2}, 0, {tp::placed(-332, 0, 10, 0.3f), tp::placed(-328, 0, -14, 1.7f)}}}});
}

// Cones and a sign by the pit lane (the sign's prototype reserves a second, unused instance);
// beside the start straight behind the grid, off the road, a glass pane, a wire fence and a
// night lamp.
Bytes ornaments() {
  namespace om = ornaments;
  const auto at = [](float x, float z) { return om::Instance{{1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, z}, {0, 0}}; };
  return om::write(
      {{0, 0, -60, 30, 3, -30},
       {{"cone", {-0.2f, 0, -0.2f, 0.2f, 0.5f, 0.2f}, std::nullopt, 0, {at(10, -44), at(12, -46), at(14, -48)}},
        {"pit_sign", {-1, 0, -0.1f, 1, 2.5f, 0.1f}, 2, 0, {at(20, -56)}},
        {"sun_rays", {-2, 0, 0, 3, 6, 1}, std::nullopt, 0, {at(-20, -40)}},
        {"glass_pane", {-1.5f, 0, -0.1f, 1.5f, 2, 0.1f}, std::nullopt, 0, {at(-36, -59)}},
        {"wire_fence", {-3, 0, -0.1f, 3, 2, 0.1f}, std::nullopt, 0, {at(-29, -59)}},
        {"night_lamp", {-0.5f, 0, -0.1f, 0.5f, 3.6f, 0.1f}, std::nullopt, 0, {at(-22, -59)}}}});
}

// Two grass patches inside the oval.
Bytes grass() {
  return ground_cover::write_patches({ground_cover::square(-20, 0, -20, 40), ground_cover::square(100, 0, -10, 20)});
}

// The grass's cover types: type 1, a tall and a short tuft of the billboard texture, the short
// one twice as likely.
Bytes ground_cover_package() {
  namespace pw = quor_fixtures::pssg;
  ground_cover::Sprite tall = ground_cover::sprite(5, 0.8f, 1.2f, 0.8f, 1.2f);
  ground_cover::Sprite short_tuft = ground_cover::sprite(10, 0.3f, 0.5f, 0.6f, 0.9f);
  for (auto& t : tall.texture) t[0] *= 0.5f;
  for (auto& t : short_tuft.texture) t[0] = 0.5f + 0.5f * t[0];
  return pw::write(pw::database({pw::library("TEXTURE", {pw::texture(car_package::gradient_dxt5_texture("gc_billboard.tga", 16))}),
                                 pw::library("SEGMENTSET", {ground_cover::cover_type(1, {tall, short_tuft})})}));
}

// A grandstand of thirty seated fans beyond the start line and six moving spectators at the far
// bend, on a grid of 40 m squares over the whole oval.
Bytes crowd() {
  namespace cp = crowd_placements;
  cp::File f;
  f.origin = {-320, -200};
  f.square_size = {40, 40};
  f.columns = 17;
  f.rows = 10;
  f.cells = {{{321, 0, -38, 329, 3, -2}, cp::slot(f, 325, -20), 30, 0},
             {{-318, 0, -38, -310, 1, -2}, cp::slot(f, -314, -20), 6, 6}};
  std::vector<cp::Standing> fans{{{-1, 0}, {322, 1, -30}, 0, 0},
                                 {{-1, 0}, {324, 1.5f, -20}, 0, 0},
                                 {{-0.6f, 0.8f}, {326, 2, -10}, 0, 0},
                                 {{-1, 0}, {328, 2.5f, -5}, 0, 0}};
  // Rows of seats up the stand.
  for (int i = 0; fans.size() < 30; ++i) {
    const float row = static_cast<float>(i % 4);
    fans.push_back({{-1, 0}, {322 + 2 * row, 1 + 0.5f * row, -36 + static_cast<float>(i / 4) * 5}, 0, 0});
  }
  f.groups = {{"walkers", true, 6, std::vector<std::uint8_t>(24, 0), {}}, {"grandstand_fans", false, 0, {}, std::move(fans)}};
  return cp::write(f);
}

// The crowd definitions: the grandstand's fans sit (their set maps onto a grandstand selector).
// The set "europe" describes the fan: a sitting card on the atlas's left half, three tint
// colours and its skinned package, so that one fan can be previewed up close.
Bytes crowd_definitions() {
  crowd_defs::Document d;
  crowd_defs::CrowdDef fan = crowd_preview::crowd_def("fan", "cr_fan", "fanVariant0", 0.0f, 0.5f);
  fan.stances.front().front().second = "sit";
  fan.variants.front().billboard->front().front().second = "sit";
  d.sets = {{{{"name", "europe"}}, {std::move(fan)}}};
  d.groups = {{{{"name", "stand_maps"}},
               {{{"name", "grand_map"}, {"crowdDef", "fan"}, {"stance", "sit"}, {"animSelector", "grandstand_sel"}}}}};
  d.instance_sets = {{{{"name", "grandstand_fans"}}, {{{"name", "grand_map"}}}}};
  d.selectors = {{{"name", "grandstand_sel"}, {"type", "Grandstand"}}};
  return crowd_defs::write(d);
}

// The crowd's resources for the route: the billboard atlas, the fan's skinned package and the
// clip package of the high-level animation file.
std::string crowd_dataset() {
  return crowd_defs::write_dataset({.pssg = {crowd_defs::organism("billboard", "crowd/cr_fan_billboard.pssg"),
                                             crowd_defs::organism("cr_fan", "crowd/cr_fan.pssg"),
                                             crowd_defs::organism("hla", "anims/crowd_anims.pssg")}});
}

// The fan up close: the generated crowd actor with its own two maps bound by its shader.
Bytes crowd_fan() {
  crowd_actor::Actor actor = crowd_actor::near_actor();
  actor.shader_textures = {{"TDiffuseAlphaMap", actor.textures.at(0).id}, {"TTintMap", actor.textures.at(1).id}};
  return crowd_actor::package(actor);
}

// One animation for every fan: the cheer, clip "f_gs_s1_ex_03" of the clip package.
Bytes crowd_animations() {
  namespace hla = crowd_animation;
  return binxml::write(hla::document({hla::raw("fan_cheer", "f_gs_s1_ex_03")}, hla::anim("fan_cheer")));
}

// The kick-up records of the particle materials the sample's surfaces name.
Bytes particle_materials() {
  return text(kickup::materials({
      kickup::particle("gravel", {{"name", "gravel_kickup"}},
                       {{"high", "1"}, {"medium", "0.6"}, {"low", "0.3"}, {"rate", "1.2"}}, {{"tyreslip", "0.2"}}),
      // The grass kicks up nothing, by either of its names.
      kickup::particle("grass", {{"name", "none"}, {"AIName", "None"}}, {{"high", "0.5"}, {"low", "0.1"}}),
      kickup::particle("dirt", {{"name", "dirt_kickup"}}),
      kickup::particle("tarmac", {{"name", "K_tarmac_smoke"}, {"AIName", "K_tarmac_smoke"}},
                       {{"high", "1"}, {"medium", "0.7"}, {"low", "0.4"}, {"static", "0.1"}, {"rate", "1"}, {"speed", "1"}},
                       {{"tyreslip", "0.25"}}),
  }));
}

// The smoke texture: a 16 x 16 image of 8-bit texels, a white puff whose alpha falls from the
// centre to nothing at the edge, so that the sample's smoke shows as soft round sprites. Plain
// texels read the same on every upload path, block-compressed or not.
Bytes smoke_puff() {
  Bytes out;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f) / 8.0f - 1.0f;
      const float dy = (static_cast<float>(y) + 0.5f) / 8.0f - 1.0f;
      const float a = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
      out.insert(out.end(), {255, 255, 255, static_cast<std::uint8_t>(std::lround(a * 255.0f))});
    }
  }
  return out;
}

// The debris texture: an 8 x 8 image of brown-grey grit, opaque inside a round edge.
Bytes gravel() {
  Bytes out;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f) / 4.0f - 1.0f;
      const float dy = (static_cast<float>(y) + 0.5f) / 4.0f - 1.0f;
      const bool inside = dx * dx + dy * dy < 1.0f;
      const auto shade = static_cast<std::uint8_t>(96 + ((x * 37 + y * 53) % 5) * 16);
      out.insert(out.end(), {shade, static_cast<std::uint8_t>(shade - 16), static_cast<std::uint8_t>(shade - 32),
                             static_cast<std::uint8_t>(inside ? 255 : 0)});
    }
  }
  return out;
}

// The tyre smoke's effect files: the road's kick-up system with a smoke and a debris emitter,
// the speed ranges, the effect tweak, the particle limit and the smoke texture package.
std::vector<std::pair<fs::path, Bytes>> smoke_library_files() {
  auto debris = pfx::emitter("2", "gravel.tga", pfx::smoke_properties("10", "0.6"));
  const auto system = pfx::system_file("K_tarmac_smoke", {pfx::emitter("1", "SM33.tga", pfx::smoke_properties()), std::move(debris)},
                                       {{{"emitterID", "1"}, {"start", "0"}, {"end", "-1"}, {"relPosition", "0 0.05 0"}},
                                        {{"emitterID", "2"}, {"start", "0"}, {"end", "-1"}}});
  const Bytes textures = pssg::write(pssg::database(
      {pssg::library("TEXTURE", {pssg::texture({.id = "SM33.tga", .width = 16, .height = 16, .format = "ui8x4", .payload = smoke_puff()}),
                                 pssg::texture({.id = "gravel.tga", .width = 8, .height = 8, .format = "ui8x4", .payload = gravel()})})}));
  return {
      {"effects/particle_systems/K_tarmac_smoke.xml", binxml::write(system)},
      {"effects/vehiclepfxconfig.xml", binxml::write(pfx::vehicle_config("3", "15", "35"))},
      {"effects/tunePfx.xml", binxml::write(pfx::tune(pfx::sample_tweak()))},
      {"effects/config.xml", binxml::write(pfx::config("4000"))},
      {"effects/textures/pfx_textures.pssg", textures},
  };
}

// The skid-mark profiles of the road (tread, skid and side skid on four bands of the atlas) and
// the atlas: a 16 x 4 DXT1 texture of four grey bands, darkest first.
std::vector<std::pair<fs::path, Bytes>> skid_mark_files() {
  const std::string xml = skidmarks::write(
      {{"offset", "0.02"}},
      {{{"name", "ROAD"}, {"tread", "1"}, {"treadStartU", "0"}, {"treadEndU", "0.25"},
        {"skid", "1"}, {"skidStartU", "0.25"}, {"skidEndU", "0.5"},
        {"sideSkid", "1"}, {"sideSkidStartU", "0.5"}, {"sideSkidEndU", "0.75"}, {"sideSkidWidthScale", "1.5"}}});
  Bytes blocks;
  for (const std::uint8_t grey : {24, 64, 112, 160}) {
    const auto c = static_cast<std::uint16_t>(((grey >> 3) << 11) | ((grey >> 2) << 5) | (grey >> 3));
    for (const std::uint8_t b : {static_cast<std::uint8_t>(c & 0xff), static_cast<std::uint8_t>(c >> 8),
                                 static_cast<std::uint8_t>(c & 0xff), static_cast<std::uint8_t>(c >> 8)}) {
      blocks.push_back(b);
    }
    for (int i = 0; i < 4; ++i) blocks.push_back(0);
  }
  const Bytes atlas = pssg::write(pssg::database(
      {pssg::library("TEXTURE", {pssg::texture({.id = "diffuse.tga", .width = 16, .height = 4, .payload = blocks})})}));
  return {{"skidmarks/road_tm.xml", Bytes(xml.begin(), xml.end())}, {"skidmarks/road_tm.pssg", atlas}};
}

// The race HUD's labels.
std::vector<language::Entry> hud_texts() {
  return {{"osd_lap", "Lap"},         {"osd_race", "Race"},  {"osd_time", "Time"},
          {"osd_laptime", "Lap time"}, {"osd_best", "Best"},  {"osd_pb", "PB"},
          {"osd_wr", "WR"},           {"osd_pos", "Pos"},    {"osd_GO", "GO"},
          {"osd_wrong_way", "Wrong way"},
          {"osd_minor", "Minor"},     {"osd_major", "Major"},
          {"osd_drift", "Drift"},     {"drift_scoreboard_total_score", "Total"}};
}

// The pause menu's and the post-race screen's texts.
std::vector<language::Entry> menu_texts() {
  return {
      {"pause_mainmenu_screen_title", "Paused"},
      {"pause_mainmenu_button_continue", "Continue"},
      {"pause_mainmenu_button_instant_replay", "Instant Replay"},
      {"pause_mainmenu_button_restart", "Restart Race"},
      {"pause_mainmenu_button_restart_test_drive", "Restart Test Drive"},
      {"pause_mainmenu_button_options", "Options"},
      {"pause_mainmenu_button_retire_race", "Retire"},
      {"pause_mainmenu_button_finish_test_drive", "Finish Test Drive"},
      {"test_track_select_ghost_car_title", "Ghost Car"},
      {"pause_return_to_race", "Return to Race"},
      {"pause_reset_to_track", "Reset to Track"},
      {"default_buttontext_select", "Select"},
      {"default_buttontext_back", "Back"},
      {"default_buttontext_undo", "Undo"},
      {"restart_race_confirm_title", "Restart Race?"},
      {"restart_race_confirm_subtitle", "The race starts again from the grid."},
      {"restart_test_drive_confirm_title", "Restart Test Drive?"},
      {"restart_test_drive_confirm_subtitle", "The drive starts again from the start."},
      {"retire_race_confirm_title", "Retire?"},
      {"retire_race_confirm_subtitle", "You leave the race where you stand."},
      {"end_test_drive_confirm_title", "Finish Test Drive?"},
      {"end_test_drive_confirm_subtitle", "The drive ends here."},
      {"reset_vehicle_confirm_title", "Reset Car?"},
      {"reset_vehicle_confirm_subtitle", "Your car is put back on the track."},
      {"overlay_popup_generic_decline", "No"},
      {"overlay_popup_generic_accept", "Yes"},
      {"pause_options_screen_title", "Options"},
      {"pause_options_sound_button_title", "Sound"},
      {"pause_options_osd_button_title", "Display"},
      {"controllerSetup_advancedSetup", "Advanced Controls"},
      {"sound_setup_screen_title", "Sound"},
      {"osd_setup_screen_title", "Display"},
      {"sound_setup_effects_volume_slider_title", "Effects"},
      {"sound_setup_speech_volume_slider_title", "Speech"},
      {"sound_setup_music_volume_slider_title", "Music"},
      {"osd_options_lap_timer_toggle_title", "Lap Timer"},
      {"osd_options_position_toggle_title", "Position"},
      {"osd_options_mini_map_toggle_title", "Mini Map"},
      {"osd_options_dials_toggle_title", "Dials"},
      {"osd_options_speed_unit_select_item_title", "Speed Unit"},
      {"controllerSetup_steerDeadzone", "Steering Dead Zone"},
      {"controllerSetup_steerSaturation", "Steering Saturation"},
      {"controllerSetup_wheelLinearity", "Steering Linearity"},
      {"controllerSetup_accDeadzone", "Accelerator Dead Zone"},
      {"controllerSetup_accSaturation", "Accelerator Saturation"},
      {"controllerSetup_brkDeadzone", "Brake Dead Zone"},
      {"controllerSetup_brkSaturation", "Brake Saturation"},
      {"900_degree_mode_toggle_header", "900 Degree Mode"},
      {"on_off_on", "On"},
      {"on_off_off", "Off"},
      {"mph", "MPH"},
      {"kph", "km/h"},
      {"post_race_menu_continue_button_header", "Continue"},
      {"post_race_menu_replay_button_header", "Watch Replay"},
      {"post_race_menu_quit", "Quit"},
      {"terminal_damage_restart_button_header", "Restart"},
      {"terminal_damage_retire_button_header", "Retire"},
      {"terminal_damage_replay_button_header", "Watch Replay"},
  };
}

// The post-race pages' texts.
std::vector<language::Entry> post_race_texts() {
  return {
      {"post_race_stats_position_title", "Position"},
      {"post_race_stats_fastest_lap_title", "Fastest Lap"},
      {"post_race_stats_drift_total_title", "Drift Total"},
      {"post_race_stats_fastest_lap_details", "Lap [LAPNO]"},
      {"post_race_stats_best_combo_single", "Best combo [SCORE] point"},
      {"post_race_stats_best_combo_multiple", "Best combo [SCORE] points"},
      {"post_race_stats_drift_amount_single", "[AMOUNT] drift"},
      {"post_race_stats_drift_amount_multiple", "[AMOUNT] drifts"},
      {"post_race_stats_drift_score_single", "[SCORE] point"},
      {"post_race_stats_drift_score_multiple", "[SCORE] points"},
      {"post_race_stats_buttontext_continue", "Continue"},
      {"post_race_results_screen_title", "Race Results"},
      {"post_race_results_table_title", "Final Standings"},
      {"post_race_drift_results_table_title", "Drift Standings"},
      {"touge_race_results_table_title", "Touge Standings"},
      {"touge_round_one_results_table_title", "Round One"},
      {"touge_round_two_results_table_title", "Round Two"},
      {"post_race_positions_table_positions_column", "Pos"},
      {"post_race_positions_table_name_column", "Name"},
      {"post_race_positions_table_vehicle_column", "Car"},
      {"post_race_positions_table_team_column", "Team"},
      {"post_race_positions_table_time_header", "Time"},
      {"post_race_positions_table_car_class_header", "Class"},
      {"post_race_positions_table_points_column", "Points"},
      {"ordinalsuffix_1l", "st"},
      {"ordinalsuffix_2l", "nd"},
      {"ordinalsuffix_3l", "rd"},
      {"ordinalsuffix_4l", "th"},
      {"RETIRED", "Retired"},
      {"net_race_results_terminal_damage", "Wrecked"},
      {"net_race_results_disqualified", "Disqualified"},
      {"drift_scoreboard_screen_title", "Drift Scoreboard"},
      {"drift_scoreboard_largest_combo_score", "Largest Combo"},
      {"drift_scoreboard_longest_drift_time", "Longest Drift"},
      {"drift_scoreboard_average_speed", "Average Speed"},
      {"drift_scoreboard_average_angle", "Average Angle"},
      {"drift_scoreboard_average_distance", "Average Distance"},
      {"drift_scoreboard_fastest_speed", "Fastest Speed"},
      {"drift_leaderboard_drift_type_column", "Drift"},
      {"drift_leaderboard_drift_score_column", "Score"},
      {"drift_leaderboard_drift_count_column", "Count"},
      {"terminal_damage_screen_title", "Terminal Damage"},
      {"terminal_damage_test_drive_screen_title", "Terminal Damage"},
      {"terminal_damage_screen_info_box_header", "Your car is wrecked."},
      {"terminal_damage_screen_info_box_subheader", "Your race is over."},
      {"terminal_damage_screen_subheader_test_drive", "Your test drive is over."},
      {"quit_race_confirm_title", "Quit?"},
      {"quit_race_confirm_subtitle", "You leave the race."},
  };
}

// The interface texts the front end and the menus label themselves with, and the names of the
// sample track and route that the event menu shows.
Bytes language() {
  language::Table table;
  table.entries = {{"loading", "Loading"},
                   {"continue", "Continue"},
                   {"restart", "Restart"},
                   {"db_donington_park", "Donington Park"},
                   {"db_donington_gp", "GP Circuit"},
                   {"fact_career_results_header", "Career"},
                   {"fact_career_results_body", "Races won: [VALUE]"},
                   {"fact_owned_cars_header", "Garage"},
                   {"fact_owned_cars_body", "Cars owned: [VALUE]"},
                   {"fact_owned_cars_details", "[VALUE]"}};
  for (auto& entry : career_texts()) table.entries.push_back(std::move(entry));
  for (auto& entry : hud_texts()) table.entries.push_back(std::move(entry));
  for (auto& entry : menu_texts()) table.entries.push_back(std::move(entry));
  for (auto& entry : post_race_texts()) table.entries.push_back(std::move(entry));
  return language::write(table);
}


// The route's TV cameras for the replay director: a static one by the start, a zooming one that
// sweeps along a four-point path, and a zone over the start straight that cuts to the zoom one.
Bytes replay_camera_config() {
  namespace rc = replay_cameras;
  return binxml::write(rc::config(
      {{"route", "tracks/europe/donington/route_0"}, {"initialCamera", "start_stand"}},
      {
          rc::camera({{"name", "start_stand"}, {"type", "static"}},
                     {rc::vector3("position", {20, 6, -30}), rc::quaternion("orientation", {0, 0, 0, 1}),
                      rc::scalar("fov", 50)}),
          rc::camera({{"name", "straight_zoom"}, {"type", "zoom"}, {"sourcePath", "straight_sweep"}},
                     {rc::scalar("fov", 40), rc::scalar("minFov", 10), rc::scalar("maxFov", 50),
                      rc::scalar("framingSize", 16), rc::scalar("zoomRate", 20),
                      rc::vector3("targetOffset", {0, 0.5f, 0})}),
          rc::path({{"ident", "straight_sweep"}, {"type", "bezier"}, {"duration", "8"}, {"loop", "true"}},
                   {{5, 4, -62}, {20, 5, -64}, {40, 5, -64}, {55, 4, -62}}),
          rc::zone({30, 0, -47}, {40, 10, 20}, {0, 0, 0, 1}, "straight_zoom"),
      }));
}

// The derby's marshal rules: the single race's, under the derby's competition format.
rules::RuleSet demolition_rules() {
  rules::RuleSet set = rules::single_race();
  set.formats = {"single_demolition_race"};
  return set;
}

std::vector<std::pair<fs::path, Bytes>> contents() {
  const auto t = tables();
  return {
      {"database/schema.bin", database::write_schema(t)},
      {"database/database.bin", database::write_data(t)},
      {"language/language_eng.lng", language()},
      {"tracks/europe/donington/start_lights.xml",
       start_lights::write("startlights", {"start_lights_1.tga", "start_lights_2.tga", "start_lights_3.tga"}, "3")},
      {"tracks/europe/donington/route_0/ai_track.xml", ai_track()},
      {"tracks/europe/donington/route_0/ai_vehicle_track.xml", ai_vehicle_track()},
      {"ai/ai_vehicle_statistics.xml", binxml::write(ai::sample_vehicle_statistics())},
      {"ai/ai_driver_config.xml", binxml::write(ai::sample_driver_config())},
      {"ai/ai_vehicle_config.xml", binxml::write(ai::sample_vehicle_config())},
      {"ai/ai_driver_parameter_mappings.xml", binxml::write(ai::sample_parameter_mappings())},
      {"ai/ai_choreographer.xml", binxml::write(ai::sample_choreographer())},
      {"ai/catchup.xml", binxml::write(ai::sample_catch_up())},
      {"gameconfig/rules.xml", rules::write({rules::single_race(), demolition_rules()})},
      {"tracks/europe/donington/route_0/progress_track.xml", progress_track()},
      {"tracks/europe/donington/route_0/reducedmechanics.jpk", speed_advice()},
      {"gameconfig/drift.xml",
       binxml::write(event_rules::drift(event_rules::sample_drift(), event_rules::sample_drift_types()))},
      {"gameconfig/touge.xml", binxml::write(event_rules::touge(event_rules::sample_touge()))},
      {"gameconfig/demolition_derby.xml", binxml::write(event_rules::demolition(event_rules::sample_demolition()))},
      {"gameconfig/drift_pool.xml", binxml::write(event_rules::drift_pool(event_rules::sample_drift_pool()))},
      {"tracks/europe/donington/route_0/lighting.xml", lighting()},
      {"tracks/europe/donington/route_0/route_overrides.xml", route_overrides()},
      {"tracks/europe/donington/route_0/replay_camera_config.xml", replay_camera_config()},
      {"effects/weather_fx.xml", weather()},
      {"tracks/europe/donington/effects.xml", effects()},
      {"postprocess/effects.xml", flashback_effects()},
      {"tracks/europe/donington/street_lights.xml", street_lights()},
      {"tracks/europe/donington/headlights.pssg", headlights()},
      {"tracks/europe/donington/trees.bin", trees()},
      {"tracks/europe/donington/ornaments.bin", ornaments()},
      {"tracks/europe/donington/grass.grs", grass()},
      {"tracks/europe/donington/ground_cover.pssg", ground_cover_package()},
      {"tracks/europe/donington/ground_cover.xml", binxml::write(ground_cover::distances({}))},
      {"tracks/europe/donington/route_0/crowd_standing.bin", crowd()},
      {"anims/crowdDefs.xml", crowd_definitions()},
      {"tracks/europe/donington/route_0/organism_track_dataset.xml", text(crowd_dataset())},
      {"anims/crowd_hla.xml", crowd_animations()},
      {"crowd/cr_fan.pssg", crowd_fan()},
      {"crowd/cr_fan_billboard.pssg", crowd_preview::billboard_atlas("dxt5", "dxt1")},
      {"anims/crowd_anims.pssg", anim::clip_package(crowd_actor::crowd_anims())},
      {"effects/particleMaterials.xml", particle_materials()},
      {"ActionMap/actionMapPreset4.xml", text(action_map::xinput_driving())},
      {"gameconfig/ebay.xml", binxml::write(ebay_settings())},
  };
}

// The player's car's vehicle description: the drivable car's, with its loose parts, the strength
// of its wheels' mounts and one strength box around the whole body, so that a deforming car dents
// wherever it is hit. Without the mounts' strength a wheel would come off at the least touch (the
// level defaults to none), so a field could not leave its grid without losing cars. Its bonnet
// swings loose when the nose is hit hard; the headlight beams start a little above and ahead of
// the lamps' glass.
binxml::Element sample_car_description() {
  binxml::Element description = drivable_car::description();
  description.children.push_back({"PARTS",
                                  {{"m_wheel_detach_level", "1"},
                                   {"m_bonnet_swings", "1"},
                                   {"m_bonnet_swing_level", "0.5"},
                                   {"m_light_ray_y_offset", "0.03"},
                                   {"m_light_ray_z_offset", "0.1"}},
                                  std::nullopt,
                                  {}});
  const binxml::Element box{"BOX", {{"size", "1.5 1.5 2.5"}}, std::nullopt, {}};
  const binxml::Element strength{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, {box}};
  description.children.push_back({"FEMS", {}, std::nullopt, {strength}});
  return description;
}

// Every file: the contents above, then the route's ground, the race speech, the interface
// sounds, the tyre smoke's effect files, the car's drawn model, the route's scene packages and
// the private contact directions of a race of several cars. The car brings its camera views.
std::vector<std::pair<fs::path, Bytes>> all() {
  auto out = contents();
  for (auto& file : track_ground_files()) out.push_back(std::move(file));
  // The player's car: its vehicle description (also the file that marks a folder as an
  // installation) and its tuning table.
  for (auto& file : drivable_car::car_files("lac")) {
    if (file.first.extension() == ".ned") file.second = binxml::write(sample_car_description());
    out.push_back(std::move(file));
  }
  out.emplace_back(fs::path("cars/lac/cameras.xml"), camera_views::write(camera_views::sample()));
  out.emplace_back(fs::path("cars/lac/lac.ppts"), shard_points::write(shard_points::sample()));
  // The car's cockpit interior, its animations and its configuration.
  out.emplace_back(fs::path("interiors/lac/int_lac.pssg"), interior::scene(interior::sample_scene()));
  out.emplace_back(fs::path("interiors/lac/int_lac_anims.pssg"), interior::sample_animations());
  out.emplace_back(fs::path("interiors/lac/int_lac.xml"), interior::sample_config());
  out.emplace_back(fs::path("simplefonts/dash_font.xml"), simple_font::sample_description());
  out.emplace_back(fs::path("simplefonts/simple_fonts.pssg"), simple_font::sample_package());
  out.emplace_back(fs::path("interiors/lac/int_lac_driver_anims.pssg"), driver::sample_poses());
  out.emplace_back(fs::path("characters/models/driver_model.pssg"), driver::sample_model());
  out.emplace_back(fs::path("characters/anims/driver_anims.pssg"), driver::sample_anims());
  for (auto& file : speech_files()) out.push_back(std::move(file));
  for (auto& file : sound_files()) out.push_back(std::move(file));
  for (auto& file : smoke_library_files()) out.push_back(std::move(file));
  for (auto& file : skid_mark_files()) out.push_back(std::move(file));
  for (auto& file : car_model_files()) out.push_back(std::move(file));
  // The race HUD's display scene, its configuration and its font.
  for (auto& file : osd_dial::race_files()) out.push_back(std::move(file));
  // The front end's loading screen: its display scene, times, lights, cube and font.
  for (auto& file : sample_front_end::files()) out.push_back(std::move(file));
  // The opponents' level-of-detail budgets: the setting the program uses, and one it ignores.
  const std::string lod_settings =
      "<carlodsettings>\n  <set name=\"low\" lod_cap_0=\"1\" />\n"
      "  <set name=\"high\" lod_cap_0=\"4\" lod_cap_1=\"6\" />\n</carlodsettings>\n";
  out.emplace_back(fs::path("cars/carlodsettings.xml"), Bytes(lod_settings.begin(), lod_settings.end()));
  for (auto& file : scene_files(ornaments())) out.push_back(std::move(file));
  out.emplace_back(fs::path(body_contacts_file), car_collision::cd01());
  out.emplace_back(fs::path(deformation_file), deformation_record::df01());
  // The course's night variant: every file of the day route again, under the second route.
  const std::string day = "tracks/europe/donington/route_0/";
  const std::string night = "tracks/europe/donington/" + std::string(night_route) + "/";
  std::vector<std::pair<fs::path, Bytes>> night_files;
  for (const auto& [path, bytes] : out) {
    const std::string text = path.generic_string();
    if (text.starts_with(day)) night_files.emplace_back(fs::path(night + text.substr(day.size())), bytes);
  }
  for (auto& file : night_files) out.push_back(std::move(file));
  return out;
}

// Folders that exist before their files do: the routes of the sample race.
const std::vector<fs::path> folders{"tracks/europe/donington/route_0",
                                    "tracks/europe/donington/" + std::string(night_route)};

}  // namespace

std::vector<fs::path> files() {
  std::vector<fs::path> out;
  for (const auto& [path, bytes] : all()) out.push_back(path);
  return out;
}

std::expected<owned_folder::Written, std::string> write(const fs::path& folder) {
  return owned_folder::write(folder, marker, [](const fs::path& root) -> std::expected<void, std::string> {
    std::error_code error;
    for (const auto& relative : folders) {
      fs::create_directories(root / relative, error);
      if (error) return std::unexpected("cannot create " + (root / relative).string() + ": " + error.message());
    }
    for (const auto& [relative, bytes] : all()) {
      const fs::path path = root / relative;
      fs::create_directories(path.parent_path(), error);
      if (error) return std::unexpected("cannot create " + path.parent_path().string() + ": " + error.message());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out) return std::unexpected("cannot write " + path.string());
    }
    return {};
  });
}

}  // namespace quor_fixtures::sample_install
