/*
 * Expands short prop and instance descriptions into the many cross-referenced elements of two PSSG
 * databases. Ids are derived by adding suffixes to the prop's id, and the same suffixes are
 * rebuilt wherever an element refers to another, so both ends must change together. For a library,
 * helpers return the nested subentity while pushing its shapes and renderable onto a shared
 * top-level list. An entity file reaches a library template through a local reference element.
 */
#include "quor_fixtures/collision/entity_files.hpp"

#include <set>

namespace quor_fixtures::entity_files {

namespace {

using pssg::Element;

// Appends the floats in the matrix's own element order, with no transposition.
std::vector<std::uint8_t> matrix_bytes(const Matrix& m) {
  std::vector<std::uint8_t> out;
  for (const float f : m) {
    const auto b = pssg::f32(f);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Element transform(const Matrix& m) { return Element{"TEMPLATETRANSFORM", {}, {}, matrix_bytes(m)}; }

Element shape_element(const std::string& id, const RigidBodyShape& s) {
  Element e{s.kind, {{"id", pssg::string(id)}}, {}, std::nullopt};
  // The dimension names are taken as given, so the caller must pick ones that suit the shape kind.
  for (const auto& [name, value] : s.dimensions) e.attributes.push_back({name, pssg::f32(value)});
  e.attributes.push_back({"shell", pssg::f32(s.shell)});
  e.attributes.push_back({"phantom", pssg::u32(s.phantom)});
  e.attributes.push_back({"props", pssg::string(s.props)});
  return e;
}

// A subentity with its transformable, rigid body and shapes; the shape elements and the
// renderable go to `top`.
Element subentity(const std::string& id, const std::vector<RigidBodyShape>& shapes, bool inf_mass,
                  std::vector<Element>& top, const std::string& break_type, const std::string& props = "",
                  const std::string& impulse = "10", const std::string& drawable = "props.pssg") {
  Element body{"TEMPLATERIGIDBODY",
               {{"id", pssg::string(id + "_body")}, {"props", pssg::string(props)}, {"infMass", pssg::u32(inf_mass ? 1 : 0)}},
               {},
               std::nullopt};
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const std::string shape_id = id + "_shape" + std::to_string(k);
    // The shape itself goes to the top level and the body keeps only a "#" reference with its
    // placement. For id "post_sub" the first shape is "post_sub_shape0", referred to as
    // "#post_sub_shape0".
    top.push_back(shape_element(shape_id, shapes[k]));
    Element body_shape{"TEMPLATERIGIDBODYSHAPE", {{"uri", pssg::string("#" + shape_id)}}, {transform(shapes[k].placement)},
                       std::nullopt};
    // Only the first shape carries the break behaviour, so a prop with several shapes has a single
    // trigger. An empty break_type means the subentity doesn't break.
    if (k == 0 && !break_type.empty()) {
      body_shape.children.push_back(Element{
          "TEMPLATEBEHAVIOUR", {{"typeuri", pssg::string("#" + break_type)}, {"impulse", pssg::string(impulse)}}, {},
          std::nullopt});
    }
    body.children.push_back(std::move(body_shape));
  }
  // Two steps lead to the drawing: the transformable points at this local element, which in turn
  // points into the drawable file, as in "props.pssg#post_sub".
  top.push_back(Element{"TEMPLATERENDERABLE",
                        {{"id", pssg::string(id + "_drawable")}, {"uri", pssg::string(drawable + "#" + id)}},
                        {},
                        std::nullopt});
  Element transformable{
      "TEMPLATETRANSFORMABLE", {{"sid", pssg::string(id + "_sid")}, {"uri", pssg::string("#" + id + "_drawable")}}, {},
      std::nullopt};
  return Element{"TEMPLATESUBENTITY", {{"id", pssg::string(id)}}, {transformable, body}, std::nullopt};
}

Element change(const std::string& component, const std::string& operation) {
  return Element{"TEMPLATECOMPONENTCHANGE",
                 {{"componenturi", pssg::string("#" + component)}, {"operation", pssg::string(operation)}},
                 {},
                 std::nullopt};
}

}  // namespace

pssg::Element library(const std::vector<EntityTemplate>& props) {
  std::vector<Element> top;
  for (const EntityTemplate& p : props) {
    const std::string sub = p.id + "_sub";
    const std::string piece = p.id + "_piece";
    // The piece shapes alone decide whether a prop can break. When they are empty, extra pieces
    // and constraints are ignored even if given.
    const std::string break_type = p.piece_shapes.empty() ? std::string() : p.id + "_break";
    Element entity{"TEMPLATEENTITY", {{"id", pssg::string(p.id)}}, {}, std::nullopt};
    entity.children.push_back(
        Element{"TEMPLATEBEHAVIOUR", {{"typeuri", pssg::string("#" + p.id + "_init")}}, {}, std::nullopt});
    entity.children.push_back(subentity(sub, p.shapes, p.inf_mass, top, break_type, p.body_props, p.impulse, p.drawable_file));
    if (!break_type.empty()) {
      // value_or returns a temporary string; binding it to this const reference keeps it alive to
      // the end of the block.
      const std::string& pieces = p.piece_drawable_file.value_or(p.drawable_file);
      entity.children.push_back(subentity(piece, p.piece_shapes, p.piece_inf_mass, top, "", p.piece_props, "10", pieces));
      // Breaking swaps the intact subentity for the piece. Extra pieces and then constraints
      // append their own "add" entries, so each joint is listed after the bodies made here that it
      // may connect.
      std::vector<Element> changes{change(sub, "delete"), change(piece, "add")};
      for (const ExtraPiece& extra : p.extra_pieces) {
        entity.children.push_back(subentity(extra.id, extra.shapes, extra.inf_mass, top, "", extra.props, "10", pieces));
        changes.push_back(change(extra.id, "add"));
      }
      for (std::size_t k = 0; k < p.constraints.size(); ++k) {
        const EntityConstraint& c = p.constraints[k];
        // Numbered by position, so a prop "post" has joints "post_joint0", "post_joint1" and so
        // on. The body references are written unchanged and need their own "#".
        const std::string joint = p.id + "_joint" + std::to_string(k);
        Element e{"TEMPLATECONSTRAINT",
                  {{"id", pssg::string(joint)},
                   {"body1uri", pssg::string(c.body1)},
                   {"body2uri", pssg::string(c.body2)},
                   {"props", pssg::string(c.props)}},
                  {transform(c.placement)},
                  std::nullopt};
        // Left out when false rather than written as 0.
        if (c.display) e.attributes.push_back({"display", pssg::u32(1)});
        entity.children.push_back(std::move(e));
        changes.push_back(change(joint, "add"));
      }
      top.push_back(Element{"TEMPLATEBEHAVIOURTYPE", {{"id", pssg::string(break_type)}}, std::move(changes), std::nullopt});
    }
    // The initial behaviour adds just the intact subentity; pieces and joints are declared in the
    // entity but added only by the break behaviour.
    top.push_back(
        Element{"TEMPLATEBEHAVIOURTYPE", {{"id", pssg::string(p.id + "_init")}}, {change(sub, "add")}, std::nullopt});
    // Inserting at the front puts entities ahead of the elements they refer to, and also reverses
    // them: props a and b come out as b, a, then a's elements, then b's.
    top.insert(top.begin(), std::move(entity));
  }
  return Element{"PSSGDATABASE", {}, std::move(top), std::nullopt};
}

pssg::Element instances(const std::vector<EntityInstance>& list) {
  std::vector<Element> top;
  std::set<std::string> referenced;
  for (const EntityInstance& i : list) {
    // insert reports whether the id is new, so a template used by many instances gets one
    // reference element, placed by its first use.
    if (referenced.insert(i.template_id).second) {
      top.push_back(Element{"TEMPLATEENTITYREFERENCE",
                            {{"id", pssg::string("ref_" + i.template_id)},
                             {"uri", pssg::string("objecttypes.pssg#" + i.template_id)}},
                            {},
                            std::nullopt});
    }
  }
  // A second pass keeps the references ahead of the instances, which name them as "#ref_" plus the
  // template id.
  for (const EntityInstance& i : list) {
    Element instance{i.basic ? "TEMPLATEBASICENTITYINSTANCE" : "TEMPLATEENTITYINSTANCE",
                     {{"id", pssg::string(i.id)}, {"uri", pssg::string("#ref_" + i.template_id)}},
                     {transform(i.placement)},
                     std::nullopt};
    for (const EntityLink& link : i.links) {
      Element e{"TEMPLATEENTITYLINK", {{"primaryentity", pssg::string("#" + link.primary)}}, {}, std::nullopt};
      // An index of 0 is still written; only an unset one leaves the attribute out.
      if (link.index) e.attributes.push_back({"index", pssg::u32(*link.index)});
      for (const std::string& body : link.bodies) {
        e.children.push_back(Element{"TEMPLATECONSTRAINTLINK", {{"body", pssg::string("#" + body)}}, {}, std::nullopt});
      }
      instance.children.push_back(std::move(e));
    }
    top.push_back(std::move(instance));
  }
  return Element{"PSSGDATABASE", {}, std::move(top), std::nullopt};
}

}  // namespace quor_fixtures::entity_files
