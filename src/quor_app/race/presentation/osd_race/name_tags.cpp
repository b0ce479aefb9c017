/*
 * Puts name tags from the display scene over two cars of the race, the team mate's and a rival's.
 * Each frame `name_tags` picks the cars, measures how far they are from the player, projects a
 * point above each car through the viewer camera, and moves the tag's node to where the same
 * screen point meets the node's own plane under the display camera. `run` then turns the two
 * results into calls on the `Pills` interface and into trace records. `TagState` lives across
 * frames, so that a record is written only when a tag appears, disappears or changes car. The
 * loaded `TeamMate` and `Rival` resources supply the flags.
 */
#include "quor_app/race/presentation/osd_race/name_tags.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_app/osd/view.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_app::name_tag {

namespace {

namespace math = quor_engine::math;
namespace rv = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

// Past this distance (metres) a tag is hidden; it fades out towards it.
constexpr double reach = 60.0;
// Counted in decoded characters, not bytes; see `short_name`.
constexpr std::size_t name_length = 32;

// Children that take the tag's alpha one by one. A name that a tag's node lacks is skipped in
// `run`.
constexpr std::array<std::string_view, 7> faded{"name_pill_cap", "flag_pill", "number_pill", "name_pill",
                                                "flag",          "number",    "name"};

// Scans the table from the top, so the first row with the id wins. A missing table or id gives
// none.
std::optional<std::int32_t> lookup(const quor_formats::database::Database& database, std::string_view table,
                                   std::int32_t id, std::string_view field) {
  const auto* t = database.table(table);
  if (t == nullptr) return std::nullopt;
  for (const auto values : t->rows) {
    const quor_formats::database::Row row(*t, values);
    if (row.int_("id") == id) return row.int_(field);
  }
  return std::nullopt;
}

std::string fixed(double value, int decimals) { return quor_base::text::fixed(value, decimals); }

}  // namespace

// Two lookups in a chain: the driver's row gives the nationality id, and that nationality's row
// gives the flag id. A break at either step gives none.
std::optional<std::int32_t> TeamMate::flag_of(const quor_formats::database::Database& database,
                                              std::int32_t driver_id) {
  const auto nationality = lookup(database, "driver", driver_id, "nationality_id");
  if (!nationality) return std::nullopt;
  return lookup(database, "nationality", *nationality, "flag_id");
}

// The car is kept even when the flag can't be found, so the tag still works without a driver id or
// a database; only its flag stays empty.
TeamMate TeamMate::load(const std::filesystem::path& game_root, std::uint64_t car,
                        std::optional<std::int32_t> driver_id) {
  TeamMate mate;
  mate.car = car;
  if (!driver_id) return mate;
  if (const auto database = quor_tools::read_database(game_root)) mate.flag = flag_of(*database, *driver_id);
  return mate;
}

Rival Rival::load(const std::filesystem::path& game_root, RivalRule rule,
                  std::span<const std::optional<std::int32_t>> driver_ids) {
  Rival rival;
  rival.rule = rule;
  // Sized before the early returns, so `flags` has one slot per driver id whatever fails later.
  // `name_tags` reads slot `car - 1`, which makes slot 0 belong to car 1.
  rival.flags.resize(driver_ids.size());
  // With no id at all the database is not read.
  const bool any = std::ranges::any_of(driver_ids, [](const auto& id) { return id.has_value(); });
  if (!any) return rival;
  const auto database = quor_tools::read_database(game_root);
  if (!database) return rival;
  for (std::size_t k = 0; k < driver_ids.size(); ++k) {
    if (driver_ids[k]) rival.flags[k] = TeamMate::flag_of(*database, *driver_ids[k]);
  }
  return rival;
}

std::string team_mate_line(const TeamMate& mate) {
  return fmt::format("osd_tag version=1 event=team_mate car={} flag={}", mate.car,
                     mate.flag ? fmt::format("Some({})", *mate.flag) : std::string("None"));
}

