/*
 * Turns a pair of parsed PSSG trees, entity instances and their template library, into
 * self-contained Entity values. read and read_basic differ in the instance element they ask
 * read_kind for; it indexes both trees by id and then lets a Reader resolve the matching instances
 * in node order. For an instance, Reader::entity finds the template, works out which components
 * its initial behaviour leaves active, and descends through subentity, shape and shape_behaviour.
 * Errors travel up through QUOR_TRY, so the first one ends the whole read and no partial list is
 * returned.
 */
#include "quor_formats/collision/entities.hpp"

#include <cmath>
#include <tuple>
#include <map>
#include <set>
#include <string_view>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::entities {

namespace {

using quor_base::must;
using Tree = pssg::Tree;
using Index = std::map<std::string_view, std::size_t, std::less<>>;

// Compared with the message that Tree::string reports, so the two texts have to stay equal. If
// they drift apart, index() treats an element without an id as an error instead of skipping it.
constexpr std::string_view kAbsent = "required attribute absent";
constexpr std::string_view kUnresolved = "unresolved local entity reference";
constexpr std::string_view kKindMismatch = "entity reference kind mismatch";
constexpr std::string_view kOneChild = "expected one typed entity child";
constexpr std::string_view kComponentOutside = "behaviour component outside template";
constexpr std::string_view kUnresolvedComponent = "unresolved behaviour component";
// Includes the "#", so cutting this prefix off a template uri leaves the bare id:
// "objecttypes.pssg#cone" becomes "cone".
constexpr std::string_view kLibraryFile = "objecttypes.pssg#";

// Every element with an "id" enters the map; an empty id or one seen before is refused.
std::expected<Index, Error> index(const Tree& tree) {
  // The keys are views of the ids held by the tree, not copies, so the map must not outlive the
  // tree or the bytes behind it.
  Index out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    const auto id = tree.string(node, "id");
    if (!id) {
      // A missing id is normal and skipped. Any other failure to read it, such as a malformed
      // string, is passed on.
      if (id.error().message == kAbsent) continue;
      return std::unexpected(id.error());
    }
    if (id->empty() || !out.emplace(*id, node).second) {
      return fail(tree.nodes[node].offset, "empty or duplicate entity-library ID");
    }
  }
  return out;
}

// The single child of `parent` named `name`.
std::expected<std::size_t, Error> one(const Tree& tree, std::size_t parent, std::string_view name) {
  // Zero matches and two matches are both errors, reported with the same message at the parent's
  // offset. A caller can therefore use the result without wondering which of several children was
  // meant.
  std::optional<std::size_t> found;
  for (const std::size_t child : tree.children(parent)) {
    if (tree.name(child) != name) continue;
    if (found) return fail(tree.nodes[parent].offset, kOneChild);
    found = child;
  }
  if (!found) return fail(tree.nodes[parent].offset, kOneChild);
  return *found;
}

// The matrix is the payload of the element's one TEMPLATETRANSFORM child, not an attribute.
// Instances, body shapes and constraints all store it this way, which is why the tree is a
// parameter.
std::expected<Matrix, Error> transform(const Tree& tree, std::size_t element) {
  QUOR_TRY(const auto child, one(tree, element, "TEMPLATETRANSFORM"));
  const auto& node = tree.nodes[child];
  if (!tree.data(child)) return fail(node.offset, "template transform payload absent");
  return scene::decode_matrix(*tree.data(child), node.offset);
}

// Reads four big-endian bytes as a float. Range is left to the caller, so NaN, infinity and
// negative values come through here; the size test is what makes must() on the load hold.
std::expected<float, Error> scalar(const Tree& tree, std::size_t node, std::string_view name) {
  QUOR_TRY(const auto value, tree.attribute(node, name));
  if (value.size() != 4) return fail(tree.nodes[node].offset, "expected four-byte integer attribute");
  return must(load_f32_be(value, 0));
}

