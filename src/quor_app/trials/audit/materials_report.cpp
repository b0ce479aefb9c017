/*
 * Writes a table with one row for each material key the scene draws with, and prints a tally of
 * the flags raised. Materials from the route packages are gathered into one map, draws are counted
 * per key, and the two are joined with the texture bindings and the texture store. Each bound
 * texture that is present has one mip level decoded to mean luminance, mean alpha and the share of
 * low-alpha texels, and thresholds on these raise flags. Gaps in the input become flags or
 * placeholders in a row, while failing to make the folder or save the table returns an error.
 */
#include "quor_app/trials/audit/materials_report.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/graphics/textures/texture_stored.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/trials/graphics_audit.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/material.hpp"

namespace quor_app::graphics_audit {
namespace {

using quor_base::text::fixed;
using quor_engine::image::TextureFormat;

// Measuring takes the first mip level no wider than this, so large textures with mips are averaged
// without a full-size decode.
constexpr std::uint32_t widest_level = 256;

// These names fill the report's format column, also for formats that measure_texture does not
// decode.
std::string_view format_name(TextureFormat f) {
  switch (f) {
    case TextureFormat::Bc1RgbaUnorm: return "Bc1RgbaUnorm";
    case TextureFormat::Bc1RgbaUnormSrgb: return "Bc1RgbaUnormSrgb";
    case TextureFormat::Bc2RgbaUnorm: return "Bc2RgbaUnorm";
    case TextureFormat::Bc2RgbaUnormSrgb: return "Bc2RgbaUnormSrgb";
    case TextureFormat::Bc3RgbaUnorm: return "Bc3RgbaUnorm";
    case TextureFormat::Bc3RgbaUnormSrgb: return "Bc3RgbaUnormSrgb";
    case TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
    case TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case TextureFormat::Etc2Rgba8Unorm: return "Etc2Rgba8Unorm";
    case TextureFormat::Etc2Rgba8UnormSrgb: return "Etc2Rgba8UnormSrgb";
    case TextureFormat::Etc2Rgb8UnormSrgb: return "Etc2Rgb8UnormSrgb";
    case TextureFormat::Rgba16Float: return "Rgba16Float";
    case TextureFormat::R8Unorm: return "R8Unorm";
  }
  return "unknown";
}

// substr clamps its length, so a text shorter than the prefix compares unequal and does not throw.
bool starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

struct Material {
  std::string kind;
  std::optional<std::pair<std::string, float>> emissive;  // texture, EmissiveMapScale
};

// no_uv counts those of the draws whose mesh lacks uv0, so it is at most draws.
struct Counts {
  std::size_t draws = 0;
  std::size_t no_uv = 0;
};

// Every material of one route package, keyed with `prefix`; a package that cannot be read or
// whose materials cannot be read adds nothing.
void collect(const std::filesystem::path& path, std::string_view prefix, std::map<std::string, Material>& out) {
  const auto bytes = read(path);
  if (!bytes) return;
  const auto tree = quor_formats::pssg::read_tree(*bytes);
  if (!tree) return;
  const auto constants = quor_formats::material::read_constants(*tree);
  if (!constants) return;
  const auto bindings = quor_formats::material::read_texture_bindings(*tree);
  // Unreadable bindings cost only the emissive maps: the loop then runs over this empty list,
  // which has a name because bound refers to it.
  const std::vector<quor_formats::material::TextureBinding> none;
  const auto& bound = bindings ? *bindings : none;
  for (const auto& m : *constants) {
    Material record;
    // The first TEmissiveMap of this instance wins. Its scale is the first component of
    // EmissiveMapScale, or 0 when that constant is absent or empty.
    for (const auto& b : bound) {
      if (b.instance == m.id && b.parameter == "TEmissiveMap") {
        float scale = 0.0f;
        if (const auto c = m.constants.find("EmissiveMapScale"); c != m.constants.end() && !c->second.empty()) {
          scale = c->second.front();
        }
        record.emissive = std::pair{quor_base::utf8::lossy(b.fragment), scale};
        break;
      }
    }
    const std::string shader = quor_base::utf8::lossy(m.group);
    // Cuts the name at its last .fx, so water.fx gives water. A name without .fx leaves the kind
    // empty, which is later flagged as unnamed_group.
    const std::size_t fx = shader.rfind(".fx");
    record.kind = fx == std::string::npos ? std::string() : shader.substr(0, fx);
    out.insert_or_assign(std::string(prefix) + quor_base::utf8::lossy(m.id), std::move(record));
  }
}

// Looks at the text before the first slash: objects/crane gives object, while a key without a
// slash or with an unlisted head gives track.
std::string group_of(std::string_view key) {
  const std::size_t slash = key.find('/');
  if (slash == std::string_view::npos) return "track";
  const std::string_view head = key.substr(0, slash);
  if (head == "land") return "land";
  if (head == "objects") return "object";
  if (head == "route") return "route";
  if (head == "trees") return "tree";
  return "track";
}

// These are prefixes, so decal_wet passes through decal. An empty kind and the ? of an unknown
// material both fail.
bool named_group(std::string_view kind) {
  static constexpr std::array<std::string_view, 8> kinds{"decal",          "glass_simple",       "god_rays",
                                                         "object_simple",  "object_simple_mesh", "track_infield",
                                                         "track_surface",  "water"};
  return std::ranges::any_of(kinds, [&](std::string_view k) { return starts(kind, k); });
}

// Decides whether an emissive map excuses a dark base texture. The name is what follows the last
// slash, so objects/start_lights matches whatever its kind.
bool lit_emissive(std::string_view key, std::string_view kind) {
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  return name == "start_lights" || starts(kind, "object_simple_emissive") || starts(kind, "object_lod_emissive") ||
         starts(kind, "object_animated_emissive") || starts(kind, "object_simple_night_emissive");
}

std::string joined(const std::vector<std::string>& words, std::string_view by) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += by;
    out += words[i];
  }
  return out;
}

}  // namespace