std::string rival_line(const Rival& rival) {
  const auto flags = std::ranges::count_if(rival.flags, [](const auto& f) { return f.has_value(); });
  return fmt::format("osd_tag version=1 event=rival rule={} flags={}", rival.rule.debug(), flags);
}

std::string_view node_of(Tag tag) noexcept {
  return tag == Tag::team_mate ? "object/driver_id_team=driver_id_04" : "object/driver_id=driver_id_01";
}

std::string_view kind_of(Tag tag) noexcept { return tag == Tag::team_mate ? "team_mate" : "rival"; }

// Slot 0 is the team mate and slot 1 the rival, matching the values of `Tag` used as indices. Car
// 0 is the player. With `order` {0, 2, 1} the player leads, so the rival is car 2; with {2, 0, 1}
// it is car 2 as the leader.
std::array<std::optional<std::uint64_t>, 2> candidates(const TeamMate* mate, const Rival* rival,
                                                       std::span<const std::size_t> order, std::size_t entrants) {
  std::array<std::optional<std::uint64_t>, 2> out;
  if (mate != nullptr) out[0] = mate->car;
  if (rival == nullptr) return out;
  if (rival->rule.kind == RivalRule::Kind::car) {
    if (rival->rule.car < entrants) out[1] = rival->rule.car;
  } else if (entrants >= 3 && !order.empty()) {
    // The leader, or the car behind the player when the player leads.
    if (order[0] != 0) {
      out[1] = order[0];
    } else if (order.size() > 1) {
      out[1] = order[1];
    }
  }
  // One car never carries both tags: the team mate's wins.
  if (out[1] && out[0] == out[1]) out[1].reset();
  return out;
}

// Signed distance along the track, positive when the car is ahead. On a closed line it is wrapped
// to half a lap either way: with a lap of 1000, player at 950 and car at 20, d = -930, the
// remainder of -430 becomes 570, and the result is 70 ahead.
double gap(double player_arc, double car_arc, bool closed, double lap) {
  double d = car_arc - player_arc;
  if (closed && lap > 0.0) {
    double m = std::fmod(d + lap / 2.0, lap);
    // `fmod` keeps the sign of its first argument, so a negative remainder is moved up into the
    // lap.
    if (m < 0.0) m += lap;
    d = m - lap / 2.0;
  }
  return d;
}

float alpha(double distance) {
  const double share = std::min(std::abs(distance) / reach, 1.0);
  return static_cast<float>(1.0 - share * share * share);
}

// Flags run down a column of nine before moving to the next, hence the integer division. Flag 20
// is column 2, row 2, so it scrolls by 2/7 and 2/9. Negative ids, and ids from 72 up, give none.
std::optional<std::array<float, 2>> flag_scroll(std::optional<std::int32_t> flag) {
  if (!flag || *flag < 0) return std::nullopt;
  const float column = static_cast<float>(*flag / 9) / 7.0f;
  if (column > 1.0f) return std::nullopt;
  return std::array<float, 2>{column, static_cast<float>(*flag % 9) / 9.0f};
}

std::string short_name(std::string_view name) {
  std::size_t at = 0;
  // Advances by whole UTF-8 sequences, so the cut can't fall inside a character.
  for (std::size_t n = 0; n < name_length && at < name.size(); ++n) at += quor_base::utf8::decode(name, at).length;
  return std::string(name.substr(0, at));
}

// `fov` is the full vertical angle. The axes are normalised so that scale in the camera's
// transform doesn't bend the ray. The direction itself is not unit length: it reaches one unit
// along the camera's -Z.
Ray ray(const math::Affine& camera, float fov, float aspect, float ndc_x, float ndc_y) {
  const float t = std::tan(fov * 0.5f);
  const math::Vec3 local{ndc_x * aspect * t, ndc_y * t, -1.0f};
  const math::Vec3 x = math::normalize(camera.columns[0]);
  const math::Vec3 y = math::normalize(camera.columns[1]);
  const math::Vec3 z = math::normalize(camera.columns[2]);
  return {camera.translation, x * local.x + y * local.y + z * local.z};
}

