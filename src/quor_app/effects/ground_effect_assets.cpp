#include "quor_app/effects/ground_effect_assets.hpp"

#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::ground_effect_assets {

Result<std::map<std::string, std::vector<std::uint8_t>, std::less<>>> package(
    const std::filesystem::path& game_root, std::string_view path, std::span<const std::string_view> names) {
  QUOR_TRY(const std::vector<std::uint8_t> bytes, read(game_root / path));
  const auto prefixed = [&](const quor_formats::Error& error) { return fail(std::string(path) + ": " + error.text()); };
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return prefixed(tree.error());
  const auto textures = quor_formats::texture::read_named(*tree, names);
  if (!textures) return prefixed(textures.error());
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> out;
  for (const auto& t : *textures) out.emplace(std::string(t.id), t.validated_dds().bytes);
  return out;
}

}  // namespace quor_app::ground_effect_assets
