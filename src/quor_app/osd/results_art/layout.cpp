/*
 * Turns the first scene of a display file into the flat list of things a results screen draws.
 * layout() finds the animation that moves camera and screen together, takes the camera pose,
 * places the tree below the screen's root, finds the stacked row, measures the row pitch, then
 * keeps or skips each rendered node and works out which text it shows. Most steps share the
 * `placed` list, whose order puts parents before children. The strip is prepared last, because its
 * members get their text keys while the items are collected.
 */
#include "quor_app/osd/results_art/layout.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace quor_app::results_art {

namespace osd = quor_formats::osd;

std::string_view screen_name(Screen screen) {
  switch (screen) {
    case Screen::Results:
      return "Results";
    case Screen::DriftScoreboard:
      return "DriftScoreboard";
    case Screen::Stats:
      return "Stats";
  }
  // Reached only by a value outside the enumeration; such a value is treated as Results, here and
  // in screen_layout().
  return "Results";
}

// The tables are static, so the returned reference stays valid for the rest of the program.
const ScreenLayout& screen_layout(Screen screen) {
  static const ScreenLayout results{
      "screen/pause_leaderboards=leaderboards",
      "",
      "gadget/list_items=",
      "gadget/list_titles=titles",
      {{"null=race_results", 1}, {"null=drift_results", 2}},
      {"title_0", "title_1"},
      {"table_title"},
      {"text=timer", "{30}component/leaderboard_arrow=arrow", "library/image_flag=flag",
       "component/leaderboard_noscroll=noscroll"},
      12};
  static const ScreenLayout drift{"screen/drift_scoreboard=drift_scoreboard",
                                "",
                                "gadget/drift_list_items=",
                                "gadget/drift_list_titles=drift_titles",
                                {{"null=online_leaderboard", 0}, {"null=event_standings", 0}},
                                {"title_01"},
                                {},
                                {},
                                7};
  // This screen names a camera event, so layout() takes the pose at that event's time.
  static const ScreenLayout stats{"screen/post_race_stats=post_race_stats",
                                "post_race_stats_cam",
                                "",
                                "",
                                {},
                                {},
                                {},
                                {"component/post_race_stats_normal=norm_02"},
                                0};
  switch (screen) {
    case Screen::Results:
      return results;
    case Screen::DriftScoreboard:
      return drift;
    case Screen::Stats:
      return stats;
  }
  return results;
}

// Gives text such as "effect:2,gated:14", or an empty string when nothing was skipped.
std::string Layout::skipped_text() const {
  // The map is ordered by name already.
  std::string out;
  for (const auto& [name, count] : skipped) {
    if (!out.empty()) out += ',';
    out += fmt::format("{}:{}", name, count);
  }
  return out;
}

namespace {

// A channel may address its node by id or by name, and both count.
bool targets(const osd::Channel& channel, const osd::Node& node) {
  return channel.target == node.id || channel.target == node.name();
}

std::optional<std::size_t> first_named(const osd::Scene& scene, std::string_view name) {
  for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
    if (scene.nodes[i].name() == name) return i;
  }
  return std::nullopt;
}

// The pointers lead into the animation's own channel list and hold only while the scene is left
// unchanged.
std::vector<const osd::Channel*> channels_on(const osd::Animation& animation, const osd::Node& node) {
  std::vector<const osd::Channel*> out;
  for (const auto& channel : animation.channels) {
    if (targets(channel, node)) out.push_back(&channel);
  }
  return out;
}

Point translation(const osd::Matrix& m) { return {m[12], m[13], m[14]}; }

// Two kinds of index meet here: `node` counts in the scene's nodes, `parent` and `children` count
// in the placed list. Mixing them up still compiles.
struct Placed {
  std::optional<std::size_t> parent;  // placed index
  std::size_t node = 0;
  osd::Matrix world = osd::identity;
  std::size_t depth = 0;
  std::vector<std::size_t> children;  // placed indices
};