// Where the ray meets the plane z = `depth` of the parent's space, in the parent's own
// coordinates, so the result can be written straight into a child's translation. The three
// unknowns are solved by Cramer's rule.
std::optional<std::array<float, 2>> on_ray(const math::Affine& parent, const Ray& r, float depth) {
  // Solve origin + s direction = parent (u, v, depth) for (u, v, s): columns a, b and -direction.
  const math::Vec3 a = parent.columns[0];
  const math::Vec3 b = parent.columns[1];
  const math::Vec3 c = -r.direction;
  const math::Vec3 rhs = r.origin - parent.translation - parent.columns[2] * depth;
  const float det = math::dot(a, math::cross(b, c));
  // A determinant near zero means the ray runs along the plane or the parent's axes have
  // collapsed. The negated test also turns away NaN.
  if (!(std::abs(det) >= 1e-9f)) return std::nullopt;
  const float u = math::dot(rhs, math::cross(b, c)) / det;
  const float v = math::dot(a, math::cross(rhs, c)) / det;
  const float s = math::dot(a, math::cross(b, rhs)) / det;
  // The plane lies behind the ray's origin.
  if (s < 0.0f) return std::nullopt;
  return std::array<float, 2>{u, v};
}

// Takes a frame for each tag, indexed by `Tag`. A frame with a car but no `shown` means the car
// can't be tagged now, and is hidden just like one without a car.
std::vector<std::string> run(TagState& state, Pills& pills, const std::array<TagFrame, 2>& tags) {
  std::vector<std::string> records;
  if (!state.started) {
    state.started = true;
    for (const Tag tag : {Tag::team_mate, Tag::rival}) pills.show(node_of(tag), false);
  }
  for (const Tag tag : {Tag::team_mate, Tag::rival}) {
    const std::size_t i = static_cast<std::size_t>(tag);
    const std::string_view node = node_of(tag);
    if (!pills.has(node)) continue;
    const TagFrame& f = tags[i];
    if (!f.car || !f.shown) {
      pills.show(node, false);
      if (state.shown[i]) {
        state.shown[i] = false;
        // Names the car last shown, since the frame may hold no car or already a different one.
        records.push_back(fmt::format("osd_tag version=1 event=hidden tag={} car={}", kind_of(tag), state.car[i]));
      }
      continue;
    }
    const Shown& s = *f.shown;
    pills.show(node, true);
    const float a = alpha(s.distance);
    for (const std::string_view child : faded) {
      if (const auto name = pills.find(node, child)) pills.fade(*name, a);
    }
    if (const auto number = pills.find(node, "number")) pills.set_text(*number, std::to_string(s.position));
    if (const auto name = pills.find(node, "name")) pills.set_text(*name, s.name);
    if (const auto flag = pills.find(node, "flag")) {
      const auto scroll = flag_scroll(s.flag);
      // The node is reused from car to car, so it is shown again as well as hidden.
      pills.show(*flag, scroll.has_value());
      if (scroll) pills.scroll(*flag, (*scroll)[0], (*scroll)[1]);
    }
    pills.play_once(node, "expand");
    // A tag that jumps to another car while visible writes a new shown record, with no hidden
    // record for the old car.
    if (!state.shown[i] || state.car[i] != *f.car) {
      state.shown[i] = true;
      state.car[i] = *f.car;
      records.push_back(fmt::format("osd_tag version=1 event=shown tag={} car={} distance={} position={} alpha={} at={},{}",
                                    kind_of(tag), *f.car, fixed(s.distance, 1), s.position, fixed(a, 3),
                                    fixed(s.at[0], 2), fixed(s.at[1], 2)));
    }
  }
  return records;
}

