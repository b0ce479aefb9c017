#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/race/presentation/wheel_ground.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_formats::skidmarks {
struct Profiles;
}

// Skid-mark strips: ribbons of points laid behind every wheel that slides on a surface with a
// skid profile, kept in a fixed pool of strips that erode from their oldest end and are reused,
// drawn as one mesh whose material crossfades between two bands of an atlas where the profile
// changes. Also the render-order trial and the reflectance choice.
namespace quor_app::skid_marks {

struct OrderMode {
  enum class Kind : std::uint8_t { off, control, isolated, ground_first };
  Kind kind = Kind::off;

  // "off", "control", "isolated", "ground-first".
  [[nodiscard]] static Result<OrderMode> parse(std::string_view text);
  std::string_view name() const noexcept;
  // The material's depth bias: 50, 50, 0, -1024.
  float depth_bias() const noexcept;
  bool operator==(const OrderMode&) const = default;
};

// "0.5" (the historical reflectance, a control) or "0", exactly.
[[nodiscard]] Result<float> parse_reflectance(std::string_view text);

inline constexpr std::size_t pool_size = 240;
inline constexpr std::size_t max_points = 33;
inline constexpr std::size_t max_quads = max_points - 1;
inline constexpr std::size_t strip_vertices = 128;
inline constexpr std::size_t mesh_vertices = pool_size * strip_vertices;  // 30,720
inline constexpr std::size_t mesh_indices = pool_size * max_quads * 6;    // 46,080
// Fewer free-or-fading strips than this and one more starts fading.
inline constexpr std::size_t retire_threshold = 39;
inline constexpr float fade_step = 0.09803922f;  // 25/255 a sample
inline constexpr float min_move = 0.1f;
inline constexpr float max_jump = 4.0f;
inline constexpr float max_turn_cos = 0.9848077f;  // cos 10 degrees
inline constexpr float min_skid_level = 2.0f;

// One profile of a surface: its atlas band and its width factor.
struct Profile {
  float band_start = 0.0f;
  float band_end = 0.0f;
  float width_scale = 1.0f;
};

struct Surface {
  std::uint32_t code = 0;  // as wheel_ground::code_word
  std::optional<Profile> tread;
  std::optional<Profile> skid;
  std::optional<Profile> side_skid;
};

// The profile table of the file, in file order; a layer whose number is 0 is absent.
std::vector<Surface> surfaces(const quor_formats::skidmarks::Profiles& profiles);

// A mark point, 15 floats.
struct Point {
  float band_start = 0.0f;
  float band_end = 0.0f;
  float phase_a = 0.0f;
  float phase_b = 0.0f;
  quor_engine::math::Vec3 position;
  quor_engine::math::Vec3 across{1.0f, 0.0f, 0.0f};
  quor_engine::math::Vec3 normal{0.0f, 1.0f, 0.0f};
  float half_width = 0.0f;
  float alpha = 1.0f;

  // Every value finite, a normal of positive finite squared length, a positive finite half
  // width, alpha in 0..1 and both edges finite.
  bool finite_payload() const noexcept;
  bool operator==(const Point&) const = default;
};

// The segment's corners (0 start -1, 1 start +1, 2 end -1, 3 end +1): first-layer UVs, then the
// second layer's.
struct QuadUv {
  std::array<std::array<float, 2>, 4> first{};
  std::array<std::array<float, 2>, 4> second{};
  bool operator==(const QuadUv&) const = default;
};

struct Strip {
  bool open = false;
  std::uint64_t car = 0;
  std::uint64_t wheel = 0;
  std::vector<Point> points;  // at most 33
  std::vector<QuadUv> quads;  // one per segment
  std::uint64_t chain_offset = 0;  // points before it in the same mark, at most 2 (the start taper)
  std::uint64_t fade_cursor = 0;
  bool fading = false;
  bool used = false;
  bool operator==(const Strip&) const = default;
};

struct WheelSlot {
  enum class State : std::uint8_t { begun, steered, none };
  State state = State::none;
  quor_engine::math::Vec3 direction;
  std::size_t strip = 0;
  bool operator==(const WheelSlot&) const = default;
};

// One vertex of the mesh.
struct Vertex {
  quor_engine::math::Vec3 position;
  quor_engine::math::Vec3 normal{0.0f, 1.0f, 0.0f};
  std::array<float, 2> uv0{};
  std::array<float, 2> uv1{};
  std::array<float, 4> colour{};
  bool operator==(const Vertex&) const = default;
};

// The marks of every car (a resource once started). The replay effects save and restore it whole.
struct SkidMarks {
  std::vector<Surface> surfaces;
  float offset = 0.0f;
  std::vector<std::array<WheelSlot, 4>> slots;
  std::vector<Strip> strips = std::vector<Strip>(pool_size);
  std::vector<std::array<float, 2>> phases = std::vector<std::array<float, 2>>(pool_size);
  std::uint64_t laid = 0;
  std::uint64_t recoveries = 0;  // saturating
  quor_engine::math::Vec3 viewer;
  std::uint64_t seen_generation = 0;
  bool dirty = false;

  // One wheel sample of every car: extends, breaks and ends the strips, then retires and fades.
  void step(std::span<const std::array<wheel_ground::Wheel, 4>> cars,
            std::optional<quor_engine::math::Vec3> viewer_position);
  // Vertex j (0..127) of a strip.
  static Vertex slot_vertex(const Strip& strip, std::size_t j);
  // A new driving run: every strip emptied.
  void clear_pool();

