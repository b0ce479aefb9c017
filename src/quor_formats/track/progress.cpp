/*
 * Turns a parsed XML document into track length, gates, points and routes, refusing whatever
 * departs from the expected shape. `read` checks the root, sorts its four children by name, then
 * reads the track first, because its kind and length bound what follows, and the routes last,
 * because their splits refer to gates by number. The helpers pass element indices around, and an
 * error carries the index of the element concerned. The first failure ends the read, so a result
 * is returned whole or not at all.
 */
#include "quor_formats/track/progress.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_formats::progress {
namespace {

using binxml::Document;
using binxml::Element;

// The element at `index`, which must be named `name`.
Result<const Element*> element(const Document& document, std::size_t index, std::string_view name) {
  // The range test has to come before the access. Other helpers index the document directly and
  // rely on this function or on `children` having run first. The pointer returned leads into
  // `document`, which must outlive it.
  if (index >= document.elements.size()) return fail(index, "progress element absent");
  const Element& e = document.elements[index];
  if (e.name != name) return fail(index, "unexpected progress element");
  return &e;
}

// Precondition: `index` lies in the document, since it is not checked here.
Result<std::string_view> attr(const Document& document, std::size_t index, std::string_view name) {
  if (auto value = document.elements[index].attribute(name)) return *value;
  return fail(index, "required progress attribute absent");
}

// An unsigned decimal: an optional "+", then digits, within 64 bits.
Result<std::uint64_t> integer(const Document& document, std::size_t index, std::string_view name) {
  QUOR_TRY(const std::string_view text, attr(document, index, name));
  const auto value = quor_base::parse::integer<std::uint64_t>(text);
  if (!value) return fail(index, "invalid progress integer");
  return *value;
}

Result<float> number(std::string_view text, std::size_t index) {
  const auto value = quor_base::parse::f32(text);
  if (!value) return fail(index, "invalid progress float");
  // Without this an infinite total distance would pass the test for a positive one, and every
  // finite distance would then lie within it.
  if (!std::isfinite(*value)) return fail(index, "nonfinite progress float");
  return *value;
}

Result<float> float_attr(const Document& document, std::size_t index, std::string_view name) {
  QUOR_TRY(const std::string_view text, attr(document, index, name));
  return number(text, index);
}

// A leaf child named `name` with format "float3" holding exactly three numbers.
Result<Vec3> vector(const Document& document, std::size_t index, std::string_view name) {
  // Checks the range as well as the name, so the lines below may index freely.
  QUOR_TRY(const Element* e, element(document, index, name));
  if (!e->children.empty()) return fail(index, "expected progress float3 leaf");
  QUOR_TRY(const std::string_view format, attr(document, index, "format"));
  if (format != "float3") return fail(index, "expected progress float3 leaf");
  // Missing text and empty text are one error, separate from text with the wrong number of
  // coordinates.
  if (!e->text || e->text->empty()) return fail(index, "progress vector absent");
  const auto tokens = quor_base::unicode::split(*e->text);
  if (tokens.size() != 3) return fail(index, "expected three progress coordinates");
  Vec3 out{};
  for (std::size_t k = 0; k < 3; ++k) {
    QUOR_TRY(out[k], number(tokens[k], index));
  }
  return out;
}

// The children of a counted section: as many as its `count` attribute declares, the k-th named
// `child` and carrying the id k.
Result<std::vector<std::size_t>> records(const Document& document, std::size_t section, std::string_view count,
                                         std::string_view child) {
  QUOR_TRY(const std::uint64_t declared, integer(document, section, count));
  const binxml::Children children = document.elements[section].children;
  // A section without children is accepted when it declares 0, and gives an empty list.
  if (declared != children.size()) return fail(section, "progress record count mismatch");
  std::vector<std::size_t> out;
  out.reserve(children.size());
  for (std::size_t index : children) {
    // Must precede the id lookup, which would otherwise index the document with an unchecked
    // child.
    QUOR_TRY(element(document, index, child));
    QUOR_TRY(const std::uint64_t id, integer(document, index, "id"));
    // The size so far is the position of this child, so the third one must carry id 2. Ids are
    // therefore equal to positions in the lists built from them, which lets a split use its gate
    // number directly as an index.
    if (id != out.size()) return fail(index, "progress IDs must follow declared order");
    out.push_back(index);
  }
  return out;
}

// The child indices of an element, each checked to lie in the document.
Result<std::vector<std::size_t>> children(const Document& document, std::size_t index) {
  // Callers index the document with these results without testing them again. The error carries
  // the child's index, not the parent's.
  std::vector<std::size_t> out;
  for (std::size_t child : document.elements[index].children) {
    if (child >= document.elements.size()) return fail(child, "progress element absent");
    out.push_back(child);
  }
  return out;
}

// Returns the kind and writes the length to `total`, which has a meaning only on success: a length
// that is not positive is stored before it is refused.
Result<Kind> track(const Document& document, std::size_t index, float& total) {
  if (!document.elements[index].children.empty()) return fail(index, "progress track must be leaf");
  QUOR_TRY(const std::string_view type, attr(document, index, "type"));
  Kind kind = Kind::circuit;
  if (type == "point_to_point") {
    kind = Kind::point_to_point;
  } else if (type != "circuit") {
    return fail(index, "unknown progress track type");
  }
  QUOR_TRY(total, float_attr(document, index, "total_distance"));
  if (!(total > 0.0f)) return fail(index, "progress distance must be positive");
  return kind;
}

Result<Gate> gate(const Document& document, std::size_t index) {
  Gate g;
  QUOR_TRY(g.distance, float_attr(document, index, "distance"));
  QUOR_TRY(const auto ends, children(document, index));
  // The order is fixed as well as the number: with right before left, `vector` reports an
  // unexpected element.
  if (ends.size() != 2) return fail(index, "progress gate endpoint count");
  QUOR_TRY(g.left, vector(document, ends[0], "left"));
  QUOR_TRY(g.right, vector(document, ends[1], "right"));
  // Exact comparison: ends that differ in one coordinate by the smallest step are accepted.
  if (g.left == g.right) return fail(index, "degenerate progress gate");
  return g;
}

Result<Point> point(const Document& document, std::size_t index) {
  Point p;
  QUOR_TRY(p.distance, float_attr(document, index, "distance"));
  QUOR_TRY(const auto inside, children(document, index));
  if (inside.size() != 1) return fail(index, "progress point position count");
  QUOR_TRY(p.position, vector(document, inside[0], "position"));
  return p;
}

// `gates` is the number of gates already read. With 3 of them a split may name 0, 1 or 2, and with
// none every split is refused.
Result<Split> split(const Document& document, std::size_t index, std::size_t gates) {
  if (!document.elements[index].children.empty()) return fail(index, "progress split must be leaf");
  QUOR_TRY(const std::string_view type, attr(document, index, "type"));
  Split s;
  if (type == "finish") {
    s.kind = SplitKind::finish;
  } else if (type == "time") {
    s.kind = SplitKind::time;
  } else if (type == "start") {
    s.kind = SplitKind::start;
  } else if (type == "speed") {
    s.kind = SplitKind::speed;
  } else {
    return fail(index, "unknown progress split kind");
  }
  QUOR_TRY(const std::uint64_t at, integer(document, index, "gate"));
  if (at >= gates) return fail(index, "progress split gate out of bounds");
  // Being below `gates`, the number fits the narrower type, should size_t be one.
  s.gate = static_cast<std::size_t>(at);
  return s;
}

Result<Route> route(const Document& document, std::size_t index, Kind kind, std::size_t gates) {
  QUOR_TRY(const std::string_view direction, attr(document, index, "direction"));
  Route r;
  // A reverse route exists on point-to-point tracks only. On a circuit the word falls through to
  // the next test and is refused like an unknown one.
  if (direction == "reverse" && kind == Kind::point_to_point) {
    r.reverse = true;
  } else if (direction != "forwards") {
    return fail(index, "unsupported progress route direction");
  }
  // Split ids are counted within their route, so they start at 0 again in the next one.
  QUOR_TRY(const auto splits, records(document, index, "num_splits", "split"));
  for (std::size_t s : splits) {
    QUOR_TRY(Split read, split(document, s, gates));
    r.splits.push_back(read);
  }
  return r;
}

// Distances within [0, total] (total excluded on a circuit), strictly increasing.
template <class Item>
Result<void> increasing(const std::vector<Item>& items, const std::vector<std::size_t>& elements, float total,
                        Kind kind) {
  for (std::size_t k = 0; k < items.size(); ++k) {
    const float d = items[k].distance;
    // On a circuit the total is the same place as 0, so it is excluded; on a point-to-point track
    // it is the far end. With a total of 1000, a gate at 1000 is refused on the first and accepted
    // on the second.
    const bool inside = d >= 0.0f && (kind == Kind::circuit ? d < total : d <= total);
    // Equal neighbours are refused too. `elements` runs parallel to `items` and serves to name the
    // element at fault.
    if (!inside || (k > 0 && !(d > items[k - 1].distance))) {
      return fail(elements[k], "progress distances must increase within circuit length");
    }
  }
  return {};
}

}  // namespace

