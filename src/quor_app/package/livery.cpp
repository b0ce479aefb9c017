#include "quor_app/package/livery.hpp"

#include <array>
#include <limits>
#include <utility>

#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_base/utf8.hpp"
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

// Unicode white space (the characters with the White_Space property) at the text's start.
std::size_t space_at(std::string_view text, std::size_t at) {
  const auto d = quor_base::utf8::decode(text, at);
  if (!d.valid) return 0;
  const char32_t c = d.code;
  const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                     (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                     c == 0x3000;
  return space ? d.length : 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  // From the back: find the start of the last character by stepping over continuation bytes.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
    const std::size_t n = space_at(text, start);
    if (n == 0 || start + n != text.size()) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace

Result<TextureBank> load_livery(const std::filesystem::path& base, const quor_tools::car::Car& car, std::uint64_t index,
                                std::uint64_t livery) {
  if (livery > std::numeric_limits<unsigned>::max()) return fail("livery number " + std::to_string(livery) + " out of range");
  QUOR_TRY(const auto bytes, read(base / car.livery(static_cast<unsigned>(livery))));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(tree.error().text());
  const auto textures = quor_formats::texture::read_textures(*tree);
  if (!textures) return fail(textures.error().text());
  const std::string prefix = "car" + std::to_string(index) + "/";
  TextureBank out;
  for (const auto& texture : *textures) {
    auto dds = texture.validated_dds();
    if (auto error = quor_base::utf8::error(texture.id)) return fail(*error);
    out.insert_or_assign(prefix + std::string(texture.id), std::move(dds.bytes));
  }
  return out;
}

std::optional<std::string> diffuse(std::string_view material, const quor_tools::car::Car& car) {
  const std::string_view name = trim(material);
  for (const auto& [known, kind] : diffuse_kinds) {
    if (known == name) return car.texture(kind);
  }
  return std::nullopt;
}

}  // namespace quor_app
