/*
 * Turns plain descriptions of bundles, pieces, shaders and textures into a PSSG element tree and
 * serialises it to bytes. In write, each piece passes through piece_source, which appends its data
 * blocks and render source to one shared list, and then becomes a joint node whose draw names that
 * source by id. Shaders and textures get libraries of their own, and the database is built last
 * from the finished lists. The texture helpers only make descriptions; their pixels reach a
 * package through Package::textures or texture_package.
 */
#include "quor_fixtures/render/car_package.hpp"

#include <algorithm>
#include <utility>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_fixtures::car_package {

namespace {

using pssg::Element;

std::vector<std::uint8_t> floats(const std::vector<Vec3>& values) {
  std::vector<float> flat;
  for (const auto& v : values) flat.insert(flat.end(), v.begin(), v.end());
  return pssg::float_data(flat);
}

std::vector<Vec3> repeated(const Vec3& v, std::size_t n) { return std::vector<Vec3>(n, v); }

// The blocks and the source of one piece; its id is the draw's with "_src".
void piece_source(const Piece& piece, std::uint32_t joint_id, std::vector<Element>& out) {
  // The joint's draw in write rebuilds this same id, so the "_src" suffix has to agree in both
  // places.
  const std::string source = piece.draw + "_src";
  const auto n = static_cast<std::uint32_t>(piece.positions.size());
  std::vector<pssg::RenderStreamDescription> streams;
  // Adds a data block and the stream that refers to it under one id, so the two cannot drift
  // apart. Every block declares n elements, so its data must hold n times the stride in bytes: 36
  // for a float3 block over the default three positions.
  auto block = [&](std::string suffix, std::string render_type, std::string data_type, std::uint32_t stride,
                   std::vector<std::uint8_t> data) {
    const std::string id = source + suffix;
    out.push_back(pssg::data_block({id, n, {{std::move(render_type), std::move(data_type), 0, stride}}, std::move(data)}));
    streams.push_back({id, 0});
  };
  block("_p", "Vertex", "float3", 12, floats(piece.positions));
  // An empty list means the fixed vector repeated for each vertex. A list that is given goes out
  // as it stands, so it needs one entry per position.
  const auto given = [&](const std::vector<Vec3>& values, const Vec3& fixed) {
    return floats(values.empty() ? repeated(fixed, n) : values);
  };
  if (piece.normals || piece.tangents || !piece.normal_values.empty()) {
    block("_n", "Normal", "float3", 12, given(piece.normal_values, {0, 0, 1}));
  }
  // Tangents and binormals are written as a pair, whichever of the two conditions asks for them.
  if (piece.tangents || !piece.tangent_values.empty()) {
    block("_t", "Tangent", "float3", 12, given(piece.tangent_values, {1, 0, 0}));
    block("_b", "Binormal", "float3", 12, given(piece.binormal_values, {0, 1, 0}));
  }
  if (piece.tread_marker) {
    std::vector<std::uint8_t> colours;
    for (std::uint32_t i = 0; i < n; ++i) colours.insert(colours.end(), {0xff, 0x00, 0xff, 0xff});
    block("_c", "Color", "uint_color_argb", 4, std::move(colours));
  }
  std::vector<float> uvs;
  if (piece.uv_values.empty()) {
    for (const auto& p : piece.positions) uvs.insert(uvs.end(), {p[0], p[1]});
  } else {
    for (const auto& uv : piece.uv_values) uvs.insert(uvs.end(), {uv[0], uv[1]});
  }
  block("_uv", "ST", "float2", 8, pssg::float_data(uvs));
  // Every vertex carries the same joint number, which makes the piece rigid. It must equal the
  // "jointID" of the piece's joint, so write passes one value to both.
  block("_s", "SkinIndices", "float", 4, pssg::float_data(std::vector<float>(n, static_cast<float>(joint_id))));
  // The source comes after its blocks and takes over the stream list, so no block may be added
  // below this point.
  out.push_back(pssg::render_data_source({source, std::move(streams), piece.indices, std::nullopt}));
}

}  // namespace

pssg::TextureDescription texture(std::string id) { return {.id = std::move(id)}; }

namespace {

// One colour block: both end points the colour, every index 0.
std::vector<std::uint8_t> colour_block(std::array<std::uint8_t, 3> rgb) {
  // Packs to 5:6:5 by dropping low bits. For (128, 128, 255) the parts are 16, 32 and 31, giving
  // 0x841F, stored as the bytes 1F 84.
  const auto c = static_cast<std::uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | (rgb[2] >> 3));
  const auto lo = static_cast<std::uint8_t>(c & 0xFF);
  const auto hi = static_cast<std::uint8_t>(c >> 8);
  // With equal end points the block is in DXT1's three-colour mode, where index 3 would be
  // transparent; index 0 picks the first end point and stays opaque.
  return {lo, hi, lo, hi, 0, 0, 0, 0};
}

}  // namespace

pssg::TextureDescription solid_texture(std::string id, std::array<std::uint8_t, 3> rgb, std::uint32_t side) {
  const auto block = colour_block(rgb);
  std::vector<std::uint8_t> payload;
  // One 8-byte block covers 4 x 4 pixels, so side 8 gives 4 blocks or 32 bytes. The side has to be
  // a multiple of 4 for the blocks to cover the texture.
  for (std::uint32_t i = 0; i < (side / 4) * (side / 4); ++i) payload.insert(payload.end(), block.begin(), block.end());
  return {.id = std::move(id), .width = side, .height = side, .payload = std::move(payload)};
}

