/*
 * Turns career numbers and a display scene into what a statistics panel shows: shuffled fact
 * texts, show and hide times, and three animated text lines. Facts flow from Stats::read through
 * order to facts, passed along as row indices into facts_table, and both later steps ask
 * Stats::values whether a row has anything to show. The text lines take a separate path: lines
 * gathers transforms and animation channels once, and Line::world evaluates them for a given time
 * without the scene. The random state belongs to the caller, so equal stats and seed give an equal
 * order.
 */
#include "quor_app/loading/loading_stats.hpp"

#include <algorithm>
#include <charconv>

#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/trials/geometry/cpu_mesh.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/display/osd_glyph.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/career/save.hpp"

namespace quor_app::loading_stats {

namespace osd = quor_formats::osd;

// Rows are identified by position, not by key: drift_level stands at 18, 19 and 20, and order()
// and facts() exchange indices. Moving a row changes what an index means; the tests rely on 5, 6
// and 21. Stats::mask() is 1 or 3, so order() drops rows whose mask is 4 or more.
const std::array<Row, fact_rows> facts_table{{
    {"biggest_rep", Detail::none, 1, true},
    {"top_speed", Detail::none, 1, false},
    {"total_distance", Detail::details, 1, false},
    {"dirtiest_car", Detail::none, 2, false},
    {"ebay_earnings", Detail::details, 2, false},
    {"career_results", Detail::details, 1, true},
    {"owned_cars", Detail::details, 2, true},
    {"event_results", Detail::details, 2, true},
    {"sponsor_earnings", Detail::details, 2, false},
    {"instant_replay", Detail::details, 1, true},
    {"fave_discipline", Detail::details, 1, false},
    {"trophies", Detail::details, 2, true},
    {"car_spending", Detail::details, 2, false},
    {"teammate_spending", Detail::details, 2, false},
    {"best_teammate", Detail::details, 2, false},
    {"worst_teammate", Detail::details, 2, false},
    {"max_drift_score", Detail::details, 4, true},
    {"longest_drift", Detail::details, 4, false},
    {"drift_level", Detail::details, 4, true},
    {"drift_level", Detail::details, 4, true},
    {"drift_level", Detail::details, 4, true},
    {"driver_offers", Detail::details, 1, true},
    {"win_streak", Detail::details, 1, true},
    {"touge_speed", Detail::none, 8, false},
    {"biggest_rival", Detail::none, 2, false},
    {"top_rookie", Detail::none, 2, false},
    {"top_friend", Detail::details, 32, false},
    {"online_results", Detail::details, 32, true},
    {"teammates", Detail::details, 2, true},
    {"license", Detail::details, 2, false},
    {"lemans_lap", Detail::none, 16, false},
    {"lemans_results", Detail::details, 16, true},
    {"biggest_drift", Detail::no_drift, 1, true},
    {"hot_driver", Detail::details, 2, false},
    {"drift_master", Detail::details, 64, false},
    {"over_achiever", Detail::details, 64, false},
    {"crasher", Detail::details, 64, false},
    {"speed_demon", Detail::details, 64, false},
}};

Stats Stats::read(const std::filesystem::path& data_dir) {
  const auto career = quor_tools::career::save::load(data_dir / "career.save");
  // The early return leaves career_read false, which both narrows mask() to 1 and makes values()
  // withhold the rows that need a save.
  if (!career) return {};
  Stats stats;
  stats.owned_cars = career->cars.size();
  stats.completed_offers = career->completed_offers.size();
  stats.races_won = career->races_won;
  stats.career_read = true;
  return stats;
}

// An empty result means the row has nothing to show, and order() and facts() both skip it. An
// index past the table gives the same answer, so callers need no range check of their own.
std::optional<std::pair<std::string, std::optional<std::string>>> Stats::values(std::size_t index) const {
  if (index >= facts_table.size()) return std::nullopt;
  const std::string_view key = facts_table[index].key;
  // This row is answered before the career_read test, so without a save it still yields "0" and
  // the panel has one fact to show. Moving it below that test would leave the panel empty in that
  // case.
  if (key == "career_results") return std::pair{std::to_string(races_won), std::optional<std::string>{}};
  if (!career_read) return std::nullopt;
  if (key == "owned_cars") return std::pair{std::to_string(owned_cars), std::optional<std::string>{}};
  if (key == "driver_offers") return std::pair{std::to_string(completed_offers), std::optional<std::string>{}};
  return std::nullopt;
}

std::uint32_t advance(std::uint32_t& state) noexcept {
  // Unsigned arithmetic wraps modulo 2^32, which the sequence depends on. From state 1 the new
  // state is 214013 + 2531011 = 2745024, and its bits 16 to 30 give 41.
  state = state * 214013u + 2531011u;
  return (state >> 16) & 0x7FFFu;
}

std::vector<std::size_t> order(const Stats& stats, std::uint32_t& seed) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < facts_table.size(); ++i) {
    // Both tests matter: driver_offers has mask 1 and passes the mask even without a career, but
    // values() then gives nothing and the row is dropped.
    if ((facts_table[i].mask & stats.mask()) != 0 && stats.values(i)) kept.push_back(i);
  }
  // Shuffles in place from the front: step i swaps entry i with one at 0 to i, itself included.
  // The state advances kept.size() - 1 times, so with no row or one row the seed comes back
  // unchanged.
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const std::size_t j = advance(seed) % (i + 1);
    std::swap(kept[i], kept[j]);
  }
  return kept;
}

