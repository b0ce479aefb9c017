#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_formats/container/pssg.hpp"
#include "ratio.hpp"

// Reading a package: the tree walk touches headers and attributes only, so a package made
// mostly of payload reads far faster than memory can be copied, and a package made of many
// small nodes costs the same per node whatever its size. Each read is timed against a copy
// of the same bytes.
namespace {

namespace writer = quor_fixtures::pssg;

writer::Element element(std::string name, std::vector<writer::Element> children = {}) {
  return {std::move(name), {}, std::move(children), std::nullopt};
}

// `blocks` data blocks, each a header node with two attributes, a stream node and a payload
// of `payload` bytes.
std::vector<std::uint8_t> package(std::size_t blocks, std::size_t payload) {
  writer::Element root = element("PSSGDATABASE");
  root.children.reserve(blocks);
  for (std::size_t i = 0; i < blocks; ++i) {
    writer::Element data = element("DATABLOCKDATA");
    data.data = std::vector<std::uint8_t>(payload, static_cast<std::uint8_t>(i));
    writer::Element stream = element("DATABLOCKSTREAM", {std::move(data)});
    stream.attributes = {{"renderType", writer::string("Vertex")}, {"stride", writer::u32(12)}};
    writer::Element block = element("DATABLOCK", {std::move(stream)});
    block.attributes = {{"id", writer::string("block" + std::to_string(i))}, {"size", writer::u32(static_cast<std::uint32_t>(payload))}};
    root.children.push_back(std::move(block));
  }
  return writer::write(root);
}

const std::vector<std::uint8_t>& payload_heavy() {
  static const std::vector<std::uint8_t> bytes = package(4'000, 8'192);  // about 33 MB
  return bytes;
}

// "of_memcpy" is the read's speed as a fraction of copying the same bytes in the same run.
void read(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  quor_bench::read_against_copy(state, bytes, [&] {
    auto tree = quor_formats::pssg::read_tree(bytes);
    if (!tree) state.SkipWithError("package refused");
    benchmark::DoNotOptimize(tree);
  });
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void read_tree_payload_heavy(benchmark::State& state) { read(state, payload_heavy()); }
// Three nodes per block: the largest size here holds 240,001 nodes, near the reader's limit.
void read_tree_node_heavy(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = package(static_cast<std::size_t>(state.range(0)), 16);
  read(state, bytes);
}

}  // namespace

BENCHMARK(read_tree_payload_heavy)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(read_tree_node_heavy)->Arg(20'000)->Arg(40'000)->Arg(80'000)->Unit(benchmark::kMillisecond)->UseManualTime();