// Failures come back as an Undecoded note rather than an error, so one bad texture costs its own
// columns and not the report.
TextureMeasure measure_texture(std::span<const std::uint8_t> dds) {
  // The loader hands 32-bit colour over in RGBA order, BGRA files included, so red is weighed
  // as red whatever the file's order.
  auto loaded = texture_upload::read_stored(dds, true);
  if (!loaded) return Undecoded{loaded.error()};
  const quor_engine::image::Image& image = *loaded;
  if (image.data.empty()) return Undecoded{"no data"};
  // Zero block bytes marks plain four-byte texels. BC1 stores a 4x4 block in 8 bytes and BC3 in
  // 16.
  std::size_t block_bytes = 0;
  texture_upload::BlockKind kind = texture_upload::BlockKind::bc1;
  switch (image.format) {
    case TextureFormat::Rgba8Unorm:
    case TextureFormat::Rgba8UnormSrgb: break;
    case TextureFormat::Bc1RgbaUnorm:
    case TextureFormat::Bc1RgbaUnormSrgb: block_bytes = 8; break;
    case TextureFormat::Bc3RgbaUnorm:
    case TextureFormat::Bc3RgbaUnormSrgb:
      block_bytes = 16;
      kind = texture_upload::BlockKind::bc3;
      break;
    default: return Undecoded{std::string(format_name(image.format))};
  }
  // A count of 0 is read as one level, which keeps levels - 1 from wrapping.
  const std::uint32_t levels = std::max<std::uint32_t>(image.mip_levels, 1);
  // The smallest level is the fallback, and only the width decides. With a full chain a width of
  // 1024 reaches 256 at level 2; a lone 1024 level is measured whole.
  std::uint32_t level = levels - 1;
  for (std::uint32_t l = 0; l < levels; ++l) {
    if ((image.width >> l) <= widest_level) {
      level = l;
      break;
    }
  }
  // Sides shifted down to 0 are held at 1 and blocks round up: BC1 at 1024x1024 takes 8 * 256 *
  // 256 = 524288 bytes, and at 2x2 still one block of 8.
  const auto size_of = [&](std::uint32_t l) {
    const std::size_t w = std::max<std::uint32_t>(image.width >> l, 1);
    const std::size_t h = std::max<std::uint32_t>(image.height >> l, 1);
    return block_bytes != 0 ? block_bytes * ((w + 3) / 4) * ((h + 3) / 4) : w * h * 4;
  };
  // Levels are taken to lie back to back, largest first. For that BC1 texture level 2 starts at
  // 524288 + 131072 = 655360 and takes 32768 bytes.
  std::size_t start = 0;
  for (std::uint32_t l = 0; l < level; ++l) start += size_of(l);
  const std::size_t bytes = size_of(level);
  // start is compared first so that the unsigned subtraction cannot wrap.
  if (start > image.data.size() || image.data.size() - start < bytes) return Undecoded{"truncated"};
  const std::uint32_t w = std::max<std::uint32_t>(image.width >> level, 1);
  const std::uint32_t h = std::max<std::uint32_t>(image.height >> level, 1);
  const std::span<const std::uint8_t> stored(image.data.data() + start, bytes);
  std::vector<std::uint8_t> rgba;
  if (block_bytes != 0) {
    auto decoded = texture_upload::decode_blocks(stored, w, h, 1, kind);
    if (!decoded) return Undecoded{"bad BC level"};
    rgba = std::move(*decoded);
  } else {
    rgba.assign(stored.begin(), stored.end());
  }
  const std::size_t pixels = std::size_t{w} * h;
  float luminance = 0.0f;
  float alpha = 0.0f;
  std::size_t cut = 0;
  // The second test keeps a decode shorter than expected from being read past its end.
  for (std::size_t p = 0; p < pixels && p * 4 + 3 < rgba.size(); ++p) {
    const std::uint8_t* px = rgba.data() + p * 4;
    // The weights add up to 1, so white gives 1.0. Bytes are weighed as they come, with no sRGB
    // conversion here.
    luminance += (0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2]) / 255.0f;
    alpha += px[3] / 255.0f;
    if (px[3] < 128) ++cut;
  }
  const auto count = static_cast<float>(pixels);
  return Decoded{std::string(format_name(image.format)), image.width, image.height, luminance / count, alpha / count,
                 static_cast<float>(cut) / count};
}

