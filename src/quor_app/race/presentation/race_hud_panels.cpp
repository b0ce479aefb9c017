// The fallback HUD: plain UI panels spawned once and written from the view model every frame.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/install.hpp"
#include "quor_app/race/presentation/osd_race/race_osd.hpp"
#include "quor_app/race/presentation/osd_race/speed_advice.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::race_hud {

namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// The square the route is scaled into plus a margin on both sides fills the map panel: 190 + 2 x
// 10 = 210. Change these three together, or the dots sit off centre.
constexpr float map_square = 190.0f;
constexpr float map_margin = 10.0f;
constexpr float map_panel = 210.0f;
constexpr float car_dot_half = 4.0f;
constexpr float outline_dot_half = 1.5f;
// Upper limit for the outline's dots; the step in spawn_parts is rounded up to stay within it.
constexpr std::size_t outline_dots = 160;
constexpr float bar_length = 240.0f;

ui::Colour panel_colour() { return ui::Colour::srgb(0.025f, 0.04f, 0.065f, 0.78f); }
ui::Colour lit() { return ui::Colour::srgb(1.0f, 0.3f, 0.2f); }
ui::Colour unlit() { return ui::Colour::srgb(1.0f, 1.0f, 1.0f, 0.25f); }

ui::Node absolute(ui::Edges offsets) {
  ui::Node n;
  n.position = ui::Position::absolute;
  n.offsets = offsets;
  return n;
}

// An edge without a value becomes automatic, so a panel given only right and bottom hangs in that
// corner and takes its size from its content.
ui::Edges at(std::optional<float> left, std::optional<float> right, std::optional<float> top,
             std::optional<float> bottom) {
  const auto v = [](std::optional<float> f) { return f ? ui::Val::px(*f) : ui::Val::automatic(); };
  return {v(left), v(right), v(top), v(bottom)};
}

ui::Node panel(ui::Edges offsets) {
  ui::Node n = absolute(offsets);
  n.direction = ui::Direction::column;
  n.padding = ui::Edges::px(10.0f);
  n.row_gap = ui::Val::px(4.0f);
  return n;
}

// Hands the entity back so that spawning and parenting fit in one expression.
Entity child(World& world, Entity parent, Entity entity) {
  quor_engine::ecs::set_parent(world, entity, parent);
  return entity;
}

// Most texts start empty and are filled by write_part. Only the two shift lights pass `initial`,
// because write_part changes their colour and leaves their words alone.
Entity text_part(World& world, Role role, float size, ui::Colour colour, std::string initial = {}) {
  return world.spawn_with(ui::Node{}, Part{role}, text::Text{std::move(initial)}, text::TextFont{text::default_font(), size},
                          text::TextColour{colour}, text::TextLayout{text::Justify::left, false});
}

// Starts at zero width. The width is a percentage of the parent, so the parent needs a definite
// width, which track gives it.
Entity bar(World& world, Entity parent, Role role, ui::Colour colour, float height) {
  ui::Node n = absolute(at(0.0f, std::nullopt, 0.0f, std::nullopt));
  n.height = ui::Val::px(height);
  n.width = ui::Val::percent(0.0f);
  return child(world, parent, world.spawn_with(n, Part{role}, ui::BackgroundColour{colour}));
}

Entity track(World& world, Entity parent, float height) {
  ui::Node n;
  n.width = ui::Val::px(bar_length);
  n.height = ui::Val::px(height);
  return child(world, parent, world.spawn_with(n, ui::BackgroundColour{ui::Colour::srgb(1.0f, 1.0f, 1.0f, 0.12f)}));
}

// `top_percent` replaces `top_px` when present, so the centre text passes 0 px and sits at 30
// percent. The node spans the full width, which lets the centred text stand in the middle of the
// view.
Entity banner(World& world, Entity camera, Role role, float top_px, std::optional<float> top_percent, float size,
              ui::Colour colour) {
  ui::Node n = absolute(at(0.0f, std::nullopt, top_px, std::nullopt));
  if (top_percent) n.offsets.top = ui::Val::percent(*top_percent);
  n.width = ui::Val::percent(100.0f);
  return world.spawn_with(n, Part{role}, text::Text{}, text::TextFont{text::default_font(), size}, text::TextColour{colour},
                          text::TextLayout{text::Justify::centre, false}, ui::TargetCamera{camera});
}

