/*
 * Builds three complete PSSG packages in memory and returns them as byte buffers. Elements are
 * made bottom-up, from shaders, textures and data blocks to scene nodes, and are then gathered
 * into libraries under a database root. They refer to each other by id strings, so renaming one
 * means changing each place that names it. The first two packages share the shader, texture and
 * render node elements.
 */
#pragma once

// Seed packages for the render-asset targets, from the fixture writers: a scene with textures,
// materials, meshes (plain and four-weight), static, level and car-bundle draws and a skinned
// actor; a one-draw sky; an empty optional package.

#include <cstdint>
#include <optional>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_fuzz {

inline std::vector<std::vector<std::uint8_t>> render_seeds() {
  namespace w = quor_fixtures::pssg;
  using w::Element;
  // The order counts: the shader instance below gives its parameters by position, 0 for the
  // texture and 1 for the constant.
  const std::vector<w::DefinitionDescription> definitions = {{"TDiffuseAlphaMap", "texture"}, {"Colour", "constant"}};
  const Element shaders = w::library(
      "SHADERINSTANCE", {w::shader_group("g", definitions),
                         w::shader_instance("sh", "#g", {{0, "texture", {}, "#tex"}, {1, "constant", w::floats({1, 2}), std::nullopt}})});
  const Element textures = w::library(
      "TEXTURE", {w::texture({.id = "tex", .width = 8, .height = 8, .mip_levels = 1, .payload = std::vector<std::uint8_t>(40, 0)})});
  const Element render = w::scene_node("RENDERNODE", "rn", w::translation(0, 0, 1), {w::render_stream_instance("i", "m", "sh")});
  // One instance hangs directly on the node and another sits inside the nested instance list, so
  // both placements occur.
  const Element lod = w::scene_node(
      "LODVISIBLERENDERNODE", "lod", w::identity,
      {w::render_stream_instance("i2", "m", "sh"),
       w::node("LODRENDERINSTANCES", {}, {w::node("LODRENDERINSTANCELIST", {}, {w::render_stream_instance("i3", "m", "sh")})})});
  std::vector<Element> sources = w::mesh({"m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}});
  // Each vertex takes 20 bytes, four for the uchar4 at offset 0 and sixteen for the float4 at
  // offset 4, so three vertices need the 60 bytes given.
  sources.push_back(w::data_block(
      {"j", 3, {{"SkinIndices", "uchar4", 0, 20}, {"SkinWeights", "float4", 4, 20}}, std::vector<std::uint8_t>(60, 0)}));
  sources.push_back(w::data_block({"p", 3, {{"Vertex", "float3", 0, 12}}, std::vector<std::uint8_t>(36, 0)}));
  // The source draws on two blocks: stream 0 of "p" for positions, then streams 0 and 1 of "j" for
  // skin indices and weights.
  sources.push_back(w::render_data_source({"skinned", {{"p", 0}, {"j", 0}, {"j", 1}}, {0, 1, 2}, std::nullopt}));
  const Element joint = w::scene_node("JOINTNODE", "hip", w::identity);
  // The joint name "hip" has to match the joint node above, and "skel" the skeleton put into the
  // package below.
  const Element skin = w::skin_node("skin", "skel", {"hip"}, {{"sd", "skinned", "sh"}});
  const Element actor = w::scene_node("NODE", "actor", w::identity, {w::scene_node("NODE", "leg!0", w::identity, {joint}), skin});
  Element part = w::scene_node("MATRIXPALETTEJOINTNODE", "door", w::identity, {w::palette_render_instance({"d", "m", "sh", 0, 3, 0, 3})});
  part.attributes.push_back(w::word("jointID", 0));
  const Element bundle = w::scene_node("MATRIXPALETTEBUNDLENODE", "lod0", w::identity, {part});
  const Element root = w::scene_node("ROOTNODE", "root", w::identity, {render, lod, actor, bundle});
  const Element package = w::database({w::library("RENDERDATASOURCE", sources), shaders, textures,
                                       w::library("SKELETON", {w::skeleton("skel", {w::identity})}), w::library("NODE", {root})});
  // The mesh keeps the id "m" because the shared render node refers to it.
  const Element sky = w::database(
      {w::library("RENDERDATASOURCE", w::mesh({"m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}})), shaders,
       textures, w::library("NODE", {w::scene_node("ROOTNODE", "root", w::identity, {render})})});
  const Element bounds = w::raw("BOUNDINGBOX", w::floats({0, 0, 0, 1, 1, 1}));
  // This package has a root node with a bounding box but no meshes, shaders or textures.
  const Element empty = w::node("PSSGDATABASE", {{"scale", w::floats({1, 1, 1})}},
                                {w::library("NODE", {w::scene_node("ROOTNODE", "r", w::identity, {bounds})})});
  return {w::write(package), w::write(sky), w::write(empty)};
}

}  // namespace quor_fuzz
