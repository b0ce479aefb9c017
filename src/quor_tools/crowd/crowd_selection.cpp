/*
 * Turns a flat binary XML document into a selection tree that owns its strings, and later walks
 * that tree to one leaf. Library::parse checks the root and hands the tree's single node to
 * parse_node, which dispatches on the element name; random and factor call back into it for their
 * children. Depth is passed by value down a path, while one node budget is shared by reference
 * across the whole tree. The parse stops at the first structural error, so select can rely on
 * unique branch values and on random children that are not empty.
 */
#include "quor_tools/crowd/crowd_selection.hpp"

#include <set>

#include "quor_base/result.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::crowd_selection {
namespace {

using quor_formats::binxml::Document;
using quor_formats::binxml::Element;

// The error keeps only a view of the text, so the text must outlive it; the callers here pass
// string literals.
std::unexpected<Error> schema(std::string_view text) { return std::unexpected(Error{Error::Kind::Schema, text}); }
std::unexpected<Error> error(Error::Kind kind) { return std::unexpected(Error{kind, {}}); }

// Subtracting, rather than adding first and count, keeps a huge count from wrapping around. With 5
// elements, first 3 and count 2 pass, while count 3 fails because only 5 - 3 = 2 remain. The test
// on first has to come first, or the subtraction itself could wrap.
bool children_inside(const Document& document, const Element& element) {
  const auto& c = element.children;
  return c.first <= document.elements.size() && c.count <= document.elements.size() - c.first;
}

Result<RawAnimation> raw_animation(const Document& document, const Element& element) {
  if (!children_inside(document, element)) return schema("child range out of bounds");
  RawAnimation out;
  for (const std::size_t index : element.children) {
    const Element& field = document.elements[index];
    // Points at the member to fill, so that both fields share the duplicate check below. Other
    // child names are skipped, unlike unknown children of the document root, which are refused.
    std::optional<std::string>* slot = field.name == "nameId"            ? &out.name_id
                                       : field.name == "AnimDescription" ? &out.description
                                                                         : nullptr;
    if (!slot) continue;
    // A field without text is stored as an empty string, so it still counts as present and a
    // second one is refused.
    if (slot->has_value()) return schema("duplicate raw field");
    *slot = std::string(field.text.value_or(std::string_view{}));
  }
  return out;
}

// A leaf is described by its attributes alone, so this parser needs neither the document nor the
// budget.
Result<Selector> anim(const Element& element) {
  if (!element.children.empty()) return schema("unexpected Anim child");
  QUOR_TRY(const std::string_view mirrored, required(element.attributes, "mirrored"));
  // Only these two spellings pass, so the comparison below can take anything but "true" as false.
  if (mirrored != "true" && mirrored != "false") return schema("unsupported mirrored value");
  Selector out;
  out.kind = Selector::Kind::anim;
  out.mirrored = mirrored == "true";
  // Both names are optional here: a leaf without them parses, and select reports it only when a
  // walk reaches it.
  QUOR_TRY(const auto raw, attr(element.attributes, "rawAnimNameId"));
  QUOR_TRY(const auto game, attr(element.attributes, "gameAnimNameId"));
  if (raw) out.raw_name = std::string(*raw);
  if (game) out.game_name = std::string(*game);
  return out;
}

Result<Selector> random(const Document& document, const Element& element, std::size_t depth, std::size_t& budget) {
  // The distribution must be one of the known words but is not stored in the selector; how
  // children are weighted is up to the chooser given to select.
  QUOR_TRY(const std::string_view distribution, required(element.attributes, "distribution"));
  if (distribution != "uniform" && distribution != "skewed" && distribution != "userDefined") {
    return schema("unsupported random distribution");
  }
  Selector out;
  out.kind = Selector::Kind::random;
  for (const std::size_t child : element.children) {
    QUOR_TRY(Selector node, parse_node(document, child, depth + 1, budget));
    // Refusing empty children here means that any valid index from the chooser leads to a node the
    // walk can use.
    if (node.kind == Selector::Kind::empty) return schema("unsupported null Random child");
    out.children.push_back(std::move(node));
  }
  return out;
}

Result<Selector> factor(const Document& document, const Element& element, std::size_t depth, std::size_t& budget) {
  Selector out;
  out.kind = Selector::Kind::factor;
  QUOR_TRY(const std::string_view name, required(element.attributes, "factor"));
  QUOR_TRY(const std::string_view fallback, required(element.attributes, "default"));
  out.factor = std::string(name);
  out.default_value = std::string(fallback);
  std::set<std::string_view> values;
  for (const std::size_t index : element.children) {
    // This index is in bounds because parse_node checked the element's child range before calling.
    const Element& branch = document.elements[index];
    if (branch.name != "animSelectionNodeFactorValue" || branch.children.size() > 1) {
      return schema("factor branch must contain at most one node");
    }
    QUOR_TRY(const std::string_view value, required(branch.attributes, "value"));
    if (!values.insert(value).second) return schema("duplicate factor branch");
    Branch entry{std::string(value), {}};
    if (branch.children.empty()) {
      // An empty branch still counts as a node.
      if (budget == 0) return error(Error::Kind::Limit);
      // The budget is unsigned, so the zero test above keeps it from wrapping to a huge value.
      --budget;
    } else {
      // With at most one child, first is the whole range; parse_node checks that this index lies
      // inside the document.
      QUOR_TRY(entry.node, parse_node(document, branch.children.first, depth + 1, budget));
    }
    out.branches.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::string Error::text() const {
  switch (kind) {
    case Kind::Schema:
      return std::string(schema);
    case Kind::Limit:
      return "selection tree exceeds its depth or node limit";
    case Kind::InvalidDefault:
      return "factor default branch missing or empty";
    case Kind::GameOverrideNeedsProvider:
      return "game animation override needs a provider";
    case Kind::MissingRawName:
      return "animation leaf without raw animation name";
    case Kind::UnresolvedRawName:
      return "raw animation name matches no raw animation";
    case Kind::AmbiguousRawName:
      return "raw animation name matches several raw animations";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "unknown crowd selection error";
}

Result<std::optional<std::string_view>> attr(std::span<const quor_formats::binxml::Attribute> attributes,
                                             std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& attribute : attributes) {
    if (attribute.name != name) continue;
    if (found) return schema("duplicate attribute");
    // The scan goes on after a match, since returning at once would miss a second attribute of the
    // same name.
    found = attribute.value;
  }
  return found;
}

Result<std::string_view> required(std::span<const quor_formats::binxml::Attribute> attributes, std::string_view name) {
  QUOR_TRY(const auto found, attr(attributes, name));
  if (!found) return schema("missing attribute");
  return *found;
}

Result<Selector> parse_node(const Document& document, std::size_t index, std::size_t depth, std::size_t& budget) {
  // Tested before the decrement so that the budget cannot wrap below zero. The depth bound also
  // ends the recursion when a child range leads back to an ancestor: a random node that lists
  // itself as its child stops at depth 33 with Limit.
  if (depth > max_depth || budget == 0) return error(Error::Kind::Limit);
  --budget;
  if (index >= document.elements.size()) return schema("element index out of bounds");
  const Element& element = document.elements[index];
  if (!children_inside(document, element)) return schema("child range out of bounds");
  const std::string_view name = element.name;
  if (name == "animSelectionNodeEmpty") return Selector{};
  if (name == "animSelectionNodeAnim") return anim(element);
  if (name == "animSelectionNodeRandom") return random(document, element, depth, budget);
  if (name == "animSelectionNodeFactor") return factor(document, element, depth, budget);
  return schema("unsupported selection node");
}

Result<Library> Library::parse(const Document& document) {
  if (document.elements.empty()) return schema("empty document");
  const Element& root = document.elements.front();
  if (root.name != "HighLevelAnimation") return schema("wrong root");
  if (!children_inside(document, root)) return schema("child range out of bounds");
  Library out;
  bool tree = false;
  for (const std::size_t index : root.children) {
    const Element& child = document.elements[index];
    if (child.name == "rawAnim") {
      QUOR_TRY(RawAnimation raw, raw_animation(document, child));
      out.raw_.push_back(std::move(raw));
    } else if (child.name == "AnimSelectionTree") {
      if (tree || child.children.size() != 1) return schema("need exactly one selection root");
      if (!children_inside(document, child)) return schema("child range out of bounds");
      // The budget covers selection nodes only; raw animations do not draw on it.
      std::size_t budget = max_nodes;
      QUOR_TRY(out.root_, parse_node(document, child.children.first, 0, budget));
      tree = true;
    } else {
      return schema("unsupported HLA root child");
    }
  }
  if (!tree) return schema("missing selection tree");
  return out;
}

Result<std::optional<Selection>> Library::select(std::span<const Input> inputs, const Chooser& chooser) const {
  // Names are compared pairwise before the walk, so a repeated one is refused even when no factor
  // on the path uses it. The input loop in the factor case relies on this, as the last match would
  // win there.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (std::size_t j = i + 1; j < inputs.size(); ++j) {
      if (inputs[i].first == inputs[j].first) return schema("duplicate categorical input");
    }
  }
  // Null stands for a missing branch as well as for one holding the empty selector, so both fall
  // back to the default.
  const auto branch = [](const Selector& node, std::string_view value) -> const Selector* {
    for (const Branch& b : node.branches) {
      if (b.value == value) return b.node.kind == Selector::Kind::empty ? nullptr : &b.node;
    }
    return nullptr;
  };

  bool used_default = false;
  const Selector* node = &root_;
  for (;;) {
    switch (node->kind) {
      // In a parsed library only an empty root gets here: random refuses empty children and the
      // lambda above turns empty branches into null.
      case Selector::Kind::empty:
        return std::nullopt;
      case Selector::Kind::factor: {
        const Selector* next = nullptr;
        for (const Input& input : inputs) {
          if (input.first == node->factor) next = branch(*node, input.second);
        }
        if (!next) {
          next = branch(*node, node->default_value);
          if (!next) return error(Error::Kind::InvalidDefault);
          // Stays set for the rest of the walk, even if later factors match an input. An input
          // that itself names the default value finds its branch above and does not set it.
          used_default = true;
        }
        node = next;
        break;
      }
      case Selector::Kind::random: {
        // A random node without children chooses nothing: the chooser is never asked for 0.
        if (node->children.empty()) return std::nullopt;
        const std::size_t pick = chooser(node->children.size());
        if (pick >= node->children.size()) return schema("chooser index out of range");
        node = &node->children[pick];
        break;
      }
      case Selector::Kind::anim: {
        // Tested ahead of the raw name, so a leaf with both names fails too instead of falling
        // back to the raw one.
        if (node->game_name) return error(Error::Kind::GameOverrideNeedsProvider);
        if (!node->raw_name) return error(Error::Kind::MissingRawName);
        Selection out;
        // Several raw animations may share the name or none may match; the list then holds several
        // indices or stays empty, and the caller decides what that means.
        for (std::size_t k = 0; k < raw_.size(); ++k) {
          if (raw_[k].name_id == *node->raw_name) out.raw.push_back(k);
        }
        out.raw_name = *node->raw_name;
        out.mirrored = node->mirrored;
        out.used_default = used_default;
        return out;
      }
    }
  }
}

}  // namespace quor_tools::crowd_selection
