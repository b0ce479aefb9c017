/*
 * Gives the cars a cube of their surroundings to reflect. Level 1 captures it through a single
 * water probe at a point read from the track's scene files; higher levels draw six face cameras
 * around the focused car into images that are copied into a cube. In the live case the cameras are
 * spawned once a single viewer exists, then each frame they are moved and rotated through before
 * nearby meshes are put on the reflection layer and the faces' shadow cascades dropped. The Cube,
 * Selection and Rotation resources carry the state between these systems, so their scheduling
 * order matters.
 */
#include "quor_app/graphics/car_reflections.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/car_batch.hpp"
#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/drivers/exterior_driver.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/water/water_probe.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_base/result.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::car_reflections {

namespace {

using quor_engine::math::Vec3;

constexpr std::string_view static_node = "static_env_map";

// Absent text and text that is not a number both come out as none, which leaves the choice of a
// default to the caller.
std::optional<std::uint64_t> unsigned_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto value = quor_base::parse::integer<std::uint64_t>(*text);
  if (!value) return std::nullopt;
  return *value;
}

// A positive float of the attribute, trimmed; none when absent, not a number or not above 0.
std::optional<float> positive(const quor_formats::binxml::Element& element, std::string_view name) {
  const auto text = element.attribute(name);
  if (!text) return std::nullopt;
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  // The comparison is negated so that a NaN is refused along with zero and negatives.
  if (!value || !(*value > 0.0f)) return std::nullopt;
  return *value;
}

// Finds the position of the node in one scene file. A file that cannot be read as a tree, or whose
// matching node has no matrix, counts as having none, and static_origin then tries the next.
std::optional<Vec3> origin_in(const std::vector<std::uint8_t>& bytes) {
  // The searched name is 14 characters long, so a shorter file cannot hold it.
  if (bytes.size() < 14) return std::nullopt;
  // A plain byte search spares files without the name the cost of parsing the whole tree.
  const auto found = std::search(bytes.begin(), bytes.end(), static_node.begin(), static_node.end());
  if (found == bytes.end()) return std::nullopt;
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return std::nullopt;
  for (std::size_t node = 0; node < tree->nodes.size(); ++node) {
    const auto name = tree->name(node);
    if (name != "NODE" && name != "ROOTNODE" && name != "RENDERNODE") continue;
    const auto id = tree->string(node, "id");
    // The bytes found above may sit anywhere in the file, so the id must match exactly on a node
    // of one of the three kinds.
    if (!id || *id != static_node) continue;
    const auto matrix = quor_formats::scene::node_matrix(*tree, node);
    if (!matrix) return std::nullopt;
    return Vec3{(*matrix)[12], (*matrix)[13], (*matrix)[14]};
  }
  return std::nullopt;
}

std::string point(Vec3 p) {
  using quor_base::text::plain;
  return "[" + plain(p.x) + ", " + plain(p.y) + ", " + plain(p.z) + "]";
}