namespace {

// Forwards to the display scene, which it borrows and must not outlive. `name_tags` makes one per
// call.
class OsdPills final : public Pills {
 public:
  explicit OsdPills(osd_scene::Osd& osd) : osd_(&osd) {}
  bool has(std::string_view node) const override { return osd_->node_index.contains(node); }
  std::optional<std::string> find(std::string_view node, std::string_view child) const override {
    return osd_->find(node, child);
  }
  void show(std::string_view node, bool shown) override { osd_->show(node, shown); }
  void fade(std::string_view node, float a) override { osd_->fade(node, a); }
  void set_text(std::string_view node, std::string_view text) override { osd_->set_text(node, text); }
  void scroll(std::string_view node, float x, float y) override {
    osd_->scroll_x(node, x);
    osd_->scroll_y(node, y);
  }
  void play_once(std::string_view node, std::string_view range) override { osd_->play_once(node, range); }

 private:
  osd_scene::Osd* osd_;
};

// A transform's matrix, to undo the tag's own placement from its global one.
math::Affine affine_of(const Transform& t) { return t.affine(); }

// Values copied out of the world for one frame. Both affines are global transforms, from camera
// space to world space.
struct Cameras {
  math::Affine viewer;
  math::Mat4 viewer_projection;
  math::Affine display;
  float display_fov = 0.0f;
  float aspect = 1.0f;
};

// The first match of each kind is used, and both are required. A display camera without a
// perspective projection is passed over, because `ray` needs its field of view. An empty target
// gives an aspect of 1 instead of a division by zero.
std::optional<Cameras> cameras(World& world, const osd_scene::Osd& osd) {
  Cameras c;
  const float w = static_cast<float>(osd.target_size[0]);
  const float h = static_cast<float>(osd.target_size[1]);
  c.aspect = w > 0.0f && h > 0.0f ? w / h : 1.0f;
  bool viewer = false;
  world.query<const ViewerCamera, const GlobalTransform, const rv::Projection>().for_each(
      [&](Entity, const ViewerCamera&, const GlobalTransform& g, const rv::Projection& p) {
        if (viewer) return;
        viewer = true;
        c.viewer = g.affine;
        c.viewer_projection = p.matrix(c.aspect);
      });
  bool display = false;
  world.query<const osd_scene::view::OsdCamera, const GlobalTransform, const rv::Projection>().for_each(
      [&](Entity, const osd_scene::view::OsdCamera&, const GlobalTransform& g, const rv::Projection& p) {
        if (display) return;
        const auto* perspective = std::get_if<rv::Perspective>(&p.kind);
        if (perspective == nullptr) return;
        display = true;
        c.display = g.affine;
        c.display_fov = perspective->fov_y;
      });
  if (!viewer || !display) return std::nullopt;
  return c;
}

}  // namespace

