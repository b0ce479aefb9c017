/*
 * Reads effect textures from game packages, builds images and meshes for the effects, sums up what
 * the effects cost and can hold the camera still. Textures pass from package to image as DDS
 * bytes. The cost counters are shared by the whole process: a CostTimer adds to them when it ends,
 * and the report empties them on every 600th run. The camera override is read once, on the first
 * run of its system, and applied on each run from then on.
 */
#include "quor_app/effects/ground_effect_assets.hpp"

#include <chrono>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::ground_effect_assets {

namespace engine_mesh = quor_engine::render::mesh;

Result<std::map<std::string, std::vector<std::uint8_t>, std::less<>>> package(
    const std::filesystem::path& game_root, std::string_view path, std::span<const std::string_view> names) {
  // A failed read returns at once with its own error; only the parsing errors below get the path
  // put in front.
  QUOR_TRY(const std::vector<std::uint8_t> bytes, read(game_root / path));
  const auto prefixed = [&](const quor_formats::Error& error) { return fail(std::string(path) + ": " + error.text()); };
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return prefixed(tree.error());
  const auto textures = quor_formats::texture::read_named(*tree, names);
  if (!textures) return prefixed(textures.error());
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> out;
  // emplace keeps the first texture if an id occurs twice.
  for (const auto& t : *textures) out.emplace(std::string(t.id), t.validated_dds().bytes);
  return out;
}

Result<quor_engine::image::Image> image(std::span<const std::uint8_t> dds, bool repeat_u) {
  using quor_engine::image::SamplerAddress;
  quor_engine::image::ImageSampler sampler;
  sampler.address_u = repeat_u ? SamplerAddress::repeat : SamplerAddress::clamp_to_edge;
  sampler.address_v = SamplerAddress::repeat;
  sampler.address_w = SamplerAddress::clamp_to_edge;
  sampler.anisotropy = 1.0f;
  sampler.lod_min = 0.0f;
  // Higher than the last level of a real mip chain, so none is cut off: 16384 texels across end at
  // level 14.
  sampler.lod_max = 32.0f;
  auto made = texture_upload::image_with_color_space(dds, sampler, true);
  if (!made) return fail(made.error());
  return std::move(*made);
}

engine_mesh::Mesh effect_mesh(std::vector<std::array<float, 3>> positions, std::vector<std::array<float, 3>> normals,
                              std::vector<std::array<float, 2>> uvs, std::vector<std::array<float, 4>> colours,
                              std::vector<std::uint32_t> indices) {
  // Callers build the four lists together: lists of different lengths are a fault of theirs.
  QUOR_ASSERT(normals.size() == positions.size() && uvs.size() == positions.size() &&
              colours.size() == positions.size());
  if (indices.empty()) {
    // Taken before the blanks are added, so n is the first blank: ten vertices give n = 10,
    // indices 10, 10, 10 and 13 vertices in all. Naming one vertex three times makes a triangle
    // without area. Vertices passed without indices stay in the mesh but are not drawn.
    const auto n = static_cast<std::uint32_t>(positions.size());
    for (int k = 0; k < 3; ++k) {
      positions.push_back({0.0f, 0.0f, 0.0f});
      normals.push_back({0.0f, 1.0f, 0.0f});
      uvs.push_back({0.0f, 0.0f});
      colours.push_back({0.0f, 0.0f, 0.0f, 0.0f});
    }
    indices = {n, n, n};
  }
  const auto vec3s = [](const std::vector<std::array<float, 3>>& values) {
    std::vector<quor_engine::math::Vec3> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back({v[0], v[1], v[2]});
    return out;
  };
  engine_mesh::Mesh mesh;
  mesh.topology = quor_engine::gpu::Topology::triangle_list;
  mesh.set_f32x3(engine_mesh::attribute::position, vec3s(positions));
  mesh.set_f32x3(engine_mesh::attribute::normal, vec3s(normals));
  mesh.set_f32x2(engine_mesh::attribute::uv0, uvs);
  mesh.set_f32x4(engine_mesh::attribute::colour, colours);
  mesh.indices = std::move(indices);
  return mesh;
}

std::array<std::atomic<std::uint64_t>, counter_count> COST{};

