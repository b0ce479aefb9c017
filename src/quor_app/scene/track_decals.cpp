/*
 * Picks out the decal materials of a track package by shader group and unpacks vertex colours into
 * float colours that carry opacity alone.
 */
#include "quor_app/scene/track_decals.hpp"

#include "quor_base/text/utf8.hpp"
#include "quor_tools/core/text_error.hpp"

namespace quor_app::track_decals {

std::expected<std::set<std::string>, std::string> materials(const quor_formats::pssg::Tree& tree) {
  std::set<std::string> out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "SHADERINSTANCE") continue;
    QUOR_TRY(const auto group, quor_tools::text_error(tree.string(node, "shaderGroup")));
    if (group != "#decal.fx") continue;
    // The id is read only after the group matched, so an unreadable id in another group is no
    // error.
    QUOR_TRY(const auto id, quor_tools::text_error(tree.string(node, "id")));
    if (auto error = quor_base::utf8::error(id)) return std::unexpected(std::move(*error));
    out.emplace(id);
  }
  return out;
}

std::vector<std::array<float, 4>> colours(std::span<const quor_formats::mesh::Byte4> packed) {
  std::vector<std::array<float, 4>> out;
  out.reserve(packed.size());
  // A first byte of 51 gives alpha 0.2.
  for (const auto& value : packed) out.push_back({1.0f, 1.0f, 1.0f, static_cast<float>(value[0]) / 255.0f});
  return out;
}

}  // namespace quor_app::track_decals
