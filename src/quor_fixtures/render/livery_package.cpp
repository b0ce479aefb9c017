/*
 * Builds the element tree of a livery package and serialises it. Each source becomes two
 * texture-coordinate blocks plus a render source pointing at both by id, and each instance becomes
 * a part node around one palette draw that points back at a source by its id. The whole-file
 * writer flattens these into one list, sources ahead of instances, and hands it to write_nodes,
 * which adds the root.
 */
#include "quor_fixtures/render/livery_package.hpp"

#include <utility>

namespace quor_fixtures::livery_package {
namespace {

pssg::Element stream_block(const std::string& id, const std::vector<Uv>& values) {
  std::vector<float> flat;
  for (const Uv& v : values) flat.insert(flat.end(), v.begin(), v.end());
  // The count is in pairs, not floats: three pairs give a count of 3 and 24 bytes of data.
  return pssg::data_block({id, static_cast<std::uint32_t>(values.size()), {{"ST", "float2", 0, 8}}, pssg::float_data(flat)});
}

}  // namespace

// One index list serves both streams, so body and pattern each need an entry for the largest
// index.
std::vector<pssg::Element> source_nodes(const Source& source) {
  return {stream_block(source.id + "_body", source.body), stream_block(source.id + "_pattern", source.pattern),
          pssg::render_data_source({source.id, {{source.id + "_body", 0}, {source.id + "_pattern", 0}}, source.indices})};
}

pssg::Element instance_node(const Instance& i) {
  pssg::Element draw = pssg::node("MATRIXPALETTERENDERINSTANCE",
                                  {pssg::text("shader", i.shader), pssg::text("indices", "#" + i.source),
                                   pssg::word("streamOffset", i.stream_offset),
                                   pssg::word("elementCountFromOffset", i.element_count),
                                   pssg::word("indexOffset", i.index_offset),
                                   pssg::word("indicesCountFromOffset", i.index_count)});
  return pssg::node("NODE", {pssg::text("id", i.part)}, {std::move(draw)});
}

std::vector<std::uint8_t> write_nodes(std::vector<pssg::Element> nodes) {
  return pssg::write(pssg::node("PSSGDATABASE", {}, std::move(nodes)));
}

std::vector<std::uint8_t> write(const std::vector<Source>& sources, const std::vector<Instance>& instances) {
  std::vector<pssg::Element> nodes;
  for (const Source& s : sources) {
    for (auto& n : source_nodes(s)) nodes.push_back(std::move(n));
  }
  for (const Instance& i : instances) nodes.push_back(instance_node(i));
  return write_nodes(std::move(nodes));
}

}  // namespace quor_fixtures::livery_package