void add_cost(Counter counter, std::uint64_t nanoseconds) noexcept {
  // Relaxed order is enough: only the sums matter, and no other data is published through them.
  COST[static_cast<std::size_t>(counter)].fetch_add(nanoseconds, std::memory_order_relaxed);
}

namespace {

std::int64_t now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr std::uint64_t report_period = 600;

}  // namespace

// The timer needs a name where it is used; an unnamed temporary would end at once and measure next
// to nothing.
CostTimer::CostTimer(Counter counter) noexcept : counter_(counter), start_(now_ns()) {}

CostTimer::~CostTimer() {
  const std::int64_t elapsed = now_ns() - start_;
  // Casting a negative difference to unsigned would add a number near 2^64.
  add_cost(counter_, elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0);
}

void install_timing(quor_engine::App& app, bool ground_trace) {
  // The marker resource keeps a second call from adding a second report, which would compete for
  // the same counters.
  if (app.world().resource<TimingInstalled>() != nullptr || !ground_trace) return;
  app.world().insert_resource(TimingInstalled{});
  // The run count lives in the lambda, so each app has its own, while the counters are shared by
  // the process.
  app.add_system_fn(quor_engine::Stage::last, std::string(report_label),
                    [runs = std::uint64_t{0}](quor_engine::ecs::World&) mutable -> quor_engine::SystemResult {
                      if (const auto line = report(runs)) quor_base::trace::line(*line);
                      return {};
                    });
}

void install_timing(quor_engine::App& app) { install_timing(app, settings::diagnostics().ground_trace); }

std::optional<std::string> report(std::uint64_t& runs) {
  ++runs;
  if (runs % report_period != 0) return std::nullopt;
  // In the order of Counter, whose values index COST as well.
  static constexpr std::array<std::string_view, counter_count> keys = {" skid_ms=", " debris_ms=", " grass_ms=",
                                                                       " tick_ms="};
  std::string line = "ground_effects_cost frames=" + std::to_string(runs);
  for (std::size_t k = 0; k < counter_count; ++k) {
    // Reading and zeroing in one operation loses no time that another thread adds in between. For
    // example, 600,000,000 ns over 600 runs give 1.000 ms.
    const std::uint64_t ns = COST[k].exchange(0, std::memory_order_relaxed);
    const double average = static_cast<double>(ns) / 1'000'000.0 / static_cast<double>(report_period);
    line += keys[k];
    line += quor_base::text::fixed(average, 3);
  }
  return line;
}

std::optional<CameraOverride> camera_override(std::string_view text) {
  std::vector<float> numbers;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma, substr(0, npos) takes all the rest, so the last item needs no comma after
    // it.
    const std::string_view item = quor_base::unicode::trim(text.substr(0, comma));
    if (const auto number = quor_base::parse::f32(item)) numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (numbers.size() != 6) return std::nullopt;
  return CameraOverride{{numbers[0], numbers[1], numbers[2]}, {numbers[3], numbers[4], numbers[5]}};
}

void pin_camera(quor_engine::ecs::World& world, const CameraOverride& pinned) {
  using quor_engine::transform::Transform;
  const auto cameras = world.query<const ViewerCamera, const Transform>().entities();
  if (cameras.size() != 1) return;
  const Transform placed = Transform::from_translation(pinned.eye).looking_at(pinned.target, {0.0f, 1.0f, 0.0f});
  // The entity has just matched a query that requires a Transform, so there is one to point to.
  Transform* transform = world.get_mut<Transform>(cameras.front());
  // A camera already in place is not written again.
  if (*transform != placed) *transform = placed;
}

quor_engine::SystemFn validation_camera() {
  // Not read yet; then no override, or the override, for the rest of the run.
  return [decided = false, pinned = std::optional<CameraOverride>()](quor_engine::ecs::World& world) mutable
         -> quor_engine::SystemResult {
    if (!decided) {
      // Set before parsing, so a text that gives no override is not tried again.
      decided = true;
      if (const auto& text = settings::diagnostics().effects_camera) pinned = camera_override(*text);
    }
    if (pinned) pin_camera(world, *pinned);
    return {};
  };
}

}  // namespace quor_app::ground_effect_assets
