/*
 * Turns short descriptions into element trees for scene packages. Everything rests on two
 * builders, node for elements with children and raw for elements with a payload; the larger
 * functions nest their results and return them by value, so a caller can still edit a tree before
 * it is serialised. Parts find each other through ids: the owner stores its id bare, and a
 * reference to it carries a leading "#". Sizes and counts are computed when an element is built,
 * so a later edit to its children or payload does not update them.
 */
#include "quor_fixtures/render/pssg_assets.hpp"

#include <algorithm>
#include <utility>

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::pssg {

namespace {

// Expects a bare id: "dome" becomes "#dome", while an id that already has the sign would get a
// second one.
std::string reference(std::string_view id) { return "#" + std::string(id); }

std::uint32_t u32_size(std::size_t size) { return static_cast<std::uint32_t>(size); }

}  // namespace

Element node(std::string name, std::vector<Attribute> attributes, std::vector<Element> children) {
  return {std::move(name), std::move(attributes), std::move(children), std::nullopt};
}

// The data is set even when the vector is empty, which keeps an empty payload distinct from an
// element made by node, whose data is nullopt.
Element raw(std::string name, std::vector<std::uint8_t> data, std::vector<Attribute> attributes) {
  return {std::move(name), std::move(attributes), {}, std::move(data)};
}

Attribute text(std::string name, std::string_view value) { return {std::move(name), string(value)}; }

Attribute word(std::string name, std::uint32_t value) { return {std::move(name), u32(value)}; }

// Changes the first attribute of that name in place, so the attribute order stays as it was; a new
// name goes to the end. The value is already encoded, for example by u32 or string.
void set(Element& element, std::string_view name, std::vector<std::uint8_t> value) {
  for (Attribute& attribute : element.attributes) {
    if (attribute.name == name) {
      attribute.value = std::move(value);
      return;
    }
  }
  element.attributes.push_back({std::string(name), std::move(value)});
}

void remove(Element& element, std::string_view name) {
  // Drops every attribute of that name, where set touches just the first; an absent name changes
  // nothing.
  std::erase_if(element.attributes, [&](const Attribute& a) { return a.name == name; });
}

std::vector<std::uint8_t> float_data(const std::vector<float>& values) {
  ByteWriter out;
  for (const float v : values) out.f32_be(v);
  return std::move(out).take();
}

// The halves arrive as finished 16-bit patterns, so they need byte ordering but no conversion from
// float.
std::vector<std::uint8_t> half_data(const std::vector<std::uint16_t>& halves) { return ushort_data(halves); }

std::vector<std::uint8_t> ushort_data(const std::vector<std::uint16_t>& values) {
  ByteWriter out;
  for (const std::uint16_t v : values) out.u16_be(v);
  return std::move(out).take();
}

Element texture(const TextureDescription& d) {
  std::vector<std::uint8_t> payload = d.payload;
  if (payload.empty()) {
    // Size of the base level alone, whatever mip_levels says. "ui8x4" takes 4 bytes a pixel, so 4
    // by 4 gives 64; the other formats count 4 by 4 blocks of 8 bytes for "dxt1" and 16 otherwise,
    // so 16 by 8 gives 64 or 128. Widening to size_t first keeps the product out of 32-bit
    // arithmetic.
    const std::size_t base = d.format == "ui8x4" ? std::size_t{d.width} * d.height * 4
                                                  : std::size_t{d.width / 4} * (d.height / 4) * (d.format == "dxt1" ? 8 : 16);
    payload.assign(base, 0);
  }
  Element data = raw("TEXTUREIMAGEBLOCKDATA", payload);
  // The size follows the actual payload, so it stays right for a payload of the caller's that does
  // not match the dimensions.
  Element block = node("TEXTUREIMAGEBLOCK", {text("typename", "Raw"), word("size", u32_size(payload.size()))}, {data});
  Element out = node("TEXTURE", {text("id", d.id), word("width", d.width), word("height", d.height),
                                 text("texelFormat", d.format), word("imageBlockCount", 1),
                                 word("numberMipMapLevels", d.mip_levels)},
                     {block});
  // An unset wrap mode leaves the attribute out altogether, which differs from writing it as 0.
  if (d.wrap_s) out.attributes.push_back(word("wrapS", *d.wrap_s));
  if (d.wrap_t) out.attributes.push_back(word("wrapT", *d.wrap_t));
  return out;
}

// The element count is taken from the caller and not worked out from the bytes; three float3
// vertices at stride 12 need a count of 3 and 36 bytes.
Element data_block(const DataBlockDescription& d) {
  std::vector<Element> children;
  for (const StreamDescription& s : d.streams) {
    children.push_back(node("DATABLOCKSTREAM", {text("renderType", s.render_type), text("dataType", s.data_type),
                                                word("offset", s.offset), word("stride", s.stride)}));
  }
  children.push_back(raw("DATABLOCKDATA", d.data));
  return node("DATABLOCK",
              {text("id", d.id), word("streamCount", u32_size(d.streams.size())), word("size", u32_size(d.data.size())),
               word("elementCount", d.element_count)},
              std::move(children));
}

Element render_data_source(const SourceDescription& d) {
  std::vector<Element> children;
  for (const RenderStreamDescription& s : d.streams) {
    children.push_back(node("RENDERSTREAM", {text("dataBlock", reference(s.data_block)), word("subStream", s.sub_stream)}));
  }
  // max_element returns the end iterator for an empty list, which must not be dereferenced, hence
  // the 0. For the indices 0, 1, 2, 0, 2, 3 the result is 3. A given maximum_index wins over it,
  // even if it disagrees.
  const std::uint16_t largest = d.indices.empty() ? 0 : *std::max_element(d.indices.begin(), d.indices.end());
  children.push_back(node("RENDERINDEXSOURCE",
                          {text("primitive", "triangles"), text("format", "ushort"),
                           word("count", u32_size(d.indices.size())), word("maximumIndex", d.maximum_index.value_or(largest))},
                          {raw("INDEXSOURCEDATA", ushort_data(d.indices))}));
  return node("RENDERDATASOURCE", {text("id", d.id), word("streamCount", u32_size(d.streams.size()))}, std::move(children));
}

// With left below right and bottom below top, the corners run counter-clockwise seen from positive
// z, and the two triangles share the diagonal from corner 0 to corner 2. The second texture
// coordinate is 1 at the bottom and 0 at the top.
MeshDescription rectangle(std::string id, float left, float bottom, float right, float top) {
  return {std::move(id),
          {{left, bottom, 0}, {right, bottom, 0}, {right, top, 0}, {left, top, 0}},
          {{0, 1}, {1, 1}, {1, 0}, {0, 0}},
          {0, 1, 2, 0, 2, 3}};
}

// Gives every stream a data block of its own, so each is sub-stream 0 of its block. The source
// collects its references in the order the blocks are added and is itself appended last. Optional
// streams should have one entry per position, since a single index list addresses them all.
std::vector<Element> mesh(const MeshDescription& d) {
  std::vector<float> positions;
  for (const auto& p : d.positions) positions.insert(positions.end(), p.begin(), p.end());
  const std::uint32_t count = u32_size(d.positions.size());
  std::vector<Element> out;
  out.push_back(data_block({d.id + "_p", count, {{"Vertex", "float3", 0, 12}}, float_data(positions)}));
  SourceDescription source{d.id, {{d.id + "_p", 0}}, d.indices, std::nullopt};
  if (!d.uvs.empty()) {
    std::vector<float> uvs;
    for (const auto& t : d.uvs) uvs.insert(uvs.end(), t.begin(), t.end());
    out.push_back(data_block({d.id + "_t", u32_size(d.uvs.size()), {{"ST", "float2", 0, 8}}, float_data(uvs)}));
    source.streams.push_back({d.id + "_t", 0});
  }
  // Both forms of the second set use the same block id, so at most one is written; the float form
  // wins when both are filled.
  if (!d.uvs1.empty()) {
    std::vector<float> uvs;
    for (const auto& t : d.uvs1) uvs.insert(uvs.end(), t.begin(), t.end());
    out.push_back(data_block({d.id + "_t1", u32_size(d.uvs1.size()), {{"ST", "float2", 0, 8}}, float_data(uvs)}));
    source.streams.push_back({d.id + "_t1", 0});
  } else if (!d.uvs1_halves.empty()) {
    std::vector<std::uint16_t> halves;
    for (const auto& t : d.uvs1_halves) halves.insert(halves.end(), t.begin(), t.end());
    // Two 16-bit halves make a stride of 4, against 8 for the float form.
    out.push_back(data_block({d.id + "_t1", u32_size(d.uvs1_halves.size()), {{"ST", "half2", 0, 4}}, half_data(halves)}));
    source.streams.push_back({d.id + "_t1", 0});
  }
  if (!d.colours.empty()) {
    std::vector<std::uint8_t> bytes;
    for (const auto& c : d.colours) bytes.insert(bytes.end(), c.begin(), c.end());
    out.push_back(data_block({d.id + "_c", u32_size(d.colours.size()), {{"Color", "uint_color_argb", 0, 4}}, bytes}));
    source.streams.push_back({d.id + "_c", 0});
  }
  if (!d.normals.empty()) {
    std::vector<float> normals;
    for (const auto& n : d.normals) normals.insert(normals.end(), n.begin(), n.end());
    out.push_back(data_block({d.id + "_n", u32_size(d.normals.size()), {{"Normal", "float3", 0, 12}}, float_data(normals)}));
    source.streams.push_back({d.id + "_n", 0});
  }
  out.push_back(render_data_source(source));
  return out;
}

// Definitions carry no number, so the order of the list is kept as given.
Element shader_group(std::string_view id, const std::vector<DefinitionDescription>& definitions) {
  std::vector<Element> children;
  for (const DefinitionDescription& d : definitions) {
    children.push_back(node("SHADERINPUTDEFINITION", {text("name", d.name), text("type", d.type)}));
  }
  return node("SHADERGROUP", {text("id", id), word("parameterCount", u32_size(definitions.size()))}, std::move(children));
}

// Unlike the draw builders, this takes the group reference as written, so the caller supplies the
// "#", as in "#sky_group".
Element shader_instance(std::string_view id, std::string_view group_reference, const std::vector<InputDescription>& inputs) {
  std::vector<Element> children;
  for (const InputDescription& input : inputs) {
    Element e = raw("SHADERINPUT", input.data, {word("parameterID", input.parameter), text("type", input.type)});
    // Set for texture inputs; a constant carries its value in the payload and leaves this out.
    if (input.texture) e.attributes.push_back(text("texture", *input.texture));
    children.push_back(std::move(e));
  }
  return node("SHADERINSTANCE",
              {text("id", id), text("shaderGroup", group_reference), word("parameterSavedCount", u32_size(inputs.size()))},
              std::move(children));
}

Element transform(const Matrix& matrix) { return raw("TRANSFORM", float_data({matrix.begin(), matrix.end()})); }

Element scene_node(std::string element, std::string_view id, const Matrix& matrix, std::vector<Element> children) {
  // Puts the transform ahead of the given children, so callers must not pass one of their own.
  children.insert(children.begin(), transform(matrix));
  return node(std::move(element), {text("id", id)}, std::move(children));
}

// The indices and the nested instance source name the same render source, because it holds both
// the index list and the streams.
Element render_stream_instance(std::string_view id, std::string_view source, std::string_view shader) {
  return node("RENDERSTREAMINSTANCE",
              {text("id", id), text("indices", reference(source)), text("shader", reference(shader)), word("sourceCount", 1),
               word("streamCount", 0)},
              {node("RENDERINSTANCESOURCE", {text("source", reference(source))})});
}

// Has the shape of render_stream_instance plus four values that narrow the draw to a range of the
// source: where its vertices and indices start, and how many of each follow.
Element palette_render_instance(const PaletteDrawDescription& d) {
  return node("MATRIXPALETTERENDERINSTANCE",
              {text("id", d.id), text("indices", reference(d.source)), text("shader", reference(d.shader)),
               word("sourceCount", 1), word("streamCount", 0), word("streamOffset", d.stream_offset),
               word("elementCountFromOffset", d.element_count), word("indexOffset", d.index_offset),
               word("indicesCountFromOffset", d.index_count)},
              {node("RENDERINSTANCESOURCE", {text("source", reference(d.source))})});
}

Element skeleton(std::string_view id, const std::vector<Matrix>& inverse_binds) {
  std::vector<Element> children;
  for (const Matrix& m : inverse_binds) children.push_back(raw("INVERSEBINDMATRIX", float_data({m.begin(), m.end()})));
  return node("SKELETON", {text("id", id), word("matrixCount", u32_size(inverse_binds.size()))}, std::move(children));
}

Element skin_node(std::string_view id, std::string_view skeleton_id, const std::vector<std::string>& joints,
                  const std::vector<SkinnedDrawDescription>& draws, std::optional<std::uint32_t> joint_count) {
  std::vector<Element> children;
  for (const std::string& joint : joints) children.push_back(node("SKINJOINT", {text("joint", reference(joint))}));
  for (const SkinnedDrawDescription& d : draws) {
    // The network is written as it stands because it already contains its "#"; source and shader
    // are bare ids and get theirs here.
    children.push_back(node("MODIFIERNETWORKINSTANCE",
                            {text("id", d.id), text("network", d.network), text("indices", reference(d.source)),
                             text("shader", reference(d.shader))}));
  }
  return node("SKINNODE",
              {text("id", id), text("skeleton", reference(skeleton_id)),
               word("jointCount", joint_count.value_or(u32_size(joints.size())))},
              std::move(children));
}

Element database(std::vector<Element> libraries) { return node("PSSGDATABASE", {}, std::move(libraries)); }

Element library(std::string_view type, std::vector<Element> children) {
  return node("LIBRARY", {text("type", type)}, std::move(children));
}

}  // namespace quor_fixtures::pssg
