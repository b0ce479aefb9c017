#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/display/osd_writer.hpp"
#include "quor_formats/display/osd.hpp"
#include "ratio.hpp"

// Reading a display scene from an already parsed package: a HUD-like package of `dials`
// dials, each a mesh, a material and a node that draws it with a text label. Nodes copy the
// meshes they draw, so the cost grows with the vertices drawn as well as with the nodes.
namespace {

namespace writer = quor_fixtures::pssg;
namespace fixture = quor_fixtures::osd;

std::vector<std::uint8_t> package(std::size_t dials, std::size_t vertices) {
  std::vector<writer::Element> sources;
  std::vector<writer::Element> materials;
  std::vector<writer::Element> layouts;
  std::vector<writer::Element> nodes;
  std::vector<std::array<float, 3>> positions(vertices, {0, 0, 0});
  std::vector<std::uint16_t> indices;
  for (std::size_t i = 0; i + 2 < vertices; ++i) indices.insert(indices.end(), {0, static_cast<std::uint16_t>(i + 1), static_cast<std::uint16_t>(i + 2)});
  for (std::size_t i = 0; i < dials; ++i) {
    const std::string id = std::to_string(i);
    for (auto& e : writer::mesh({"mesh" + id, positions, {}, indices})) sources.push_back(std::move(e));
    materials.push_back(writer::shader_instance("mat" + id, "#g", {{0, "constant", writer::floats({1, 1, 1, 1}), std::nullopt}}));
    layouts.push_back(fixture::text_layout("label" + id, "digits", 10));
    writer::Element needle = writer::scene_node("RENDERNODE", "needle" + id, writer::translation(1, 0, 0),
                                                {writer::render_stream_instance("i", "mesh" + id, "mat" + id), fixture::user_data("#label" + id)});
    nodes.push_back(writer::scene_node("NODE", "dial" + id, writer::identity, {needle}));
  }
  materials.insert(materials.begin(), writer::shader_group("g", {{"colour", "float4"}}));
  return writer::write(writer::database({writer::library("RENDERDATASOURCE", std::move(sources)),
                                         writer::library("SHADERINSTANCE", std::move(materials)),
                                         writer::library("FETEXTLAYOUT", std::move(layouts)),
                                         writer::library("NODE", {writer::scene_node("ROOTNODE", "root", writer::identity, std::move(nodes))})}));
}

void read_scene(benchmark::State& state) {
  const auto bytes = package(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) {
    state.SkipWithError("package refused");
    return;
  }
  // "of_memcpy": reading the scene as a fraction of copying the package's bytes in the same run.
  // Both sides take the same bytes: the copy moves the whole package (schema, node headers,
  // attributes and payloads) into a buffer kept from iteration to iteration; the read walks the
  // tree parsed once over those bytes, decodes every payload it keeps into a fresh arena and
  // frees the scene before its clock stops. The 100-dial package (0.21 MB) and the copy's
  // target both stay in a core's second-level cache, so that copy runs several times faster a
  // byte than the 2 MB and 19 MB ones, which go to the shared cache and to memory: the same
  // reader gives a smaller fraction on the small scene.
  quor_bench::read_against_copy(state, bytes, [&] {
    auto scene = quor_formats::osd::read_scene(*tree);
    if (!scene) state.SkipWithError("scene refused");
    benchmark::DoNotOptimize(scene);
  });
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

}  // namespace

BENCHMARK(read_scene)->Args({100, 64})->Args({1'000, 64})->Args({1'000, 1'024})->Unit(benchmark::kMillisecond)->UseManualTime();