// The four panels and three banners have no parent, so each names the camera itself. Everything
// else hangs below one of the panels and is hidden along with it.
void spawn_parts(World& world, Entity camera, const Driving& driving) {
  const Entity timing = world.spawn_with(panel(at(18.0f, std::nullopt, 230.0f, std::nullopt)), Part{Role::TimingPanel},
                                         ui::BackgroundColour{panel_colour()}, ui::TargetCamera{camera});
  child(world, timing, text_part(world, Role::TimingText, 20.0f, ui::Colour::white()));

  const Entity standing = world.spawn_with(panel(at(std::nullopt, 18.0f, 18.0f, std::nullopt)),
                                           Part{Role::StandingPanel}, ui::BackgroundColour{panel_colour()},
                                           ui::TargetCamera{camera});
  child(world, standing, text_part(world, Role::PositionText, 34.0f, ui::Colour::white()));
  child(world, standing, text_part(world, Role::PositionList, 17.0f, ui::Colour::srgb(0.82f, 0.9f, 1.0f)));

  const Entity speed = world.spawn_with(panel(at(std::nullopt, 18.0f, std::nullopt, 18.0f)), Part{Role::SpeedPanel},
                                        ui::BackgroundColour{panel_colour()}, ui::TargetCamera{camera});
  ui::Node row;
  row.column_gap = ui::Val::px(16.0f);
  const Entity readout = child(world, speed, world.spawn_with(row));
  child(world, readout, text_part(world, Role::SpeedText, 40.0f, ui::Colour::white()));
  child(world, readout, text_part(world, Role::GearText, 40.0f, ui::Colour::white()));
  const Entity rev = track(world, speed, 10.0f);
  // Both bars lie in the same track and are measured on the same tacho scale, so the fill reaches
  // the redline bar exactly when the revs reach the redline.
  bar(world, rev, Role::RevFill, ui::Colour::srgb(0.9f, 0.9f, 0.95f), 10.0f);
  bar(world, rev, Role::RevRedline, ui::Colour::srgb(0.85f, 0.1f, 0.1f, 0.6f), 10.0f);
  const Entity lights = child(world, speed, world.spawn_with(row));
  child(world, lights, text_part(world, Role::GearLight, 14.0f, unlit(), "GEAR"));
  child(world, lights, text_part(world, Role::RevLight, 14.0f, unlit(), "REV"));
  bar(world, track(world, speed, 5.0f), Role::InputBarFirst, ui::Colour::srgb(0.3f, 0.85f, 0.35f), 5.0f);
  bar(world, track(world, speed, 5.0f), Role::InputBarSecond, ui::Colour::srgb(0.9f, 0.25f, 0.2f), 5.0f);
  child(world, speed, text_part(world, Role::TripText, 14.0f, ui::Colour::white()));

  banner(world, camera, Role::CentreText, 0.0f, 30.0f, 64.0f, ui::Colour::srgb(1.0f, 0.85f, 0.2f));
  banner(world, camera, Role::WrongWayText, 18.0f, std::nullopt, 32.0f, ui::Colour::srgb(0.95f, 0.2f, 0.15f));
  banner(world, camera, Role::FlagText, 60.0f, std::nullopt, 24.0f, ui::Colour::srgb(1.0f, 0.9f, 0.1f));

  ui::Node map = absolute(at(18.0f, std::nullopt, std::nullopt, 18.0f));
  map.width = ui::Val::px(map_panel);
  map.height = ui::Val::px(map_panel);
  // Below the text panels where a small view makes them meet.
  const Entity map_part = world.spawn_with(map, Part{Role::MapPanel}, ui::BackgroundColour{panel_colour()},
                                           ui::TargetCamera{camera}, ui::ZIndex{-1});
  // Without a line there is nothing to scale the map by, so its panel stays empty. Parts that
  // don't depend on the line must be spawned before this return.
  if (!driving.line) return;
  std::vector<std::array<float, 3>> points(driving.line->points().begin(), driving.line->points().end());
  const MapFit square = fit(points);
  // Division rounded up: 1000 points give (1000 + 159) / 160 = 7 and so 143 dots, and 161 points
  // give a step of 2 and 81 dots. Rounding down would let 319 points through with a step of 1. The
  // minimum of 1 keeps the step from being zero.
  const std::size_t every = std::max<std::size_t>(1, (points.size() + outline_dots - 1) / outline_dots);
  for (std::size_t k = 0; k < points.size(); k += every) {
    const auto p = map_position(square, points[k][0], points[k][2], outline_dot_half);
    ui::Node dot = absolute(at(p[0], std::nullopt, p[1], std::nullopt));
    dot.width = ui::Val::px(3.0f);
    dot.height = ui::Val::px(3.0f);
    child(world, map_part, world.spawn_with(dot, ui::BackgroundColour{ui::Colour::srgb(0.75f, 0.8f, 0.9f, 0.7f)}));
  }
  // One dot for each car present at this moment, car 0 being the player. A dot has no position
  // yet, so it stays hidden until update places it; the player's is stacked above the others.
  for (std::size_t car = 0; car < driving.cars(); ++car) {
    ui::Node dot = absolute(at(0.0f, std::nullopt, 0.0f, std::nullopt));
    dot.width = ui::Val::px(2.0f * car_dot_half);
    dot.height = ui::Val::px(2.0f * car_dot_half);
    const ui::Colour colour = car == 0 ? ui::Colour::srgb(1.0f, 0.85f, 0.2f) : ui::Colour::srgb(0.9f, 0.3f, 0.25f);
    child(world, map_part, world.spawn_with(dot, CarDot{car}, ui::BackgroundColour{colour}, ui::Visibility::hidden,
                                            ui::ZIndex{car == 0 ? 2 : 1}));
  }
}

