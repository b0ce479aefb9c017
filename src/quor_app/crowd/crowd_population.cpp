/*
 * Resolves crowd placement groups that do not move into templates: the crowd definition, stance,
 * texture variants and resources that the metadata document names for them. dataset() collects
 * userdata and filename pairs, resources() turns them into a lookup map, and prepare() fixes the
 * definition sets, map group and selected resource in a Context that template_for() reads for each
 * map. An error in that shared context ends prepare(), while an error inside one group is stored
 * on that group and the others carry on. Results point into the document, the placements and the
 * dataset root, which must outlive them.
 */
#include "quor_app/crowd/crowd_population.hpp"

#include <algorithm>
#include <limits>

#include "quor_base/text/ascii.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/scene/crowd_placements.hpp"
#include "quor_tools/tyre_smoke/node.hpp"

namespace quor_app::crowd_population {

namespace {

using quor_formats::binxml::Document;
using quor_formats::binxml::Element;
using quor_tools::tyre_smoke::Node;
using Tag = Error::Tag;

// Indexed by the numeric value of Error::Tag in debug(), so the order must match the enum and a
// new tag needs its name at the same place.
constexpr std::string_view tag_names[] = {
    "UnresolvedDefinitions", "UnsupportedSourceName", "InvalidDatasetRoot", "InvalidDatasetAttribute",
    "Missing",               "Duplicate",             "MissingAttribute",   "InvalidResourcePath",
    "InvalidInstanceSetName", "NoMaps",               "NoVariants",
};

std::unexpected<Error> refuse(Error error) { return std::unexpected(std::move(error)); }

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  // Compares with the room left above a before adding, so the sum stops at the maximum instead of
  // wrapping to a small count.
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Like `attr`, over a dataset node, whose reader keeps repeated attributes.
Result<std::string_view> dataset_attribute(const Node& node, std::string_view name) {
  // The loop runs through to the end even after a match, so that a repeated attribute is refused
  // rather than the first or last one winning.
  std::optional<std::string_view> found;
  for (const auto& [key, value] : node.attributes) {
    if (key != name) continue;
    if (found) return refuse(Error::duplicate(kind_dataset_attribute, std::string(name)));
    found = value;
  }
  if (!found) return refuse({Tag::MissingAttribute, node.name, std::string(name)});
  return *found;
}

// No character reference left unresolved and no control character, C1 controls included.
Result<std::string_view> literal_dataset_value(std::string_view value, std::string_view name) {
  // Walks code points, not bytes: the byte 0x80 is a C1 control as a code point but also an
  // ordinary continuation byte, as in the two-byte form of U+00C0.
  for (std::size_t at = 0; at < value.size();) {
    const auto c = quor_base::utf8::decode(value, at);
    if (c.code == U'&' || c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F)) {
      return refuse(Error::value(Tag::InvalidDatasetAttribute, std::string(name)));
    }
    at += c.length;
  }
  return value;
}

Result<std::string_view> checked_dataset_attribute(const Node& node, std::string_view name) {
  QUOR_TRY(const auto value, dataset_attribute(node, name));
  return literal_dataset_value(value, name);
}

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Turns "/data/a/b" into "a/b". The prefix must match exactly, and a refusal carries the whole
// filename as it was given.
Result<std::string> relative_path(std::string_view filename) {
  constexpr std::string_view prefix = "/data/";
  const auto invalid = [&] { return refuse(Error::value(Tag::InvalidResourcePath, std::string(filename))); };
  if (filename.size() < prefix.size() || !filename.starts_with(prefix)) return invalid();
  const std::string_view rest = filename.substr(prefix.size());
  for (std::size_t at = 0; at < rest.size();) {
    const auto c = quor_base::utf8::decode(rest, at);
    if (c.code == U':' || c.code == U'\\' || control(c.code)) return invalid();
    at += c.length;
  }
  // The bare prefix is one empty component, like a doubled or trailing slash.
  std::size_t start = 0;
  // Checks the path one component at a time: "a//b" has an empty middle part and "a/" an empty
  // last one, so both are refused. A percent sign is refused anywhere, so an escaped form such as
  // "%2e%2e" cannot pass as an ordinary name.
  while (true) {
    const std::size_t slash = rest.find('/', start);
    const std::string_view part = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('%') != std::string_view::npos) return invalid();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(rest);
}

// Gives null for an index past the end, which lets children() skip it instead of reading outside
// the element list.
const Element* at(const Document& document, std::size_t index) {
  return index < document.elements.size() ? &document.elements[index] : nullptr;
}

// Gathers one textureVariant. Billboard, its stance and skin may each be absent and then stay
// empty, but a second billboardData or skinData is refused as a duplicate. The position is used
// unchecked, so it must come from a lookup such as children().
Result<Variant> variant(const Document& document, std::size_t position, std::string_view stance) {
  Variant out;
  out.fields = fields(document.elements[position]);
  QUOR_TRY(const auto billboard, optional(document, position, "billboardData", std::nullopt));
  if (billboard) {
    QUOR_TRY(const auto billboard_stance, optional(document, billboard->first, "stance", stance));
    if (billboard_stance) out.billboard_stance = fields(*billboard_stance->second);
  }
  for (const auto& [set_position, set] : children(document, position, "colourSet")) {
    ColourSet colours{fields(*set), {}};
    for (const auto& found : children(document, set_position, "colour")) colours.colours.push_back(fields(*found.second));
    out.colour_sets.push_back(std::move(colours));
  }
  QUOR_TRY(const auto skin, optional(document, position, "skinData", std::nullopt));
  if (skin) out.skin = fields(*skin->second);
  return out;
}

}  // namespace

