#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/graphics/part_images.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"

// The car reflection overlay: the tuning of the car materials, each material's reflection
// controls, the uniform values the overlay draws with, and the per-part masks.
namespace quor_app::car_reflection_overlay {

// The cars' packed paint maps ("main_m1" with all four channels, linear), by car slot: built
// while the race is assembled, uploaded by the scene spawn.
struct Masks {
  PartImages images;
  PartImageHandles uploaded;

  // Each slot's paint mask decoded and kept whole; the first failure is the result.
  [[nodiscard]] static Result<Masks> prepare(const body_occlusion::Package& package, const body_occlusion::Cars& cars);

  // One image per car slot; slots without a mask get none.
  void upload(quor_engine::assets::Assets<quor_engine::image::Image>& store) {
    uploaded = upload_part_images(store, images);
  }
  // The uploaded map of a slot, when it has one.
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> of(std::size_t slot) const {
    return slot < uploaded.size() ? uploaded[slot] : std::nullopt;
  }
};

// One material's tuning, in the order of `parameter_names`.
using Record = std::array<float, 9>;

inline constexpr std::array<std::string_view, 9> parameter_names = {
    "specularHighlightPower", "specularHighlightStrength", "metallicSpecularPower",
    "metallicSpecularScale",  "metallicFalloff",           "occlusionMapScale",
    "fresnelPower",           "fresnelMin",                "fresnelMax",
};
inline constexpr Record default_record = {300.0f, 64.0f, 10.0f, 4.0f, 0.2f, 1.0f, 2.0f, 0.1f, 0.9f};

// The known material names, in lookup order.
inline constexpr std::array<std::string_view, 35> material_names = {
    "Car Body Paint", "Matt", "Head Lights Pod", "Rear Lights Pod", "Lights Pod Matt", "Head Lights Glass",
    "Rear Lights Glass", "Shiny Metal", "Bare Metal", "Car Body Carbon Fibre", "Discs", "Car Body Plastic",
    "Suspension", "Aerials", "Window Glass", "Cabin", "Grills", "Grills Glass", "Wheel", "Tyre Wall", "Tyre Tread",
    "Chrome", "carbon fibre", "Leather", "dials", "Shiny Painted Metal", "shiny plastic",
    "dials dials dials dials dials matt", "dials shny dials shiny", "dials shny dials shiny low spec",
    "interior glass windows", "mirror", "bare metal bare", "matt clipping shader", "shiny clipping shader",
};

struct Tuning {
  std::array<Record, 35> records;  // one per known material name, in table order

  // Reads "raceload.jpk" in `folder` and its "materials.xml".
  static Result<Tuning> read(const std::filesystem::path& folder);
  // `read` once per process: the first call's result stays. Reports it once, on standard output
  // ("car_reflections tuning=raceload.jpk#materials.xml") or error ("car_reflections tuning
  // unavailable: {error}"); none when it failed.
  static const std::optional<Tuning>& read_once(const std::filesystem::path& folder);

  // The record of the first known name that begins the given one, letters compared without case.
  std::optional<Record> record(std::string_view name) const;
};

// A reflective material's controls, from its shader constants and its tuning.
struct Controls {
  bool paint_gate = false;
  float occlusion_map_scale = 0.0f;
  bool sun_terms_present = false;
  // Highlight power and strength, metallic specular power and scale.
  std::array<float, 4> sun_terms{};
  float metallic_falloff = 0.0f;
  std::array<float, 3> colour{};
  float fresnel_power = 0.0f;
  float fresnel_min = 0.0f;
  float fresnel_max = 0.0f;
  float occlusion_floor = 0.0f;
  float shadow_floor = 0.0f;
  // The part's own alpha scales the reflection's weight (glass materials).
  bool glass = false;

  // None when the material does not reflect.
  static std::optional<Controls> from_constants(std::string_view shader,
                                                const std::map<std::string_view, std::vector<float>>& constants,
                                                const std::optional<Record>& tuning);