Result<Progress> read(const Document& document) {
  // An empty document stops here, so the later uses of element 0 need no test.
  QUOR_TRY(element(document, 0, "progress_track_data"));
  QUOR_TRY(const std::string_view version, attr(document, 0, "exporter_version"));
  if (version != "2.0.0") return fail(0, "unsupported progress exporter version");
  QUOR_TRY(const auto sections, children(document, 0));
  // Four children, none unknown and none repeated, must be one of each name. The loop below
  // enforces the other two conditions, and together they guarantee that all four positions are set
  // when they are dereferenced. The sections may come in any order.
  if (sections.size() != 4) return fail(0, "unsupported progress root structure");

  std::optional<std::size_t> track_at, gates_at, routes_at, points_at;
  for (std::size_t index : sections) {
    const std::string_view name = document.elements[index].name;
    // Points at the variable that belongs to the name, so one pair of tests serves all four
    // sections.
    std::optional<std::size_t>* slot = name == "track"    ? &track_at
                                       : name == "gates"  ? &gates_at
                                       : name == "routes" ? &routes_at
                                       : name == "points" ? &points_at
                                                          : nullptr;
    if (slot == nullptr) return fail(index, "unknown progress section");
    if (*slot) return fail(index, "duplicate progress section");
    *slot = index;
  }

  Progress out;
  QUOR_TRY(out.kind, track(document, *track_at, out.total_distance));

  QUOR_TRY(const auto gate_elements, records(document, *gates_at, "num_gates", "gate"));
  for (std::size_t index : gate_elements) {
    QUOR_TRY(Gate g, gate(document, index));
    out.gates.push_back(g);
  }
  QUOR_TRY(const auto point_elements, records(document, *points_at, "num_points", "point"));
  for (std::size_t index : point_elements) {
    QUOR_TRY(Point p, point(document, index));
    out.points.push_back(p);
  }
  // Runs after both lists are read, so a malformed point is reported ahead of gates that are out
  // of order.
  QUOR_TRY(increasing(out.gates, gate_elements, out.total_distance, out.kind));
  QUOR_TRY(increasing(out.points, point_elements, out.total_distance, out.kind));

  QUOR_TRY(const auto route_elements, records(document, *routes_at, "num_routes", "route"));
  for (std::size_t index : route_elements) {
    // Needs the track's kind to judge the direction and the final gate count to bound the splits.
    QUOR_TRY(Route r, route(document, index, out.kind, out.gates.size()));
    out.routes.push_back(std::move(r));
  }
  return out;
}

}  // namespace quor_formats::progress
