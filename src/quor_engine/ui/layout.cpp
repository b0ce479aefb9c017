/*
 * Turns the node trees into boxes in target pixels and a drawing index for each displayed node.
 * `run` copies the nodes into a flat array, links them by array index and places each root in its
 * camera's viewport; `place` and `place_absolute` then call each other down the tree. Sizes come
 * from below: an automatic length asks the children for theirs before the parent positions them.
 * Stacking is numbered once the boxes are known, and the world is written last, so sizing and
 * placing work on the copies.
 */
#include "quor_engine/ui/layout.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_engine::ui::layout {

using node::Align;
using node::ComputedNode;
using node::Direction;
using node::Display;
using node::Node;
using node::Position;
using node::Val;
using node::Visibility;

// A camera without a `RenderTarget` is taken to draw to a window, and a window target that names
// no window means the first entity found with `PrimaryWindow`. An image or window that cannot be
// found gives nothing, which callers must keep apart from a size of zero.
std::optional<Viewport> camera_viewport(const ecs::World& world, ecs::Entity camera) {
  if (!world.has<camera::Camera>(camera)) return std::nullopt;
  const auto* target = world.get<render::view::RenderTarget>(camera);
  const render::view::Target where = target != nullptr ? target->target : render::view::Target{render::view::WindowTarget{}};
  if (const auto* image = std::get_if<render::view::ImageTarget>(&where)) {
    const auto* images = world.resource<assets::Assets<quor_engine::image::Image>>();
    const auto* found = images != nullptr ? images->get(image->image) : nullptr;
    if (found == nullptr) return std::nullopt;
    return Viewport{static_cast<float>(found->width), static_cast<float>(found->height)};
  }
  const auto& window_target = std::get<render::view::WindowTarget>(where);
  std::optional<ecs::Entity> window = window_target.window;
  if (!window) {
    // The cast is there to run the query from a const world; the query asks for const access and
    // the loop stops at the first match.
    for (const ecs::Entity entity : const_cast<ecs::World&>(world).query<const window::PrimaryWindow>().entities()) {
      window = entity;
      break;
    }
  }
  const auto* found = window ? world.get<window::Window>(*window) : nullptr;
  if (found == nullptr) return std::nullopt;
  return Viewport{static_cast<float>(found->settings.width), static_cast<float>(found->settings.height)};
}

// Inactive cameras are passed over even when marked. The first marked camera wins whatever its
// order; without one, the highest order wins and a tie keeps the first found, so orders 0, 2, 2
// give the second camera.
std::optional<ecs::Entity> default_camera(ecs::World& world) {
  std::optional<ecs::Entity> marked;
  std::optional<ecs::Entity> highest;
  std::int32_t highest_order = 0;
  world.query<const camera::Camera>().for_each([&](ecs::Entity entity, const camera::Camera& camera) {
    if (!camera.active) return;
    if (world.has<node::DefaultUiCamera>(entity) && !marked) marked = entity;
    // `!highest` admits the first camera without comparing it to the initial 0, so a camera of
    // order -1 can still be chosen.
    if (!highest || camera.order > highest_order) {
      highest = entity;
      highest_order = camera.order;
    }
  });
  return marked ? marked : highest;
}

namespace {

// Stands for "no item" where an index into `items` is expected.
constexpr std::uint32_t none = 0xffffffffu;

// The working copy of one node for a single run. `children` holds indices into the same array
// rather than entities, and `result` is filled in by `place` or `hide`, then given its stack index
// by `run`.
struct Item {
  ecs::Entity entity;
  Node node;
  std::vector<std::uint32_t> children;
  bool text = false;
  Visibility visibility = Visibility::inherited;
  std::int32_t z = 0;
  std::optional<std::int32_t> global_z;
  ComputedNode result;
};

// Sizes and places the items. The methods keep references into `items` while they recurse, so the
// array must be complete before the first of them is called and must not grow afterwards.
class Layouter {
 public:
  Layouter(ecs::World& world, float scale) : world_(world), scale_(scale) {}

