/*
 * Makes a small crowd scene and writes it to disk as the set of files a crowd preview needs.
 * `detroit` fills a description that a caller may alter before `write` turns it into files. The
 * parts are tied together by name: a placement group names an instance set, whose map names an
 * instance map, which names a crowd definition, whose skin tag matches the userdata of a dataset
 * entry.
 */
#include "quor_fixtures/scene/crowd_preview_fixture.hpp"

#include <fstream>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/render/anim_writer.hpp"
#include "quor_fixtures/render/crowd_actor.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/scene/crowd_animation_writer.hpp"

namespace quor_fixtures::crowd_preview {

namespace {

using F = crowd_defs::Fields;
namespace cp = crowd_placements;

constexpr std::uint32_t grid = 10;        // squares a side
constexpr float square = 10.0f;           // metres
// These counts must stay above the body numbers pinned in `cell_of`, or the pins would never be
// reached. The three groups hold 6854 bodies together.
constexpr std::uint32_t male_rows = 2334;
constexpr std::uint32_t female_rows = 2333;
constexpr std::uint32_t other_rows = 2187;

// The cell of body `j` of a group: spread over the hundred cells, with the fixture's rows pinned.
std::uint32_t cell_of(std::uint32_t j, bool male) {
  // The pins override the plain spread, which would put bodies 1907 and 1902 in cells 7 and 2, and
  // body 1941 in cell 41.
  if (male && j == 1907) return 88;
  if (male && j == 1902) return 89;
  if (!male && j == 1941) return 89;
  return j % (grid * grid);
}

// `cells` must already hold all the grid's cells, since their totals are counted up in place and
// add up over the groups.
cp::Group standing_group(const std::string& name, std::uint32_t count, bool male, std::vector<cp::Cell>& cells) {
  cp::Group g;
  g.name = name;
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t c = cell_of(j, male);
    // The offsets stay within 1 to 7 along x and 1 to 5 along z, so a body never leaves its cell.
    // Male body 1907 in cell 88 stands at x = 80 + 1 + 3 = 84 and z = 80 + 1 + 2 = 83.
    const float x = static_cast<float>(c % grid) * square + 1.0f + static_cast<float>(j % 7);
    const float z = static_cast<float>(c / grid) * square + 1.0f + static_cast<float>(j % 5);
    g.standing.push_back({{1.0f, 0.0f}, {x, 1.0f + static_cast<float>(j % 3) * 0.5f, z}, 0.0f, c});
    ++cells[c].total;
  }
  return g;
}

void put(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Makes the missing folders first, as opening a file does not create them. The stream is a
  // temporary, so the file is flushed and closed by the end of the statement.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::vector<std::uint8_t> billboard_atlas(const std::string& diffuse_format, const std::string& tint_format) {
  using namespace quor_fixtures::pssg;
  struct {
    const std::string& diffuse_format;
    const std::string& tint_format;
  } d{diffuse_format, tint_format};
  // A 16 x 16 atlas: the left half the male card, the right half the female one.
  TextureDescription diffuse{.id = "cr_US_billboard_d.tga", .width = 16, .height = 16, .format = d.diffuse_format};
  TextureDescription tint{.id = "cr_US_billboard_m.tga", .width = 16, .height = 16, .format = d.tint_format};
  // A "dxt1" block is 8 bytes of colour; every other format is taken to put 8 bytes of alpha
  // before them.
  const std::size_t diffuse_block = d.diffuse_format == "dxt1" ? 8 : 16;
  const std::size_t tint_block = d.tint_format == "dxt1" ? 8 : 16;
  // The diffuse a light grey, its top block row clear (the card's head room); the mask selects
  // the first tint colour on the male half and the second on the female half, with a band of
  // the third across the middle.
  const auto colour_block = [](std::uint16_t c) {
    // Both end colours are the same, low byte first, and all texel indexes are zero, so the whole
    // block shows that one colour.
    const auto lo = static_cast<std::uint8_t>(c & 0xff), hi = static_cast<std::uint8_t>(c >> 8);
    return std::vector<std::uint8_t>{lo, hi, lo, hi, 0, 0, 0, 0};
  };
  // 16 x 16 texels make four rows of four blocks, appended row by row.
  for (std::size_t by = 0; by < 4; ++by) {
    for (std::size_t bx = 0; bx < 4; ++bx) {
      if (diffuse_block == 16) {
        // Equal alpha ends with zero indexes, as in a DXT5 block, give the block a single alpha. A
        // "dxt1" diffuse skips this, so its top row is not clear.
        const std::uint8_t alpha = by == 0 ? 0 : 255;
        diffuse.payload.insert(diffuse.payload.end(), {alpha, alpha, 0, 0, 0, 0, 0, 0});
      }
      const auto grey = colour_block(0xce59);
      diffuse.payload.insert(diffuse.payload.end(), grey.begin(), grey.end());
      // Row 2 is tested first, so the blue band crosses both halves; elsewhere the two left
      // columns are red and the two right ones green.
      const std::uint16_t mask = by == 2 ? 0x001f : (bx < 2 ? 0xf800 : 0x07e0);
      const auto m = colour_block(mask);
      // Eight bytes of 0xff make the mask fully opaque.
      if (tint_block == 16) tint.payload.insert(tint.payload.end(), 8, 0xff);
      tint.payload.insert(tint.payload.end(), m.begin(), m.end());
    }
  }
  const std::vector<DefinitionDescription> definitions = {{"TDiffuseAlphaMap", "texture"}, {"TTintMap", "texture"}};
  // The numbers are positions in `definitions` above, so the two lists must be changed together.
  const std::vector<InputDescription> inputs = {{0, "texture", {}, "#cr_US_billboard_d.tga"},
                                                {1, "texture", {}, "#cr_US_billboard_m.tga"}};
  return quor_fixtures::pssg::write(database({
      library("SHADERINSTANCE", {shader_group("billboard_group", definitions),
                                 shader_instance("billboard_shader", "#billboard_group", inputs)}),
      library("TEXTURE", {texture(diffuse), texture(tint)}),
  }));
}

// `u0` and `u1` pick the card's half of the atlas: 0 to 0.5 is the male card, 0.5 to 1 the female
// one.
crowd_defs::CrowdDef crowd_def(const std::string& name, const std::string& skin, const std::string& skin_variant,
                               float u0, float u1) {
  crowd_defs::CrowdDef def;
  def.fields = F{{"name", name}, {"hasCamera", "1"}};
  def.stances = {F{{"name", "sitting"}, {"randomHeightScale", "0.1"}, {"randomWidthScale", "0.05"}}};
  def.skins = {F{{"meshTag", skin}}};
  crowd_defs::TextureVariant variant;
  variant.fields = F{{"name", "texVariant0"}};
  variant.billboard = std::vector<F>{F{{"name", "sitting"},
                                      {"u0", std::to_string(u0)},
                                      {"v0", "0"},
                                      {"u1", std::to_string(u1)},
                                      {"v1", "1"},
                                      {"width", "0.6"},
                                      {"height", "1.2"}}};
  // The order matters: the colours answer to the red, green and blue areas of the mask, so the
  // male card is mostly tinted by the first and the female card by the second.
  variant.colour_sets = {{F{{"name", "colourSet0"}},
                          {F{{"red", "0.8"}, {"green", "0.1"}, {"blue", "0.1"}},
                           F{{"red", "0.1"}, {"green", "0.6"}, {"blue", "0.2"}},
                           F{{"red", "0.2"}, {"green", "0.3"}, {"blue", "0.9"}}}}};
  variant.skins = {F{{"name", skin_variant}}};
  def.variants = {variant};
  return def;
}

Detroit detroit() {
  Detroit d;
  d.definitions.sets = {{F{{"name", "usa"}},
                         {crowd_def("crowdMale", "cr_male_usa", "maleVariant0", 0.0f, 0.5f),
                          crowd_def("crowdFemale", "cr_female_usa", "femaleVariant0", 0.5f, 1.0f)}},
                        {F{{"name", "generic"}}, {}}};
  crowd_defs::InstanceMapGroup group;
  group.fields = F{{"name", "grandstand"}};
  group.maps = {F{{"name", "maleSit"}, {"crowdDef", "crowdMale"}, {"stance", "sitting"}},
                F{{"name", "femaleSit"}, {"crowdDef", "crowdFemale"}, {"stance", "sitting"}}};
  d.definitions.groups = {group};
  // The set names must equal those of the placement groups below, as that is the link from a body
  // to its definition.
  d.definitions.instance_sets = {{F{{"name", "m_gr"}}, {F{{"name", "maleSit"}}}},
                                 {F{{"name", "f_gr"}}, {F{{"name", "femaleSit"}}}}};
  d.dataset.pssg = {crowd_defs::organism("billboard", "crowd/cr_us_billboard.pssg"),
                    crowd_defs::organism("cr_male_usa", "crowd/cr_male_usa.pssg"),
                    crowd_defs::organism("cr_female_usa", "anims/cr_female_usa.pssg")};

  cp::File& f = d.placements;
  // The grid must be set before the cells are made, because `slot` reads the square size and
  // column count.
  f.square_size = {square, square};
  f.columns = grid;
  f.rows = grid;
  for (std::uint32_t c = 0; c < grid * grid; ++c) {
    const float x0 = static_cast<float>(c % grid) * square, z0 = static_cast<float>(c / grid) * square;
    // Bounds are drawn in by 0.5 on each side of the square: cell 23 covers x 30.5 to 39.5 and z
    // 20.5 to 29.5.
    f.cells.push_back({{x0 + 0.5f, 0.0f, z0 + 0.5f, x0 + 9.5f, 4.0f, z0 + 9.5f}, 0, 0, 0});
    // Taken at the square's centre, well away from its edges. With the origin at zero the slot
    // equals the cell's index.
    f.cells.back().slot = cp::slot(f, x0 + 5.0f, z0 + 5.0f);
  }
  // Groups come after all cells exist, as each one adds to their totals. The third is also built
  // as male, so the pins for bodies 1907 and 1902 apply to it too.
  f.groups.push_back(standing_group("m_gr", male_rows, true, f.cells));
  f.groups.push_back(standing_group("f_gr", female_rows, false, f.cells));
  f.groups.push_back(standing_group("m_st", other_rows, true, f.cells));
  return d;
}

void write(const Detroit& d, const std::filesystem::path& root) {
  const std::filesystem::path route = root / detroit_route;
  // Copied because the description is const and may need one more entry.
  crowd_defs::Dataset pairs = d.dataset;
  crowd_actor::Actor actor = crowd_actor::near_actor();
  if (d.selected_source) {
    // The selected source needs these changes together: the dataset entry for the clips, the
    // actor's texture names, and a selection file whose single leaf names its single raw
    // animation. They must come before the dataset and actor are written below.
    pairs.pssg.push_back(crowd_defs::organism("hla", "anims/crowd_anims.pssg"));
    actor.shader_textures = {{"TDiffuseAlphaMap", "cr_female_usa_d.tga"}, {"TTintMap", "cr_female_usa_m.tga"}};
    namespace hla = crowd_animation;
    put(root / "anims" / "crowd_hla.xml",
        binxml::write(hla::document({hla::raw("f_gs_s1_ex_03", "f_gs_s1_ex_03")}, hla::anim("f_gs_s1_ex_03"))));
  }
  const std::string dataset = crowd_defs::write_dataset(pairs);
  put(route / "organism_track_dataset.xml", std::vector<std::uint8_t>(dataset.begin(), dataset.end()));
  put(route / "crowd_standing.bin", cp::write(d.placements));
  put(root / "anims" / "crowdDefs.xml", crowd_defs::write(d.definitions));
  put(root / "crowd" / "cr_us_billboard.pssg", billboard_atlas(d.diffuse_format, d.tint_format));
  put(root / "anims" / "cr_female_usa.pssg", crowd_actor::package(actor));
  // Written in either case; without the selected source, the dataset simply gains no entry for it
  // here.
  put(root / "anims" / "crowd_anims.pssg", anim::clip_package(crowd_actor::crowd_anims()));
}

}  // namespace quor_fixtures::crowd_preview