std::string Error::debug() const {
  const std::string_view name = tag_names[static_cast<std::size_t>(tag)];
  const auto quoted = [](std::string_view s) { return quor_base::text::quoted(s); };
  switch (tag) {
    case Tag::UnresolvedDefinitions:
    case Tag::InvalidInstanceSetName:
      return std::string(name);
    case Tag::Missing:
    case Tag::Duplicate:
      return std::string(name) + " { kind: " + quoted(first) + ", key: " + quoted(second) + " }";
    case Tag::MissingAttribute:
      return std::string(name) + " { element: " + quoted(first) + ", key: " + quoted(second) + " }";
    // The remaining tags carry a single value in first, so NoVariants prints as its name with the
    // quoted definition in brackets.
    default:
      return std::string(name) + "(" + quoted(first) + ")";
  }
}

std::string Error::text() const { return "crowd metadata: " + debug(); }

// Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
// unsigned they fail the upper one. Empty text passes.
bool printable_ascii(std::string_view text) noexcept {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string lookup_key(std::string_view name, std::optional<std::string_view> wanted) {
  return std::string(name) + "/" + quor_base::text::optional(wanted);
}

// Keeps the pssg children whose processor is OrganismPlugin. The processor attribute is checked on
// each pssg child, so one without it refuses the whole dataset even if it would have been skipped;
// userdata and filename are checked only on the kept ones.
Result<Dataset> dataset(const Node& root) {
  if (root.name != "dataset") return refuse(Error::value(Tag::InvalidDatasetRoot, root.name));
  Dataset out{{}, &root};
  for (const Node& child : root.children) {
    if (child.name != "pssg") continue;
    QUOR_TRY(const auto processor, checked_dataset_attribute(child, "processor"));
    if (processor != "OrganismPlugin") continue;
    QUOR_TRY(const auto userdata, checked_dataset_attribute(child, "userdata"));
    QUOR_TRY(const auto filename, checked_dataset_attribute(child, "filename"));
    out.pairs.emplace_back(std::string(userdata), std::string(filename));
  }
  // Run only for its checks: the map is dropped, but a bad path or a repeated userdata is refused
  // here already, before prepare() builds the map again from the same pairs.
  QUOR_TRY(resources(out.pairs));
  return out;
}

Result<ResourceMap> resources(const std::vector<DatasetPair>& pairs) {
  ResourceMap map;
  for (const auto& [userdata, filename] : pairs) {
    QUOR_TRY(auto path, relative_path(filename));
    // An empty userdata is refused with the same Duplicate error as a repeated one. The path was
    // checked first, so a pair that breaks both rules reports its path.
    if (userdata.empty() || map.contains(userdata)) return refuse(Error::duplicate(kind_userdata, userdata));
    map.emplace(userdata, ResourceRef{userdata, std::move(path)});
  }
  return map;
}

Result<ResourceRef> resource(const ResourceMap& map, std::string_view name) {
  const auto found = map.find(std::string(name));
  if (found == map.end()) return refuse(Error::missing(kind_userdata, std::string(name)));
  return found->second;
}

// Looks at direct children only and keeps their order in the element. A parent index out of range
// gives an empty list, and each match comes with its index so that callers can search below it.
std::vector<Found> children(const Document& document, std::size_t parent, std::string_view name) {
  std::vector<Found> out;
  const Element* element = at(document, parent);
  if (element == nullptr) return out;
  for (const std::size_t child : element->children) {
    const Element* c = at(document, child);
    if (c != nullptr && c->name == name) out.emplace_back(child, c);
  }
  return out;
}

// No match gives an empty value, one match is returned, and a second is refused, so the document's
// order cannot decide the result. With wanted set, only children with exactly that name count,
// case included; without it, each child of this element name counts.
Result<std::optional<Found>> optional(const Document& document, std::size_t parent, std::string_view name,
                                      std::optional<std::string_view> wanted) {
  std::optional<Found> out;
  for (const Found& found : children(document, parent, name)) {
    if (wanted && found.second->attribute("name") != wanted) continue;
    if (out) return refuse(Error::duplicate(kind_element, lookup_key(name, wanted)));
    out = found;
  }
  return out;
}

Result<Found> one(const Document& document, std::size_t parent, std::string_view stance) {
  QUOR_TRY(const auto found, optional(document, parent, "stance", stance));
  if (!found) return refuse(Error::missing(kind_element, lookup_key("stance", stance)));
  return *found;
}

// Unlike optional(), this ignores letter case and takes the first match, so "FANS" finds "Fans"
// and a later "fans" is not looked at. Candidates ahead of the match must still have one printable
// name, or the search fails.
Result<std::optional<Found>> source_named(const Document& document, std::size_t parent, std::string_view name,
                                          std::string_view wanted) {
  if (!printable_ascii(wanted)) return refuse(Error::value(Tag::UnsupportedSourceName, std::string(wanted)));
  for (const Found& found : children(document, parent, name)) {
    QUOR_TRY(const auto candidate, attr(*found.second, "name"));
    if (!printable_ascii(candidate)) return refuse(Error::value(Tag::UnsupportedSourceName, std::string(candidate)));
    if (quor_base::ascii::iequals(candidate, wanted)) return found;
  }
  return std::nullopt;
}

// The returned view refers to the element's own text, so copy it if it has to outlive the
// document.
Result<std::string_view> attr(const Element& element, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& a : element.attributes) {
    if (a.name != name) continue;
    if (found) return refuse(Error::duplicate(kind_attribute, std::string(name)));
    found = a.value;
  }
  if (!found) return refuse({Tag::MissingAttribute, std::string(element.name), std::string(name)});
  return *found;
}

