/*
 * Builds the node tree of the loading row: an absolutely placed row that holds a label and a
 * fixed-size holder with the ring image and its dot. The nodes are spawned once and carry marker
 * components, through which `present_system` later finds the row to show or hide and the ring
 * image to redraw. Nothing here animates.
 */
#include "quor_app/transition/loading_row.hpp"

#include "quor_app/transition/fade.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::transition {

namespace node = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// Each node is attached to its parent straight after spawning, so the call order fixes the order
// of siblings.
Entity child(World& world, Entity parent, node::Node n) {
  const Entity entity = world.spawn_with(n);
  quor_engine::ecs::set_parent(world, entity, parent);
  return entity;
}

const node::Colour label_colour = node::Colour::srgb(0.85f, 0.87f, 0.9f, 1.0f);

}  // namespace

Entity loading_row(World& world, Entity parent, std::string label,
                   quor_engine::assets::Handle<quor_engine::image::Image> ring, RowVariant variant) {
  // The row sits 56 px from the right and 44 px from the bottom, its text 16 px before the ring.
  node::Node row;
  row.position = node::Position::absolute;
  row.offsets.right = node::Val::px(56.0f);
  row.offsets.bottom = node::Val::px(44.0f);
  row.direction = node::Direction::row;
  row.align = node::Align::centre;
  row.column_gap = node::Val::px(16.0f);
  const Entity r = child(world, parent, row);
  // `Loading` is what `present_system` looks for, so only the overlay's row follows
  // `Fade::loading_on`. It starts hidden until that system decides; a plain row has no marker and
  // is left alone.
  if (variant == RowVariant::overlay) {
    world.insert(r, Loading{});
    world.insert(r, node::Visibility::hidden);
  }

  // The label is spawned before the ring holder, which puts it on the left in a row laid out in
  // spawn order.
  const Entity text_node = child(world, r, node::Node{});
  world.insert(text_node, text::Text{std::move(label)});
  world.insert(text_node, text::TextFont{text::default_font(), 20.0f, 400});
  world.insert(text_node, text::TextColour{label_colour});
  world.insert(text_node, text::TextLayout{text::Justify::left, false});

  node::Node holder;
  holder.width = node::Val::px(28.0f);
  holder.height = node::Val::px(28.0f);
  const Entity h = child(world, r, holder);
  world.insert(h, Circle{});
  spawn_ring(world, h, std::move(ring));
  return r;
}

void spawn_ring(World& world, Entity holder, quor_engine::assets::Handle<quor_engine::image::Image> ring) {
  node::Node image;
  image.position = node::Position::absolute;
  image.offsets.left = node::Val::px(0.0f);
  image.offsets.top = node::Val::px(0.0f);
  image.width = node::Val::px(28.0f);
  image.height = node::Val::px(28.0f);
  const Entity i = child(world, holder, image);
  world.insert(i, node::ImageNode{std::move(ring)});
  world.insert(i, RingImage{});

  // A 9 px dot in the middle of the 28 px ring.
  node::Node dot;
  // An odd size can't be centred in 28 on whole pixels: an offset of 10 and a size of 9 leave 10
  // px before the dot and 9 px after it.
  dot.position = node::Position::absolute;
  dot.offsets.left = node::Val::px(10.0f);
  dot.offsets.top = node::Val::px(10.0f);
  dot.width = node::Val::px(9.0f);
  dot.height = node::Val::px(9.0f);
  const Entity d = child(world, holder, dot);
  world.insert(d, node::BackgroundColour{label_colour});
}

}  // namespace quor_app::transition
