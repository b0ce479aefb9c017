/*
 * Turns a package's animation nodes into curves, ranges and events, and evaluates them at a given
 * time. `animations` first indexes the nodes by id and only then resolves each animation's
 * references, so a reference may point forward in the tree. The keys, ranges and event nodes it
 * copies draw on one budget shared by the whole read. Playback works on the copies alone:
 * `Curve::sample` solves a Bezier segment, and `Event::at` walks the event's steps afresh on each
 * call.
 */
#include "quor_formats/display/osd_animation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/display/osd_attributes.hpp"

namespace quor_formats::osd {

namespace {

// Used in both directions: `animations` looks up the value by text, `semantic_text` the text by
// value. Matching is exact, case included, and a channel reference with a semantic not listed here
// fails the whole read.
constexpr struct {
  std::string_view text;
  Semantic semantic;
} semantics[] = {
    {"translation", Semantic::Translation}, {"rotation_euler", Semantic::RotationEuler}, {"scale", Semantic::Scale},
    {"parameter", Semantic::Parameter},     {"fov", Semantic::Fov},                      {"lookAt", Semantic::LookAt},
};

// Curves, ranges and event steps are copied into every animation and channel that names
// them, so a small package that names one large block many times could ask for far more
// memory than it holds. One read copies at most this many records.
constexpr std::size_t max_copied_records = 1'048'576;
constexpr std::string_view copy_limit = "display animations exceed the copy limit";

// The words of a key block's first "NEANIMKEYS" child.
std::vector<std::uint32_t> key_words(const Elements& elements, std::size_t block) {
  const pssg::Tree& tree = elements.tree();
  std::vector<std::uint32_t> words;
  const auto keys = elements.first_child(block, Element::ne_anim_keys);
  if (!keys || !tree.data(*keys)) return words;
  const auto data = *tree.data(*keys);
  words.reserve(data.size() / 4);
  // Whole words only: a 10-byte payload gives two words and drops the last two bytes. The bound
  // also keeps four bytes ahead of `i`, which the `must` below relies on.
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
    words.push_back(quor_base::must(load_u32_be(data, i)));
  }
  return words;
}

// The path walked by the steps from `start`: the distance of every play step.
float path_length(const std::vector<Step>& steps, float start) {
  // A `Goto` moves the position without adding length. From 0, the steps play to 10, go to 50,
  // play to 40 give 10 + 10 = 20.
  float position = start;
  float length = 0.0f;
  for (const Step& step : steps) {
    if (const auto* go = std::get_if<Goto>(&step)) {
      position = go->frame;
    } else if (const auto* play = std::get_if<PlayTo>(&step)) {
      length += std::fabs(play->frame - position);
      position = play->frame;
    }
  }
  return length;
}

// The sign of `o` as a factor: 1 for +0 and above, -1 for -0 and below, NaN for NaN.
float signum(float o) { return std::isnan(o) ? o : std::copysign(1.0f, o); }

std::string lossy_name(const Elements& elements, std::size_t node, Attribute name) {
  return optional_text(elements, node, name).value_or(std::string{});
}

// Returns the linked nodes in order, ending without an error at a missing link, an id not in
// `front_end` or a node already visited: if a leads to b and b back to a, the chain is a, b. As no
// node repeats, a chain is never longer than `front_end`.
std::vector<std::size_t> chain_of(const Elements& elements, const std::map<std::string, std::size_t>& front_end,
                                  const std::optional<std::string>& start) {
  std::vector<std::size_t> chain;
  if (!start) return chain;
  std::set<std::size_t> seen;
  std::string name = *start;
  while (true) {
    const std::string_view key = std::string_view(name).starts_with('#') ? std::string_view(name).substr(1) : name;
    const auto found = front_end.find(std::string(key));
    if (found == front_end.end() || !seen.insert(found->second).second) break;
    chain.push_back(found->second);
    auto next = optional_text(elements, found->second, Attribute::next_event);
    if (!next) break;
    name = std::move(*next);
  }
  return chain;
}

// `fe_events` with a bound on the chain nodes it visits; nothing when the bound is passed.
std::optional<std::vector<Event>> bounded_events(const Elements& elements, const std::map<std::string, std::size_t>& front_end,
                                                 const std::vector<std::size_t>& nodes, std::size_t& budget) {
  std::vector<Event> events;
  for (const std::size_t node : nodes) {
    if (elements.of(node) != Element::fe_event) continue;
    // Each event costs one plus the length of its chain, so events without steps use up the budget
    // too. The caller's `budget` stays reduced after the call.
    if (budget == 0) return std::nullopt;
    --budget;
    Event event;
    event.name = lossy_name(elements, node, Attribute::nickname);
    event.duration = optional_float(elements, node, Attribute::duration_override);
    event.ease_in = optional_float(elements, node, Attribute::duration_in_tangent);
    event.ease_out = optional_float(elements, node, Attribute::duration_out_tangent);
    const std::vector<std::size_t> chain = chain_of(elements, front_end, optional_text(elements, node, Attribute::first_child));
    if (chain.size() > budget) return std::nullopt;
    budget -= chain.size();
    for (const std::size_t step : chain) {
      const Element element = elements.of(step);
      if (element == Element::fe_event_goto) {
        event.steps.emplace_back(Goto{optional_float(elements, step, Attribute::frame)});
      } else if (element == Element::fe_event_play_to) {
        event.steps.emplace_back(PlayTo{optional_float(elements, step, Attribute::frame)});
      } else if (element == Element::fe_event_trigger) {
        event.steps.emplace_back(Trigger{lossy_name(elements, step, Attribute::nickname)});
      }
    }
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace

std::string_view semantic_text(Semantic semantic) {
  for (const auto& s : semantics) {
    if (s.semantic == semantic) return s.text;
  }
  return {};
}

// Outside the keys the curve holds its first or last value. Between them, the segment's time cubic
// is solved for the parameter at `x` and the value cubic evaluated there. The search relies on
// keys in ascending time order.
float Curve::sample(float x) const {
  const std::size_t n = keys.size();
  if (n == 0) return 0.0f;
  // With one key there is no segment, and a NaN time lies before every key.
  if (n == 1 || std::isnan(x) || x <= keys.front().time) return keys.front().value;
  if (x >= keys.back().time) return keys.back().value;
  // Halving search for the last key at or before `x`; `c` is 0 or an index that passed that test.
  // With times 0, 10, 20, 30, 40 and `x` 25, key 2 passes and key 3 fails, so the segment runs
  // from key 2 to key 3.
  std::size_t c = 0;
  std::size_t span = n;
  while (span > 1) {
    const std::size_t half = span / 2;
    if (keys[c + half].time <= x) c += half;
    span -= half;
  }
  if (c + 1 >= n || (c > 0 && keys[c].time > x)) --c;
  const Key& k0 = keys[c];
  const Key& k1 = keys[c + 1];
  // The handles make time a cubic of the curve parameter, so the parameter for `x` is found by
  // bisection. It stays between 0 and 1 whatever the handles are, and 32 halvings bring it to
  // about the precision of a float.
  float lo = 0.0f;
  float hi = 1.0f;
  for (int step = 0; step < 32; ++step) {
    const float mid = (lo + hi) / 2.0f;
    const float m = 1.0f - mid;
    const float at = k0.time * m * m * m + k0.out_time * 3.0f * mid * m * m + k1.in_time * 3.0f * mid * mid * m +
                     k1.time * mid * mid * mid;
    if (at < x) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const float t = (lo + hi) / 2.0f;
  const float s = 1.0f - t;
  return k0.value * s * s * s + k0.out_value * 3.0f * t * s * s + k1.in_value * 3.0f * t * t * s + k1.value * t * t * t;
}

// A positive duration is the answer itself. A negative one selects the path length, one frame a
// second, and is the only case that depends on `start`. Zero or NaN gives 0.
float Event::seconds(float start) const {
  if (duration > 0.0f) return duration;
  if (duration < 0.0f) return path_length(steps, start);
  return 0.0f;
}

// Nothing is kept between calls, so triggers reported for an earlier time are reported again for a
// later one.
EventState Event::at(float start, float elapsed) const {
  const float path = path_length(steps, start);
  // The same three cases as in `seconds`; the two must agree, or an event would finish at another
  // time than the one announced. A total of zero counts as complete below, which also avoids the
  // division.
  const float total = duration > 0.0f ? duration : duration < 0.0f ? path : 0.0f;
  const float progress = total > 0.0f ? elapsed / total : 1.0f;
  EventState state;
  state.position = start;
  if (progress < 1.0f) {
    const float h = std::max(progress, 0.0f);
    const float f = ease_in;
    const float g = ease_out;
    // Cubic from 0 to 1 with slopes `ease_in` and `ease_out` at its ends. Slopes of 1 and 1 leave
    // just `h`; slopes of 0 and 0 make a quarter of the time cover 0.15625 of the path.
    const float eased = f * h + (3.0f - 2.0f * f - g) * h * h + (f + g - 2.0f) * h * h * h;
    // Distance still to play, used up by `PlayTo` steps alone. Take start 0, play to 10, go to 50,
    // play to 40, duration 4 and both eases 1: at elapsed 3, `left` is 0.75 * 20 = 15, the first
    // play uses 10 and the second moves the last 5, from 50 to 45.
    float left = path * eased;
    for (const Step& step : steps) {
      if (const auto* go = std::get_if<Goto>(&step)) {
        state.position = go->frame;
      } else if (const auto* trigger = std::get_if<Trigger>(&step)) {
        state.triggers.push_back(trigger->name);
      } else {
        const float frame = std::get<PlayTo>(step).frame;
        const float o = frame - state.position;
        // Strict, so a play step whose distance is used up exactly is complete, and the jumps and
        // triggers after it take effect at once.
        if (left < std::fabs(o)) {
          state.position = state.position + left * signum(o);
          return state;
        }
        left -= std::fabs(o);
        state.position = frame;
      }
    }
    // Reached when no play step stopped the walk, as with easing that overshoots 1 or an event
    // made of triggers only. The time is not up, so `finished` is not set.
    return state;
  }
  // The end state comes from the steps, not the easing, so the position lands exactly on the last
  // frame without rounding.
  for (const Step& step : steps) {
    if (const auto* go = std::get_if<Goto>(&step)) {
      state.position = go->frame;
    } else if (const auto* play = std::get_if<PlayTo>(&step)) {
      state.position = play->frame;
    } else {
      state.triggers.push_back(std::get<Trigger>(step).name);
    }
  }
  state.finished = true;
  return state;
}

const Range* Animation::range(std::string_view name) const {
  for (const Range& r : ranges) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const Event* Animation::event(std::string_view name) const {
  for (const Event& e : events) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string_view Animation::owner() const {
  const std::string_view whole = id;
  return whole.starts_with("Anim_") ? whole.substr(5) : whole;
}

// Takes each curve's last key as its latest. No curves, or only negative key times, give 0;
// channels in `external` have no curves here and do not count.
float Animation::duration() const {
  float longest = 0.0f;
  for (const Channel& channel : channels) {
    for (const Curve& curve : channel.curves) {
      if (!curve.keys.empty() && curve.keys.back().time > longest) longest = curve.keys.back().time;
    }
  }
  return longest;
}

namespace {

std::expected<std::vector<Curve>, Error> curves_of(const Elements& elements, const std::map<std::string, std::size_t>& key_blocks,
                                                   std::string_view time_block, std::string_view value_block,
                                                   std::size_t component_count) {
  const auto times = key_blocks.find(std::string(time_block));
  const auto values = key_blocks.find(std::string(value_block));
  if (times == key_blocks.end() || values == key_blocks.end()) return fail(0, "unresolved animation key block");
  QUOR_TRY(const auto time_count, elements.integer(times->second, Attribute::key_count));
  const std::vector<std::uint32_t> time_words = key_words(elements, times->second);
  QUOR_TRY(const auto value_count, elements.integer(values->second, Attribute::key_count));
  const std::vector<std::uint32_t> value_words = key_words(elements, values->second);
  const std::uint64_t n = time_count;
  std::uint64_t value_need = 0;
  // Five words per key and component: 4 components with 10 keys need 200. A wrapped product could
  // match a small block and let the loops below index past its end.
  const bool overflow = __builtin_mul_overflow(std::uint64_t{component_count}, n * 5, &value_need);
  if (value_count != n || time_words.size() != n || overflow || value_words.size() != value_need) {
    return fail(0, "animation key block sizes disagree");
  }
  std::vector<Curve> curves(component_count);
  for (std::size_t j = 0; j < component_count; ++j) {
    curves[j].keys.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      // All components of one key come before the next key. With 4 components, component 1 of key
      // 2 starts at (4 * 2 + 1) * 5 = 45 and takes words 45 to 49.
      const std::size_t base = (component_count * k + j) * 5;
      const auto word = [&](std::size_t i) { return std::bit_cast<float>(value_words[base + i]); };
      curves[j].keys[k] = {std::bit_cast<float>(time_words[k]), word(0), word(1), word(2), word(3), word(4)};
    }
  }
  return curves;
}

}  // namespace

std::expected<std::vector<Curve>, Error> keys(const pssg::Tree& tree, const std::map<std::string, std::size_t>& key_blocks,
                                              std::string_view time_block, std::string_view value_block,
                                              std::size_t component_count) {
  return curves_of(Elements(tree), key_blocks, time_block, value_block, component_count);
}

std::vector<std::size_t> fe_chain(const pssg::Tree& tree, const std::map<std::string, std::size_t>& front_end,
                                  const std::optional<std::string>& start) {
  return chain_of(Elements(tree), front_end, start);
}

std::vector<Event> fe_events(const pssg::Tree& tree, const std::map<std::string, std::size_t>& front_end,
                             const std::vector<std::size_t>& nodes) {
  // `bounded_events` returns nothing only when its budget runs out. SIZE_MAX stands for no bound,
  // and the dereference below rests on that.
  std::size_t unbounded = SIZE_MAX;
  return *bounded_events(Elements(tree), front_end, nodes, unbounded);
}

std::expected<std::vector<Animation>, Error> animations(const pssg::Tree& tree) { return animations(tree, Elements(tree)); }

std::expected<std::vector<Animation>, Error> animations(const pssg::Tree& tree, const Elements& elements) {
  std::map<std::string, std::size_t> front_end;
  std::map<std::string, std::vector<Range>> range_lists;
  std::map<std::string, std::size_t> key_blocks;
  std::map<std::string, std::size_t> channel_nodes;
  for (const std::size_t node : elements.nodes(Walk::animation_parts)) {
    const Element element = elements.of(node);
    if (element == Element::fe_event || element == Element::fe_event_goto || element == Element::fe_event_play_to ||
        element == Element::fe_event_trigger || element == Element::fe_anim_data) {
      // A front-end node without an id is passed over, as no link could name it; the other kinds
      // need theirs. Of several nodes with one id, the last is kept.
      if (auto id = optional_text(elements, node, Attribute::id)) front_end.insert_or_assign(std::move(*id), node);
    } else if (element == Element::ne_time_range_list) {
      std::vector<Range> ranges;
      for (const std::size_t child : tree.children(node)) {
        if (elements.of(child) != Element::ne_time_range) continue;
        QUOR_TRY(auto name, text(elements, child, Attribute::name));
        QUOR_TRY(const auto start, float_(elements, child, Attribute::start));
        QUOR_TRY(const auto end, float_(elements, child, Attribute::end));
        ranges.push_back({std::move(name), start, end});
      }
      QUOR_TRY(auto id, text(elements, node, Attribute::id));
      range_lists.insert_or_assign(std::move(id), std::move(ranges));
    } else {
      // A key block or one of the three channel kinds: the walk gathers nothing else.
      QUOR_TRY(auto id, text(elements, node, Attribute::id));
      (element == Element::ne_anim_key_data_block ? key_blocks : channel_nodes).insert_or_assign(std::move(id), node);
    }
  }

  std::size_t budget = max_copied_records;
  const auto spend = [&budget](std::size_t records) {
    if (records > budget) return false;
    budget -= records;
    return true;
  };
  const auto channel_curves = [&](std::size_t channel, std::size_t components) -> std::expected<std::vector<Curve>, Error> {
    QUOR_TRY(const auto time_block, reference(elements, channel, Attribute::time_block));
    QUOR_TRY(const auto value_block, reference(elements, channel, Attribute::value_block));
    // One call copies no more than its blocks hold; the sum over all calls is what is capped.
    auto curves = curves_of(elements, key_blocks, time_block, value_block, components);
    // Charged per key and curve: a four-component channel of 100 keys costs 400, again for each
    // reference to it. All curves of one call have equal lengths, so the first stands for the
    // rest.
    if (curves && !spend(curves->empty() ? 0 : curves->size() * curves->front().keys.size())) return fail(0, copy_limit);
    return curves;
  };

  std::vector<Animation> out;
  for (const std::size_t node : elements.nodes(Walk::animations)) {
    Animation animation;
    std::optional<std::string> object;
    if (const auto user = elements.first_child(node, Element::user_data)) {
      QUOR_TRY(auto o, reference(elements, *user, Attribute::object));
      object = std::move(o);
    }
    // The one id is tried both as a range list and as front-end data; matching neither is no
    // error.
    if (object) {
      if (const auto ranges = range_lists.find(*object); ranges != range_lists.end()) {
        if (!spend(ranges->second.size())) return fail(0, copy_limit);
        animation.ranges = ranges->second;
      }
      if (const auto data = front_end.find(*object); data != front_end.end() && elements.of(data->second) == Element::fe_anim_data) {
        // This chain lists the events, and `bounded_events` follows each event's own chain for its
        // steps. Three events of two steps each cost 3 here and 3 + 6 there, 12 in all.
        const auto chain = chain_of(elements, front_end, optional_text(elements, data->second, Attribute::first_child));
        if (!spend(chain.size())) return fail(0, copy_limit);
        auto events = bounded_events(elements, front_end, chain, budget);
        if (!events) return fail(0, copy_limit);
        animation.events = std::move(*events);
        animation.default_frame = optional_float(elements, data->second, Attribute::default_frame);
      }
    }
    for (const std::size_t ref : tree.children(node)) {
      if (elements.of(ref) != Element::ne_channel_ref) continue;
      QUOR_TRY(const auto semantic_name, elements.string(ref, Attribute::semantic));
      const auto known = std::find_if(std::begin(semantics), std::end(semantics),
                                      [&](const auto& s) { return s.text == semantic_name; });
      if (known == std::end(semantics)) return fail(tree.nodes[ref].offset, "unknown animation semantic");
      QUOR_TRY(auto target, text(elements, ref, Attribute::target_name));
      QUOR_TRY(const auto channel_text, text(elements, ref, Attribute::channel));
      const std::size_t hash = channel_text.find('#');
      // Text before the "#" marks an external channel: "other#needle" is kept as "other" and
      // "needle", neither resolved nor charged to the budget. Text that starts with "#" goes on to
      // the lookup below.
      if (hash != std::string::npos && hash > 0) {
        animation.external.push_back(
            {std::move(target), channel_text.substr(0, hash), channel_text.substr(hash + 1), known->semantic});
        continue;
      }
      QUOR_TRY(const auto channel_id, reference(elements, ref, Attribute::channel));
      const auto found = channel_nodes.find(channel_id);
      if (found == channel_nodes.end()) return fail(0, "unresolved animation channel");
      const std::size_t channel = found->second;
      const Element kind = elements.of(channel);
      Channel resolved{std::move(target), known->semantic, {}};
      // A group gathers one curve per child reference, in child order, without requiring three.
      // Children are read with one component, so a four-component child that has keys fails the
      // size check in `curves_of`.
      if (kind == Element::ne_anim_channel_group_xyz) {
        for (const std::size_t child : tree.children(channel)) {
          if (elements.of(child) != Element::ne_anim_child_channel_ref) continue;
          QUOR_TRY(const auto child_id, reference(elements, child, Attribute::channel));
          const auto child_channel = channel_nodes.find(child_id);
          if (child_channel == channel_nodes.end()) return fail(tree.nodes[child].offset, "unresolved child channel");
          QUOR_TRY(auto curves, channel_curves(child_channel->second, 1));
          resolved.curves.insert(resolved.curves.end(), std::make_move_iterator(curves.begin()),
                                 std::make_move_iterator(curves.end()));
        }
      } else {
        QUOR_TRY(auto curves, channel_curves(channel, kind == Element::ne_anim_channel_bezier_float4 ? 4 : 1));
        resolved.curves = std::move(curves);
      }
      animation.channels.push_back(std::move(resolved));
    }
    QUOR_TRY(auto id, text(elements, node, Attribute::id));
    animation.id = std::move(id);
    out.push_back(std::move(animation));
  }
  return out;
}

}  // namespace quor_formats::osd