// Copies the text into owned strings, keeping the attributes' order and any repeats, which only
// attr() refuses.
Fields fields(const Element& element) {
  Fields out;
  out.reserve(element.attributes.size());
  for (const auto& a : element.attributes) out.emplace_back(std::string(a.name), std::string(a.value));
  return out;
}

// Follows the names from the map: the group's instanceMap gives a crowdDef and a stance, the
// crowdDef is looked up in the definition sets, and the stance must exist under the definition
// found. Any step that fails refuses the template as a whole.
Result<Template> template_for(const Context& context, std::string_view map) {
  const Document& document = *context.document;
  QUOR_TRY(const auto instance_map, optional(document, context.group, "instanceMap", map));
  if (!instance_map) return refuse(Error::missing(kind_element, lookup_key("instanceMap", map)));
  QUOR_TRY(const auto crowd_def, attr(*instance_map->second, "crowdDef"));
  QUOR_TRY(const auto stance, attr(*instance_map->second, "stance"));

  std::optional<Found> definition;
  std::size_t set = 0;
  bool from_fallback = false;
  // The fallback set is searched only when there is no primary set or it lacks the definition. An
  // error while searching the primary returns at once and does not lead to the fallback. The index
  // in set records where the definition was found.
  if (context.primary_set) {
    QUOR_TRY(definition, source_named(document, *context.primary_set, "crowdDef", crowd_def));
    set = *context.primary_set;
  }
  if (!definition && context.fallback_set) {
    QUOR_TRY(definition, source_named(document, *context.fallback_set, "crowdDef", crowd_def));
    set = *context.fallback_set;
    from_fallback = true;
  }
  if (!definition) return refuse(Error::missing(kind_crowd_def, std::string(crowd_def)));
  const auto [def_position, def] = *definition;

  QUOR_TRY(const auto stance_element, one(document, def_position, stance));
  QUOR_TRY(const auto skin_data, optional(document, def_position, "skinData", std::nullopt));
  std::optional<ResourceRef> skin;
  // A definition without skinData simply has no skin, but once skinData is there its meshTag must
  // name a known userdata.
  if (skin_data) {
    QUOR_TRY(const auto mesh_tag, attr(*skin_data->second, "meshTag"));
    QUOR_TRY(skin, resource(context.resources, mesh_tag));
  }
  std::vector<Variant> variants;
  for (const auto& found : children(document, def_position, "textureVariant")) {
    QUOR_TRY(auto v, variant(document, found.first, stance));
    variants.push_back(std::move(v));
  }
  if (variants.empty()) return refuse(Error::value(Tag::NoVariants, std::string(crowd_def)));

  // These names are spelled as in the definition set, while crowd_def keeps the instanceMap's
  // spelling; the lookup ignores case, so the two may differ, as in "fans" and "Fans".
  QUOR_TRY(const auto set_name, attr(document.elements[set], "name"));
  QUOR_TRY(const auto crowd_def_name, attr(*def, "name"));
  Template out;
  out.map = std::string(map);
  out.crowd_def = std::string(crowd_def);
  out.stance = std::string(stance);
  out.instance_map_fields = fields(*instance_map->second);
  out.set_name = std::string(set_name);
  out.crowd_def_name = std::string(crowd_def_name);
  out.crowd_def_fields = fields(*def);
  out.stance_fields = fields(*stance_element.second);
  // Every template of one context gets the same selected resource; only the skin depends on the
  // definition.
  out.resource = context.selected;
  out.skin = std::move(skin);
  out.variants = std::move(variants);
  out.set_index = set;
  out.crowd_def_index = def_position;
  out.from_fallback = from_fallback;
  return out;
}