// Compresses an unbounded light value into a byte: 1.0 becomes 0.5, then about 0.735 in sRGB, then
// 188. Infinity divided by infinity is NaN, so an infinite texel comes out black.
std::uint8_t strip_byte(std::uint16_t half) {
  float c = quor_formats::mesh::half_to_float(half);
  c = c / (c + 1.0f);
  c = std::clamp(c, 0.0f, 1.0f);  // a NaN stays NaN here and becomes 0 below
  c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  const float scaled = c * 255.0f + 0.5f;
  // This test precedes the cast because converting a NaN to an integer is undefined in C++.
  if (!(scaled > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

}  // namespace

// Matching is exact and case-sensitive. Several words share a level, and each word that name
// returns is in the table, so a level from 0 to 4 survives being written and read back.
std::optional<std::uint8_t> Level::parse(std::string_view text) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 10> words = {{
      {"off", 0}, {"low", 1}, {"128", 1}, {"static", 1}, {"256", 2},
      {"original", 2}, {"512", 3}, {"high", 3}, {"1024", 4}, {"ultra", 4},
  }};
  for (const auto& [word, level] : words) {
    if (text == word) return level;
  }
  return std::nullopt;
}

std::string_view Level::name(std::uint8_t level) noexcept {
  static constexpr std::array<std::string_view, 5> names = {"off", "static", "original", "high", "ultra"};
  return level < names.size() ? names[level] : "off";
}

std::uint32_t Level::face_size(std::uint8_t level) noexcept {
  // Sizes double from level 1 on; 0 stands for no cube, which is also the answer for a level
  // outside the table.
  static constexpr std::array<std::uint32_t, 5> sizes = {0, 128, 256, 512, 1024};
  return level < sizes.size() ? sizes[level] : 0;
}

// Missing or unreadable text means all six faces. A number is limited to 1..6, so 0 gives 1 and 20
// gives 6; face_active relies on that range.
std::uint32_t faces_per_frame(const std::optional<std::string>& text) {
  const auto value = unsigned_number(text);
  if (!value) return 6;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*value, 1, 6));
}

std::optional<std::uint64_t> dump_request(const std::optional<std::string>& text) { return unsigned_number(text); }

// Starts from the type's defaults, lets the route's file replace either value on its own, then
// applies the level. A missing or unreadable file leaves the defaults.
SelectionValues selection_values(const std::optional<std::vector<std::uint8_t>>& route_overrides,
                                 std::uint8_t level) {
  SelectionValues out;
  if (route_overrides) {
    if (const auto document = quor_formats::binxml::read(*route_overrides)) {
      const auto defaults = std::ranges::find_if(document->elements, [](const auto& e) { return e.name == "default"; });
      if (defaults != document->elements.end()) {
        if (const auto size = positive(*defaults, "refmap_obj_size")) out.min_object_size = *size;
        // The route may shorten the reach freely but not push it past 500: 300 stays 300 and 800
        // becomes 500.
        if (const auto far = positive(*defaults, "refmap_dist")) out.far = std::min(*far, 500.0f);
      }
    }
  }
  // Level 3 keeps the reach but admits objects a quarter of the size at the same distance.
  if (level == 3) out.min_object_size *= 0.25f;
  // Level 4 replaces the whole set, so nothing read from the route survives here.
  if (level == 4) out = {0.004f, 1000.0f};
  return out;
}

// The order of the files is their priority: the first that yields a position wins, and files that
// could not be read are skipped.
StaticOrigin static_origin(const std::vector<std::optional<std::vector<std::uint8_t>>>& scene_files) {
  for (const auto& file : scene_files) {
    if (!file) continue;
    if (const auto origin = origin_in(*file)) return {*origin, true};
  }
  return {};
}

std::string static_line(const StaticOrigin& at) {
  return "car_reflections level=static size=128 origin=" + point(at.origin) +
         " node=" + std::string(at.node ? static_node : "none");
}

std::string live_line(std::uint8_t level, std::uint32_t per_frame, const SelectionValues& values) {
  using quor_base::text::plain;
  return "car_reflections level=" + std::string(Level::name(level)) + " size=" + std::to_string(Level::face_size(level)) +
         " faces=6 per_frame=" + std::to_string(per_frame) + " far=" + plain(values.far) +
         " min_object_size=" + plain(values.min_object_size) + " layer=" + std::to_string(layer_index) +
         " centre=focused-car+" + plain(centre_lift);
}

// The index is also the layer of the cube, so the order of this table is fixed. The faces looking
// straight up and down take z as their up direction, since y would be parallel to their view.
quor_engine::transform::Transform face_transform(Vec3 centre, std::uint32_t face) {
  static constexpr std::array<std::pair<Vec3, Vec3>, 6> faces = {{
      {{1, 0, 0}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, 1}},
      {{0, -1, 0}, {0, 0, -1}},
      {{0, 0, -1}, {0, 1, 0}},
      {{0, 0, 1}, {0, 1, 0}},
  }};
  QUOR_ASSERT(face < faces.size());
  const auto& [forward, up] = faces[face];
  return quor_engine::transform::Transform::from_translation(centre).looking_at(centre + forward, up);
}