// Strictly positive and finite: 0, negative values, NaN and infinity are refused. The comparison
// is written as !(value > 0), which is also true for NaN.
std::expected<float, Error> dimension(const Tree& tree, std::size_t node, std::string_view name) {
  const auto value = scalar(tree, node, name);
  if (!value) return value;
  if (!std::isfinite(*value) || !(*value > 0.0f)) return fail(tree.nodes[node].offset, "invalid collision dimension");
  return value;
}

// Stored as a big-endian 32-bit integer in which 0 and 1 are the accepted values; 2 or more is an
// error and is not read as true.
std::expected<bool, Error> boolean(const Tree& tree, std::size_t node, std::string_view name) {
  QUOR_TRY(const auto value, tree.attribute(node, name));
  if (value.size() != 4) return fail(tree.nodes[node].offset, "expected four-byte integer attribute");
  const std::uint32_t v = must(load_u32_be(value, 0));
  if (v > 1) return fail(tree.nodes[node].offset, "invalid entity boolean");
  return v == 1;
}

// Copies the string, because results are meant to outlive the tree that the view points into.
std::expected<std::string, Error> text(const Tree& tree, std::size_t node, std::string_view name) {
  QUOR_TRY(const auto value, tree.string(node, name));
  return std::string(value);
}

// The id after a leading "#", looked up in `index`.
std::optional<std::size_t> local(std::string_view reference, const Index& index) {
  // A reference without "#" and an id that is not in the index give the same empty result, so a
  // caller that wants separate messages must test the "#" itself, as shape_behaviour does. A lone
  // "#" looks up the empty id, which index() never stores.
  if (reference.empty() || reference[0] != '#') return std::nullopt;
  const auto it = index.find(reference.substr(1));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// Keeps references to both trees and owns the two indexes. The trees must stay alive and unchanged
// while it is in use, since the node numbers in the indexes are positions in them. Its methods are
// const and keep no state between instances.
class Reader {
 public:
  Reader(const Tree& instances, const Tree& library, Index instance_index, Index library_index)
      : instances_(instances),
        library_(library),
        instance_index_(std::move(instance_index)),
        library_index_(std::move(library_index)) {}

  std::expected<Entity, Error> entity(std::size_t instance) const;

 private:
  std::expected<std::size_t, Error> behaviour_type(std::size_t behaviour) const;
  std::expected<Renderable, Error> subentity(std::size_t node, std::optional<std::size_t> with_behaviours) const;
  std::expected<Shape, Error> shape(std::size_t body_shape, std::optional<std::size_t> with_behaviours) const;
  std::expected<std::optional<ShapeBehaviour>, Error> shape_behaviour(std::size_t body_shape,
                                                                      std::size_t template_node) const;
  std::expected<EntityLink, Error> link(std::size_t node) const;

  // Offsets of library nodes only. Nodes of the instance tree have their own numbering, so code
  // that reports on them goes through instances_ directly.
  std::uint64_t at(std::size_t node) const { return library_.nodes[node].offset; }

  const Tree& instances_;
  const Tree& library_;
  Index instance_index_;
  Index library_index_;
};

// Follows a behaviour's typeuri to the element that lists its component changes. The template's
// initial behaviour and the behaviours on single shapes are both resolved here, and differ in how
// the caller uses those changes.
std::expected<std::size_t, Error> Reader::behaviour_type(std::size_t behaviour) const {
  QUOR_TRY(const auto typeuri, library_.string(behaviour, "typeuri"));
  const auto type = local(typeuri, library_index_);
  if (!type) return fail(0, kUnresolved);
  if (library_.name(*type) != "TEMPLATEBEHAVIOURTYPE") return fail(at(behaviour), kKindMismatch);
  return *type;
}

// Takes two hops to the template: the instance's uri names a TEMPLATEENTITYREFERENCE in the same
// tree, and that one's uri names a TEMPLATEENTITY in the library. The element kind is checked
// after each hop, because ids are shared by all kinds and a reference can resolve to the wrong
// one.
std::expected<Entity, Error> Reader::entity(std::size_t instance) const {
  const std::uint64_t instance_at = instances_.nodes[instance].offset;
  QUOR_TRY(const auto uri, instances_.string(instance, "uri"));
  const auto reference = local(uri, instance_index_);
  if (!reference) return fail(0, kUnresolved);
  if (instances_.name(*reference) != "TEMPLATEENTITYREFERENCE") return fail(instance_at, kKindMismatch);

  const std::uint64_t reference_at = instances_.nodes[*reference].offset;
  QUOR_TRY(const auto template_uri, instances_.string(*reference, "uri"));
  if (template_uri.size() < kLibraryFile.size() || !template_uri.starts_with(kLibraryFile)) {
    return fail(reference_at, "unsupported entity template container");
  }
  const std::string_view template_name = template_uri.substr(kLibraryFile.size());
  const auto found = library_index_.find(template_name);
  if (found == library_index_.end()) return fail(reference_at, "unresolved entity template");
  const std::size_t template_node = found->second;
  if (library_.name(template_node) != "TEMPLATEENTITY") return fail(reference_at, "template reference kind mismatch");

  // The components the template's behaviour switches on, in ascending element order.
  std::set<std::size_t> active;
  // One behaviour at most. With none, the active set stays empty and the entity is still valid,
  // just without cloths or renderables.
  std::optional<std::size_t> behaviour;
  for (const std::size_t child : library_.children(template_node)) {
    if (library_.name(child) != "TEMPLATEBEHAVIOUR") continue;
    if (behaviour) return fail(at(template_node), kOneChild);
    behaviour = child;
  }
  if (behaviour) {
    QUOR_TRY(const auto type, behaviour_type(*behaviour));
    for (const std::size_t change : library_.children(type)) {
      if (library_.name(change) != "TEMPLATECOMPONENTCHANGE") return fail(at(change), "unsupported initial behaviour action");
      QUOR_TRY(const auto component_uri, library_.string(change, "componenturi"));
      const auto component = local(component_uri, library_index_);
      if (!component) return fail(at(change), kUnresolvedComponent);
      // An id is looked up across the whole library, so this keeps a template from switching on a
      // component of another one. The component must be a direct child of the template.
      if (library_.nodes[*component].parent() != template_node) return fail(at(change), kComponentOutside);
      QUOR_TRY(const auto operation, library_.string(change, "operation"));
      if (operation == "add") {
        // Changes are applied in order and the last one for a component wins: add then delete
        // leaves it off. Adding twice or deleting something that is not active has no effect.
        active.insert(*component);
      } else if (operation == "delete") {
        active.erase(*component);
      } else {
        return fail(at(change), "unsupported component operation");
      }
    }
  }

  Entity entity;
  QUOR_TRY(const auto id, text(instances_, instance, "id"));
  entity.id = id;
  entity.template_name = std::string(template_name);
  QUOR_TRY(const auto placement, transform(instances_, instance));
  entity.placement = placement;

  for (const std::size_t child : instances_.children(instance)) {
    const std::string_view name = instances_.name(child);
    if (name == "TEMPLATETRANSFORM") continue;
    if (name != "TEMPLATEENTITYLINK") return fail(instances_.nodes[child].offset, "unsupported entity-instance child");
    QUOR_TRY(auto l, link(child));
    entity.links.push_back(std::move(l));
  }

  // Kinds are checked here and not while the changes are applied, so a component of some other
  // kind is accepted as long as it does not end up active.
  for (const std::size_t component : active) {
    const std::string_view name = library_.name(component);
    if (name == "TEMPLATECLOTH") {
      QUOR_TRY(const auto cloth, text(library_, component, "id"));
      entity.cloth_ids.push_back(cloth);
    } else if (name == "TEMPLATESUBENTITY") {
      // Passing the template lets the shapes below read their own behaviours and check that the
      // components those change belong to it.
      QUOR_TRY(auto renderable, subentity(component, template_node));
      entity.renderables.push_back(std::move(renderable));
    } else {
      return fail(at(component), "unsupported active component kind");
    }
  }
  return entity;
}

// The targets are not looked up: primary and bodies are kept as text, so a link may name something
// that these trees do not hold. The primary must begin with "#".
std::expected<EntityLink, Error> Reader::link(std::size_t node) const {
  const std::uint64_t node_at = instances_.nodes[node].offset;
  EntityLink out;
  QUOR_TRY(const auto primary, instances_.string(node, "primaryentity"));
  if (primary.empty() || primary[0] != '#') return fail(node_at, "unqualified primary entity");
  out.primary = std::string(primary.substr(1));
  // Optional: any failure to read it is its absence.
  if (const auto index = instances_.attribute(node, "index"); index && index->size() == 4) {
    out.index = must(load_u32_be(*index, 0));
  }
  for (const std::size_t child : instances_.children(node)) {
    if (instances_.name(child) != "TEMPLATECONSTRAINTLINK") {
      return fail(instances_.nodes[child].offset, "unsupported entity-link child");
    }
    QUOR_TRY(const auto body, instances_.string(child, "body"));
    // The body may have a file part before the "#", which is dropped: "a#hinge" gives "hinge". The
    // cut is at the first "#", so a later one would stay in the name.
    const auto hash = body.find('#');
    if (hash == std::string_view::npos) return fail(instances_.nodes[child].offset, "unqualified constraint-link body");
    out.bodies.emplace_back(body.substr(hash + 1));
  }
  return out;
}

// with_behaviours is the template whose components the shapes' behaviours may change, or nullopt
// to leave those behaviours unread. The nullopt case is what ends the recursion: subentity, shape
// and shape_behaviour call one another, and pieces added by a behaviour are read with it.
std::expected<Renderable, Error> Reader::subentity(std::size_t node, std::optional<std::size_t> with_behaviours) const {
  QUOR_TRY(const auto transformable, one(library_, node, "TEMPLATETRANSFORMABLE"));
  if (!library_.children(transformable).empty()) return fail(at(transformable), "unhandled transformable child");
  QUOR_TRY(const auto uri, library_.string(transformable, "uri"));
  const auto drawable = local(uri, library_index_);
  if (!drawable) return fail(0, kUnresolved);
  if (library_.name(*drawable) != "TEMPLATERENDERABLE") return fail(at(transformable), kKindMismatch);
  QUOR_TRY(const auto drawable_uri, library_.string(*drawable, "uri"));
  const auto hash = drawable_uri.find('#');
  if (hash == std::string_view::npos) return fail(at(*drawable), "unqualified renderable URI");
  // Exactly one "#" with text on both sides. In "props.pssg#cone_sub" it is at index 10, which
  // gives the file "props.pssg" and the name "cone_sub"; "#cone", "props.pssg#" and "a#b#c" are
  // refused.
  if (hash == 0 || hash + 1 == drawable_uri.size() || drawable_uri.find('#', hash + 1) != std::string_view::npos) {
    return fail(at(*drawable), "invalid renderable URI");
  }

  QUOR_TRY(const auto body, one(library_, node, "TEMPLATERIGIDBODY"));
  Renderable out;
  out.file = std::string(drawable_uri.substr(0, hash));
  out.name = std::string(drawable_uri.substr(hash + 1));
  // The tuples carry pointers to the fields of out, so writing through target fills the result
  // although the tuples themselves are copies. The owner differs by row: the subentity, its
  // transformable or its body.
  for (auto [target, owner, name] : {std::tuple{&out.id, node, "id"}, std::tuple{&out.sid, transformable, "sid"},
                                     std::tuple{&out.body_id, body, "id"}, std::tuple{&out.body_props, body, "props"}}) {
    QUOR_TRY(const auto value, text(library_, owner, name));
    *target = value;
  }
  QUOR_TRY(const auto inf_mass, boolean(library_, body, "infMass"));
  out.inf_mass = inf_mass;
  for (const std::size_t child : library_.children(body)) {
    const std::string_view name = library_.name(child);
    // Link points are accepted but not kept; any other child that is not a shape is an error.
    if (name == "TEMPLATELINKPOINT") continue;
    if (name != "TEMPLATERIGIDBODYSHAPE") return fail(at(child), "unsupported rigid-body child");
    QUOR_TRY(auto s, shape(child, with_behaviours));
    out.shapes.push_back(std::move(s));
  }
  return out;
}

// Two elements make up one shape. The primitive that the uri names supplies id, dimensions, shell,
// phantom and props, while the body shape supplies placement and behaviour, so several body shapes
// can use one primitive at different places.
std::expected<Shape, Error> Reader::shape(std::size_t body_shape, std::optional<std::size_t> with_behaviours) const {
  QUOR_TRY(const auto uri, library_.string(body_shape, "uri"));
  const auto element = local(uri, library_index_);
  if (!element) return fail(at(body_shape), "unresolved collision shape");
  const std::string_view kind = library_.name(*element);
  Shape out;
  // The order of the names decides the slot in out.dimensions. A cylinder fills slots 0 and 1 with
  // radius and height and leaves slot 2 at zero. A new kind may list three names at most, the size
  // of that array.
  std::vector<std::string_view> dimensions;
  if (kind == "TEMPLATESHAPEBOX") {
    out.kind = ShapeKind::box;
    dimensions = {"width", "height", "length"};
  } else if (kind == "TEMPLATESHAPECYLINDER") {
    out.kind = ShapeKind::cylinder;
    dimensions = {"radius", "height"};
  } else if (kind == "TEMPLATESHAPESPHERE") {
    out.kind = ShapeKind::sphere;
    dimensions = {"radius"};
  } else {
    return fail(at(*element), "unsupported collision primitive");
  }
  for (std::size_t k = 0; k < dimensions.size(); ++k) {
    QUOR_TRY(const auto value, dimension(library_, *element, dimensions[k]));
    out.dimensions[k] = value;
  }
  QUOR_TRY(const auto id, text(library_, *element, "id"));
  out.id = id;
  QUOR_TRY(const auto placement, transform(library_, body_shape));
  out.placement = placement;
  // Read with scalar and not dimension because a shell of 0 is valid; negative and non-finite
  // values are refused.
  QUOR_TRY(const auto shell, scalar(library_, *element, "shell"));
  if (!std::isfinite(shell) || shell < 0.0f) return fail(at(*element), "invalid collision dimension");
  out.shell = shell;
  QUOR_TRY(const auto phantom, boolean(library_, *element, "phantom"));
  out.phantom = phantom;
  QUOR_TRY(const auto props, text(library_, *element, "props"));
  out.props = props;
  if (with_behaviours) {
    QUOR_TRY(auto behaviour, shape_behaviour(body_shape, *with_behaviours));
    out.behaviour = std::move(behaviour);
  }
  return out;
}

// Having no behaviour is a success with an empty optional, distinct from an error. Unlike the
// initial behaviour in entity(), the changes here are recorded and not applied: deletes,
// constraints and added subentities go to separate lists, so adding and deleting the same
// component keeps both entries.
std::expected<std::optional<ShapeBehaviour>, Error> Reader::shape_behaviour(std::size_t body_shape,
                                                                             std::size_t template_node) const {
  std::optional<std::size_t> behaviour;
  for (const std::size_t child : library_.children(body_shape)) {
    if (library_.name(child) != "TEMPLATEBEHAVIOUR") continue;
    if (behaviour) return fail(at(body_shape), "several shape behaviours");
    behaviour = child;
  }
  if (!behaviour) return std::optional<ShapeBehaviour>{};
  QUOR_TRY(const auto type, behaviour_type(*behaviour));
  ShapeBehaviour out;
  QUOR_TRY(const auto type_id, text(library_, type, "id"));
  out.type = type_id;
  QUOR_TRY(const auto impulse, text(library_, *behaviour, "impulse"));
  out.impulse = impulse;
  for (const std::size_t change : library_.children(type)) {
    if (library_.name(change) != "TEMPLATECOMPONENTCHANGE") return fail(at(change), "unsupported behaviour action");
    QUOR_TRY(const auto component_uri, library_.string(change, "componenturi"));
    // Tested ahead of local() so that a missing "#" gets its own message. It also guarantees that
    // the substr(1) calls below cut off just that sign.
    if (component_uri.empty() || component_uri[0] != '#') return fail(at(change), "unqualified behaviour component");
    const auto component = local(component_uri, library_index_);
    if (!component) return fail(at(change), kUnresolvedComponent);
    if (library_.nodes[*component].parent() != template_node) return fail(at(change), kComponentOutside);
    QUOR_TRY(const auto operation, library_.string(change, "operation"));
    const std::string_view kind = library_.name(*component);
    // A delete records the id whatever the component's kind is, while an add is limited to
    // constraints and subentities.
    if (operation == "delete") {
      out.deleted.emplace_back(component_uri.substr(1));
    } else if (operation == "add" && kind == "TEMPLATECONSTRAINT") {
      Constraint c;
      c.name = std::string(component_uri.substr(1));
      for (auto [target, name] : {std::pair{&c.body1uri, "body1uri"}, std::pair{&c.body2uri, "body2uri"},
                                  std::pair{&c.props, "props"}}) {
        QUOR_TRY(const auto value, text(library_, *component, name));
        *target = value;
      }
      QUOR_TRY(const auto matrix, transform(library_, *component));
      c.matrix = matrix;
      // Optional and of any length: one non-zero byte makes it true, so 00 00 00 01 counts as set,
      // and a missing attribute leaves false.
      if (const auto display = library_.attribute(*component, "display")) {
        for (const std::uint8_t b : *display) c.display = c.display || b != 0;
      }
      out.constraints.push_back(std::move(c));
    } else if (operation == "add" && kind == "TEMPLATESUBENTITY") {
      // Without a template, the added subentity's shapes skip their behaviours. Otherwise a
      // behaviour that adds a subentity leading back to itself would recurse without end.
      QUOR_TRY(auto added, subentity(*component, std::nullopt));
      out.added.push_back(std::move(added));
    } else {
      return fail(at(change), "unsupported damage component change");
    }
  }
  return std::optional<ShapeBehaviour>{std::move(out)};
}

}  // namespace

