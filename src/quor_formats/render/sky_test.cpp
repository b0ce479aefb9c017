/*
 * Builds small sky packages in memory, parses them and checks what read and slots return or
 * refuse. SkyPackage holds the parts a test varies, with defaults that lack only the texture
 * bindings, and make turns it into bytes and then a tree. The tests cover the world-space
 * geometry, the choice between diffuse and night maps, and the error given for each kind of broken
 * package.
 */
#include "quor_formats/render/sky.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_formats::sky {
namespace {

namespace writer = quor_fixtures::pssg;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// The position in this list is the map number used in SkyPackage::bindings: 0 is the diffuse map
// and 1 to 6 are the night maps in order.
const std::vector<std::string> maps = {"TDiffuseAlphaMap", "TFirstMap", "TSecondMap", "TThirdMap",
                                       "TFourthMap", "TFifthMap", "TSixthMap"};

struct SkyPackage {
  std::vector<std::pair<std::size_t, std::string>> bindings;  // map number, texture id
  std::vector<std::string> textures = {"clouds"};
  std::vector<Element> sources = writer::mesh({"dome", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}});
  std::size_t draws = 1;
};

// Keeps the serialized bytes beside the tree read from them, so anything in the tree that views
// the buffer stays valid while the Package lives.
struct Package {
  Buffer bytes;
  pssg::Tree tree;
};

Package make(const SkyPackage& s) {
  std::vector<writer::DefinitionDescription> definitions;
  for (const std::string& map : maps) definitions.push_back({map, "texture"});
  std::vector<writer::InputDescription> inputs;
  // The binding names its texture by reference, with a leading #, whereas the ids that read
  // returns have none.
  for (const auto& [map, id] : s.bindings) inputs.push_back({static_cast<std::uint32_t>(map), "texture", {}, "#" + id});
  std::vector<Element> textures;
  for (const std::string& id : s.textures) textures.push_back(writer::texture({.id = id}));
  std::vector<Element> instances;
  for (std::size_t i = 0; i < s.draws; ++i) instances.push_back(writer::render_stream_instance("sky" + std::to_string(i), "dome", "skysh"));
  // The shift of 100 along z sits on the node, not in the mesh, so positions show it only if read
  // applies the draw's transform.
  Element render = writer::scene_node("RENDERNODE", "dome_node", writer::translation(0, 0, 100), std::move(instances));
  Element root = writer::database({
      writer::library("RENDERDATASOURCE", s.sources),
      writer::library("SHADERINSTANCE", {writer::shader_group("skyg", definitions), writer::shader_instance("skysh", "#skyg", inputs)}),
      writer::library("TEXTURE", std::move(textures)),
      writer::library("NODE", {writer::scene_node("ROOTNODE", "sky", writer::identity, {render})}),
  });
  // The bytes go into p before parsing, so the tree is read from the buffer that is returned with
  // it; moving a vector keeps its heap buffer.
  Package p{writer::write(root), {}};
  auto tree = pssg::read_tree(p.bytes);
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and can't be used in a
  // function that returns a Package.
  EXPECT_TRUE(tree) << tree.error().text();
  if (tree) p.tree = std::move(*tree);
  return p;
}