  bool operator==(const Controls&) const = default;
};

using Response = Controls;

// The overlay material's uniforms (bindings 0, 1, 8, 9, 10 and 11).
struct Uniforms {
  std::array<float, 4> environment{};
  std::array<float, 4> fresnel{};
  std::array<float, 4> paint{};
  std::array<float, 4> sun_terms{};
  std::array<float, 4> sun_program{};
  std::array<float, 4> ghost{1.0f, 1.0f, 1.0f, 0.0f};

  bool operator==(const Uniforms&) const = default;
};

// The program the overlay runs: 0 none, 1 paint, 2 window glass.
float program(const Controls& c);

// The uniforms of a response; `paint` replaces a paint-gated material's paint vector.
Uniforms uniforms(const Controls& c, const std::optional<std::array<float, 4>>& paint = std::nullopt);

// A replacement paint vector from exactly four comma-separated numbers (entries that do not parse
// are dropped before counting), its first at least 0.001; none otherwise.
std::optional<std::array<float, 4>> paint_override(std::string_view text);
// `paint_override` of QUOR_CAR_REFLECTIONS_PAINT, read once.
const std::optional<std::array<float, 4>>& paint_override_from_environment();

// The overlay material: a material kind drawing the reflection over the lit part, premultiplied.
inline constexpr std::string_view kind_name = "car_reflection_overlay::Overlay";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'4352'0001;
inline constexpr std::string_view shader_label = "quor_car_reflection_overlay.wgsl";
namespace binding {
inline constexpr std::uint32_t environment = 100;
inline constexpr std::uint32_t fresnel = 101;
inline constexpr std::uint32_t cube = 102;
inline constexpr std::uint32_t cube_sampler = 103;
inline constexpr std::uint32_t base = 104;
inline constexpr std::uint32_t base_sampler = 105;
inline constexpr std::uint32_t paint_map = 106;
inline constexpr std::uint32_t paint_sampler = 107;
inline constexpr std::uint32_t paint = 108;
inline constexpr std::uint32_t sun_terms = 109;
inline constexpr std::uint32_t sun_program = 110;
inline constexpr std::uint32_t ghost = 111;
}  // namespace binding

std::string_view fragment_text() noexcept;
quor_engine::render::material::Extension extension();
[[nodiscard]] std::expected<void, std::string> register_kind(quor_engine::render::material::Kinds& kinds);
void add_shader(quor_engine::render::shader::Shaders& shaders);

// The overlay's textures: the part's base colour, the reflection cube and the car's packed paint
// map; one left out reads white.
struct OverlayTextures {
  std::optional<quor_engine::render::material::ImageHandle> base;
  std::optional<quor_engine::render::material::ImageHandle> cube;
  std::optional<quor_engine::render::material::ImageHandle> paint_map;
};
// The overlay material drawing a response's uniforms with those textures.
quor_engine::render::material::StandardMaterial overlay_material(const Uniforms& uniforms, const OverlayTextures& textures);

// The reflective car materials, each with its response: by material name as the race package
// read them, and by the material asset the car spawn made for each.
struct Reflective {
  using Material = quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>;
  std::map<std::string, Response> response;
  std::vector<std::pair<Material, Response>> materials;
  // The packed paint map of the car each material was made for, where that car has one.
  std::vector<std::pair<Material, quor_engine::render::material::ImageHandle>> paint_maps;

  const Response* find(const Material& material) const;
  std::optional<quor_engine::render::material::ImageHandle> paint_map(const Material& material) const;
};

// The car reflection cube the overlays sample (live or static).
struct Environment {
  quor_engine::render::material::ImageHandle cube;
};

// On an overlay entity: the part it overlays. On a part: its overlay.
struct OverlayOf {
  quor_engine::ecs::Entity part;
};
struct HasOverlay {
  quor_engine::ecs::Entity overlay;
};

// Keeps one overlay beside every part drawn with a reflective material, sharing one overlay
// material per part material; a part that stops reflecting loses its overlay.
class Follow {
 public:
  void operator()(quor_engine::ecs::World& world);

 private:
  std::vector<std::pair<Reflective::Material, Reflective::Material>> made_;
};

// Registers the overlay's material kind and shader, inserts `Reflective` when absent and adds
// the follower before the visibility work.
[[nodiscard]] Result<> install(quor_engine::App& app);

}  // namespace quor_app::car_reflection_overlay