  std::vector<Item> items;

  // Border-box lengths in target pixels.
  std::optional<float> resolve(Val v, std::optional<float> basis) const {
    switch (v.kind) {
      case Val::Kind::px: return v.value * scale_;
      case Val::Kind::percent:
        // Without a basis a percentage is as good as automatic, so callers fall back to the
        // content's size or to zero.
        if (!basis) return std::nullopt;
        // The basis is in target pixels already, so the scale is left out: at scale 2, 10 px gives
        // 20, while 50 per cent of 380 stays 190.
        return *basis * v.value / 100.0f;
      case Val::Kind::automatic: return std::nullopt;
    }
    return std::nullopt;
  }
  // For gaps, padding and margins, where automatic means zero.
  float length(Val v, std::optional<float> basis) const { return resolve(v, basis).value_or(0.0f); }

  // The minimum is applied after the maximum and so wins when the two conflict: 40 with a maximum
  // of 30 and a minimum of 50 becomes 30, then 50. The last line catches negative lengths, such as
  // a stretched child whose margins exceed its container.
  float clamp(float v, Val min, Val max, std::optional<float> basis) const {
    if (auto upper = resolve(max, basis)) v = std::min(v, *upper);
    if (auto lower = resolve(min, basis)) v = std::max(v, *lower);
    return std::max(v, 0.0f);
  }
  float clamp_w(const Node& n, float v, std::optional<float> basis) const { return clamp(v, n.min_width, n.max_width, basis); }
  float clamp_h(const Node& n, float v, std::optional<float> basis) const { return clamp(v, n.min_height, n.max_height, basis); }

  float pad_x(const Node& n, std::optional<float> basis) const { return length(n.padding.left, basis) + length(n.padding.right, basis); }
  // The callers pass a width as the basis here and in `margin_y` too, so top and bottom
  // percentages follow the width, not the height.
  float pad_y(const Node& n, std::optional<float> basis) const { return length(n.padding.top, basis) + length(n.padding.bottom, basis); }
  float margin_x(const Node& n, std::optional<float> basis) const { return length(n.margin.left, basis) + length(n.margin.right, basis); }
  float margin_y(const Node& n, std::optional<float> basis) const { return length(n.margin.top, basis) + length(n.margin.bottom, basis); }

  bool in_flow(std::uint32_t i) const {
    return items[i].node.display != Display::none && items[i].node.position == Position::relative;
  }

  // The in-flow children's extent on one axis: summed with the gaps between them along the
  // node's direction, the largest across it.
  template <class F>
  float children_extent(const Item& item, bool along, float gap, F&& extent) {
    float sum = 0.0f;
    float largest = 0.0f;
    std::size_t count = 0;
    for (const std::uint32_t c : item.children) {
      if (!in_flow(c)) continue;
      const float e = extent(c);
      sum += e;
      largest = std::max(largest, e);
      ++count;
    }
    if (!along) return largest;
    // Gaps lie between children, not around them: three children of 10 with a gap of 5 take 30 +
    // 10 = 40, and a single child takes no gap.
    return count > 1 ? sum + gap * static_cast<float>(count - 1) : sum;
  }

  // The content-based width of a node offered `avail` pixels by its container.
  float intrinsic_width(std::uint32_t i, std::optional<float> avail) {
    const Item& item = items[i];
    const Node& n = item.node;
    const float pads = pad_x(n, avail);
    // An unknown offer stays unknown instead of becoming zero, so a child with a percentage width
    // falls back to its content rather than collapsing.
    const std::optional<float> inner = avail ? std::optional<float>(std::max(*avail - pads, 0.0f)) : std::nullopt;
    if (item.text) {
      const auto measured = text::measure(world_, item.entity, scale_, inner);
      return (measured ? measured->width : 0.0f) + pads;
    }
    const float gap = length(n.column_gap, inner);
    // Two children of 30 in a row with a gap of 4 and a padding of 5 on each side give 64 + 10 =
    // 74; in a column the wider child decides, giving 40.
    return children_extent(item, n.direction == Direction::row, gap, [&](std::uint32_t c) {
             return outer_width(c, inner) + margin_x(items[c].node, inner);
           }) +
           pads;
  }