 private:
  void wheel(std::size_t car, std::size_t wheel, const wheel_ground::Wheel& sample);
  void end(std::size_t car, std::size_t wheel);
  void begin(std::size_t car, std::size_t wheel, std::size_t strip, Point candidate);
  void recover(std::size_t car, std::size_t wheel, std::string_view reason, const std::optional<Point>& point);
  std::size_t allocate();
  void free_strip(std::size_t strip);
  void report(std::string_view reason, std::size_t car, std::size_t wheel);
  float distance_squared(const Strip& strip) const;
  void retire();
  void fade();
};

// What the replay effects keep of the marks: the strip pool, the wheel slots and the phases.
struct Saved {
  std::vector<Strip> strips;
  std::vector<std::array<WheelSlot, 4>> slots;
  std::vector<std::array<float, 2>> phases;
  bool operator==(const Saved&) const = default;
};
Saved save(const SkidMarks& marks);
// The pool made equal to the saved one, the slots and phases replaced, the mesh marked dirty.
void restore(SkidMarks& marks, const Saved& saved);

// The lay system's work on one refreshed sample: nothing (false) for the generation already
// consumed; else it is remembered, a reset empties the pool, and the marks take one step.
bool lay(SkidMarks& marks, const wheel_ground::WheelGround& ground, std::optional<quor_engine::math::Vec3> viewer);

// The candidate point of a wheel, or none when the wheel lays no mark (not in contact, no surface
// with its code, skid level not above 2, no fitting profile).
std::optional<Point> candidate(std::span<const Surface> surfaces, float offset, const wheel_ground::Wheel& wheel);

// "skid_phase_safety authored=true event=finite-domain-recovery count={} reason={} car={} wheel={}
// source_CRT_domain_parity=false".
std::string recovery_line(std::uint64_t count, std::string_view reason, std::size_t car, std::size_t wheel);
// Whether the count'th recovery prints: below 5 or a power of two.
bool recovery_printed(std::uint64_t count) noexcept;

// The mesh's index list: per quad from vertex v, v, v+2, v+1, v+1, v+2, v+3.
std::vector<std::uint32_t> mesh_index_list();

// What `present` remembers of the strips it last wrote, and the runs of strips it must write now:
// (first strip, count) for each run of consecutive strips that differ; all of them the first time.
struct Presented {
  std::vector<Strip> strips;
  std::vector<std::pair<std::size_t, std::size_t>> changed(const SkidMarks& marks);
};

// The layered material: the standard lit material whose base colour is the atlas sampled at both
// layers' coordinates and crossfaded by the vertex colour's red.
inline constexpr std::string_view kind_name = "SkidRasterBias";
inline constexpr std::string_view shader_label = "quor_skid_layers.wgsl";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'534d'4b01;  // "QUORSMK"
namespace binding {
inline constexpr std::uint32_t atlas = 100;
inline constexpr std::uint32_t atlas_sampler = 101;
}  // namespace binding
std::string fragment_text();
quor_engine::render::material::Extension extension();
quor_engine::render::material::StandardMaterial layered_material(quor_engine::render::material::ImageHandle atlas,
                                                                OrderMode order, float reflectance);
// The shader's base-colour factor, on the CPU: the first sample alone where both layers'
// coordinates are equal, else the two mixed by the red clamped to 0..1.
std::array<float, 4> blend_layers(const std::array<float, 4>& first, const std::array<float, 4>& second,
                                  const std::array<float, 2>& uv0, const std::array<float, 2>& uv1, float red);

// The mesh of the whole pool: 30,720 vertices at rest and 46,080 indices.
quor_engine::render::mesh::Mesh pool_mesh();
// The packed vertices of strips [first, first + count) in the mesh's layout; "skid mark attribute"
// when the layout lacks one of position, normal, UV_0, UV_1 and colour.
[[nodiscard]] Result<std::vector<std::uint8_t>> strip_bytes(const SkidMarks& marks, std::size_t first, std::size_t count,
                                                            const quor_engine::render::mesh::VertexLayout& layout);

// What `install` reads for `start`.
struct Pending {
  std::vector<Surface> surfaces;
  float offset = 0.0f;
  std::vector<std::uint8_t> atlas;  // "diffuse.tga" of the package, as a DDS file
  OrderMode order;
  std::optional<float> reflectance;
};

// The mesh and the writes `present` made, on the "skid marks" entity's side.
struct SkidMesh {
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> mesh;
};

// Reads "skidmarks/road_tm.xml" and the atlas "diffuse.tga" of "skidmarks/road_tm.pssg" under
// the game root, prints the three set-up lines, registers the shader and the material kind
// (with a renderer) and the systems start, lay and present in the frame.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, OrderMode order,
                               std::optional<float> reflectance);
// "skid_marks enabled=true ...", "skid_layers ..." and "skid_order ..." of `install`.
std::array<std::string, 3> install_lines(std::size_t surfaces, float offset, OrderMode order);

quor_engine::SystemResult start(quor_engine::ecs::World& world);
quor_engine::SystemResult lay_system(quor_engine::ecs::World& world);
quor_engine::SystemResult present(quor_engine::ecs::World& world);
// The nanoseconds spent in `lay` by the process so far.
std::uint64_t lay_nanoseconds() noexcept;

}  // namespace quor_app::skid_marks