std::uint32_t seed_from(std::int64_t seconds_since_epoch) noexcept {
  if (seconds_since_epoch < 0) return 1;
  // The cast keeps the low 32 bits, so 2^32 + 9 gives 9.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds_since_epoch));
}

std::string texts(const pause_menu::Labels& labels, std::string_view key, std::string_view suffix,
                  const std::optional<std::string>& value) {
  if (!value) return {};
  // The lookup does the trimming and the fallback to the key; a key shown for want of a text has
  // no marker, so the number does not appear.
  std::string text(labels.get("fact_" + std::string(key) + "_" + std::string(suffix)));
  constexpr std::string_view marker = "[VALUE]";
  // The search resumes after the inserted value, so a value that itself held the marker would not
  // be expanded again and the loop ends.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value->size())) {
    text.replace(at, marker.size(), *value);
  }
  return text;
}

std::vector<Fact> facts(const Stats& stats, const std::vector<std::size_t>& indices, const pause_menu::Labels& labels) {
  std::vector<Fact> out;
  for (const std::size_t index : indices) {
    const auto values = stats.values(index);
    // Besides skipping rows without a value, this guards the table access below, since values()
    // gives nothing for an index out of range.
    if (!values) continue;
    const Row& row = facts_table[index];
    Fact fact;
    fact[0] = std::string(labels.get("fact_" + std::string(row.key) + "_header"));
    if (row.body) fact[1] = texts(labels, row.key, "body", values->first);
    if (row.detail != Detail::none) {
      // The second value is absent for the rows that have values at present, so texts() returns an
      // empty detail even when the language has a text for it.
      fact[2] = texts(labels, row.key, row.detail == Detail::details ? "details" : "detail_no_drift", values->second);
    }
    out.push_back(std::move(fact));
  }
  return out;
}