  // The content-based height of a node of border-box width `width`.
  float intrinsic_height(std::uint32_t i, float width, std::optional<float> basis) {
    const Item& item = items[i];
    const Node& n = item.node;
    const float pads = pad_y(n, basis);
    // The width is settled before the height because a text is measured within it and children
    // resolve their percentages against it.
    const float inner = std::max(width - pad_x(n, basis), 0.0f);
    if (item.text) {
      const auto measured = text::measure(world_, item.entity, scale_, inner);
      return (measured ? measured->height : 0.0f) + pads;
    }
    // The content height is what is being worked out, so there is no basis yet: a percentage row
    // gap counts as zero here, and a child's percentage height below falls back to its content.
    const float gap = length(n.row_gap, std::nullopt);
    return children_extent(item, n.direction == Direction::column, gap, [&](std::uint32_t c) {
             return outer_height(c, outer_width(c, inner), inner, std::nullopt) + margin_y(items[c].node, inner);
           }) +
           pads;
  }

  // The border-box width: the node's own if it resolves, otherwise that of its content, clamped
  // either way. It recurses through `intrinsic_width` down to texts, childless nodes or nodes with
  // a width that resolves.
  float outer_width(std::uint32_t i, std::optional<float> basis) {
    const Node& n = items[i].node;
    const auto w = resolve(n.width, basis);
    return clamp_w(n, w ? *w : intrinsic_width(i, basis), basis);
  }
  // Needs the node's final `width`, since the content's height depends on it. `width_basis` is the
  // container's width, used for the padding, while `basis` is the container's height or nothing
  // while that is unknown.
  float outer_height(std::uint32_t i, float width, std::optional<float> width_basis, std::optional<float> basis) {
    const Node& n = items[i].node;
    const auto h = resolve(n.height, basis);
    return clamp_h(n, h ? *h : intrinsic_height(i, width, width_basis), basis);
  }

  // Gives the whole subtree empty boxes but keeps the tree's camera on them. `collect` does not
  // visit these nodes, so they get no stacking number either.
  void hide(std::uint32_t i, ecs::Entity camera) {
    items[i].result = ComputedNode{};
    items[i].result.camera = camera;
    for (const std::uint32_t c : items[i].children) hide(c, camera);
  }