// Shown means inherited, not forced visible, so a car dot still disappears with its map panel. An
// entity without the component counts as different and gets it on the first call.
void show(World& world, Entity e, bool shown) {
  const ui::Visibility wanted = shown ? ui::Visibility::inherited : ui::Visibility::hidden;
  if (const auto* current = world.get<ui::Visibility>(e); current == nullptr || *current != wanted) {
    world.insert(e, wanted);
  }
}

// Compares before inserting because an insert marks the component as changed. An unchanged HUD
// therefore triggers no change detection, frame after frame.
void set_text(World& world, Entity e, std::string value) {
  if (const auto* current = world.get<text::Text>(e); current == nullptr || current->text != value) {
    world.insert(e, text::Text{std::move(value)});
  }
}

void set_colour(World& world, Entity e, ui::Colour colour) { world.set_if_neq(e, text::TextColour{colour}); }

// Compares the whole node, so callers pass a modified copy of the current one.
void set_node(World& world, Entity e, const ui::Node& node) {
  if (const auto* current = world.get<ui::Node>(e); current == nullptr || !(*current == node)) world.insert(e, node);
}

float percent(float value) { return std::clamp(value, 0.0f, 100.0f); }

// Only the seven parentless parts are shown or hidden here; their children follow through
// inheritance. A banner's text is emptied when it has nothing to say, separately from its
// visibility.
void write_part(World& world, Entity e, Role role, const HudView& v) {
  const auto bar_width = [&](float width, std::optional<float> left = std::nullopt) {
    // Works on a copy of the node, so height, position and the offsets not named here survive.
    // Each bar is spawned with a node, which this dereference relies on.
    ui::Node n = *world.get<ui::Node>(e);
    n.width = ui::Val::percent(width);
    if (left) n.offsets.left = ui::Val::percent(*left);
    set_node(world, e, n);
  };
  // Before the first frame the rev readout rests at its defaults.
  const bool first = !v.shift_light_late.has_value();
  // The resting values put the redline at 6000 / 8000 = 75 percent, with the remaining 25 percent
  // as its width and the fill at zero.
  const float scale = first ? 8000.0f : v.tacho_scale;
  const float rpm = first ? 0.0f : v.engine_rpm;
  const float redline = first ? 6000.0f : v.redline_start;
  switch (role) {
    case Role::TimingPanel: show(world, e, v.show_timing && !v.overlay); break;
    case Role::TimingText: set_text(world, e, timing_text(v)); break;
    case Role::StandingPanel: show(world, e, v.show_standing && !v.overlay); break;
    case Role::PositionText:
      // With no standing the previous text is left in place, while the list in the next case is
      // emptied.
      if (v.standing) {
        set_text(world, e, fmt::format("{} {}/{}", v.label("osd_pos"), v.standing->position, v.standing->field_size));
      }
      break;
    case Role::PositionList: {
      std::string lines;
      // The list is built only while its timed display is on; otherwise the empty string clears
      // it.
      if (v.standing && v.standing_list_shown) {
        for (const Split& s : v.standing->splits) {
          if (!lines.empty()) lines += '\n';
          // The position is right-aligned to two characters and the name padded to ten, so the
          // gaps line up. A longer name is not cut and pushes its gap to the right.
          lines += fmt::format("{:>2}  {:<10} {}", s.position, s.name, s.gap);
        }
      }
      set_text(world, e, std::move(lines));
      break;
    }
    case Role::SpeedPanel: show(world, e, v.show_speed && !v.overlay); break;
    case Role::SpeedText:
      // The speed already is in the chosen unit, so only the label switches. It is rounded to a
      // whole number and padded to three characters: 99.6 gives "100" and 62.2 gives " 62".
      set_text(world, e, fmt::format("{:>3.0f} {}", v.speed, v.label(v.imperial ? "mph" : "kph")));
      break;
    case Role::GearText: set_text(world, e, v.gear); break;
    // Revs beyond the scale stop at the full track: 12000 on a scale of 10000 is 120 percent,
    // clamped to 100.
    case Role::RevFill: bar_width(percent(rpm / scale * 100.0f)); break;
    // Left and width add up to 100, so the bar ends at the track's right end. A redline of 8000 on
    // a scale of 10000 starts at 80 and is 20 wide.
    case Role::RevRedline: {
      const float left = redline / scale * 100.0f;
      bar_width(100.0f - left, left);
      break;
    }
    case Role::GearLight: set_colour(world, e, !first && v.shift_light_early ? lit() : unlit()); break;
    // `first` has to be tested before the dereference, since the optional is empty until the first
    // frame.
    case Role::RevLight: set_colour(world, e, !first && *v.shift_light_late ? lit() : unlit()); break;
    case Role::InputBarFirst: bar_width(percent(100.0f * v.input_levels[0])); break;
    case Role::InputBarSecond: bar_width(percent(100.0f * v.input_levels[1])); break;
    case Role::TripText:
      // Unlike the speed, the trip is kept in metres and converted here. Zeros pad the number to
      // seven characters, point included: 1234.5 m reads "0001.23 km" or "0000.77 mi".
      set_text(world, e, v.imperial ? fmt::format("{:07.2f} mi", v.trip_metres / 1609.344)
                                    : fmt::format("{:07.2f} km", v.trip_metres / 1000.0));
      break;
    case Role::CentreText:
      show(world, e, !v.overlay);
      set_text(world, e, v.centre_text.value_or(std::string()));
      break;
    case Role::WrongWayText:
      show(world, e, !v.overlay);
      set_text(world, e, v.wrong_way ? v.label("osd_wrong_way") : std::string());
      break;
    case Role::MapPanel: show(world, e, v.show_map && !v.overlay); break;
    case Role::FlagText:
      show(world, e, !v.overlay);
      set_text(world, e, v.yellow_flag ? std::string("YELLOW") : std::string());
      break;
  }
}

}  // namespace