void name_tags(World& world, TagState& state) {
  auto* osd = world.resource_mut<osd_scene::Osd>();
  if (osd == nullptr) return;
  const auto* driving = world.resource<Driving>();
  const auto* mate = world.resource<TeamMate>();
  const auto* rival = world.resource<Rival>();
  std::vector<std::size_t> order;
  std::size_t entrants = 0;
  const quor_tools::race::Standings* standings = nullptr;
  if (driving != nullptr && driving->opponents && driving->opponents->standings) {
    standings = &*driving->opponents->standings;
    order = standings->order();
    entrants = standings->cars.size();
  }
  // Without standings `entrants` is 0 and `order` is empty, so the rival's slot stays empty.
  const auto cars = candidates(mate, rival, order, entrants);
  const auto view = cameras(world, *osd);
  std::array<TagFrame, 2> frames;
  for (std::size_t i = 0; i < 2; ++i) {
    frames[i].car = cars[i];
    // Each `continue` from here on leaves `shown` empty while the car is set, which makes `run`
    // hide the tag.
    if (!cars[i] || driving == nullptr || standings == nullptr || !view) continue;
    const std::size_t car = static_cast<std::size_t>(*cars[i]);
    const auto own = race_hud::car_pose(*driving, 0);
    const auto other = race_hud::car_pose(*driving, car);
    if (!own || !other) continue;
    const math::Vec3 p{(*own)[12], (*own)[13], (*own)[14]};
    const math::Vec3 q{(*other)[12], (*other)[13], (*other)[14]};
    double d = 0.0;
    // With a line the distance follows the track, so a car close by across a hairpin can still be
    // out of reach. Without one it is the straight distance, which has no sign.
    if (driving->line) {
      const auto& line = *driving->line;
      d = gap(line.arc({p.x, p.y, p.z}), line.arc({q.x, q.y, q.z}), !line.open(), line.length());
    } else {
      d = math::length(q - p);
    }
    if (std::abs(d) > reach) continue;
    // The anchor rises with distance: 1.5 m above the car's position when level, 2.7 m at 30 m and
    // 3.9 m at 60 m.
    const math::Vec3 anchor = q + math::Vec3{0.0f, 1.5f + 0.04f * static_cast<float>(std::abs(d)), 0.0f};
    const math::Vec3 eye = math::inverse(view->viewer).transform_point(anchor);
    // The camera looks down -Z, so this car is beside or behind it. Projecting it would mirror it
    // onto the screen.
    if (eye.z >= 0.0f) continue;
    const math::Vec4 clip = view->viewer_projection * math::Vec4{eye.x, eye.y, eye.z, 1.0f};
    if (clip.w <= 0.0f) continue;
    // The two cameras differ in place and field of view, so the screen position is what carries
    // over: the viewer's normalised coordinates are cast again through the display camera.
    const Ray r = ray(view->display, view->display_fov, view->aspect, clip.x / clip.w, clip.y / clip.w);
    const Tag tag = static_cast<Tag>(i);
    const auto found = osd->node_index.find(node_of(tag));
    if (found == osd->node_index.end()) continue;
    const auto* local = world.get<Transform>(found->second);
    const auto* global = world.get<GlobalTransform>(found->second);
    if (local == nullptr || global == nullptr) continue;
    // Global is parent times local, so multiplying by the inverse of local leaves the parent. This
    // has to come before the translation is changed below.
    const math::Affine parent = global->affine * math::inverse(affine_of(*local));
    // The node's own z is kept as the depth; only x and y move.
    const auto at = on_ray(parent, r, local->translation.z);
    if (!at) continue;
    if (auto* t = world.get_mut<Transform>(found->second)) {
      t->translation.x = (*at)[0];
      t->translation.y = (*at)[1];
    }
    Shown s;
    s.distance = d;
    s.at = *at;
    s.position = standings->position(car);
    const auto& names = driving->opponents->names;
    if (car < names.size()) s.name = short_name(names[car]);
    // A car in slot 0 implies `mate` is set, and one in slot 1 implies `rival` is, so neither
    // pointer is tested again.
    if (i == 0) {
      s.flag = mate->flag;
    } else if (car >= 1 && car - 1 < rival->flags.size()) {
      s.flag = rival->flags[car - 1];
    }
    frames[i].shown = std::move(s);
  }
  OsdPills pills(*osd);
  // Runs even when both frames are empty, as this is what hides tags that were showing.
  for (const auto& record : run(state, pills, frames)) quor_base::trace::line(record);
}

// The lambda owns the `TagState`, which therefore lasts as long as the system does.
void install(quor_engine::App& app, const std::string& after) {
  app.add_system(quor_engine::Stage::update, "quor_app::name_tag::name_tags",
                 [state = TagState{}](World& world) mutable { name_tags(world, state); })
      .after(after);
}

}  // namespace quor_app::name_tag