namespace {

// The float of `attribute="..."` inside the first `tag` of `block`, up to that tag's ">".
std::optional<float> attribute(std::string_view block, std::string_view tag, std::string_view attribute) {
  const std::size_t start = block.find(tag);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = block.find('>', start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view inside = block.substr(start, end - start);
  // The equals sign and opening quote are part of the search, so an attribute written with spaces
  // around the sign counts as absent.
  const std::string wanted = std::string(attribute) + "=\"";
  const std::size_t at = inside.find(wanted);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = inside.substr(at + wanted.size());
  // Without a closing quote find gives npos and the value runs to the end of the tag, so
  // `definedanimations="5>` still reads as 5.
  value = value.substr(0, value.find('"'));
  const auto parsed = quor_base::parse::f32(quor_base::unicode::trim(value));
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

Result<Timing> Timing::read(std::string_view text) {
  const auto refused = fail("persistentdatacommon.xml: no <loading_stats> times");
  // The trailing space demands at least one attribute position after the name; a bare
  // `<loading_stats>` is refused.
  const std::size_t start = text.find("<loading_stats ");
  if (start == std::string_view::npos) return refused;
  const std::string_view from = text.substr(start);
  const std::size_t end = from.find("</loading_stats>");
  if (end == std::string_view::npos) return refused;
  // Cutting at the closing tag keeps on_time or off_time elements further down the document from
  // being taken for this panel's.
  const std::string_view block = from.substr(0, end);
  const auto animations = attribute(block, "<loading_stats", "definedanimations");
  const auto on = attribute(block, "<on_time", "desired");
  const auto off = attribute(block, "<off_time", "desired");
  // These test presence, not value: a count or time of 0 is accepted.
  if (!animations || !on || !off) return refused;
  // The count is read as a float and clamped into range: 9.7 becomes 9, -2 becomes 0 and 1e12
  // becomes 0xFFFFFFFF.
  return Timing{quor_base::saturating_cast<std::uint32_t>(*animations), *on, *off};
}

namespace {

using quor_engine::math::Quat;

// Angles are in radians. The rightmost factor acts first, so a point turns about x, then y, then
// z; reordering the factors changes the result as soon as two angles are nonzero.
Quat euler(float x, float y, float z) {
  return Quat::from_axis_angle({0, 0, 1}, z) * Quat::from_axis_angle({0, 1, 0}, y) * Quat::from_axis_angle({1, 0, 0}, x);
}

}  // namespace

Matrix Line::world(float time) const {
  Matrix accumulated = base;
  for (const Link& link : links) {
    Matrix local = link.local;
    // A link without channels keeps its stored matrix untouched instead of passing through
    // decompose and compose.
    if (!link.channels.empty()) {
      auto trs = cpu_mesh::decompose(local);
      for (const osd::Channel& channel : link.channels) {
        // The three curves are read as x, y and z, so a channel with another number of curves is
        // skipped before the indexing below.
        if (channel.curves.size() != 3) continue;
        const float c0 = channel.curves[0].sample(time);
        const float c1 = channel.curves[1].sample(time);
        const float c2 = channel.curves[2].sample(time);
        // A channel replaces its whole component; components without a channel keep the stored
        // value, and of two channels with the same semantic the later wins.
        switch (channel.semantic) {
          case osd::Semantic::Translation:
            trs.translation = {c0, c1, c2};
            break;
          case osd::Semantic::RotationEuler:
            trs.rotation = euler(c0, c1, c2);
            break;
          case osd::Semantic::Scale:
            trs.scale = {c0, c1, c2};
            break;
          default:
            break;
        }
      }
      local = cpu_mesh::compose(trs);
    }
    // The link's own matrix goes on the left so that it acts before what has been gathered from
    // above. Swapping the arguments would send the base's offset through the links' rotations and
    // scales.
    accumulated = quor_formats::scene::compose(local, accumulated);
  }
  return accumulated;
}

Result<std::vector<Line>> lines(const osd::Scene& scene, const EffectOf& effect) {
  const auto root = scene.node(root_name);
  if (!root) return fail("no " + std::string(root_name));
  const auto animation = std::ranges::find_if(scene.animations, [](const osd::Animation& a) { return a.id == animation_name; });
  if (animation == scene.animations.end()) return fail("no " + std::string(animation_name));

  // A root without a parent is placed at the origin, whatever local matrix it stores.
  const Matrix root_world = scene.nodes[*root].parent ? scene.world(*root) : osd::identity;
  const osd::Scene* scenes[] = {&scene};
  // The root's own place is its world matrix; every place below takes its stored local.
  const auto places = quor_formats::osd_glyph::expand_with(
      scenes, 0, *root, root_world,
      [&scene](std::size_t, std::size_t node, const Matrix&, std::optional<std::size_t> parent) {
        return parent ? scene.nodes[node].local : osd::identity;
      });

  std::vector<Line> found;
  for (std::size_t p = 0; p < places.size(); ++p) {
    const osd::Node& node = scene.nodes[places[p].node];
    // Skipped nodes raise no error here; a panel line lost this way shows up in the completeness
    // check at the end.
    if (!node.text || node.text->font_name.empty()) continue;
    const std::string_view name = node.name();
    std::size_t slot = 0;
    if (name == "text=1") {
      slot = 0;
    } else if (name == "text=2") {
      slot = 1;
    } else if (name == "text=3") {
      slot = 2;
    } else {
      continue;
    }
    const osd::Material* material =
        node.render && node.render->material < scene.materials.size() ? &scene.materials[node.render->material] : nullptr;
    const std::string shader = material != nullptr ? material->shader_group : std::string();
    std::optional<Effect> line_effect;
    if (material != nullptr) {
      QUOR_TRY(line_effect, effect(*material));
    }
    // Fails both for a node without a usable material and for one the lookup does not recognise.
    // Past this point material is not null, which the texture reads below rely on.
    if (!line_effect) return fail(std::string(name) + ": effect " + shader);

    Line line;
    line.name = std::string(name);
    line.slot = slot;
    line.font = node.text->font_name;
    line.layout = *node.text;
    line.bounds = node.bounds;
    line.effect = *line_effect;
    line.base = places.front().world;
    line.dirt = material->texture("TDirt1") ? std::optional(*material->texture("TDirt1")) : std::nullopt;
    line.pattern = material->texture("TPattern") ? std::optional(*material->texture("TPattern")) : std::nullopt;
    // Climbs from the text node towards the root and stops before place 0, because the root's
    // matrix is already in line.base and would otherwise count twice.
    for (std::optional<std::size_t> at = p; at && *at != 0; at = places[*at].parent) {
      const osd::Node& link_node = scene.nodes[places[*at].node];
      Link link;
      link.local = link_node.local;
      for (const osd::Channel& channel : animation->channels) {
        if (channel.target == link_node.id) link.channels.push_back(channel);
      }
      line.links.push_back(std::move(link));
    }
    // The climb gathered links from the bottom up, while Line::world composes from the top down.
    std::ranges::reverse(line.links);
    found.push_back(std::move(line));
  }
  std::ranges::stable_sort(found, {}, &Line::slot);
  // Size and slots are checked together: a second "text=2" gives four entries and a missing one
  // gives two, and both are refused with the names found.
  const bool complete = found.size() == 3 && found[0].slot == 0 && found[1].slot == 1 && found[2].slot == 2;
  if (!complete) {
    std::vector<std::string> names;
    for (const Line& line : found) names.push_back(line.name);
    return fail(std::string(root_name) + ": lines " + quor_base::text::list(names));
  }
  return found;
}

}  // namespace quor_app::loading_stats
