#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/scene.hpp"
#include "ratio.hpp"

// Reading a track-sized static package: meshes decode every vertex stream into owned arrays,
// so they cost per vertex; scene draws copy each mesh's index list once more.
namespace {

namespace writer = quor_fixtures::pssg;

// `meshes` sources of `vertices` vertices each (interleaved float3 position, float3 normal,
// float2 UV) with one triangle per three vertices, each drawn once under one root.
std::vector<std::uint8_t> package(std::size_t meshes, std::size_t vertices) {
  std::vector<writer::Element> sources;
  std::vector<writer::Element> render_nodes;
  std::vector<float> data;
  for (std::size_t v = 0; v < vertices; ++v) {
    const float x = static_cast<float>(v);
    data.insert(data.end(), {x, 0.5f * x, 1.0f, 0.0f, 1.0f, 0.0f, x / 1024.0f, 0.25f});
  }
  const std::vector<std::uint8_t> bytes = writer::float_data(data);
  std::vector<std::uint16_t> indices(vertices - vertices % 3);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint16_t>(i);
  for (std::size_t m = 0; m < meshes; ++m) {
    const std::string id = "m" + std::to_string(m);
    const auto count = static_cast<std::uint32_t>(vertices);
    sources.push_back(writer::data_block(
        {id + "_b", count, {{"Vertex", "float3", 0, 32}, {"Normal", "float3", 12, 32}, {"ST", "float2", 24, 32}}, bytes}));
    sources.push_back(writer::render_data_source({id, {{id + "_b", 0}, {id + "_b", 1}, {id + "_b", 2}}, indices, std::nullopt}));
    render_nodes.push_back(writer::scene_node("RENDERNODE", "r" + std::to_string(m), writer::translation(static_cast<float>(m), 0, 0),
                                              {writer::render_stream_instance("i" + std::to_string(m), id, "sh")}));
  }
  return writer::write(writer::database(
      {writer::library("RENDERDATASOURCE", std::move(sources)),
       writer::library("SHADERINSTANCE", {writer::shader_group("g", {}), writer::shader_instance("sh", "#g", {})}),
       writer::library("NODE", {writer::scene_node("ROOTNODE", "track", writer::identity, std::move(render_nodes))})}));
}

const std::vector<std::uint8_t>& track() {
  static const std::vector<std::uint8_t> bytes = package(100, 20'000);  // 2 million vertices, about 70 MB
  return bytes;
}

void read_static_meshes(benchmark::State& state) {
  const auto tree = quor_formats::pssg::read_tree(track());
  if (!tree) {
    state.SkipWithError("package refused");
    return;
  }
  // "of_memcpy": decoding as a fraction of copying the package's bytes in the same run.
  quor_bench::read_against_copy(state, track(), [&] {
    auto meshes = quor_formats::mesh::read_static_meshes(*tree);
    if (!meshes) state.SkipWithError("meshes refused");
    benchmark::DoNotOptimize(meshes);
  });
}

void read_static_draws(benchmark::State& state) {
  const auto tree = quor_formats::pssg::read_tree(track());
  const auto meshes = tree ? quor_formats::mesh::read_static_meshes(*tree) : std::unexpected(tree.error());
  if (!meshes) {
    state.SkipWithError("package refused");
    return;
  }
  for (auto _ : state) {
    auto draws = quor_formats::scene::read_static_draws(*tree, *meshes);
    if (!draws) state.SkipWithError("draws refused");
    benchmark::DoNotOptimize(draws);
  }
}

}  // namespace

BENCHMARK(read_static_meshes)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(read_static_draws)->Unit(benchmark::kMillisecond);
