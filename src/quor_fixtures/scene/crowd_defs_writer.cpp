/*
 * Maps the crowd descriptions onto element trees, level by level, and serialises them as binary
 * XML for the definitions or text XML for the dataset. Attributes pass through untouched, so
 * missing or repeated ones reach the output; only the element names and the order of children are
 * decided here.
 */
#include "quor_fixtures/scene/crowd_defs_writer.hpp"

#include "quor_fixtures/container/xml_writer.hpp"

namespace quor_fixtures::crowd_defs {

namespace {

binxml::Element node(std::string name, const Fields& fields, std::vector<binxml::Element> children = {}) {
  return {std::move(name), fields, std::nullopt, std::move(children)};
}

// One childless element per entry, in order; an empty list gives no elements.
std::vector<binxml::Element> nodes(const std::string& name, const std::vector<Fields>& all) {
  std::vector<binxml::Element> out;
  for (const Fields& f : all) out.push_back(node(name, f));
  return out;
}

binxml::Element variant(const TextureVariant& v) {
  std::vector<binxml::Element> children;
  // A billboard that is set but has no stances still writes an empty "billboardData"; only an
  // unset one writes nothing.
  if (v.billboard) children.push_back(node("billboardData", {}, nodes("stance", *v.billboard)));
  for (const ColourSet& set : v.colour_sets) children.push_back(node("colourSet", set.fields, nodes("colour", set.colours)));
  for (auto& skin : nodes("skinData", v.skins)) children.push_back(std::move(skin));
  return node("textureVariant", v.fields, std::move(children));
}

binxml::Element definition(const CrowdDef& def) {
  // Children are grouped by kind: stances, then skins, then texture variants.
  std::vector<binxml::Element> children = nodes("stance", def.stances);
  for (auto& skin : nodes("skinData", def.skins)) children.push_back(std::move(skin));
  for (const TextureVariant& v : def.variants) children.push_back(variant(v));
  return node("crowdDef", def.fields, std::move(children));
}

}  // namespace

binxml::Element element(const Document& document) {
  std::vector<binxml::Element> children;
  for (const CrowdDefSet& set : document.sets) {
    std::vector<binxml::Element> defs;
    for (const CrowdDef& def : set.defs) defs.push_back(definition(def));
    children.push_back(node("crowdDefSet", set.fields, std::move(defs)));
  }
  for (const InstanceMapGroup& group : document.groups) {
    // The maps sit directly under their group, one element each, and a group without maps is still
    // written.
    children.push_back(node("instanceMapGroup", group.fields, nodes("instanceMap", group.maps)));
  }
  for (const InstanceSet& set : document.instance_sets) children.push_back(node("instanceSet", set.fields, nodes("map", set.maps)));
  for (auto& selector : nodes("animSelector", document.selectors)) children.push_back(std::move(selector));
  return node(document.root, {}, std::move(children));
}

std::vector<std::uint8_t> write(const Document& document) { return binxml::write(element(document)); }

Fields organism(const std::string& userdata, const std::string& path) {
  return {{"processor", "OrganismPlugin"}, {"userdata", userdata}, {"filename", "/data/" + path}};
}

// Uses the same tree as the binary file, but written out as text.
std::string write_dataset(const Dataset& dataset) {
  return xml::write(node(dataset.root, {}, nodes("pssg", dataset.pssg)));
}

}  // namespace quor_fixtures::crowd_defs