MapFit fit(const std::vector<std::array<float, 3>>& points) {
  if (points.empty()) return {};
  // Only the first and third coordinates count; the height is ignored.
  float x0 = points[0][0], x1 = x0, z0 = points[0][2], z1 = z0;
  for (const auto& p : points) {
    x0 = std::min(x0, p[0]);
    x1 = std::max(x1, p[0]);
    z0 = std::min(z0, p[2]);
    z1 = std::max(z1, p[2]);
  }
  MapFit f;
  // The longer extent sets the side, so both axes share one scale and the route keeps its shape.
  // The minimum of 1 prevents a division by zero in map_position when the points coincide.
  f.side = std::max({x1 - x0, z1 - z0, 1.0f});
  // Centred on the shorter axis.
  f.x0 = x0 - (f.side - (x1 - x0)) * 0.5f;
  // With x from 0 to 100 and z from 0 to 40 the side is 100 and z0 is 0 - 60 x 0.5 = -30, which
  // leaves equal space above and below the route.
  f.z0 = z0 - (f.side - (z1 - z0)) * 0.5f;
  return f;
}

// Screen tops grow downwards, so z is flipped and larger values appear higher. Subtracting `half`
// centres the dot on its point. For a fit at 0, 0 with side 100, the point 50, 25 and half 4 give
// left 95 + 10 - 4 = 101 and top 190 - 47.5 + 10 - 4 = 148.5.
std::array<float, 2> map_position(const MapFit& f, float x, float z, float half) {
  return {(x - f.x0) / f.side * map_square + map_margin - half,
          map_square - (z - f.z0) / f.side * map_square + map_margin - half};
}

