#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// Node families of render-asset packages (textures, data blocks and render sources, shaders,
// scene nodes, skins), built from short descriptions as `pssg::Element` values that a test can
// still adjust before writing the package.
namespace quor_fixtures::pssg {

// A node with attributes and children; a shorthand for the aggregate.
Element node(std::string name, std::vector<Attribute> attributes = {}, std::vector<Element> children = {});
// A raw-data node.
Element raw(std::string name, std::vector<std::uint8_t> data, std::vector<Attribute> attributes = {});
Attribute text(std::string name, std::string_view value);  // a string attribute
Attribute word(std::string name, std::uint32_t value);     // a four-byte integer attribute

// Replaces the value of the element's attribute `name`, or adds it.
void set(Element& element, std::string_view name, std::vector<std::uint8_t> value);
void remove(Element& element, std::string_view name);

// Big-endian payloads.
std::vector<std::uint8_t> float_data(const std::vector<float>& values);
std::vector<std::uint8_t> half_data(const std::vector<std::uint16_t>& halves);
std::vector<std::uint8_t> ushort_data(const std::vector<std::uint16_t>& values);

// "TEXTURE" with one "Raw" image block holding `payload`.
struct TextureDescription {
  std::string id{};
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::string format = "dxt1";
  std::uint32_t mip_levels = 0;
  std::vector<std::uint8_t> payload{};  // empty: the base level of zeros
  std::optional<std::uint32_t> wrap_s{};
  std::optional<std::uint32_t> wrap_t{};
};
Element texture(const TextureDescription& description);

// "DATABLOCK" with its streams and vertex bytes.
struct StreamDescription {
  std::string render_type{};
  std::string data_type{};
  std::uint32_t offset = 0;
  std::uint32_t stride = 0;
};
struct DataBlockDescription {
  std::string id{};
  std::uint32_t element_count = 0;
  std::vector<StreamDescription> streams{};
  std::vector<std::uint8_t> data{};
};
Element data_block(const DataBlockDescription& description);

// "RENDERDATASOURCE" with its render streams (data block id, sub-stream) and ushort triangles.
struct RenderStreamDescription {
  std::string data_block{};  // without "#"
  std::uint32_t sub_stream = 0;
};
struct SourceDescription {
  std::string id{};
  std::vector<RenderStreamDescription> streams{};
  std::vector<std::uint16_t> indices{};
  std::optional<std::uint32_t> maximum_index{};  // default: the largest index
};
Element render_data_source(const SourceDescription& description);

// One data block and one source for a plain mesh: float3 positions, optional float2 UVs, one
// block per stream (ids `id` + "_p" and `id` + "_t"); optionally a second UV set, as float2 or as
// raw half2 pairs (`id` + "_t1"), packed colours, four bytes a vertex in file order (`id` +
// "_c"), and float3 normals (`id` + "_n").
struct MeshDescription {
  std::string id{};
  std::vector<std::array<float, 3>> positions{};
  std::vector<std::array<float, 2>> uvs{};
  std::vector<std::uint16_t> indices{};
  std::vector<std::array<float, 2>> uvs1{};
  std::vector<std::array<std::uint16_t, 2>> uvs1_halves{};
  std::vector<std::array<std::uint8_t, 4>> colours{};
  std::vector<std::array<float, 3>> normals{};
};
std::vector<Element> mesh(const MeshDescription& description);
// A rectangle in the z = 0 plane as two triangles, its texture's top at `top`.
MeshDescription rectangle(std::string id, float left, float bottom, float right, float top);

// "SHADERGROUP" with its definitions (name, type) and "SHADERINSTANCE" with its inputs.
struct DefinitionDescription {
  std::string name{};
  std::string type{};
};
Element shader_group(std::string_view id, const std::vector<DefinitionDescription>& definitions);
struct InputDescription {
  std::uint32_t parameter = 0;
  std::string type{};                            // "constant", "texture", ...
  std::vector<std::uint8_t> data{};              // the constant's bytes
  std::optional<std::string> texture{};          // the "texture" reference, as written
};
Element shader_instance(std::string_view id, std::string_view group_reference, const std::vector<InputDescription>& inputs);

// A scene node of the given element with an id and one "TRANSFORM".
Element scene_node(std::string element, std::string_view id, const Matrix& transform = identity,
                   std::vector<Element> children = {});
Element transform(const Matrix& matrix);

// "RENDERSTREAMINSTANCE" drawing the whole source `source` with shader `shader` (ids without
// "#"), with its "RENDERINSTANCESOURCE".
Element render_stream_instance(std::string_view id, std::string_view source, std::string_view shader);

// "MATRIXPALETTERENDERINSTANCE" drawing part of a source.
struct PaletteDrawDescription {
  std::string id{};
  std::string source{};
  std::string shader{};
  std::uint32_t stream_offset = 0;
  std::uint32_t element_count = 0;
  std::uint32_t index_offset = 0;
  std::uint32_t index_count = 0;
};
Element palette_render_instance(const PaletteDrawDescription& description);

// "SKELETON" with inverse bind matrices, "SKINNODE" naming its joints and skinned sources.
Element skeleton(std::string_view id, const std::vector<Matrix>& inverse_binds);
struct SkinnedDrawDescription {
  std::string id{};
  std::string source{};  // without "#"
  std::string shader{};  // without "#"
  std::string network = "lib#skinTransformLocal";
};
Element skin_node(std::string_view id, std::string_view skeleton, const std::vector<std::string>& joints,
                  const std::vector<SkinnedDrawDescription>& draws, std::optional<std::uint32_t> joint_count = std::nullopt);

// The usual frame of a package: "PSSGDATABASE" holding one "LIBRARY" per group of nodes.
Element database(std::vector<Element> libraries);
Element library(std::string_view type, std::vector<Element> children);

}  // namespace quor_fixtures::pssg
