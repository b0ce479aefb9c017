#include "quor_app/graphics/car_reflections.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "quor_base/assert.hpp"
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
  if (!value || !(*value > 0.0f)) return std::nullopt;
  return *value;
}

std::optional<Vec3> origin_in(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 14) return std::nullopt;
  const auto found = std::search(bytes.begin(), bytes.end(), static_node.begin(), static_node.end());
  if (found == bytes.end()) return std::nullopt;
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return std::nullopt;
  for (std::size_t node = 0; node < tree->nodes.size(); ++node) {
    const auto name = tree->name(node);
    if (name != "NODE" && name != "ROOTNODE" && name != "RENDERNODE") continue;
    const auto id = tree->string(node, "id");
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

std::uint8_t strip_byte(std::uint16_t half) {
  float c = quor_formats::mesh::half_to_float(half);
  c = c / (c + 1.0f);
  c = std::clamp(c, 0.0f, 1.0f);  // a NaN stays NaN here and becomes 0 below
  c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  const float scaled = c * 255.0f + 0.5f;
  if (!(scaled > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

}  // namespace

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
  static constexpr std::array<std::uint32_t, 5> sizes = {0, 128, 256, 512, 1024};
  return level < sizes.size() ? sizes[level] : 0;
}

std::uint32_t faces_per_frame(const std::optional<std::string>& text) {
  const auto value = unsigned_number(text);
  if (!value) return 6;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*value, 1, 6));
}

std::optional<std::uint64_t> dump_request(const std::optional<std::string>& text) { return unsigned_number(text); }

SelectionValues selection_values(const std::optional<std::vector<std::uint8_t>>& route_overrides,
                                 std::uint8_t level) {
  SelectionValues out;
  if (route_overrides) {
    if (const auto document = quor_formats::binxml::read(*route_overrides)) {
      const auto defaults = std::ranges::find_if(document->elements, [](const auto& e) { return e.name == "default"; });
      if (defaults != document->elements.end()) {
        if (const auto size = positive(*defaults, "refmap_obj_size")) out.min_object_size = *size;
        if (const auto far = positive(*defaults, "refmap_dist")) out.far = std::min(*far, 500.0f);
      }
    }
  }
  if (level == 3) out.min_object_size *= 0.25f;
  if (level == 4) out = {0.004f, 1000.0f};
  return out;
}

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

bool face_active(std::uint32_t face, std::uint64_t frame, std::uint32_t per_frame) {
  const std::uint64_t start = (std::uint64_t{per_frame} * frame) % 6;
  return (face + 6 - start) % 6 < per_frame;
}

bool full_pass(const std::optional<Vec3>& last_centre, Vec3 centre) {
  return !last_centre || quor_engine::math::length(centre - *last_centre) >= reselect_distance;
}

bool within_reach(const std::optional<quor_engine::math::Aabb>& box, const quor_engine::math::Affine& world,
                  Vec3 centre, const SelectionValues& values) {
  if (!box) return true;
  const float radius = quor_engine::math::length(world.transform_vector(box->half_extents));
  const float d = quor_engine::math::length(world.transform_point(box->centre) - centre);
  const float beyond = d - radius;
  if (!(beyond <= values.far)) return false;
  return radius >= values.min_object_size * std::max(d, 0x1p-23f);
}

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

Result<std::vector<std::uint8_t>> cube_strip(std::span<const std::uint8_t> bytes, std::uint32_t size) {
  const std::uint64_t texels = std::uint64_t{size} * size;
  if (bytes.size() != 48 * texels) return fail("bytes=" + std::to_string(bytes.size()));
  std::vector<std::uint8_t> rgb(texels * 6 * 3, 255);
  for (std::uint64_t k = 0; k < texels * 6; ++k) {
    const std::uint64_t face = k / texels;
    const std::uint64_t f = k % texels;
    const std::uint64_t row = f / size;
    const std::uint64_t column = f % size;
    const std::uint64_t pixel = row * 6 * size + face * size + column;
    for (std::size_t channel = 0; channel < 3; ++channel) {
      std::uint16_t half = 0;
      std::memcpy(&half, bytes.data() + k * 8 + channel * 2, 2);
      rgb[pixel * 3 + channel] = strip_byte(half);
    }
  }
  return rgb;
}

Result<> save_cube_strip(std::span<const std::uint8_t> bytes, std::uint32_t size, const std::filesystem::path& path) {
  QUOR_TRY(const auto rgb, cube_strip(bytes, size));
  QUOR_TRY(const auto png, quor_engine::render::png::encode(6 * size, size, quor_engine::render::png::Channels::rgb, rgb));
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(path.parent_path().string() + ": " + error.message());
  }
  return quor_base::save::file(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace quor_app::car_reflections
