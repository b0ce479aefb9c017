// A HUD lap time of twelve characters changing every frame: its text mesh streamed as vertex
// bytes into the mesh already there (the glyphs keep their shape) against the same text
// rebuilt into a replaced mesh asset every frame. "streamed_of_replaced" is the streamed frame's
// time as a share of the replaced one's, from one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_app/osd/text.hpp"
#include "ratio.hpp"

namespace {

namespace text = quor_app::osd_scene::text;
namespace osd = quor_formats::osd;
namespace mesh = quor_engine::render::mesh;

// Every character of a lap time as a glyph of the same shape: a square of two triangles.
text::Font lap_font() {
  osd::Font record;
  record.ascender = 0.8f;
  record.descender = -0.2f;
  for (const char c : std::string("0123456789:. L")) {
    osd::Glyph g;
    g.code = static_cast<unsigned char>(c);
    osd::MeshLists square;
    square.positions = {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.7f, 0}, {0, 0.7f, 0}};
    square.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    square.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    square.indices = {0, 1, 2, 0, 2, 3};
    g.mesh = osd::Mesh::copy_of(square);
    g.advance = 0.6f;
    record.glyphs.push_back(g);
  }
  return text::font(record);
}

// "L1 01:23.456" at frame n: the thousandths tick over.
std::string lap_time(std::uint64_t frame) {
  char out[16];
  std::snprintf(out, sizeof out, "L1 01:%02u.%03u", static_cast<unsigned>((frame / 1000) % 60),
                static_cast<unsigned>(frame % 1000));
  return out;
}

struct Hud {
  quor_app::osd_scene::Osd osd;
  quor_engine::assets::Assets<mesh::Mesh> meshes;
  quor_app::mesh_stream::MeshStream stream;
  std::uint64_t frame = 0;

  explicit Hud(const std::string& name) {
    osd.fonts.push_back(lap_font());
    text::TextNode node;
    node.mesh = meshes.add(mesh::Mesh{});
    node.box = {-3.0f, 3.0f, 0.0f, 0.5f};
    osd.text_nodes.emplace(name, node);
  }
  void step(const std::string& name, bool rebuild) {
    osd.set_text(name, lap_time(++frame));
    // Forgetting the uploaded shape makes the update replace the mesh, as a HUD without
    // streaming would every frame.
    if (rebuild) osd.text_nodes.at(name).vertices = 0;
    benchmark::DoNotOptimize(text::update_texts(osd.text_nodes, osd.fonts, meshes, stream));
    stream.clear();
    (void)meshes.take_events();
  }
};

void TextsStreamedAgainstReplaced(benchmark::State& state) {
  const std::string name = "object/lap_time!text";
  Hud streamed(name), replaced(name);
  streamed.step(name, true);
  const auto totals = quor_bench::time_against(
      state, [&] { streamed.step(name, false); }, [&] { replaced.step(name, true); });
  state.counters["streamed_of_replaced"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
}
BENCHMARK(TextsStreamedAgainstReplaced)->UseManualTime();

}  // namespace