// Makes one template per map child, in document order. The first map that fails drops the
// templates already made, so a group is resolved completely or not at all. The instance_set index
// must be valid, as it is used unchecked.
Result<std::vector<Template>> group_templates(const Context& context, std::size_t instance_set) {
  const Document& document = *context.document;
  std::vector<Template> out;
  for (const auto& [position, map] : children(document, instance_set, "map")) {
    QUOR_TRY(const auto name, attr(*map, "name"));
    QUOR_TRY(auto t, template_for(context, name));
    t.instance_set_fields = fields(document.elements[instance_set]);
    t.map_fields = fields(*map);
    out.push_back(std::move(t));
  }
  return out;
}

Result<std::optional<Prepared>> prepare(const quor_formats::crowd_placements::Crowd& placements,
                                        const Document& document, const std::vector<DatasetPair>& pairs,
                                        const SelectedContext& selection) {
  // Without a map group there is nothing to resolve: the result is an empty optional, not an
  // error, and no other input is examined.
  if (!selection.map_group) return std::nullopt;
  constexpr std::size_t root = 0;

  Context context;
  context.map_group = *selection.map_group;
  context.userdata = selection.userdata;
  context.primary = selection.primary;
  context.fallback = selection.fallback;
  context.document = &document;
  if (selection.primary) {
    // A set name that matches nothing is not an error here. The set stays empty, and a definition
    // that cannot be found later is reported by template_for().
    QUOR_TRY(const auto found, source_named(document, root, "crowdDefSet", *selection.primary));
    if (found) context.primary_set = found->first;
  }
  if (selection.fallback) {
    QUOR_TRY(const auto found, source_named(document, root, "crowdDefSet", *selection.fallback));
    if (found) context.fallback_set = found->first;
  }
  // The map group, unlike the definition sets, is required and matched with its exact case.
  QUOR_TRY(const auto group, optional(document, root, "instanceMapGroup", context.map_group));
  if (!group) return refuse(Error::missing(kind_element, lookup_key("instanceMapGroup", context.map_group)));
  context.group = group->first;
  QUOR_TRY(context.resources, resources(pairs));
  QUOR_TRY(context.selected, resource(context.resources, selection.userdata));

  Prepared out;
  // The local context is moved from here on, so the group loop below has to use out.context.
  out.context = std::move(context);
  out.placements = &placements;
  for (const auto& g : placements.groups) {
    PreparedGroup entry{&g, PreparedGroup::Outcome::moving, {}, std::nullopt, g.count};
    // Moving groups are counted and kept in the output, but no metadata is looked up for them.
    if (g.moving()) {
      out.moving = saturating_add(out.moving, g.count);
      out.groups.push_back(std::move(entry));
      continue;
    }
    // The lambda gives QUOR_TRY a function of its own to return from, so a failed lookup ends this
    // group's resolution and not prepare().
    const auto resolve = [&]() -> Result<std::vector<Template>> {
      // The name is checked before it serves as a lookup key or as error text, and this error
      // therefore carries no name.
      if (!quor_base::utf8::valid(g.name)) return refuse(Error::unit(Tag::InvalidInstanceSetName));
      QUOR_TRY(const auto set, optional(document, root, "instanceSet", g.name));
      if (!set) return refuse(Error::missing(kind_element, lookup_key("instanceSet", g.name)));
      // Without this check an instanceSet with no maps would yield an empty template list and
      // count as resolved.
      if (children(document, set->first, "map").empty()) return refuse(Error::value(Tag::NoMaps, std::string(g.name)));
      return group_templates(out.context, set->first);
    };
    auto templates = resolve();
    // Each group's count goes into exactly one total: groups of 40 moving, 30 resolved and 10
    // failed give moving 40, resolved 30 and unresolved 10.
    if (templates) {
      entry.outcome = PreparedGroup::Outcome::resolved;
      entry.templates = std::move(*templates);
      out.resolved = saturating_add(out.resolved, g.count);
    } else {
      entry.outcome = PreparedGroup::Outcome::failed;
      entry.error = std::move(templates.error());
      out.unresolved = saturating_add(out.unresolved, g.count);
    }
    // Failed groups are kept as well, so the output has one entry per placement group, in the same
    // order.
    out.groups.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quor_app::crowd_population
