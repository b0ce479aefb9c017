#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor_formats::binxml {
struct Document;
struct Element;
}  // namespace quor_formats::binxml
namespace quor_formats::crowd_placements {
struct Crowd;
struct Group;
}  // namespace quor_formats::crowd_placements
namespace quor_tools::tyre_smoke {
struct Node;
}

// Spectator templates from the crowd metadata: the route's dataset names the crowd's PSSG
// resources, and the game's crowd definitions map every placement group of the route to crowd
// definitions, stances, skins, texture variants, billboard data and colour sets. Everything here
// works on documents already read and returns owned records or an `Error`; it loads nothing and
// keeps no state.
namespace quor_app::crowd_population {

// Attributes as (name, value) pairs, in document order.
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Error {
  enum class Tag : std::uint8_t {
    UnresolvedDefinitions,
    UnsupportedSourceName,
    InvalidDatasetRoot,
    InvalidDatasetAttribute,
    Missing,
    Duplicate,
    MissingAttribute,
    InvalidResourcePath,
    InvalidInstanceSetName,
    NoMaps,
    NoVariants,
  };
  Tag tag = Tag::UnresolvedDefinitions;
  // The one payload text of a one-value variant; `kind` of Missing and Duplicate; `element` of
  // MissingAttribute.
  std::string first;
  // `key` of Missing, Duplicate and MissingAttribute.
  std::string second;

  static Error unit(Tag tag) { return {tag, {}, {}}; }
  static Error value(Tag tag, std::string text) { return {tag, std::move(text), {}}; }
  static Error missing(std::string_view kind, std::string key) { return {Tag::Missing, std::string(kind), std::move(key)}; }
  static Error duplicate(std::string_view kind, std::string key) {
    return {Tag::Duplicate, std::string(kind), std::move(key)};
  }

  // `Missing { kind: "element", key: "stance/Some(\"sit\")" }`, `NoVariants("crowdMale")`, ...
  std::string debug() const;
  // "crowd metadata: " and the debug form.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// The fixed kinds of Missing and Duplicate.
inline constexpr std::string_view kind_element = "element";
inline constexpr std::string_view kind_attribute = "attribute";
inline constexpr std::string_view kind_dataset_attribute = "dataset attribute";
inline constexpr std::string_view kind_userdata = "dataset PSSG userdata";
inline constexpr std::string_view kind_crowd_def = "crowdDef in selected primary/fallback sets";

struct ResourceRef {
  std::string userdata;
  std::string path;  // below the game's data folder, without the leading "/data/"

  bool operator==(const ResourceRef&) const = default;
};

// Keyed by userdata, in byte order.
using ResourceMap = std::map<std::string, ResourceRef>;

struct ColourSet {
  Fields fields;
  std::vector<Fields> colours;  // one per "colour" child

  bool operator==(const ColourSet&) const = default;
};

struct Variant {
  Fields fields;
  std::vector<ColourSet> colour_sets;
  std::optional<Fields> billboard_stance;  // the billboard stance named like the template's stance
  std::optional<Fields> skin;

  bool operator==(const Variant&) const = default;
};

struct Template {
  std::string map;
  std::string crowd_def;
  std::string stance;
  Fields instance_map_fields;
  Fields instance_set_fields;
  Fields map_fields;
  std::string set_name;
  std::string crowd_def_name;  // as the file spells it
  Fields crowd_def_fields;
  Fields stance_fields;
  ResourceRef resource;
  std::optional<ResourceRef> skin;
  std::vector<Variant> variants;  // at least one
  std::size_t set_index = 0;      // element positions in the crowd definitions document
  std::size_t crowd_def_index = 0;
  bool from_fallback = false;

  bool operator==(const Template&) const = default;
};

// What a preparation selects: the instance map group (none prepares nothing), the dataset
// resource whose userdata is `userdata`, and the definition sets to search, primary first.
struct SelectedContext {
  std::optional<std::string> primary;
  std::optional<std::string> fallback;
  std::optional<std::string> map_group;
  std::string userdata;
};

// Shared by every template of one preparation. Holds a reference to the document, which must
// outlive it.
struct Context {
  std::string map_group;
  std::string userdata;
  std::optional<std::string> primary;
  std::optional<std::string> fallback;
  ResourceMap resources;
  ResourceRef selected;
  const quor_formats::binxml::Document* document = nullptr;
  std::size_t group = 0;                  // the selected instanceMapGroup
  std::optional<std::size_t> primary_set;   // absent when not found or not asked for
  std::optional<std::size_t> fallback_set;
};

struct PreparedGroup {
  enum class Outcome : std::uint8_t { resolved, failed, moving };
  const quor_formats::crowd_placements::Group* group = nullptr;
  Outcome outcome = Outcome::resolved;
  std::vector<Template> templates;  // resolved: one per map, document order
  std::optional<Error> error;       // failed
  std::uint32_t count = 0;          // the group's instance count
};

// Holds references to the placements and the document, which must outlive it.
struct Prepared {
  Context context;
  std::vector<PreparedGroup> groups;  // in placement order
  const quor_formats::crowd_placements::Crowd* placements = nullptr;
  // Instance counts of resolved, failed and moving groups (saturating).
  std::uint32_t resolved = 0;
  std::uint32_t unresolved = 0;
  std::uint32_t moving = 0;
};

// (userdata, filename) of one crowd resource of the dataset.
using DatasetPair = std::pair<std::string, std::string>;

struct Dataset {
  std::vector<DatasetPair> pairs;
  const quor_tools::tyre_smoke::Node* root = nullptr;
};

// The crowd resources ("OrganismPlugin" processors) of "organism_track_dataset.xml", checked as
// a resource map would check them.
[[nodiscard]] Result<Dataset> dataset(const quor_tools::tyre_smoke::Node& root);
[[nodiscard]] Result<ResourceMap> resources(const std::vector<DatasetPair>& pairs);
[[nodiscard]] Result<ResourceRef> resource(const ResourceMap& map, std::string_view name);

// Nothing when the selection names no instance map group. Failures of single placement groups
// stay in their entries; failures of the set, group and resource lookups end the preparation.
[[nodiscard]] Result<std::optional<Prepared>> prepare(const quor_formats::crowd_placements::Crowd& placements,
                                                      const quor_formats::binxml::Document& document,
                                                      const std::vector<DatasetPair>& pairs,
                                                      const SelectedContext& selection);

// The template of one map of the selected instance map group.
[[nodiscard]] Result<Template> template_for(const Context& context, std::string_view map);
// One template per "map" child of the instance set at `instance_set`, stopping at the first
// error.
[[nodiscard]] Result<std::vector<Template>> group_templates(const Context& context, std::size_t instance_set);

// Lookups over the document's elements, addressed by position. A position outside the document
// has no children.
using Found = std::pair<std::size_t, const quor_formats::binxml::Element*>;
std::vector<Found> children(const quor_formats::binxml::Document& document, std::size_t parent, std::string_view name);
[[nodiscard]] Result<std::optional<Found>> optional(const quor_formats::binxml::Document& document, std::size_t parent,
                                                    std::string_view name, std::optional<std::string_view> wanted);
[[nodiscard]] Result<Found> one(const quor_formats::binxml::Document& document, std::size_t parent,
                                std::string_view stance);
[[nodiscard]] Result<std::optional<Found>> source_named(const quor_formats::binxml::Document& document,
                                                        std::size_t parent, std::string_view name,
                                                        std::string_view wanted);
[[nodiscard]] Result<std::string_view> attr(const quor_formats::binxml::Element& element, std::string_view name);
Fields fields(const quor_formats::binxml::Element& element);

// "instanceSet/Some(\"m_gr\")", "skinData/None".
std::string lookup_key(std::string_view name, std::optional<std::string_view> wanted);

// ASCII from U+0020 to U+007E.
bool printable_ascii(std::string_view text) noexcept;

}  // namespace quor_app::crowd_population
