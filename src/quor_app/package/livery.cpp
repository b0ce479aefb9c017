/*
 * Reads one livery package into a texture bank, and finds the car texture file a material is drawn
 * from. The load gives up at its first failure, so a caller gets the complete bank or an error,
 * never a partly filled one. The material lookup takes two steps: the table turns the trimmed name
 * into a kind, and the car turns the kind into a file name.
 */
#include "quor_app/package/livery.hpp"

#include <array>
#include <limits>
#include <utility>

#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app {

namespace {

// Material names of car parts and the kind of car texture each takes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> diffuse_kinds{{
    {"Matt", "main"},
    {"Aerials", "main"},
    {"Bare Metal", "main"},
    {"Shiny Metal", "main"},
    {"Car Body Paint", "main"},
    {"Cabin", "cabin"},
    {"Wheel", "wheel_tm"},
    {"Tyre Wall", "wheel_tm"},
    {"Tyre Tread", "tread_tm"},
    {"Suspension", "susp"},
    {"Window Glass", "glass"},
    {"Grills Glass", "glass"},
    {"Discs", "lights"},
    {"Grills", "lights"},
    {"Head Lights Pod", "lights"},
    {"Rear Lights Pod", "lights"},
    {"Lights Pod Matt", "lights"},
    {"Head Lights Glass", "lights"},
    {"Rear Lights Glass", "lights"},
}};

}  // namespace

Result<TextureBank> load_livery(const std::filesystem::path& base, const quor_tools::car::Car& car, std::uint64_t index,
                                std::uint64_t livery) {
  // Has to precede the cast below: with a 32-bit unsigned, 4294967296 would wrap to 0 and load
  // another livery.
  if (livery > std::numeric_limits<unsigned>::max()) return fail("livery number " + std::to_string(livery) + " out of range");
  const std::string file = car.livery(static_cast<unsigned>(livery));
  QUOR_TRY(const auto bytes, read(base / file));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(file + ": " + tree.error().text());
  const auto textures = quor_formats::texture::read_textures(*tree);
  if (!textures) return fail(file + ": " + textures.error().text());
  // With index 3 the texture "abc_main" is stored as "car3/abc_main", so the same ID from two cars
  // gives two keys.
  const std::string prefix = "car" + std::to_string(index) + "/";
  TextureBank out;
  for (const auto& texture : *textures) {
    auto dds = texture.validated_dds();
    if (auto error = quor_base::utf8::error(texture.id)) return fail(*error);
    out.insert_or_assign(prefix + std::string(texture.id), std::move(dds.bytes));
  }
  return out;
}

std::optional<std::string_view> diffuse_kind(std::string_view material) {
  const std::string_view name = quor_base::unicode::trim(material);
  for (const auto& [known, kind] : diffuse_kinds) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

// A material outside the table gives none, which is not an error; the caller decides what that
// means.
std::optional<std::string> diffuse(std::string_view material, const quor_tools::car::Car& car) {
  const auto kind = diffuse_kind(material);
  if (!kind) return std::nullopt;
  return car.texture(*kind);
}

}  // namespace quor_app