Result<> materials_report(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                          std::span<const Part> draws, const std::map<std::string, std::string>* bindings,
                          const TextureStore* textures, const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists is not an error, so a report can be written again into the same
  // place.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("graphics audit: " + folder.string() + ": " + ec.message());

  std::map<std::string, Material> materials;
  // The prefixes keep equal ids from different packages apart, and they have to agree with the
  // keys in the draws' shader field for the lookup below to succeed.
  collect(game_root / route.track_file("tracksplit.pssg"), "", materials);
  collect(game_root / route.file("routesplit.pssg"), "route/", materials);
  collect(game_root / route.track_file("land.pssg"), "land/", materials);
  collect(game_root / route.track_file("objects.pssg"), "objects/", materials);

  std::map<std::string, Counts> counts;
  for (const Part& draw : draws) {
    const std::string& key = draw.shader;
    if (starts(key, "car") || key == "batchmaterial") continue;
    // The scene's meshes keep their vertices on the main side until the renderer has them.
    QUOR_ASSERT(!draw.mesh.data_dropped);
    // Rows come from this map, so a material that no draw uses gets none, and its key order is the
    // order of the table.
    Counts& c = counts[key];
    ++c.draws;
    if (!draw.mesh.attributes.contains(quor_engine::render::mesh::attribute::uv0)) ++c.no_uv;
  }

  // Keyed by texture name, so a texture shared by several materials is decoded once.
  std::map<std::string, TextureMeasure, std::less<>> measures;
  std::map<std::string, std::size_t> flag_counts;
  std::string text = "material\tkind\tgroup\tdraws\tno_uv\ttexture\temissive\tformat\tsize\tluminance\talpha\tcut\tflags\n";
  for (const auto& [key, c] : counts) {
    const std::string group = group_of(key);
    const auto found = materials.find(key);
    const std::string kind = found == materials.end() ? "?" : found->second.kind;
    const std::optional<std::pair<std::string, float>> emissive =
        found == materials.end() ? std::nullopt : found->second.emissive;
    std::vector<std::string> flags;
    if (!named_group(kind)) flags.emplace_back("unnamed_group");
    std::string texture = "-";
    std::string format = "-";
    std::string size = "-";
    std::string luminance = "-";
    std::string alpha = "-";
    std::string cut = "-";
    const std::string* bound = nullptr;
    if (bindings != nullptr) {
      if (const auto b = bindings->find(key); b != bindings->end()) bound = &b->second;
    }
    // The chain runs from binding to stored texture to decoding, and a row that stops early keeps
    // - in the columns it did not reach.
    if (bound == nullptr) {
      flags.emplace_back("unbound");
    } else {
      texture = *bound;
      const std::span<const std::uint8_t>* dds = nullptr;
      if (textures != nullptr) {
        if (const auto t = textures->find(texture); t != textures->end()) dds = &t->second;
      }
      if (dds == nullptr) {
        flags.emplace_back("missing");
        if (c.no_uv > 0) flags.emplace_back("no_uv");
      } else {
        auto measured = measures.find(texture);
        if (measured == measures.end()) measured = measures.emplace(texture, measure_texture(*dds)).first;
        if (c.no_uv > 0) flags.emplace_back("no_uv");
        if (const auto* u = std::get_if<Undecoded>(&measured->second)) {
          flags.emplace_back("undecoded");
          // The format column carries the reason instead, such as truncated or the name of a
          // format that is not decoded.
          format = u->note;
        } else {
          const auto& d = std::get<Decoded>(measured->second);
          format = d.format;
          size = std::to_string(d.width) + "x" + std::to_string(d.height);
          luminance = fixed(d.luminance, 3);
          alpha = fixed(d.alpha, 3);
          cut = fixed(d.cut, 3);
          // 0.04 is about 10 of 255: flat grey 10 gives 0.039 and is dark, 11 gives 0.043 and is
          // not. An emissive map excuses the row only if lit_emissive agrees; otherwise the second
          // flag is added as well.
          if (d.luminance < 0.04f && !starts(kind, "god_rays") && !(emissive && lit_emissive(key, kind))) {
            flags.emplace_back("dark");
            if (emissive) flags.emplace_back("dark_unlit_emissive");
          }
          // cut is the share of texels with alpha below 128, so more than nine in ten must be
          // below it. glass_simple is exempt by its exact name, god_rays by prefix.
          if ((group == "tree" || group == "object") && !starts(kind, "god_rays") && kind != "glass_simple" &&
              d.cut > 0.9f) {
            flags.emplace_back("cut_out");
          }
        }
      }
    }
    const std::string emissive_text =
        emissive ? emissive->first + ":" + quor_base::text::plain(emissive->second) : std::string("-");
    text += key + "\t" + kind + "\t" + group + "\t" + std::to_string(c.draws) + "\t" + std::to_string(c.no_uv) + "\t" +
            texture + "\t" + emissive_text + "\t" + format + "\t" + size + "\t" + luminance + "\t" + alpha + "\t" + cut +
            "\t" + joined(flags, ",") + "\n";
    // Tallies count materials, not draws: a material drawn 50 times adds 1 to each of its flags.
    for (const std::string& f : flags) ++flag_counts[f];
  }

  const std::filesystem::path file = folder / "materials.tsv";
  // Returns on a failed save, so the tally line appears only once the table is written.
  QUOR_TRY(quor_base::save::file(file, text));
  std::vector<std::string> tallies;
  // A flag that was not raised is absent from the line rather than shown as 0.
  for (const auto& [flag, n] : flag_counts) tallies.push_back(flag + "=" + std::to_string(n));
  quor_base::trace::line("#graphics_audit_materials materials=" + std::to_string(counts.size()) + " " +
                         joined(tallies, " ") + " file=" + file.string());
  return {};
}

}  // namespace quor_app::graphics_audit