// Draws a run of per_frame neighbouring faces that moves on each frame and wraps at 6. With 4 per
// frame, frame 0 draws faces 0 to 3 and frame 1 starts at 4 and draws 4, 5, 0 and 1.
bool face_active(std::uint32_t face, std::uint64_t frame, std::uint32_t per_frame) {
  const std::uint64_t start = (std::uint64_t{per_frame} * frame) % 6;
  // Adding 6 first keeps the unsigned subtraction from wrapping when the face lies before the
  // start.
  return (face + 6 - start) % 6 < per_frame;
}

// Distance is measured from the last full pass rather than the last frame, so slow movement adds
// up until it triggers one.
bool full_pass(const std::optional<Vec3>& last_centre, Vec3 centre) {
  return !last_centre || quor_engine::math::length(centre - *last_centre) >= reselect_distance;
}

// Decides by distance and by apparent size. With a reach of 500 and a minimum size of 0.03, a
// radius of 2 passes at distance 50, where 1.5 is needed, but fails at 100, where 3 is needed.
bool within_reach(const std::optional<quor_engine::math::Aabb>& box, const quor_engine::math::Affine& world,
                  Vec3 centre, const SelectionValues& values) {
  // A mesh without bounds cannot be measured, so it is kept rather than dropped.
  if (!box) return true;
  const float radius = quor_engine::math::length(world.transform_vector(box->half_extents));
  const float d = quor_engine::math::length(world.transform_point(box->centre) - centre);
  const float beyond = d - radius;
  // Reach is measured to the near side of the bounding sphere, so a large object whose centre lies
  // beyond it can still count. The negated form refuses a NaN.
  if (!(beyond <= values.far)) return false;
  // The tiny floor keeps the needed radius above zero, so a box without size is refused even
  // exactly at the centre.
  return radius >= values.min_object_size * std::max(d, 0x1p-23f);
}

// An entity without the component counts as being on layer 0. One that is not on layer 0 never
// gets the reflection bit, and its other bits are left as they are.
quor_engine::render::view::RenderLayers reflected_layers(
    const std::optional<quor_engine::render::view::RenderLayers>& current, bool reflected) {
  constexpr std::uint64_t reflection = std::uint64_t{1} << layer_index;
  auto layers = current.value_or(quor_engine::render::view::RenderLayers{1});
  if ((layers.mask & 1) != 0 && reflected) {
    layers.mask |= reflection;
  } else {
    layers.mask &= ~reflection;
  }
  return layers;
}

// Lays the six faces side by side in one picture, six sizes wide and one high, and drops alpha.
Result<std::vector<std::uint8_t>> cube_strip(std::span<const std::uint8_t> bytes, std::uint32_t size) {
  const std::uint64_t texels = std::uint64_t{size} * size;
  // Six faces of four 16-bit halves per texel make 48 bytes for each texel position of a face;
  // other lengths are refused before anything is read.
  if (bytes.size() != 48 * texels) return fail("bytes=" + std::to_string(bytes.size()));
  std::vector<std::uint8_t> rgb(texels * 6 * 3, 255);
  for (std::uint64_t k = 0; k < texels * 6; ++k) {
    const std::uint64_t face = k / texels;
    const std::uint64_t f = k % texels;
    const std::uint64_t row = f / size;
    const std::uint64_t column = f % size;
    // With size 2, texel 7 is in face 1 at row 1, column 1, and lands at 1 * 12 + 1 * 2 + 1 = 15.
    const std::uint64_t pixel = row * 6 * size + face * size + column;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      std::uint16_t half = 0;
      // The bytes carry no alignment promise for 16-bit reads, so the half is copied out.
      std::memcpy(&half, bytes.data() + k * 8 + channel * 2, 2);
      rgb[pixel * 3 + channel] = strip_byte(half);
    }
  }
  return rgb;
}