  // Fixes the box of one node, then those of its subtree. The children in flow are all sized
  // first, because justification needs their total before the first can be positioned; then each
  // is placed in turn.
  void place(std::uint32_t i, float x, float y, float w, float h, bool parent_visible, ecs::Entity camera) {
    Item& item = items[i];
    // `visible` shows a node even under a hidden parent, whereas `inherited` follows the parent; a
    // hidden node still keeps its room.
    const bool visible = item.visibility == Visibility::visible ||
                         (item.visibility == Visibility::inherited && parent_visible);
    // The stack index is 0 for now; `run` numbers the nodes once the contexts are sorted.
    item.result = ComputedNode{x, y, w, h, 0, visible, camera};
    const Node n = item.node;
    // Padding in per cent is of the node's own width here (its container's width was only an
    // offer when it was sized), the same basis text placement uses.
    const float cx = x + length(n.padding.left, w);
    const float cy = y + length(n.padding.top, w);
    const float cw = std::max(w - pad_x(n, w), 0.0f);
    const float ch = std::max(h - pad_y(n, w), 0.0f);
    const bool row = n.direction == Direction::row;

    struct Placed {
      std::uint32_t index;
      float w, h;
      float ml, mr, mt, mb;
    };
    std::vector<Placed> flow;
    for (const std::uint32_t c : item.children) {
      const Node& cn = items[c].node;
      if (cn.display == Display::none) {
        // An undisplayed child is settled here for good; an absolute one is left for the last
        // loop, since it takes no part in the sums.
        hide(c, camera);
        continue;
      }
      if (cn.position == Position::absolute) continue;
      Placed p{c, 0, 0, length(cn.margin.left, cw), length(cn.margin.right, cw), length(cn.margin.top, cw),
               length(cn.margin.bottom, cw)};
      // Stretching applies to an automatic size across the direction, less the margins: a content
      // width of 384 gives a bar of 384, or 100 if that is its maximum. Other children take their
      // own or their content's size.
      if (!row && cn.width.is_auto() && n.align == Align::stretch) {
        p.w = clamp_w(cn, cw - p.ml - p.mr, cw);
      } else {
        p.w = outer_width(c, cw);
      }
      if (row && cn.height.is_auto() && n.align == Align::stretch) {
        p.h = clamp_h(cn, ch - p.mt - p.mb, ch);
      } else {
        // Uses the width just settled, so a text gets the height of its lines at that width.
        p.h = outer_height(c, p.w, cw, ch);
      }
      flow.push_back(p);
    }

    const float main_size = row ? cw : ch;
    const float cross_size = row ? ch : cw;
    const float gap = length(row ? n.column_gap : n.row_gap, main_size);
    float used = flow.empty() ? 0.0f : gap * static_cast<float>(flow.size() - 1);
    for (const Placed& p : flow) used += row ? p.w + p.ml + p.mr : p.h + p.mt + p.mb;
    // Nothing is shrunk to fit, so this can be negative. With 140 used of 100, centring starts at
    // -20 and spills over both ends, while end justification starts at -40.
    const float free = main_size - used;
    float cursor = n.justify == Align::centre ? free * 0.5f : n.justify == Align::end ? free : 0.0f;
    for (const Placed& p : flow) {
      const float main_before = row ? p.ml : p.mt;
      const float main_len = row ? p.w : p.h;
      const float main_after = row ? p.mr : p.mb;
      const float cross_before = row ? p.mt : p.ml;
      const float cross_len = row ? p.h : p.w;
      const float cross_after = row ? p.mb : p.mr;
      // The room left across the direction, margins included: a child 20 high in a row 300 high
      // has 280 free, so centring puts it at 140 and end alignment at 280.
      const float cross_free = cross_size - cross_before - cross_len - cross_after;
      const float cross = n.align == Align::centre ? cross_before + cross_free * 0.5f
                          : n.align == Align::end  ? cross_before + cross_free
                                                   : cross_before;
      const float main = cursor + main_before;
      const float px = row ? cx + main : cx + cross;
      const float py = row ? cy + cross : cy + main;
      // The size found above is handed down, so the child takes it as given and does not measure
      // itself again.
      place(p.index, px, py, p.w, p.h, visible, camera);
      cursor += main_before + main_len + main_after + gap;
    }

    // Absolutely placed children sit in the padding box.
    for (const std::uint32_t c : item.children) {
      const Node& cn = items[c].node;
      if (cn.display == Display::none || cn.position != Position::absolute) continue;
      // The offsets count from the node's own box, not from inside its padding; the padding is
      // passed along for a child that has no offset on an axis.
      place_absolute(c, x, y, w, h, visible, camera, length(n.padding.left, w), length(n.padding.top, w));
    }
  }

