#include "quor_formats/scene/ground_cover.hpp"

#include <cmath>
#include <string_view>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_formats::ground_cover {
namespace {

constexpr std::string_view truncated_file = "truncated grass patch file";

Result<Patch> read_patch(Cursor& cursor) {
  const std::uint64_t head = cursor.offset();
  Patch patch;
  for (float& bound : patch.bounds) {
    const std::uint64_t at = cursor.offset();
    const auto value = cursor.f32_le();
    if (!value) return fail(at, truncated_file);
    if (!std::isfinite(*value)) return fail(at, "nonfinite grass patch bound");
    bound = *value;
  }
  const auto vertices = cursor.u32_le();
  if (!vertices) return fail(head + patch_vertices_at, truncated_file);
  const auto triangles = cursor.u32_le();
  if (!triangles) return fail(head + patch_triangles_at, truncated_file);
  if (*vertices > max_vertices || *triangles > max_triangles) {
    return fail(head + patch_vertices_at, "grass patch counts exceed bound");
  }
  const std::uint64_t data = cursor.offset();
  // Both counts are bounded above, so the data's length stays below 7 MB.
  const std::uint64_t length = vertex_size * *vertices + triangle_size * *triangles;
  if (cursor.remaining() < length) return fail(data, "truncated grass patch");

  patch.positions.resize(*vertices);
  for (auto& position : patch.positions) {
    for (float& c : position) c = cursor.f32_le().value_or(0.0f);
  }
  patch.triangles.resize(*triangles);
  for (auto& triangle : patch.triangles) {
    for (std::uint16_t& index : triangle) {
      const std::uint64_t at = cursor.offset();
      index = cursor.u16_le().value_or(0);
      if (index >= *vertices) return fail(at, "grass triangle index out of range");
    }
  }
  return patch;
}

}  // namespace

Result<Distances> read_distances(const binxml::Document& document) {
  for (const binxml::Element& element : document.elements) {
    if (element.name != "drawdistances") continue;
    Distances out;
    for (const binxml::Attribute& attribute : element.attributes) {
      const auto value = quor_base::parse::f32(quor_base::unicode::trim(attribute.value));
      // -0 is not below 0 and passes.
      if (!value || !std::isfinite(*value) || *value < 0.0f) return fail(0, "invalid ground cover distance");
      if (attribute.name == "fadestart") out.fade_start = *value;
      if (attribute.name == "lod0") out.lod0 = *value;
      if (attribute.name == "lod1") out.lod1 = *value;
      if (attribute.name == "lod2") out.lod2 = *value;
      if (attribute.name == "lod3") out.lod3 = *value;
    }
    return out;
  }
  return fail(0, "ground cover draw distances absent");
}

Result<std::vector<Patch>> read_patches(Bytes bytes) {
  if (bytes.size() > max_patch_bytes) return fail(0, "grass patch file exceeds bound");
  Cursor cursor(bytes);
  const auto count = cursor.u32_le();
  if (!count) return fail(0, truncated_file);
  if (*count > max_patches) return fail(0, "too many grass patches");
  std::vector<Patch> patches;
  for (std::uint32_t k = 0; k < *count; ++k) {
    QUOR_TRY(Patch patch, read_patch(cursor));
    patches.push_back(std::move(patch));
  }
  if (!cursor.at_end()) return fail(cursor.offset(), "trailing grass patch bytes");
  return patches;
}

Result<std::vector<CoverType>> read_types(const pssg::Tree&) { return fail(0, "ground cover type reader not built"); }

}  // namespace quor_formats::ground_cover