// Both trees are indexed in full before an instance is read, so a duplicate id fails the call even
// if nothing refers to it, and even if no element matches.
std::expected<std::vector<Entity>, Error> read_kind(const Tree& instances, const Tree& library,
                                                    std::string_view element) {
  QUOR_TRY(auto instance_index, index(instances));
  QUOR_TRY(auto library_index, index(library));
  const Reader reader(instances, library, std::move(instance_index), std::move(library_index));
  std::vector<Entity> out;
  for (std::size_t node = 0; node < instances.nodes.size(); ++node) {
    // Goes through the flat node list, so matching elements are found at any depth.
    if (instances.name(node) != element) continue;
    QUOR_TRY(auto entity, reader.entity(node));
    out.push_back(std::move(entity));
  }
  return out;
}

std::expected<std::vector<Entity>, Error> read(const Tree& instances, const Tree& library) {
  auto entities = read_kind(instances, library, "TEMPLATEENTITYINSTANCE");
  // An error from read_kind is passed on unchanged; only a successful but empty list is turned
  // into this one. read_basic does not make that change, so its callers have to accept an empty
  // list.
  if (entities && entities->empty()) return fail(0, "no entity placements");
  return entities;
}

std::expected<std::vector<Entity>, Error> read_basic(const Tree& instances, const Tree& library) {
  return read_kind(instances, library, "TEMPLATEBASICENTITYINSTANCE");
}

}  // namespace quor_formats::entities