  // A node placed at its offsets inside the box (x, y, w, h); without offsets it starts at the
  // box's content corner (pl, pt from its edges).
  void place_absolute(std::uint32_t c, float x, float y, float w, float h, bool visible, ecs::Entity camera, float pl,
                      float pt) {
    const Node& cn = items[c].node;
    const float ml = length(cn.margin.left, w);
    const float mr = length(cn.margin.right, w);
    const float mt = length(cn.margin.top, w);
    const float mb = length(cn.margin.bottom, w);
    const auto left = resolve(cn.offsets.left, w);
    const auto right = resolve(cn.offsets.right, w);
    const auto top = resolve(cn.offsets.top, h);
    const auto bottom = resolve(cn.offsets.bottom, h);
    float cw;
    // The size is chosen in this order: one that resolves, the span between two opposite offsets,
    // then the content. With a box 400 wide, left 10, right 20 and no margins, an automatic width
    // becomes 370.
    if (const auto fixed = resolve(cn.width, w)) {
      cw = clamp_w(cn, *fixed, w);
    } else if (left && right) {
      cw = clamp_w(cn, w - *left - *right - ml - mr, w);
    } else {
      cw = outer_width(c, w);
    }
    float chh;
    if (const auto fixed = resolve(cn.height, h)) {
      chh = clamp_h(cn, *fixed, h);
    } else if (top && bottom) {
      chh = clamp_h(cn, h - *top - *bottom - mt - mb, h);
    } else {
      chh = outer_height(c, cw, w, h);
    }
    // With both offsets set the left one positions the node. With the right one alone, a node 40
    // wide at 5 from the edge of a 400 box starts at 400 - 5 - 40 = 355. The top goes before the
    // bottom in the same way.
    const float px = left ? x + *left + ml : right ? x + w - *right - mr - cw : x + pl + ml;
    const float py = top ? y + *top + mt : bottom ? y + h - *bottom - mb - chh : y + pt + mt;
    place(c, px, py, cw, chh, visible, camera);
  }

 private:
  ecs::World& world_;
  float scale_;
};

// Drawing order: stacking contexts (roots and nodes with a global z-index) ordered by global z,
// then local z, then tree order; inside a context, depth first with siblings by local z.
struct Context {
  std::int32_t global;
  std::int32_t local;
  // The context's place in the order of discovery, which settles ties in both z-indices.
  std::size_t sequence;
  std::vector<std::uint32_t> nodes;
};

// Appends a node and its descendants in drawing order. A parent is added before its children and
// is therefore drawn beneath those in its own context.
void collect(std::vector<Item>& items, std::uint32_t i, std::size_t context, std::vector<Context>& contexts) {
  contexts[context].nodes.push_back(i);
  std::vector<std::uint32_t> children;
  for (const std::uint32_t c : items[i].children) {
    if (items[c].node.display != Display::none) children.push_back(c);
  }
  // The sort must be stable so that siblings of equal z keep the order of the child list.
  std::stable_sort(children.begin(), children.end(), [&](std::uint32_t a, std::uint32_t b) { return items[a].z < items[b].z; });
  for (const std::uint32_t c : children) {
    if (items[c].global_z) {
      // A global z-index takes the child and its subtree out of the current context. Contexts are
      // handed on by index because this push may move the array, which would leave a reference
      // dangling.
      contexts.push_back({*items[c].global_z, items[c].z, contexts.size(), {}});
      collect(items, c, contexts.size() - 1, contexts);
    } else {
      collect(items, c, context, contexts);
    }
  }
}

}  // namespace