TEST(Sky, DiffuseSkyInWorldSpace) {
  const Package p = make({.bindings = {{0, "clouds"}}});
  const auto sky = read(p.tree);
  ASSERT_TRUE(sky) << sky.error().text();
  EXPECT_EQ(sky->positions, (std::vector<std::array<float, 3>>{{0, 0, 100}, {1, 0, 100}, {0, 1, 100}}));
  EXPECT_EQ(sky->uvs, (std::vector<std::array<float, 2>>{{0, 0}, {1, 0}, {0, 1}}));
  EXPECT_EQ(sky->indices, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_EQ(sky->slots, (std::vector<std::string_view>{"clouds"}));
  ASSERT_EQ(sky->textures.size(), 1u);
  EXPECT_EQ(sky->texture(0).id, "clouds");
}

TEST(Sky, SlotForms) {
  std::vector<std::pair<std::size_t, std::string>> night;
  for (std::size_t k = 1; k <= 6; ++k) night.push_back({k, "n" + std::to_string(k)});
  {
    auto both = night;
    both.push_back({0, "clouds"});
    // No night texture is in the package, so the read can succeed only if the night bindings are
    // ignored.
    const Package p = make({.bindings = both, .textures = {"clouds"}});
    EXPECT_EQ(read(p.tree).value().slots, (std::vector<std::string_view>{"clouds"})) << "the diffuse map wins";
  }
  {
    // n6 is written first so that node order and slot order differ; slot 5 must then find the
    // front texture and slot 0 the second one.
    const Package p = make({.bindings = night, .textures = {"n6", "n1", "n2", "n3", "n4", "n5"}});
    const auto sky = read(p.tree);
    ASSERT_TRUE(sky) << sky.error().text();
    EXPECT_EQ(sky->slots, (std::vector<std::string_view>{"n1", "n2", "n3", "n4", "n5", "n6"}));
    EXPECT_EQ(sky->textures.front().id, "n6") << "textures in node order";
    EXPECT_EQ(sky->texture(5).id, "n6");
    EXPECT_EQ(sky->texture(0).id, "n1");
  }
  {
    // Six slots that share one id keep six entries but load a single texture.
    std::vector<std::pair<std::size_t, std::string>> same;
    for (std::size_t k = 1; k <= 6; ++k) same.push_back({k, "stars"});
    const Package p = make({.bindings = same, .textures = {"stars"}});
    const auto sky = read(p.tree);
    ASSERT_TRUE(sky) << sky.error().text();
    EXPECT_EQ(sky->slots.size(), 6u);
    EXPECT_EQ(sky->textures.size(), 1u);
  }
  {
    auto missing = night;
    // The list starts at map 1, so offset 3 is map 4.
    missing.erase(missing.begin() + 3);  // TFourthMap
    const Package p = make({.bindings = missing, .textures = {}});
    EXPECT_EQ(read(p.tree).error(), (Error{0, "sky material has neither TDiffuseAlphaMap nor six night maps"}));
  }
  // A binding counts only for its own shader instance: b sees nothing of what is bound to a.
  const std::vector<material::TextureBinding> other = {{"a", "TDiffuseAlphaMap", "x", std::nullopt}};
  EXPECT_EQ(slots(other, "b").error().message, "sky material has neither TDiffuseAlphaMap nor six night maps");
  EXPECT_EQ(slots(other, "a").value(), (std::vector<std::string_view>{"x"}));
}

TEST(Sky, Refusals) {
  EXPECT_EQ(read(make({.bindings = {{0, "clouds"}}, .draws = 2}).tree).error(), (Error{0, "expected one sky draw"}));
  EXPECT_EQ(read(make({.bindings = {{0, "clouds"}}, .textures = {"rain"}}).tree).error(), (Error{0, "sky texture missing"}));
  // One wanted id matched by two nodes yields two textures against one distinct id, which fails
  // the same count check as a missing texture.
  EXPECT_EQ(read(make({.bindings = {{0, "clouds"}}, .textures = {"clouds", "clouds"}}).tree).error(), (Error{0, "sky texture missing"}));
  EXPECT_EQ(read(make({.bindings = {{0, "clouds"}}, .sources = writer::mesh({"dome", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2}})}).tree).error(),
            (Error{0, "sky UV count mismatch"}));

  // Half texture coordinates may hold an infinity that the mesh reader keeps.
  std::vector<Element> half = writer::mesh({"dome", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {0, 1, 2}});
  // Six halves make three coordinate pairs of 4 bytes each, so the third value is the first
  // coordinate of vertex 1. Inserting at the front leaves half.back() as the element that the next
  // two lines edit.
  half.insert(half.begin(), writer::data_block({"uv", 3, {{"ST", "half2", 0, 4}}, writer::half_data({0, 0, 0x7C00, 0, 0, 0})}));
  half.back().children.insert(half.back().children.begin() + 1, writer::node("RENDERSTREAM", {writer::text("dataBlock", "#uv"), writer::word("subStream", 0)}));
  // The stream count must follow the stream just added, so that the source describes both
  // positions and texture coordinates.
  writer::set(half.back(), "streamCount", writer::u32(2));
  EXPECT_EQ(read(make({.bindings = {{0, "clouds"}}, .sources = half}).tree).error(), (Error{0, "nonfinite sky vertex"}));
}

}  // namespace
}  // namespace quor_formats::sky
