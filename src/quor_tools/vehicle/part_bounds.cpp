#include "quor_tools/vehicle/part_bounds.hpp"

#include "quor_base/assert.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/core/text_error.hpp"

namespace quor_tools::part_bounds {

void Bounds::widen(const Point& point) {
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // Comparisons with NaN are false, so a coordinate that is not a number leaves both ends.
    if (point[axis] < minimum[axis]) minimum[axis] = point[axis];
    if (point[axis] > maximum[axis]) maximum[axis] = point[axis];
  }
}

Point Bounds::size() const {
  return {maximum[0] - minimum[0], maximum[1] - minimum[1], maximum[2] - minimum[2]};
}

std::filesystem::path scene_path(const std::filesystem::path& car_folder, std::string_view car_name) {
  return car_folder / (std::string(car_name) + "_highLOD.pssg");
}

std::expected<std::vector<std::uint8_t>, std::string> read_scene(const std::filesystem::path& car_folder,
                                                                 std::string_view car_name) {
  const std::filesystem::path path = scene_path(car_folder, car_name);
  auto bytes = quor_base::file::read(path, max_scene_bytes);
  // The system's text alone ("No such file or directory") would not say which of the car's files is at fault.
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

std::expected<std::vector<Bounds>, std::string> measure(std::span<const std::uint8_t> scene, std::size_t slots,
                                                        const Pick& pick) {
  QUOR_TRY(const auto tree, text_error(quor_formats::pssg::read_tree(scene)));
  QUOR_TRY(const auto meshes, text_error(quor_formats::mesh::read_object_meshes(tree)));
  QUOR_TRY(const auto draws, text_error(quor_formats::scene::read_draws(tree, meshes, bundle)));
  return measure_draws(draws, meshes, slots, pick);
}

std::expected<std::vector<Bounds>, std::string> measure_draws(std::span<const quor_formats::scene::Draw> draws,
                                                              std::span<const quor_formats::mesh::Mesh> meshes,
                                                              std::size_t slots, const Pick& pick) {
  std::vector<Bounds> out(slots);
  for (const quor_formats::scene::Draw& draw : draws) {
    const std::optional<std::size_t> slot = pick(quor_base::utf8::lossy(draw.node));
    if (!slot) continue;
    QUOR_ASSERT(*slot < slots);
    // The draw reader keeps its ranges inside the mesh; a draw from anywhere else is checked
    // here, so that no range leads past the positions read.
    if (draw.mesh >= meshes.size()) return std::unexpected(std::string("part draw outside its mesh"));
    const std::vector<quor_formats::mesh::Vec3>& positions = meshes[draw.mesh].positions;
    const auto [start, end] = draw.vertex_range;
    if (start > end || end > positions.size()) return std::unexpected(std::string("part draw outside its mesh"));
    for (std::size_t v = start; v < end; ++v) {
      out[*slot].widen(quor_formats::scene::transform_point(draw.transform, positions[v]));
    }
  }
  return out;
}

}  // namespace quor_tools::part_bounds