// The local transform while placing: slid by the first translation channel that yields a slide.
osd::Matrix sliding_local(const osd::Node& node, const std::vector<const osd::Channel*>& translations) {
  osd::Matrix local = node.local;
  for (const osd::Channel* channel : translations) {
    // A channel that yields no slide passes the turn to the next. The break keeps a second sliding
    // channel from replacing the first, and with no slide at all the node keeps its own transform.
    if (const auto to = slide(*channel, translation(local))) {
      local[12] = (*to)[0];
      local[13] = (*to)[1];
      local[14] = (*to)[2];
      break;
    }
  }
  return local;
}

bool in(std::span<const std::string_view> list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

// Different fields can share a column: "time" and "score" both go to 2, "amount" and
// "drift_amount" both to 9. A name not listed has no column.
std::optional<std::size_t> table_column(std::string_view field) {
  static constexpr std::pair<std::string_view, std::size_t> columns[] = {
      {"position", 0}, {"driver", 1},     {"time", 2},       {"score", 2},   {"car", 3},
      {"team", 4},     {"points", 5},     {"class", 6},      {"difference", 7},
      {"drift_type", 8}, {"amount", 9},   {"drift_amount", 9}};
  for (const auto& [name, column] : columns) {
    if (name == field) return column;
  }
  return std::nullopt;
}

std::optional<std::size_t> drift_row(std::string_view name) {
  static constexpr std::pair<std::string_view, std::size_t> rows[] = {
      {"drift_speed", 0}, {"drift_time", 1}, {"drift_score", 2}, {"avg_speed", 3},
      {"avg_dist", 4},    {"avg_angle", 5},  {"total", 6}};
  for (const auto& [row, index] : rows) {
    if (row == name) return index;
  }
  return std::nullopt;
}

}  // namespace