Stats run(ecs::World& world) {
  const auto* scale_resource = world.resource<node::UiScale>();
  const float scale = scale_resource != nullptr ? scale_resource->scale : 1.0f;
  Layouter layouter(world, scale);
  std::vector<Item>& items = layouter.items;

  // One pass over the nodes' components, in entity order (the roots' tree order).
  struct Links {
    const ecs::Children* children;
    const ecs::Parent* parent;
  };
  // Runs parallel to `items`. The pointers lead into the world's components, so they are used up
  // before the results are inserted.
  std::vector<Links> links;
  world.query<const Node, ecs::Opt<const Visibility>, ecs::Opt<const node::ZIndex>, ecs::Opt<const node::GlobalZIndex>,
              ecs::Opt<const text::Text>, ecs::Opt<const ecs::Children>, ecs::Opt<const ecs::Parent>>()
      .for_each([&](ecs::Entity entity, const Node& n, const Visibility* v, const node::ZIndex* z,
                    const node::GlobalZIndex* g, const text::Text* text, const ecs::Children* children,
                    const ecs::Parent* parent) {
        Item item;
        item.entity = entity;
        item.node = n;
        item.text = text != nullptr;
        if (v != nullptr) item.visibility = *v;
        if (z != nullptr) item.z = z->value;
        if (g != nullptr) item.global_z = g->value;
        items.push_back(std::move(item));
        links.push_back({children, parent});
      });
  std::vector<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Makes the tree order of the roots depend on entity indices and not on the order in which the
  // query yields them.
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return items[a].entity.index < items[b].entity.index; });
  // Maps an entity's index to its position in `items`: entities 2 and 5 stored at 0 and 1 give six
  // slots, with `none` in the other four.
  std::vector<std::uint32_t> slot;
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    const std::uint32_t index = items[i].entity.index;
    if (index >= slot.size()) slot.resize(std::size_t{index} + 1, none);
    slot[index] = i;
  }
  const auto index_of = [&](ecs::Entity e) -> std::uint32_t {
    if (e.index >= slot.size() || slot[e.index] == none) return none;
    // The whole entity is compared, so a stale one that merely shares its index with a node is not
    // taken for that node.
    return items[slot[e.index]].entity == e ? slot[e.index] : none;
  };
  std::vector<std::uint32_t> roots;
  for (const std::uint32_t i : order) {
    if (links[i].children != nullptr) {
      for (const ecs::Entity child : links[i].children->entities) {
        if (const std::uint32_t c = index_of(child); c != none) items[i].children.push_back(c);
      }
    }
    // A node whose parent is not itself a node starts a tree of its own, as one without a parent
    // does.
    if (links[i].parent == nullptr || index_of(links[i].parent->entity) == none) roots.push_back(i);
  }

  const std::optional<ecs::Entity> fallback = default_camera(world);
  std::vector<Context> contexts;
  for (const std::uint32_t r : roots) {
    std::optional<ecs::Entity> camera;
    // A target camera that no longer exists does not fall back to the default one. Such a root
    // gets a null camera and an empty viewport: it is still laid out, but it starts out not
    // visible.
    if (const auto* target = world.get<node::TargetCamera>(items[r].entity)) {
      if (world.has<camera::Camera>(target->camera)) camera = target->camera;
    } else {
      camera = fallback;
    }
    const std::optional<Viewport> viewport = camera ? camera_viewport(world, *camera) : std::nullopt;
    const Viewport view = viewport.value_or(Viewport{});
    const ecs::Entity camera_entity = camera && viewport ? *camera : ecs::Entity::null();
    if (items[r].node.display == Display::none) {
      layouter.hide(r, camera_entity);
      continue;
    }
    // Roots are placed this way whatever their `position` says, with the viewport as the box, so
    // their offsets and margins count from its edges.
    layouter.place_absolute(r, 0.0f, 0.0f, view.width, view.height, camera_entity != ecs::Entity::null(), camera_entity,
                            0.0f, 0.0f);
    contexts.push_back({items[r].global_z.value_or(0), items[r].z, contexts.size(), {}});
    collect(items, r, contexts.size() - 1, contexts);
  }
  // Local z is compared only within one global z, so a root at local 100 and global 0 stays below
  // a nested node at global 5.
  std::stable_sort(contexts.begin(), contexts.end(), [](const Context& a, const Context& b) {
    if (a.global != b.global) return a.global < b.global;
    if (a.local != b.local) return a.local < b.local;
    return a.sequence < b.sequence;
  });
  std::uint32_t stack = 0;
  for (const Context& context : contexts) {
    // The numbers run on across contexts, so no two collected nodes share one and a higher number
    // means drawn later.
    for (const std::uint32_t i : context.nodes) items[i].result.stack_index = stack++;
  }

  Stats stats;
  stats.nodes = items.size();
  for (Item& item : items) {
    if (world.has<ComputedNode>(item.entity)) {
      // An equal result is left untouched, so change detection stays quiet for nodes that did not
      // move; a node's first result has to be inserted.
      if (world.set_if_neq(item.entity, item.result)) ++stats.written;
    } else {
      world.insert(item.entity, item.result);
      ++stats.written;
    }
  }
  return stats;
}

void install(App& app) {
  app.add_system(Stage::post_update, "ui_layout", [](ecs::World& world) { run(world); })
      .after(labels::transform_propagation);
}

}  // namespace quor_engine::ui::layout