Result<> save_cube_strip(std::span<const std::uint8_t> bytes, std::uint32_t size, const std::filesystem::path& path) {
  QUOR_TRY(const auto rgb, cube_strip(bytes, size));
  QUOR_TRY(const auto png, quor_engine::render::png::encode(6 * size, size, quor_engine::render::png::Channels::rgb, rgb));
  // A bare file name has no folder to create.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(path.parent_path().string() + ": " + error.message());
  }
  return quor_base::save::file(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace quor_app::car_reflections

namespace quor_app::car_reflections {

namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;
namespace view = quor_engine::render::view;
namespace light = quor_engine::render::light;
namespace camera = quor_engine::camera;
namespace shadow = quor_engine::render::shadow;

// The face cameras and the probe sun carry this bit alone, so the cameras draw what assign_layers
// has marked and the sun does not light the ordinary view.
constexpr std::uint64_t reflection_mask = std::uint64_t{1} << layer_index;
constexpr float face_near = 0.1f;
// One far plane serves all live levels; the shorter reach of a level is applied through the layers
// instead.
constexpr float face_far = 1000.0f;
// The exposure of a face when the viewer has none of its own.
constexpr float default_ev100 = 9.7f;

// A file that cannot be read becomes none, so a track without it falls back to defaults and
// installation goes on.
std::optional<std::vector<std::uint8_t>> file_bytes(const std::filesystem::path& path) {
  auto bytes = read(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The viewer camera, when exactly one exists.
std::optional<Entity> the_viewer(World& world) {
  const auto viewers = world.query<const ViewerCamera>().entities();
  if (viewers.size() != 1) return std::nullopt;
  return viewers.front();
}

// The focused car's pose: the replay's first car while a replay shows one, else the player's car
// as shown this frame.
std::optional<Vec3> focused_centre(const World& world) {
  if (const auto* replay = world.resource<replay::Replay>(); replay != nullptr && replay->showing) {
    const auto& cars = replay->showing->snapshot.cars;
    // A replay showing no cars falls through to the player's car.
    if (!cars.empty()) {
      const auto& v = cars.front().body.v;  // columns of three: right, up, forward, origin
      // The lift runs along the car's own up axis, so the centre stays over the roof side when the
      // car tilts or rolls over.
      return Vec3{v[3] * centre_lift + v[9], v[4] * centre_lift + v[10], v[5] * centre_lift + v[11]};
    }
  }
  if (const auto* driving = world.resource<Driving>()) {
    if (const auto pose = driving->shown_pose(0)) {
      const auto& m = *pose;
      return Vec3{m[1][0] * centre_lift + m[3][0], m[1][1] * centre_lift + m[3][1], m[1][2] * centre_lift + m[3][2]};
    }
  }
  return std::nullopt;
}

// The read-back of the cube's six layers, written as a strip once all are in.
struct Gather {
  // Filled by layer index, so the order in which the read-backs arrive does not matter.
  std::array<std::vector<std::uint8_t>, 6> layers;
  std::uint32_t arrived = 0;
  std::uint32_t size = 0;
  // The counter is shared with the Cube, and write_dump reads it when writing, so the file name
  // carries the count at that moment rather than at the request.
  std::shared_ptr<std::atomic<std::uint64_t>> copies;
};

void write_dump(const Gather& gather) {
  const auto path = settings::data_dir() / "graphics" /
                    ("car-reflections-" + std::to_string(gather.copies->load(std::memory_order_acquire)) + ".png");
  std::vector<std::uint8_t> bytes;
  // Joins the layers in face order, the layout that cube_strip expects; a layer of the wrong
  // length shows up there as a failed dump.
  for (const auto& layer : gather.layers) bytes.insert(bytes.end(), layer.begin(), layer.end());
  if (const auto saved = save_cube_strip(bytes, gather.size, path); saved) {
    quor_base::trace::line("car_reflections dump=" + path.string());
  } else {
    quor_base::trace::error_line("car_reflections dump=failed " + saved.error());
  }
}

// The probe sun takes the light of the scene's brightest sun (the last met of equals), never
// its shadows.
void follow_sun(World& world) {
  const auto probe = world.query<const ProbeSun, const light::DirectionalLight>().entities();
  if (probe.empty()) return;
  std::optional<Entity> brightest;
  float best = 0.0f;
  world.query<const light::DirectionalLight>()
      .without<ProbeSun>()
      .without<FaceCamera>()
      .for_each([&](Entity e, const light::DirectionalLight& l) {
        // Suns with zero, negative or NaN light never count, and the strict comparison lets a
        // later equal one replace the earlier.
        if (!(l.illuminance > 0.0f) || l.illuminance < best) return;
        best = l.illuminance;
        brightest = e;
      });
  // With no lit sun in the scene the probe keeps its last light.
  if (!brightest) return;
  // The light and its transform are copied out first, so the inserts below do not depend on
  // pointers into the world.
  light::DirectionalLight copied = *world.get<light::DirectionalLight>(*brightest);
  copied.shadows_enabled = false;
  const auto* placed = world.get<quor_engine::transform::Transform>(*brightest);
  const std::optional<quor_engine::transform::Transform> transform = placed ? std::optional(*placed) : std::nullopt;
  for (const Entity sun : probe) {
    const auto& now = *world.get<light::DirectionalLight>(sun);
    // A sun that already matches is not written again. A new light field that the probe must
    // follow needs a place in this comparison, or a change in it alone would go unnoticed.
    if (now.colour != copied.colour || now.illuminance != copied.illuminance || now.shadows_enabled ||
        now.shadow_depth_bias != copied.shadow_depth_bias || now.shadow_normal_bias != copied.shadow_normal_bias) {
      world.insert(sun, copied);
    }
    const auto* at = world.get<quor_engine::transform::Transform>(sun);
    if (transform && (at == nullptr || !(*at == *transform))) world.insert(sun, *transform);
  }
}

Result<> install_static(quor_engine::App& app, const std::filesystem::path& game_root,
                        const quor_tools::route::Route& route) {
  std::vector<std::optional<std::vector<std::uint8_t>>> files;
  // The order sets the priority: the second file matters when the first gives no position.
  for (const std::string_view name : {"land.pssg", "tracksplit.pssg"}) {
    files.push_back(file_bytes(game_root / route.track_file(name)));
  }
  const StaticOrigin at = static_origin(files);
  const auto cubes = water_probe::install(app, {water_probe::Point{at.origin.x, at.origin.y, at.origin.z}});
  // A run without an image store captures nothing and the overlays stay without a cube.
  if (!cubes.empty()) app.world().insert_resource(car_reflection_overlay::Environment{cubes.front()});
  quor_base::trace::line(static_line(at));
  return {};
}

Result<> install_live(quor_engine::App& app, std::uint8_t level, const std::filesystem::path& game_root,
                      const quor_tools::route::Route& route) {
  auto& world = app.world();
  const std::uint32_t size = Level::face_size(level);
  const std::uint32_t per_frame = faces_per_frame(quor_base::env::var("QUOR_CAR_REFLECTIONS_FACES"));
  const SelectionValues values = selection_values(file_bytes(game_root / route.file("route_overrides.xml")), level);
  // Without an image store no Cube is inserted. The systems are still added, but spawn and dump
  // return when they find none.
  if (auto* images = world.resource_mut<quor_engine::assets::Assets<Image>>()) {
    Cube cube;
    cube.size = size;
    cube.cube = images->add(cube_image(size));
    for (auto& face : cube.faces) face = images->add(face_image(size));
    world.insert_resource(car_reflection_overlay::Environment{cube.cube});
    // The render side copies the six faces into the cube's layers every frame they are all there.
    world.spawn_with(quor_engine::ecs::Name{"car reflection faces"},
                     quor_engine::render::post::CubeCopy{cube.faces, cube.cube, cube.copies});
    // Moved in last, because the overlay and the copy entity take their handles and the shared
    // counter from it first.
    world.insert_resource(std::move(cube));
  }
  // There is no centre yet, so assign_layers does nothing until follow has found a car.
  world.insert_resource(Selection{std::nullopt, std::nullopt, values});
  world.insert_resource(Rotation{per_frame, 0});
  app.add_system(quor_engine::Stage::update, "car_reflections::spawn", spawn);
  // Moving the faces before propagation lets their global transforms match the car's position in
  // the same frame.
  app.add_system(quor_engine::Stage::post_update, "car_reflections::follow", follow)
      .before(quor_engine::labels::transform_propagation);
  // The selection reads world transforms and bounds, so both must be current, and the visibility
  // check must see the new layers in the same frame.
  app.add_system(quor_engine::Stage::post_update, "car_reflections::assign_layers", assign_layers)
      .after(quor_engine::labels::transform_propagation)
      .after(view::labels::calculate_bounds)
      .before(view::labels::check_visibility);
  // The faces' entries must go after the cascades are built and before frusta are made from them,
  // or the removed cascades would still get frusta.
  app.add_system(quor_engine::Stage::post_update, "car_reflections::drop_cascades", drop_cascades)
      .after(shadow::labels::update_cascades)
      .before(shadow::labels::update_cascade_frusta);
  if (const auto wanted = dump_request(quor_base::env::var("QUOR_CAR_REFLECTIONS_DUMP"))) {
    world.insert_resource(Dump{*wanted, false});
    app.add_system(quor_engine::Stage::last, "car_reflections::dump", dump);
  }
  quor_base::trace::line(live_line(level, per_frame, values));
  return {};
}

}  // namespace

Image cube_image(std::uint32_t size) {
  Image image;
  image.width = image.height = size;
  image.layers = 6;
  image.dimension = quor_engine::image::Dimension::cube;
  image.format = quor_engine::image::TextureFormat::Rgba16Float;
  image.render_target = true;
  image.sampler.address_u = image.sampler.address_v = image.sampler.address_w =
      quor_engine::image::SamplerAddress::clamp_to_edge;
  // Six faces at 8 bytes per texel, filled with zeros so that the cube reads as black until the
  // first copy.
  image.data.assign(static_cast<std::size_t>(size) * size * 6 * 8, 0);
  return image;
}

Image face_image(std::uint32_t size) {
  Image image;
  image.width = image.height = size;
  image.format = quor_engine::image::TextureFormat::Rgba16Float;
  image.render_target = true;
  return image;
}

Result<> install(quor_engine::App& app, std::uint8_t level, const std::filesystem::path& game_root,
                 const quor_tools::route::Route& route) {
  // Level 0 adds no resource and no system.
  if (level == 0) return {};
  if (level == 1) return install_static(app, game_root, route);
  return install_live(app, level, game_root, route);
}

// Orders run from -20 to -15, one per face. Tone mapping is off because the faces hold linear
// light for the cube, and the global transform is filled in here so that it is valid before the
// first propagation.
Entity spawn_face(World& world, std::uint32_t face, const ImageHandle& target, float ev100) {
  const auto placed = face_transform(Vec3{}, face);
  return world.spawn_with(
      quor_engine::ecs::Name{"car reflection face " + std::to_string(face)}, FaceCamera{face},
      camera::Camera{static_cast<std::int32_t>(face) - 20, true, true}, view::RenderTarget{view::ImageTarget{target}},
      view::TargetScaleFactor{1.0f},
      view::Projection{view::Perspective{quor_engine::render::post::face_fov, face_near, face_far}}, placed,
      quor_engine::transform::GlobalTransform{placed.affine()}, camera::Exposure{ev100}, camera::Tonemapping::None,
      camera::Msaa::Off, view::RenderLayers{reflection_mask}, light::ClusterConfig::single());
}

// Runs each frame but acts once: it waits for the images and a single viewer, and the face cameras
// it makes stop later calls.
void spawn(World& world) {
  const auto* cube = world.resource<Cube>();
  if (cube == nullptr || !world.query<const FaceCamera>().entities().empty()) return;
  const auto viewer = the_viewer(world);
  if (!viewer) return;
  float ev100 = default_ev100;
  if (const auto* exposure = world.get<camera::Exposure>(*viewer)) ev100 = exposure->ev100;
  // The handles are copied because spawning changes the world that holds the Cube.
  const auto faces = cube->faces;
  for (std::uint32_t face = 0; face < 6; ++face) spawn_face(world, face, faces[face], ev100);
  spawn_sun(world);
}

// The light values are a start; follow_sun overwrites them as soon as the scene has a lit sun.
Entity spawn_sun(World& world) {
  light::DirectionalLight sun;
  sun.colour = {1.0f, 1.0f, 1.0f};
  sun.illuminance = 10'000.0f;
  sun.shadows_enabled = false;
  sun.shadow_depth_bias = 0.02f;
  sun.shadow_normal_bias = 1.8f;
  const quor_engine::transform::Transform placed{};
  return world.spawn_with(quor_engine::ecs::Name{"car reflection sun"}, ProbeSun{}, sun, placed,
                          quor_engine::transform::GlobalTransform{placed.affine()}, view::RenderLayers{reflection_mask});
}

void follow(World& world) {
  auto* selection = world.resource_mut<Selection>();
  auto* rotation = world.resource_mut<Rotation>();
  if (selection == nullptr || rotation == nullptr) return;
  const auto centre = focused_centre(world);
  // When no car is found the last centre stays, so the selection keeps working around it.
  if (centre) selection->centre = *centre;
  // The count advances even while no face cameras exist.
  const std::uint64_t frame = rotation->frame++;
  const std::uint32_t per_frame = rotation->per_frame;

  std::optional<camera::Exposure> exposure;
  std::optional<light::EnvironmentMapLight> environment;
  std::optional<camera::DistanceFog> fog;
  if (const auto viewer = the_viewer(world)) {
    // The viewer's settings are passed on just in the frames in which they change, which spares
    // the faces repeated writes.
    if (world.is_changed<camera::Exposure>(*viewer)) exposure = *world.get<camera::Exposure>(*viewer);
    if (world.is_changed<light::EnvironmentMapLight>(*viewer)) environment = *world.get<light::EnvironmentMapLight>(*viewer);
    if (world.is_changed<camera::DistanceFog>(*viewer)) fog = *world.get<camera::DistanceFog>(*viewer);
  }
  for (const Entity e : world.query<const FaceCamera>().entities()) {
    const std::uint32_t face = world.get<FaceCamera>(e)->face;
    const bool active = face_active(face, frame, per_frame);
    // Read first and opened for writing on a real change, so an unchanged camera is not touched.
    if (world.get<camera::Camera>(e)->active != active) world.get_mut<camera::Camera>(e)->active = active;
    // Waiting faces move too. With 2 per frame a face is redrawn every third frame, from where the
    // car is at that time.
    if (centre) world.insert(e, face_transform(*centre, face));
    if (exposure) world.insert(e, *exposure);
    if (environment) world.insert(e, *environment);
    if (fog) world.insert(e, *fog);
  }
  follow_sun(world);
}

void assign_layers(World& world) {
  auto* selection = world.resource_mut<Selection>();
  if (selection == nullptr || !selection->centre) return;
  const Vec3 centre = *selection->centre;
  // A full pass looks at all meshes again; between full passes just those with a changed mesh or
  // changed layers are examined.
  const bool full = full_pass(selection->last_centre, centre);
  if (full) selection->last_centre = centre;
  const SelectionValues values = selection->values;

  // An entity that lost its layers falls back to layer 0 and has lost the reflection bit with
  // them, so it has to be judged again.
  const auto& lost = world.removed<view::RenderLayers>();
  const std::vector<Entity> lost_layers(lost.begin(), lost.end());
  // Collected here and applied after the query, so that components are not inserted while it
  // iterates.
  std::vector<std::pair<Entity, view::RenderLayers>> changes;
  world.query<const quor_engine::render::mesh::Mesh3d, const quor_engine::transform::GlobalTransform>()
      .without<FaceCamera>()
      .without<car_reflection_overlay::OverlayOf>()
      .for_each([&](Entity e, const auto&, const quor_engine::transform::GlobalTransform& global) {
        // A mesh that merely moves is not picked up here; it waits for the next full pass.
        if (!full && !world.is_changed<quor_engine::render::mesh::Mesh3d>(e) && !world.is_changed<view::RenderLayers>(e) &&
            std::ranges::find(lost_layers, e) == lost_layers.end()) {
          return;
        }
        const auto* batch = world.get<car_batch::Batch>(e);
        // Moving parts, the player's driver and the batch of car 0 stay out of the cube, while
        // batches of other cars can appear in it.
        bool reflected = !world.has<MovingPart>(e) && !world.has<exterior_driver::PlayerDriver>(e) &&
                         (batch == nullptr || batch->car != 0);
        if (reflected) {
          const auto* box = world.get<view::Aabb>(e);
          reflected = within_reach(box ? std::optional(box->box) : std::nullopt, global.affine, centre, values);
        }
        const auto* layers = world.get<view::RenderLayers>(e);
        const std::optional<view::RenderLayers> current = layers ? std::optional(*layers) : std::nullopt;
        const auto wanted = reflected_layers(current, reflected);
        // Comparing with the default mask avoids giving a component to entities that need none. It
        // also settles the loop: an insert marks the layers as changed, and the next look finds
        // the same mask and writes nothing.
        if (wanted.mask != current.value_or(view::RenderLayers{1}).mask) changes.emplace_back(e, wanted);
      });
  for (const auto& [e, layers] : changes) world.insert(e, layers);
}

void drop_cascades(World& world) {
  const auto faces = world.query<const FaceCamera>().entities();
  if (faces.empty()) return;
  world.query<shadow::Cascades>().for_each([&](Entity, shadow::Cascades& cascades) {
    // Erases the faces' entries alone; the cascades of other views stay.
    for (const Entity face : faces) cascades.by_view.erase(face);
  });
}

void dump(World& world) {
  auto* request = world.resource_mut<Dump>();
  const auto* cube = world.resource<Cube>();
  if (request == nullptr || cube == nullptr || request->done) return;
  // Waits until the cube has been copied this many times; a request of 0 goes ahead at once.
  if (cube->copies->load(std::memory_order_acquire) < request->wait_for) return;
  // Set before the answers arrive, so later frames do not start a second read-back.
  request->done = true;
  // The six observers share this after the function has returned, and it lives until the last of
  // them is gone.
  auto gather = std::make_shared<Gather>();
  gather->size = cube->size;
  gather->copies = cube->copies;
  const ImageHandle image = cube->cube;
  for (std::uint32_t layer = 0; layer < 6; ++layer) {
    const Entity reader = world.spawn_with(quor_engine::render::capture::Readback{image, layer, 0});
    world.observe<quor_engine::render::capture::ReadbackComplete>(
        reader, [gather, layer](World& w, Entity self, const quor_engine::render::capture::ReadbackComplete& done) {
          // The reader has served once its layer is in, so it is removed.
          w.despawn(self);
          gather->layers[layer] = done.bytes;
          // Whichever layer arrives sixth writes the picture.
          if (++gather->arrived == 6) write_dump(*gather);
        });
  }
}

}  // namespace quor_app::car_reflections