// False means nothing was spawned and the call may be repeated. After a success another call would
// add a second set of panels, so the caller has to remember it.
bool spawn(World& world) {
  const auto* driving = world.resource<Driving>();
  if (driving == nullptr) return false;
  // The first viewer camera found gets the panels; any further ones get none.
  for (const auto camera : world.query<const ViewerCamera>().entities()) {
    spawn_parts(world, camera, *driving);
    return true;
  }
  return false;
}

void update(World& world) {
  const auto* view = world.resource<HudView>();
  const auto* driving = world.resource<Driving>();
  if (view == nullptr || driving == nullptr) return;
  for (const auto e : world.query<const Part>().entities()) write_part(world, e, world.get<Part>(e)->role, *view);
  std::optional<MapFit> square;
  if (driving->line) {
    // Fitted to all points of the line, as in spawn_parts, so that the car dots share the
    // outline's scale.
    square = fit(std::vector<std::array<float, 3>>(driving->line->points().begin(), driving->line->points().end()));
  }
  for (const auto e : world.query<const CarDot>().entities()) {
    if (!square) continue;
    // The player where its runtime stands, the others between their two latest ticks.
    const std::size_t car = world.get<CarDot>(e)->car;
    std::optional<std::array<float, 2>> at_xz;
    if (car == 0) {
      // The two poses differ in form: this one is a flat array with x and z of the translation at
      // 12 and 14, the other is indexed by column, with them in column 3.
      if (const auto pose = car_pose(*driving, 0)) at_xz = std::array<float, 2>{(*pose)[12], (*pose)[14]};
    } else if (const auto pose = driving->shown_pose(car)) {
      at_xz = std::array<float, 2>{(*pose)[3][0], (*pose)[3][2]};
    }
    // A car without a pose keeps its dot as it was, hidden if it was never placed.
    if (!at_xz) continue;
    const auto p = map_position(*square, (*at_xz)[0], (*at_xz)[1], car_dot_half);
    ui::Node n = *world.get<ui::Node>(e);
    n.offsets.left = ui::Val::px(p[0]);
    n.offsets.top = ui::Val::px(p[1]);
    set_node(world, e, n);
    // Revealed only after the offsets are written, or the dot would flash in the panel's corner.
    show(world, e, true);
  }
}

void install(quor_engine::App& app) {
  auto& world = app.world();
  world.insert_resource(Active{});
  // A view or state that is already in the world is kept, not reset.
  if (!world.contains_resource<HudView>()) world.insert_resource(HudView{});
  if (!world.contains_resource<HudState>()) world.insert_resource(HudState{});
  const auto frame_system = [](World& w) {
    const auto* clock = w.resource<quor_engine::time::RealTime>();
    // Without a real-time clock the step is zero.
    const double step = clock != nullptr ? quor_engine::time::seconds(clock->delta) : 0.0;
    const auto reading = gather(w, step);
    auto* state = w.resource_mut<HudState>();
    auto* view = w.resource_mut<HudView>();
    if (!reading || state == nullptr || view == nullptr) return;
    frame(*state, *view, *reading, w.resource<pause_menu::Labels>());
  };
  // After the frame presentation, so the HUD shows the poses and drive of this frame.
  const std::string frame_name = "quor_app::race_hud::frame";
  // Decided once, at installation, so the display scene has to be marked as installed before this
  // function runs.
  if (world.contains_resource<osd_scene::Installed>()) {
    // The display scene shows the HUD: the speed advice, the view model, then the scene's driver.
    const std::string advice_name = "quor_app::speed_advice::update";
    app.add_system(quor_engine::Stage::update, advice_name, [](World& w) { speed_advice::update(w); })
        .after(assembly::drive_present_label);
    app.add_system(quor_engine::Stage::update, frame_name, frame_system).after(advice_name);
    race_osd::install(app, frame_name);
    return;
  }
  const std::string spawn_name = "quor_app::race_hud::spawn";
  // The flag lives in the lambda: spawning is tried every frame until it succeeds once, then not
  // again.
  app.add_system_fn(quor_engine::Stage::update, spawn_name,
                    [spawned = false](World& w) mutable -> quor_engine::SystemResult {
                      if (!spawned) spawned = spawn(w);
                      return {};
                    })
      .after(assembly::drive_present_label);
  // Spawn, frame and update run in this order so that new panels are filled in the same frame they
  // appear.
  app.add_system(quor_engine::Stage::update, frame_name, frame_system).after(spawn_name);
  app.add_system(quor_engine::Stage::update, "quor_app::race_hud::update", [](World& w) { update(w); })
      .after(frame_name);
}

}  // namespace quor_app::race_hud