// Reads only the first scene. A missing root, camera, target or camera animation ends the work
// with an error, while a node that cannot be drawn is merely counted in `skipped`.
Result<Layout> layout(std::span<const osd::Scene> scenes, const ScreenLayout& screen) {
  if (scenes.empty()) return fail(fmt::format("no {}", screen.root));
  const osd::Scene& scene = scenes[0];
  const auto root = first_named(scene, screen.root);
  if (!root) return fail(fmt::format("no {}", screen.root));
  const auto camera = first_named(scene, "camera=camera1");
  if (!camera) return fail("no camera=camera1");
  const auto target = first_named(scene, "target=camera1");
  if (!target) return fail("no target=camera1");

  // The camera animation is known by what it drives, not by its name: it is the first with
  // channels on both the camera and the root.
  const osd::Animation* moving = nullptr;
  for (const auto& animation : scene.animations) {
    const bool on_camera = std::ranges::any_of(animation.channels, [&](const auto& c) { return targets(c, scene.nodes[*camera]); });
    const bool on_root = std::ranges::any_of(animation.channels, [&](const auto& c) { return targets(c, scene.nodes[*root]); });
    if (on_camera && on_root) {
      moving = &animation;
      break;
    }
  }
  if (moving == nullptr) return fail("no animation moves the camera with the screen");

  Layout out;
  if (!screen.camera_event.empty()) {
    const osd::Event* event = moving->event(screen.camera_event);
    if (event == nullptr) return fail(fmt::format("no event {}", screen.camera_event));
    const float time = event->at(moving->default_frame, 0.0f).position;
    QUOR_TRY(out.camera.pose, pose_at(scene, *moving, *camera, *target, time));
  } else {
    QUOR_TRY(out.camera.pose, pose(scene, *moving, *root, *camera, *target));
  }
  for (const auto& c : scene.cameras) {
    if (c.node == *camera) {
      // The near distance is raised to at least 0.1, so 0.01 becomes 0.1 while 0.5 stays. The far
      // distance is taken as it is.
      out.camera.near = std::max(c.near, 0.1f);
      out.camera.far = c.far;
      break;
    }
  }
  const float t = out.camera.pose.time;

  // Translation channels by node id, over every animation but the camera's.
  std::map<std::string, std::vector<const osd::Channel*>, std::less<>> translations;
  for (const auto& animation : scene.animations) {
    // Compared by address, which works because `moving` points into this same vector.
    if (&animation == moving) continue;
    for (const auto& channel : animation.channels) {
      if (channel.semantic == osd::Semantic::Translation) translations[channel.target].push_back(&channel);
    }
  }
  // Channels addressed by id come before those addressed by name, and that order counts because
  // sliding_local() stops at the first that slides. When id and name are equal, the second lookup
  // is left out so that no channel is listed twice.
  auto translations_of = [&](const osd::Node& node) {
    std::vector<const osd::Channel*> found;
    if (const auto a = translations.find(node.id); a != translations.end()) found = a->second;
    if (node.name() != node.id) {
      if (const auto b = translations.find(node.name()); b != translations.end()) {
        found.insert(found.end(), b->second.begin(), b->second.end());
      }
    }
    return found;
  };

  // The root's chain, animated by the camera animation at the pose time.
  std::vector<std::size_t> chain;
  // Goes from the root up to the outermost ancestor. The size limit ends the walk if the parent
  // links form a loop.
  for (std::optional<std::size_t> n = root; n && chain.size() <= scene.nodes.size(); n = scene.nodes[*n].parent) {
    if (*n >= scene.nodes.size()) return fail(fmt::format("no {}", screen.root));
    chain.push_back(*n);
  }
  osd::Matrix base = osd::identity;
  // Composes from the outermost ancestor inwards and stops before index 0, the root itself, whose
  // transform is added when it is placed. For a chain {5, 2, 0}, nodes 0 and 2 go into the base
  // and node 5 does not.
  for (std::size_t k = chain.size(); k-- > 1;) {
    const osd::Node& node = scene.nodes[chain[k]];
    base = osd::compose(base, animated(node.local, channels_on(*moving, node), t));
  }

  // Placing: the tree below the root, parents before children, in scene order among siblings.
  std::vector<std::vector<std::size_t>> children(scene.nodes.size());
  for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
    // Parents out of range and nodes that are their own parent are left out, so such nodes are
    // reached only if they are the root.
    if (const auto p = scene.nodes[i].parent; p && *p < scene.nodes.size() && *p != i) children[*p].push_back(i);
  }
  std::vector<Placed> placed;
  {
    const osd::Node& r = scene.nodes[*root];
    // The camera animation is applied to the root and its ancestors only. Nodes below take their
    // own transform, slid by the other animations.
    placed.push_back(Placed{std::nullopt, *root, osd::compose(base, animated(r.local, channels_on(*moving, r), t)), 0, {}});
    std::vector<bool> seen(scene.nodes.size(), false);
    seen[*root] = true;
    // Depth first with an explicit stack; no recursion on file data.
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // placed parent, next child position
    stack.emplace_back(0, 0);
    while (!stack.empty()) {
      auto& [parent, next] = stack.back();
      const auto& kids = children[placed[parent].node];
      if (next >= kids.size()) {
        stack.pop_back();
        continue;
      }
      // The position is advanced before the push further down, which may move the stack's storage
      // and leave `parent` and `next` dangling.
      const std::size_t n = kids[next++];
      // Each node is placed once at most, so a loop leading back to the root ends here.
      if (seen[n]) continue;
      seen[n] = true;
      const osd::Node& node = scene.nodes[n];
      const std::size_t index = placed.size();
      const std::size_t p = parent;
      placed.push_back(Placed{p, n, osd::compose(placed[p].world, sliding_local(node, translations_of(node))),
                              placed[p].depth + 1, {}});
      placed[p].children.push_back(index);
      stack.emplace_back(index, 0);
    }
  }
  auto name_of = [&](std::size_t p) { return scene.nodes[placed[p].node].name(); };

  // The stacked row.
  std::optional<std::size_t> stacker;
  for (std::size_t p = 0; p < placed.size() && !stacker; ++p) {
    // Childless nodes are ruled out first, because all_of is true for an empty list and would
    // accept them.
    if (!name_of(p).starts_with("stacker_left=") || placed[p].children.empty()) continue;
    if (std::ranges::all_of(placed[p].children, [&](std::size_t c) { return trailing_number(name_of(c)).has_value(); })) {
      stacker = p;
    }
  }
  std::map<std::size_t, std::size_t> member_of;  // placed -> member
  std::vector<Member> members;
  if (stacker) {
    std::vector<std::size_t> todo{*stacker};
    std::vector<std::size_t> order;
    while (!todo.empty()) {
      const std::size_t p = todo.back();
      todo.pop_back();
      order.push_back(p);
      for (auto c = placed[p].children.rbegin(); c != placed[p].children.rend(); ++c) todo.push_back(*c);
    }
    // Placed order puts parents before children, so the lookup of a member's parent below finds it
    // already entered.
    std::ranges::sort(order);  // placed order
    for (const std::size_t p : order) {
      const osd::Node& node = scene.nodes[placed[p].node];
      Member m;
      // The stacker itself gets no parent member, as its parent lies outside the row. That
      // parent's transform comes back as the strip's base.
      if (p != *stacker && placed[p].parent) m.parent = member_of.at(*placed[p].parent);
      m.placed = p;
      m.name = std::string(node.name());
      m.local = sliding_local(node, translations_of(node));
      // The two ends are put in order, so bounds given as 3 and -1 still make an extent from -1 to
      // 3.
      if (node.render) m.own = Extent{std::min(node.bounds[0], node.bounds[3]), std::max(node.bounds[0], node.bounds[3])};
      // Taken before the push, the size is the index this member is about to get.
      member_of[p] = members.size();
      members.push_back(std::move(m));
    }
  }

  // Row pitch.
  if (!screen.row_prefix.empty()) {
    const std::string row0 = fmt::format("{}0", screen.row_prefix);
    const std::string row1 = fmt::format("{}1", screen.row_prefix);
    std::optional<std::size_t> a;
    std::optional<std::size_t> b;
    for (std::size_t p = 0; p < placed.size(); ++p) {
      if (!a && name_of(p) == row0) a = p;
      if (!b && name_of(p) == row1) b = p;
    }
    if (!a || !b) return fail(fmt::format("{}: no row pitch", screen.row_prefix));
    const Point p0 = translation(placed[*a].world);
    const Point p1 = translation(placed[*b].world);
    out.row_pitch = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  }

  const auto colours = state_colours(scene);
  std::map<std::size_t, std::size_t> material_defs;  // scene material -> definition
  const std::string row0 = fmt::format("{}0", screen.row_prefix);
  for (std::size_t p = 0; p < placed.size(); ++p) {
    const osd::Node& node = scene.nodes[placed[p].node];
    if (!node.render) continue;
    // Index 0 is the node itself and index 1 its parent; the tests below rely on this
    // nearest-first order.
    std::vector<std::string_view> names;  // the node's name, then its placed ancestors' up to the root
    for (std::optional<std::size_t> q = p; q; q = placed[*q].parent) names.push_back(name_of(*q));
    const auto any = [&](auto&& test) { return std::ranges::any_of(names, test); };

    bool hidden = any([&](std::string_view n) { return in(screen.hidden, n); }) || node.name() == "scroller_v_manual=centre_face";
    if (!screen.row_prefix.empty()) {
      // Only row 0 is kept, as the template for the others. With the prefix "gadget/list_items=",
      // all that lies under "gadget/list_items=3" is dropped.
      hidden = hidden || any([&](std::string_view n) { return n.starts_with(screen.row_prefix) && n != row0; });
    }
    std::uint8_t head = 0;
    bool gated = false;
    // Looks up to three ancestors above for a content node. The name one step below it on the path
    // must be one of the screen's heads, and otherwise the node is gated. On the Results screen, a
    // text under "null=drift_results" inside the content node gets variant 2. Without a content
    // node that near, the variant stays 0 and the node is kept.
    for (std::size_t k = 1; k <= 3 && k < names.size(); ++k) {
      if (!names[k].ends_with("library_simple=content")) continue;
      const auto found = std::ranges::find(screen.heads, names[k - 1], &Head::name);
      if (found == screen.heads.end()) {
        gated = true;
      } else {
        head = found->variant;
      }
      break;
    }
    if (hidden || gated) {
      ++out.skipped["gated"];
      continue;
    }

    const std::size_t material_index = node.render->material;
    // The index comes from the scene's data, so it is checked before use. A bad index, an unknown
    // shader family and values that cannot be read all count as "effect".
    if (material_index >= scene.materials.size()) {
      ++out.skipped["effect"];
      continue;
    }
    const osd::Material& material = scene.materials[material_index];
    const auto family = fe3d::family(material.shader_group);
    const auto values = fe3d::values(material);
    if (!family || !values) {
      ++out.skipped["effect"];
      continue;
    }

    Item item;
    item.scene = 0;
    item.node = placed[p].node;
    item.placed = p;
    item.family = *family;
    item.matrix = placed[p].world;
    item.bounds = node.bounds;
    item.name = std::string(node.name());
    item.head_variant = head;
    item.template_row = !screen.row_prefix.empty() && any([&](std::string_view n) { return n == row0; });
    item.titles = !screen.titles.empty() && any([&](std::string_view n) { return n == screen.titles; });
    item.pill = item.template_row && any([](std::string_view n) { return n == "null=track_info_pill"; });
    item.scroll_bar = any([](std::string_view n) { return n == "null=scrollbar"; });
    if (any([](std::string_view n) { return n == "component/post_race_stats_chunky=chunky"; })) {
      item.stats_variant = 1;
    } else if (any([](std::string_view n) { return n == "component/post_race_stats_normal=norm_01"; })) {
      item.stats_variant = 0;
    }

    if (node.text) {
      item.shape = TextShape{*node.text};
      const std::string_view name = node.name();
      const std::string_view field = name.starts_with("text=") ? name.substr(5) : std::string_view{};
      // The tests run from the most specific place to the least, and the first to set a kind wins.
      // A text inside the stacked row is kind 5 whatever its name is.
      std::optional<TextKind> kind;
      if (member_of.contains(p)) {
        kind = 5;
      } else if (in(screen.title_texts, field)) {
        kind = 0;
      } else if (in(screen.table_title_texts, field)) {
        kind = 1;
      } else if (field.size() == 1 && std::string_view("123456").find(field[0]) != std::string_view::npos) {
        const bool chunky = item.stats_variant == 1;
        // The digit's place in this string is its column. Field "5" of a chunky block is column 1,
        // as is field "2" of a normal one. A digit from the other set gets no kind here.
        const std::string_view order = chunky ? "654" : "123";
        if (const auto at = order.find(field[0]); at != std::string_view::npos) {
          kind = 6;
          item.text_column = at;
        }
      }
      if (!kind) {
        for (const std::string_view n : names) {
          std::string_view rest;
          // The numbers are the lengths of the prefixes, so
          // "component/drift_cursor_half=avg_speed" leaves "avg_speed", which is row 3.
          if (n.starts_with("component/drift_cursor_half=")) rest = n.substr(28);
          if (n.starts_with("component/drift_cursor_total=")) rest = n.substr(29);
          if (rest.empty()) continue;
          const auto row = drift_row(rest);
          if (row && (field == "total" || field == "drift_type" || field == "score")) {
            kind = 4;
            item.text_column = *row;
            item.text_field = field == "score" ? 1 : 0;
          }
          // The nearest cursor ancestor decides alone, even when its row or the field is not
          // known.
          break;
        }
      }
      if (!kind) {
        // Column names count only inside the template row or the title line; elsewhere a field
        // called "time" gets no kind here. The template row wins if both apply.
        if (const auto column = table_column(field); column && (item.template_row || item.titles)) {
          kind = item.template_row ? 3 : 2;
          item.text_column = *column;
        }
      }
      // Leaving here, before the material step, means a text without a role adds no material
      // definition.
      if (!kind) {
        ++out.skipped["text"];
        continue;
      }
      item.text_kind = kind;
    } else {
      item.shape = node.render->mesh;
    }

    // One definition per scene material.
    auto def = material_defs.find(material_index);
    if (def == material_defs.end()) {
      MaterialDef m;
      m.family = *family;
      m.values = *values;
      if (const std::string* tr1 = material.texture("TR1")) m.sharp = tr1->find("sharp") != std::string::npos;
      if (const std::string* name = material.texture("TDirt1")) m.dirt = *name;
      if (const std::string* name = material.texture("TPattern")) m.pattern = *name;
      if (const std::string* name = material.texture("TDiffuseMap")) m.diffuse = *name;
      if (const auto c = colours.find(material.id); c != colours.end()) m.colours = c->second;
      const osd::Animation* longest = nullptr;
      // The "#" ends the id, so channels of a material "glass2" are not taken for those of
      // "glass".
      const std::string prefix = material.id + "#";
      for (const auto& animation : scene.animations) {
        if (animation.event("activate") == nullptr || animation.event("deactivate") == nullptr) continue;
        if (std::ranges::none_of(animation.channels, [&](const osd::Channel& c) {
              return c.semantic == osd::Semantic::Parameter && c.target.starts_with(prefix);
            })) {
          continue;
        }
        // Of the animations that have both events and drive this material, the longest is used; on
        // a tie the earlier one stays.
        if (longest == nullptr || animation.duration() > longest->duration()) longest = &animation;
      }
      if (longest != nullptr) {
        // Both events were found non-null when the animation was chosen, so they can be
        // dereferenced here.
        m.activated = event_values(m.values, material.id, *longest, *longest->event("activate"));
        m.deactivated = event_values(m.values, material.id, *longest, *longest->event("deactivate"));
      }
      // The definition's index is the list's size before the push, so these two statements must
      // keep their order.
      def = material_defs.emplace(material_index, out.materials.size()).first;
      out.materials.push_back(std::move(m));
    }
    item.material = def->second;

    // The cell of the stacked row the item lies in: its nearest member and the line above it.
    for (std::optional<std::size_t> q = p; q; q = placed[*q].parent) {
      if (const auto m = member_of.find(*q); m != member_of.end()) {
        // A kind 5 text is itself a member, so the first step of the walk finds it. The key holds
        // the index the item will have once it is pushed below.
        if (item.text_kind == 5) members[m->second].text = TextKey{out.items.size(), node.text->font_name,
                                                                     osd_scene::text::Layout::from(*node.text)};
        // The line is a placeholder 0 until the strip exists; the second value is the member's
        // index.
        item.strip_cell = StripCell{0, m->second};
        break;
      }
    }
    out.items.push_back(std::move(item));
  }

  if (stacker) {
    // Members carry local transforms, the stacker's own included, so the base is the world
    // transform of the stacker's parent. If the stacker is the root, that is the composed chain
    // above it.
    const osd::Matrix strip_base = placed[*stacker].parent ? placed[*placed[*stacker].parent].world : base;
    out.strip = Strip::prepare(strip_base, members);
    // The board line of each cell: the line member above it.
    for (Item& item : out.items) {
      if (!item.strip_cell) continue;
      std::optional<std::size_t> f = item.strip_cell->flow;
      std::optional<std::size_t> line;
      for (; f; f = out.strip->nodes[*f].parent) {
        const auto at = std::ranges::find(out.strip->lines, *f);
        if (at != out.strip->lines.end()) {
          line = static_cast<std::size_t>(at - out.strip->lines.begin());
          break;
        }
      }
      item.strip_cell->line = line.value_or(0);
    }
  }
  return out;
}

}  // namespace quor_app::results_art
