/*
 * Keeps the results screens in step with the requested view. update compares the view in the Shown
 * resource with the one held in Live, steps through exiting, running and idle, rebuilds the page
 * when the view to show changes, moves the animated items and then refreshes the material
 * constants. A rebuild computes the board's transforms and then passes over the instances; animate
 * starts from those same base placements and adds motion offsets, so it has to follow the rebuild.
 * Instances are hidden and shown, not created or removed. add_shot is a separate system that saves
 * one picture of the page.
 */
#include "quor_app/osd/results_art/update.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/osd/front_end_art/live_art.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::results_art {

namespace osd = quor_formats::osd;
namespace rv = quor_engine::render::view;
namespace ui = quor_engine::ui::node;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::Transform;
using post_race::View;

namespace {

// Radians in a degree; the laid-out field of view is in degrees.
constexpr float per_degree = 0.017453292f;

bool blank(std::string_view text) { return quor_base::unicode::trim(text).empty(); }

// Both ends are tried because a negative scale swaps them: x = 4, scale -1 and 0 to 2 give 2 here
// and 4 below.
float lowest_edge(float x, float scale, const Extent& e) { return std::min(x + scale * e.min, x + scale * e.max); }
float highest_edge(float x, float scale, const Extent& e) { return std::max(x + scale * e.min, x + scale * e.max); }

// Lists the nodes below n, each parent before its own children. The index test also bounds the
// recursion, since each step goes to a higher index.
void descendants(const Strip& strip, std::size_t n, std::vector<std::size_t>& out) {
  for (const std::size_t c : strip.nodes[n].children) {
    if (c >= strip.nodes.size() || c <= n) continue;  // children follow their parent
    out.push_back(c);
    descendants(strip, c, out);
  }
}

// The data row column a column code chooses, or none where the column mode shows nothing.
std::optional<std::size_t> row_column(std::size_t code, std::uint8_t mode) {
  // Data column 4 serves several codes and the mode picks among them: code 5 reads it in mode 2,
  // code 6 in mode 1, code 4 in modes other than 2. Code 7 reads column 5 in mode 3 only.
  switch (code) {
    case 0:
    case 8:
      return 0;
    case 1:
    case 9:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 4:
      return mode == 2 ? std::nullopt : std::optional<std::size_t>(4);
    case 5:
      return mode == 2 ? std::optional<std::size_t>(4) : std::nullopt;
    case 6:
      return mode == 1 ? std::optional<std::size_t>(4) : std::nullopt;
    case 7:
      return mode == 3 ? std::optional<std::size_t>(5) : std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<std::size_t> header_column(std::size_t code, std::uint8_t mode) {
  if (code == 10) return 1;
  if (code == 11) return 3;
  return row_column(code, mode);
}

std::string cell(const View& view, std::size_t row, std::optional<std::size_t> column) {
  if (!column || row >= view.rows.size()) return {};
  return view.rows[row][*column];
}

Transform placement(const osd::Matrix& m) { return matrix4::transform_of(m); }

// The placement an instance takes on the shown page; none leaves it where it is.
std::optional<osd::Matrix> base_placement(const LiveScreen& screen, const Item& item, const Art& art) {
  // Strip cells take the transform board() computed for their line, and art.row is the line index.
  // A blank line has none, so the instance stays where it is.
  if (item.strip_cell) {
    const std::size_t line = art.row.value_or(0);
    if (line >= screen.board.size() || item.strip_cell->flow >= screen.board[line].size()) return std::nullopt;
    return screen.board[line][item.strip_cell->flow];
  }
  return row_matrix(item, screen.row_pitch, art.row);
}

// One index too large rejects the whole text; the caller then leaves the previous mesh and text in
// place.
std::optional<osd::Mesh> text_record(const osd_scene::text::Geometry& geometry) {
  osd::MeshLists record;
  record.positions = geometry.positions;
  record.normals = geometry.normals;
  record.uvs = geometry.uvs;
  record.indices.reserve(geometry.indices.size());
  for (const std::uint32_t index : geometry.indices) {
    if (index > 0xFFFFu) return std::nullopt;  // beyond the front-end meshes' 16-bit indices
    record.indices.push_back(static_cast<std::uint16_t>(index));
  }
  return osd::Mesh::copy_of(record);
}

// The screen waits for its slowest motion. Without an event of the wanted kind the answer is 0,
// which ends the phase at once.
float longest(const std::vector<Motion>& motions, bool exit) {
  float out = 0.0f;
  for (const Motion& m : motions) {
    const auto& event = exit ? m.exit : m.enter;
    if (event) out = std::max(out, event->seconds(m.start));
  }
  return out;
}

fe3d::CameraMatrix columns_of(const Transform& t) {
  const auto x = t.local_x();
  const auto y = t.local_y();
  const auto z = t.local_z();
  return {{{x.x, x.y, x.z}, {y.x, y.y, y.z}, {z.x, z.y, z.z}}};
}

// The item pass: every instance's material, placement, text and visibility; returns how many
// are drawn.
std::size_t place_items(World& world, const Live& live, std::size_t screen_index, const View& view) {
  const LiveScreen& screen = live.screens[screen_index];
  const std::size_t first = first_row(view, screen.rows);
  auto* meshes = world.resource_mut<Assets<Mesh>>();
  std::size_t drawn = 0;
  for (const Entity e : world.query<const Art>().entities()) {
    const Art art = *world.get<Art>(e);
    if (art.screen != view.screen || art.item >= screen.items.size()) {
      (void)world.set_if_neq(e, rv::Visibility::hidden);
      continue;
    }
    const Item& item = screen.items[art.item];
    if (item.material < screen.materials.size()) {
      // Slot 1 is the normal look, 0 the highlighted row, 2 the active board line and 3 the other
      // lines. highlighted counts from 1: with first = 2 and highlighted = 4, the instance of row
      // 1 matches, as 2 + 1 = 4 - 1.
      std::size_t slot = 1;
      if (item.strip_cell) {
        slot = art.row == view.active_line ? 2 : 3;
      } else if (art.row && view.highlighted && *view.highlighted >= 1 && first + *art.row == *view.highlighted - 1) {
        slot = 0;
      }
      const auto& wanted = screen.materials[item.material][slot];
      const auto* on = world.get<MeshMaterial3d>(e);
      if (on == nullptr || !(on->material == wanted)) world.insert(e, MeshMaterial3d{wanted});
    }
    if (const auto m = base_placement(screen, item, art)) (void)world.set_if_neq(e, placement(*m));

    bool visible = shown_on(item, view, art.row, first, screen.rows);
    if (visible && item.text_kind) {
      const std::string text = item_text(item, view, art.row, first);
      if (blank(text)) {
        // art.text stays as it was, so the same text coming back finds its mesh still there.
        visible = false;
      } else if (art.text != text) {
        const auto* shape = std::get_if<TextShape>(&item.shape);
        const auto font = shape != nullptr ? live.fonts.find(shape->layout.font_name) : live.fonts.end();
        if (font != live.fonts.end() && meshes != nullptr) {
          const auto geometry = osd_scene::text::text_mesh(font->second, text, osd_scene::text::Layout::from(shape->layout),
                                                           item.bounds);
          if (const auto record = text_record(geometry)) {
            world.insert(e, Mesh3d{meshes->add(fe3d::mesh(*record, item.bounds, item.family))});
            // Noted only once the mesh exists; after a failed build the texts still differ and the
            // next pass tries again.
            world.get_mut<Art>(e)->text = text;
          }
        }
      }
    }
    (void)world.set_if_neq(e, visible ? rv::Visibility::inherited : rv::Visibility::hidden);
    if (visible) ++drawn;
  }
  return drawn;
}

void rebuild(World& world, Live& live, const View& view) {
  const auto s = static_cast<std::size_t>(view.screen);
  std::size_t drawn = 0;
  std::size_t motions = 0;
  if (s < live.screens.size()) {
    LiveScreen& screen = live.screens[s];
    // Has to precede place_items, which reads the board for its strip cells.
    screen.board = screen.strip ? board(*screen.strip, view.lines, live.fonts) : std::vector<BoardLine>{};
    (void)world.set_if_neq(live.camera, screen.camera);
    if (auto* projection = world.get_mut<rv::Projection>(live.camera)) {
      if (auto* p = std::get_if<rv::Perspective>(&projection->kind)) {
        p->fov_y = screen.fov * per_degree;
        p->near = screen.near;
        p->far = screen.far;
      }
    }
    // Kept for update, which needs the camera's axes for the material constants even on frames
    // without a rebuild.
    live.camera_world = screen.camera;
    drawn = place_items(world, live, s, view);
    motions = screen.motions.size();
  } else {
    // A screen that was never laid out shows nothing.
    for (const Entity e : world.query<const Art>().entities()) (void)world.set_if_neq(e, rv::Visibility::hidden);
  }
  quor_base::trace::line(fmt::format("results_art board rows={} drift={} drawn={} screen={} motions={}", view.row_count(),
                                     view.drift, drawn, screen_name(view.screen), motions));
}

void animate(World& world, const Live& live) {
  const auto s = static_cast<std::size_t>(live.current->screen);
  if (s >= live.screens.size()) return;
  const LiveScreen& screen = live.screens[s];
  std::vector<Point> offsets;
  offsets.reserve(screen.motions.size());
  for (const Motion& m : screen.motions) {
    const auto& event = live.state == State::exiting ? m.exit : m.enter;
    // Without an event the position stays at the start, which makes the offset zero.
    const float e = event ? event->at(m.start, live.clock).position : m.start;
    Point offset{};
    for (std::size_t axis = 0; axis < 3 && axis < m.channel.curves.size(); ++axis) {
      const auto& curve = m.channel.curves[axis];
      // Taken relative to the start, so an item at its start position sits exactly on its base
      // placement.
      const float d = curve.sample(e) - curve.sample(m.start);
      // The basis turns travel along a curve's axis into a direction: d = 2 along a row (0, 1, 0)
      // adds 2 to y.
      for (std::size_t i = 0; i < 3; ++i) offset[i] += d * m.basis[axis][i];
    }
    offsets.push_back(offset);
  }
  for (const Entity e : world.query<const Art>().entities()) {
    const Art& art = *world.get<Art>(e);
    if (art.screen != live.current->screen || art.item >= screen.items.size()) continue;
    const Item& item = screen.items[art.item];
    if (item.motions.empty()) continue;
    const auto base = base_placement(screen, item, art);
    if (!base) continue;
    // Begins at the base placement; adding to the current transform would pile the offsets up
    // frame after frame.
    osd::Matrix m = *base;
    for (const std::size_t k : item.motions) {
      if (k >= offsets.size()) continue;
      for (std::size_t i = 0; i < 3; ++i) m[12 + i] += offsets[k][i];
    }
    (void)world.set_if_neq(e, placement(m));
  }
}

}  // namespace

// Returns one entry per text, up to board_lines, holding for each laid-out flow node its transform
// with the strip's base applied. Entries follow the texts' indexes, and that is how instances find
// them.
std::vector<BoardLine> board(const Strip& strip, const std::vector<std::string>& lines, const Fonts& fonts) {
  std::vector<BoardLine> out;
  const std::size_t n = strip.lines.size();
  if (n == 0) return out;
  float running = strip.start;
  for (std::size_t j = 0; j < lines.size() && j < board_lines; ++j) {
    BoardLine line(strip.nodes.size());
    // A blank text still takes an entry, or later lines would shift; it takes no room, as running
    // is left alone.
    if (blank(lines[j])) {
      out.push_back(std::move(line));
      continue;
    }
    // Texts beyond the strip's lines reuse the last one: with n = 3, text 4 is laid out by
    // lines[2].
    const std::size_t f = strip.lines[std::min(j, n - 1)];
    if (f >= strip.nodes.size()) {
      out.push_back(std::move(line));
      continue;
    }
    // Every text of the line's nodes reads the line.
    Texts texts;
    for (const FlowNode& node : strip.nodes) {
      if (node.text) texts[node.text->item] = lines[j];
    }
    Flowed flowed(strip.nodes.size());
    const auto extent = strip.flow(f, texts, fonts, flowed);
    std::vector<std::size_t> below;
    descendants(strip, f, below);
    for (const std::size_t d : below) line[d] = flowed[d].value_or(strip.nodes[d].local);

    const FlowNode& node = strip.nodes[f];
    const float sx = node.scale();
    float tx = node.x();
    if (extent) {
      // Shifts the line so that its lowest edge falls on running: x and edge at 2.6 with running
      // at 3.1 give 3.1.
      const float moved = tx + running - lowest_edge(tx, sx, *extent);
      float gap = 0.0f;
      if (n >= 2) {
        // The gap is the one after line j, and the last usable one repeats: with n = 3, texts 1, 2
        // and 3 all take line_gaps[1]. A single line has no gap.
        const std::size_t g = std::min(j, n - 2);
        if (g < strip.line_gaps.size()) gap = strip.line_gaps[g];
      }
      running = gap + highest_edge(moved, sx, *extent);
      tx = moved;
    }
    osd::Matrix own = node.local;
    own[12] = tx;
    line[f] = own;
    // Goes upward so that a parent, whose index is lower, is already composed when its child needs
    // it. Node 0 is the stacker and has no entry; its transform comes in together with the base.
    for (std::size_t c = 1; c < line.size(); ++c) {
      if (!line[c] || !strip.nodes[c].parent) continue;
      const std::size_t p = *strip.nodes[c].parent;
      if (p == 0) {
        line[c] = osd::compose(osd::compose(strip.base, strip.nodes[0].local), *line[c]);
      } else if (p < line.size() && line[p]) {
        line[c] = osd::compose(*line[p], *line[c]);
      } else {
        line[c].reset();
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::size_t first_row(const View& view, std::size_t visible) {
  const std::size_t rows = view.row_count();
  // The early return also keeps rows - visible from wrapping below zero. highlighted counts from
  // 1, and 0 is treated like none.
  if (rows <= visible || !view.highlighted || *view.highlighted == 0) return 0;
  const std::size_t highlighted = *view.highlighted - 1;
  // With 12 rows, 8 visible and 7 highlighted, index 6 - 4 = 2 is the first row. With 12
  // highlighted, 11 - 4 = 7 is cut to 12 - 8 = 4.
  const std::size_t centred = highlighted > visible / 2 ? highlighted - visible / 2 : 0;
  return std::min(rows - visible, centred);
}

std::string item_text(const Item& item, const View& view, std::optional<std::size_t> row, std::size_t first) {
  if (!item.text_kind) return {};
  const std::size_t k = row.value_or(0);
  switch (*item.text_kind) {
    case 0:
      return view.heading[0];
    case 1:
      return view.heading[1];
    case 2:
      return cell(view, 0, header_column(item.text_column, view.column_mode));
    case 3:
      // Row 0 holds the headings, hence the 1: first = 2 and k = 1 read rows[4].
      return item.text_column >= 10 ? std::string() : cell(view, first + 1 + k, row_column(item.text_column, view.column_mode));
    case 4: {
      if (item.text_column >= view.pairs.size()) return {};
      const auto& pair = view.pairs[item.text_column];
      return item.text_field == 0 ? pair.first : pair.second;
    }
    case 5:
      return row && *row < view.lines.size() ? view.lines[*row] : std::string();
    // The remaining kinds read the statistics and give no text without them.
    default:
      if (!view.stats || item.text_column >= view.stats->texts.size()) return {};
      return view.stats->texts[item.text_column];
  }
}

bool shown_on(const Item& item, const View& view, std::optional<std::size_t> row, std::size_t first,
              std::size_t visible) {
  // Heads of race results stay off drift pages and drift heads off the others.
  if (item.head_variant == 1 && view.drift) return false;
  if (item.head_variant == 2 && !view.drift) return false;
  const bool row_instance = item.template_row && row.has_value();
  if (row_instance && first + *row >= view.row_count()) return false;
  if (item.pill) {
    const bool on_highlight = row_instance && view.highlighted && *view.highlighted >= 1 &&
                              first + *row == *view.highlighted - 1;
    if (!on_highlight) return false;
  }
  if (item.scroll_bar && view.row_count() <= visible) return false;
  // Variant 2 fits pages with or without statistics; any other value needs statistics of that same
  // kind.
  return item.stats_variant == 2 || (view.stats && view.stats->kind == item.stats_variant);
}

void update(World& world) {
  auto* live = world.resource_mut<Live>();
  if (live == nullptr) return;
  const auto* shown = world.resource<Shown>();
  const std::optional<View> requested = shown != nullptr ? shown->view : std::nullopt;

  live_art::set_active(world, live->camera, requested.has_value());
  const auto node_visibility = requested ? ui::Visibility::inherited : ui::Visibility::hidden;
  (void)world.set_if_neq(live->backdrop, node_visibility);
  (void)world.set_if_neq(live->display, node_visibility);
  if (!requested) {
    // Forgetting the view makes the next request count as a first showing, which rebuilds and
    // plays the enter motions.
    live->current.reset();
    live->state = State::idle;
    live->clock = 0.0f;
    return;
  }

  const auto* real = world.resource<quor_engine::time::RealTime>();
  const float dt = real != nullptr ? static_cast<float>(quor_engine::time::seconds(real->delta)) : 0.0f;
  if (live->state != State::idle) live->clock += dt;

  // The view this frame shows: the requested one, or the old one while its exit motions still run.
  const View* taken = &*requested;
  if (live->current && live->current->screen != requested->screen) {
    const auto s = static_cast<std::size_t>(live->current->screen);
    const float exit = s < live->screens.size() ? longest(live->screens[s].motions, true) : 0.0f;
    if (live->state == State::exiting) {
      // Once the exit is over, taken stays at the request and the code below switches screens.
      if (exit <= live->clock) {
        quor_base::trace::line(fmt::format("results_art exit screen={} seconds={:.2f} done",
                                           screen_name(live->current->screen), exit));
      } else {
        taken = &*live->current;
      }
    } else if (exit > 0.0f) {
      live->state = State::exiting;
      live->clock = 0.0f;
      // Equal to current, so nothing is rebuilt until the exit has finished. A screen whose exit
      // takes no time skips this and is replaced at once.
      taken = &*live->current;
    }
  }

  bool rebuild_now = false;
  if (!live->current) {
    live->state = State::running;
    live->clock = 0.0f;
    rebuild_now = true;
  } else if (!(*taken == *live->current)) {
    // A change within one screen rebuilds without restarting the motions; a new screen also resets
    // the clock.
    rebuild_now = true;
    if (taken->screen != live->current->screen) {
      live->state = State::running;
      live->clock = 0.0f;
    }
  }
  if (rebuild_now) {
    const View view = *taken;
    rebuild(world, *live, view);
    live->current = view;
  }

  if (live->state != State::idle && live->current) {
    // Comes after the rebuild, which puts instances back on their base placement, and before the
    // change to idle, so the end pose is written before the motions stop.
    animate(world, *live);
    const auto s = static_cast<std::size_t>(live->current->screen);
    const float enter = s < live->screens.size() ? longest(live->screens[s].motions, false) : 0.0f;
    if (live->state == State::running && enter <= live->clock) {
      quor_base::trace::line(
          fmt::format("results_art enter screen={} seconds={:.2f} done", screen_name(live->current->screen), enter));
      live->state = State::idle;
      live->clock = 0.0f;
    }
  }

  // The pulse advances at idle too, so the lights go on after the motions end.
  const float blend = live->pulse.advance(dt, live->lights.g_rate, live->lights.g_swing);
  const fe3d::Constants constants = live->lights.constants(columns_of(live->camera_world), blend);
  if (auto* materials = world.resource_mut<Assets<StandardMaterial>>()) {
    for (const LiveScreen& screen : live->screens) {
      for (const auto& slots : screen.materials) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
          // Slots without a colour or values of their own share the base material.
          if (std::find(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(i), slots[i]) !=
              slots.begin() + static_cast<std::ptrdiff_t>(i)) {
            continue;
          }
          if (StandardMaterial* m = materials->get_mut(slots[i])) fe3d::set_constants(*m, constants);
        }
      }
    }
  }
}

// Saves one picture, the given seconds after the page is first shown and ready; the flags live in
// the closure.
void add_shot(quor_engine::App& app, double seconds) {
  app.add_system(quor_engine::Stage::last, "quor_app::results_art::shot",
                 [seconds, since = std::optional<double>{}, done = false](World& world) mutable {
                   if (done) return;
                   const auto* shown = world.resource<Shown>();
                   if (shown == nullptr || !shown->view) return;
                   const auto* ready = world.resource<Ready>();
                   // A missing Ready resource does not hold the picture back; one that says not
                   // ready does.
                   if (ready != nullptr && !ready->ready) return;
                   const auto* real = world.resource<quor_engine::time::RealTime>();
                   const double now = real != nullptr ? quor_engine::time::seconds(real->elapsed) : 0.0;
                   // Set on the first frame that gets this far; hiding the page later does not
                   // restart the wait.
                   if (!since) since = now;
                   if (seconds > 0.0 && now - *since < seconds) return;
                   // Set before the capture, so a failed save is not tried again.
                   done = true;
                   const std::filesystem::path path = settings::data_dir() / "window-shot-results.png";
                   quor_base::trace::line(fmt::format("results_shot path={} art={} rows={} screen={}", path.string(),
                                                      ready != nullptr ? "on" : "off", shown->view->row_count(),
                                                      screen_name(shown->view->screen)));
                   namespace capture = quor_engine::render::capture;
                   const Entity shot = world.spawn_with(capture::Screenshot{rv::WindowTarget{}});
                   world.observe<capture::ScreenshotCaptured>(
                       shot, [path](World& w, Entity e, const capture::ScreenshotCaptured& captured) {
                         w.despawn(e);
                         const auto& image = captured.image;
                         auto png = quor_engine::render::png::encode(image.width, image.height,
                                                                      quor_engine::render::png::Channels::rgba, image.data);
                         if (!png) {
                           quor_base::trace::error_line("results shot not saved: " + png.error());
                           return;
                         }
                         std::error_code made;
                         std::filesystem::create_directories(path.parent_path(), made);
                         const auto saved = quor_base::save::file(
                             path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
                         if (!saved) quor_base::trace::error_line("results shot not saved: " + saved.error());
                       });
                 });
}

}  // namespace quor_app::results_art