pssg::TextureDescription solid_dxt5_texture(std::string id, std::array<std::uint8_t, 3> rgb) {
  // A DXT5 block starts with 8 bytes of alpha: two end points of 255, then indices all 0, so each
  // pixel has alpha 255. The colour half follows, making 16 bytes.
  std::vector<std::uint8_t> block{255, 255, 0, 0, 0, 0, 0, 0};
  const auto colour = colour_block(rgb);
  block.insert(block.end(), colour.begin(), colour.end());
  return {.id = std::move(id), .format = "dxt5", .payload = std::move(block)};
}

pssg::TextureDescription gradient_dxt5_texture(std::string id, std::uint32_t side) {
  // Counts levels down to a width of 1, the base included: side 16 gives 16, 8, 4, 2, 1, so 5.
  std::uint32_t levels = 1;
  while ((side >> levels) != 0) ++levels;
  const auto green = [side](std::uint32_t level, std::uint32_t bx, std::uint32_t) {
    const std::uint32_t w = std::max<std::uint32_t>(1, side >> level);
    const std::uint32_t blocks = (w + 3) / 4;
    // The block's middle as a fraction of the width, folded about u = 0.5.
    const float u = (static_cast<float>(bx) + 0.5f) / static_cast<float>(blocks);
    // With side 16 the base has 4 blocks: the first has u = 0.125 and green 196, the second u =
    // 0.375 and green 108, and the other two mirror them. A level of one block has u = 0.5 and so
    // green 64.
    const float folded = u < 0.5f ? u : 1.0f - u;
    return std::array<std::uint8_t, 3>{0, static_cast<std::uint8_t>(240.0f - 352.0f * folded), 0};
  };
  // The description's mip count leaves out the base level, while the payload is built with all
  // levels.
  return {.id = std::move(id), .width = side, .height = side, .format = "dxt5", .mip_levels = levels - 1,
          .payload = dds::bc3_levels(side, side, levels, green)};
}

std::vector<std::uint8_t> write(const Package& package) {
  std::vector<Element> sources;
  std::vector<Element> bundles;
  for (const Bundle& bundle : package.bundles) {
    std::vector<Element> joints;
    std::uint32_t joint_id = 0;
    for (const Piece& piece : bundle.pieces) {
      // The count advances even when a piece brings its own id, so a third piece without one gets
      // 3 whatever the second was given. It starts again in each bundle.
      ++joint_id;
      const std::uint32_t id = piece.joint_id.value_or(joint_id);
      piece_source(piece, id, sources);
      // The draw covers the whole source, from vertex 0 and index 0, because no other piece shares
      // it.
      const auto n = static_cast<std::uint32_t>(piece.positions.size());
      const auto c = static_cast<std::uint32_t>(piece.indices.size());
      Element joint = pssg::scene_node("MATRIXPALETTEJOINTNODE", piece.joint, piece.transform,
                                       {pssg::palette_render_instance({piece.draw, piece.draw + "_src", piece.shader, 0, n, 0, c})});
      joint.attributes.push_back(pssg::word("jointID", id));
      if (piece.bounds) {
        // Six big-endian floats, 24 bytes, become the raw data of the box element.
        ByteWriter bytes;
        for (const float v : *piece.bounds) bytes.f32_be(v);
        joint.children.push_back(Element{"BOUNDINGBOX", {}, {}, std::move(bytes).take()});
      }
      joints.push_back(std::move(joint));
    }
    bundles.push_back(pssg::scene_node("MATRIXPALETTEBUNDLENODE", bundle.id, identity, std::move(joints)));
  }
  bundles.insert(bundles.end(), package.nodes.begin(), package.nodes.end());
  std::vector<Element> shaders;
  for (const Shader& shader : package.shaders) {
    std::vector<pssg::DefinitionDescription> definitions;
    std::vector<pssg::InputDescription> inputs;
    for (const std::string& reference : shader.diffuse) {
      // The input takes the index its definition is about to get, so it must be pushed first. Two
      // diffuse maps, an emissive map and one constant give definitions 0 to 3, with inputs for 0,
      // 1 and 3; the emissive map is declared but bound to nothing.
      inputs.push_back({static_cast<std::uint32_t>(definitions.size()), "texture", {}, reference});
      definitions.push_back({"TDiffuseAlphaMap", "texture"});
    }
    if (shader.emissive) definitions.push_back({"TEmissiveMap", "texture"});
    for (const auto& [name, values] : shader.constants) {
      inputs.push_back({static_cast<std::uint32_t>(definitions.size()), "constant", pssg::float_data(values), std::nullopt});
      definitions.push_back({name, "constant"});
    }
    // The instance refers to its group by "#" and this name, so a shader "paint" with no effect
    // uses "#paint group".
    const std::string group = shader.effect.value_or(shader.id + " group");
    shaders.push_back(pssg::shader_group(group, definitions));
    shaders.push_back(pssg::shader_instance(shader.id, "#" + group, inputs));
  }
  std::vector<Element> libraries{pssg::library("RENDERDATASOURCE", std::move(sources)),
                                 pssg::library("SHADERINSTANCE", std::move(shaders)),
                                 pssg::library("NODE", {pssg::scene_node("ROOTNODE", "car", identity, std::move(bundles))})};
  if (!package.textures.empty()) {
    std::vector<Element> textures;
    for (const auto& t : package.textures) textures.push_back(pssg::texture(t));
    libraries.push_back(pssg::library("TEXTURE", std::move(textures)));
  }
  return pssg::write(pssg::database(std::move(libraries)));
}

// Unlike write, this keeps the texture library even when the list is empty.
std::vector<std::uint8_t> texture_package(const std::vector<pssg::TextureDescription>& textures) {
  std::vector<Element> nodes;
  for (const auto& t : textures) nodes.push_back(pssg::texture(t));
  return pssg::write(pssg::database({pssg::library("TEXTURE", std::move(nodes))}));
}

}  // namespace quor_fixtures::car_package
