// Race, scene and output options.
#include <cmath>

#include "quor_app/input/assists.hpp"
#include "quor_app/options/values.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_tools/race/series/series.hpp"

namespace quor_app::options {
namespace {

using namespace values;
using quor_tools::car::Car;
using quor_tools::route::Route;

// Changes the track route but keeps the subroute chosen so far, so the two options work in either
// order: "--subroute 1 --route R" and "--route R --subroute 1" both end on R with subroute 1.
// o.route is assigned only after both steps succeed, so a failed option leaves the old route
// whole.
Result<> set_route(RunOptions& o, std::string_view v) {
  auto route = Route::make(v);
  if (!route) return fail(route.error());
  // The subroute must be read from the old o.route here, before the assignment below replaces it.
  // The new route may refuse that number, and then its error ends the option.
  auto with = route->with_subroute(o.route.subroute());
  if (!with) return fail(with.error());
  o.route = std::move(*with);
  return {};
}

// The counterpart of set_route: it keeps the track and route held in o.route and swaps only the
// subroute number. The route itself decides whether the number is acceptable, so no range is
// repeated here.
Result<> set_subroute(RunOptions& o, std::string_view v) {
  auto number = whole<std::uint8_t>(v);
  if (!number) return fail(number.error());
  auto with = o.route.with_subroute(*number);
  if (!with) return fail(with.error());
  o.route = std::move(*with);
  return {};
}

// Turns one word into three flags and writes all of them each time, so a later --scene fully
// replaces an earlier one. Unknown words return before any flag is touched.
Result<> set_scene(RunOptions& o, std::string_view v) {
  const bool car = v == "car" || v == "lacetti";
  if (!car && v != "donington" && v != "reference" && v != "collision") return fail("unknown scene");
  // True for every scene but the car, so "reference" and "collision" also count as track scenes:
  // "reference" gives track true, reference true, collision false, while "donington" gives true,
  // false, false.
  o.track_scene = !car;
  o.reference_scene = v == "reference";
  o.collision_scene = v == "collision";
  return {};
}

// Shared by --camera and --look-at. The field stays empty until a vector parses, so an empty
// optional means the option was not given, which is how one can be seen to lack the other.
Result<> set_vector(std::optional<Vector3>& field, std::string_view v) {
  auto value = vector(v);
  if (!value) return fail(value.error());
  field = *value;
  return {};
}

// Has no failure path of its own: whatever from_cli makes of the text is stored, be it a path or
// the word "derive". The Result is there only to fit the setter signature.
Result<> set_private(std::optional<settings::Private>& field, std::string_view v) {
  field = settings::Private::from_cli(v);
  return {};
}

// T is deduced from the optional field, so the field's own type decides which whole numbers parse.
// Only parsing is checked here; an option that needs limits at this point goes through
// set_whole_in instead.
template <class T>
Result<> set_whole(std::optional<T>& field, std::string_view v) {
  auto value = whole<T>(v);
  if (!value) return fail(value.error());
  field = *value;
  return {};
}

// Like set_whole, with both limits included. Callers name T explicitly because plain literals such
// as 30 are int and would clash with the unsigned type deduced from the field.
template <class T>
Result<> set_whole_in(std::optional<T>& field, std::string_view v, T low, T high, std::string_view message) {
  auto value = whole<T>(v);
  if (!value) return fail(value.error());
  // With limits 30 and 300, the values 30 and 300 pass, while 29 and 301 fail with the caller's
  // message. Text that is no number has already failed above with the parser's own message.
  if (*value < low || *value > high) return fail(message);
  field = *value;
  return {};
}

// For plain float fields, which hold their default until an option sets them. It applies no
// limits, so the 0..1 and -1..1 in the help texts are not enforced at this step.
Result<> set_real(float& field, std::string_view v) {
  auto value = real(v);
  if (!value) return fail(value.error());
  field = *value;
  return {};
}

// Joins any parser that returns std::expected with a std::string error to a field. The field's
// type is deduced separately from T, so it need only be assignable from the parsed value. On error
// the field keeps its earlier value.
template <class T>
Result<> store(std::expected<T, std::string> value, auto& field) {
  if (!value) return fail(value.error());
  field = std::move(*value);
  return {};
}

// Each entry holds, in order, the option's name, the message for a missing value, the help text
// and the setter. Options without a value leave the message empty. The vector is built on the
// first call and lives until the program ends, which the span handed out by race_options relies
// on.
const std::vector<Option>& table() {
  static const std::vector<Option> options = {
      {"--game-root", "--game-root needs a path", "PATH  the source game's folder (default: [game] root, else the Steam libraries)", [](RunOptions& o, std::string_view v) -> Result<> {
         // The path is stored as given; whether the folder exists is not checked here.
         o.game_root = std::filesystem::path(v);
         return {};
       }},
      {"--route", "--route needs tracks/<region>/<track>/<route>", "tracks/REGION/TRACK/ROUTE  the route (default tracks/europe/donington/route_0)", set_route},
      {"--subroute", "--subroute needs 0 or 1", "0|1  the route's subroute (default 0)", set_subroute},
      {"--car", "--car needs a cars/<stem> name", "STEM  the player's car, a cars/STEM folder (default lac)",
       [](RunOptions& o, std::string_view v) { return store(Car::make(v), o.car); }},
      {"--opponent-cars", "--opponent-cars needs STEM[,STEM...]", "STEM[,STEM...]  the opponents' cars, 1 to 20 (default: the player's car)",
       [](RunOptions& o, std::string_view v) { return store(Car::list(v), o.opponent_cars); }},
      {"--series", "--series needs a series name", "ID  a free-race series event (one of the offered series)", [](RunOptions& o, std::string_view v) -> Result<> {
         // The name is put in lower case before the lookup, so upper-case spelling is accepted and
         // the stored id has one form. The copy is also needed because v is only a view of the
         // text.
         std::string id = quor_base::ascii::lower(v);
         if (!quor_tools::series::is_offered(id)) {
           // The message is built from the offered list itself, so it stays right when series are
           // added or removed.
           return fail("--series needs one of " + std::string(quor_tools::series::offered()));
         }
         o.series = std::move(id);
         return {};
       }},
      {"--scene", "--scene needs car or donington", "car|donington|reference|collision  what the viewer shows (default car; lacetti is car)", set_scene},
      {"--lod", "--lod needs LOD0_ or LOD1_", "LOD0_|LOD1_  the car's level of detail (default LOD0_)", [](RunOptions& o, std::string_view v) -> Result<> {
         // An unknown word does not fail here: it becomes Lod::unsupported, and the code that
         // reads o.lod has to deal with that value.
         o.lod = mode_word::parse<Lod>(v).value_or(Lod::unsupported);
         return {};
       }},
      {"--view", "--view needs overview or start", "overview|start  the viewer's first view (default overview; start needs a track scene)", [](RunOptions& o, std::string_view v) -> Result<> {
         if (v != "overview" && v != "start") return fail("unknown view");
         o.start_view = v == "start";
         return {};
       }},
      {"--camera", "--camera needs X,Y,Z", "X,Y,Z  a fixed camera position (needs --look-at)", [](RunOptions& o, std::string_view v) { return set_vector(o.camera, v); }},
      {"--look-at", "--look-at needs X,Y,Z", "X,Y,Z  the point the fixed camera looks at (needs --camera)", [](RunOptions& o, std::string_view v) { return set_vector(o.look_at, v); }},
      {"--include-batches", "", "load the scene package's static batches too", flag(&RunOptions::include_batches)},
      {"--render", "--render needs a PNG path", "local/PATH.png  render one image offscreen into the data folder and exit (never overwrites)", [](RunOptions& o, std::string_view v) -> Result<> {
         o.render = std::filesystem::path(v);
         return {};
       }},
      {"--resolution", "missing resolution", "WIDTHxHEIGHT  window or render size (default 1280x800; 320..7680 x 200..4320)", [](RunOptions& o, std::string_view v) { return o.graphics.resolution(v); }},
      {"--render-fps", "missing render FPS", "N  virtual frame rate of the capture clock, 30..300 (needs --render and --drive)",
       [](RunOptions& o, std::string_view v) {
         // The smallest accepted value of 30 also keeps zero out, so a frame time worked out as
         // one over this rate is always defined.
         return set_whole_in<std::uint32_t>(o.render_fps, v, 30, 300, "diagnostic render FPS must be 30..300");
       }},
      {"--render-fixed-step", "", "advance the capture clock by a fixed step (needs --render and --drive)", flag(&RunOptions::render_fixed_step)},
      {"--capture-timeout", "--capture-timeout needs seconds", "SECONDS  give up a capture after 30..3600 seconds (needs --render)",
       [](RunOptions& o, std::string_view v) { return o.graphics.capture_timeout(v); }},
      {"--benchmark-frames", "missing benchmark frame count", "N  measure N frames, 1..3600, then exit (needs --render)",
       [](RunOptions& o, std::string_view v) {
         return set_whole_in<std::uint32_t>(o.graphics.benchmark_frames, v, 1, 3600,
                                            "benchmark frame count must be 1..3600");
       }},
      {"--drive", "", "drive the player's car on the route instead of viewing", flag(&RunOptions::drive)},
      {"--headless", "", "no window, graphics or audio (needs --drive and --drive-ticks, no --render)", flag(&RunOptions::headless)},
      {"--drive-ticks", "missing tick count", "N  end the drive after N ticks of 0.016 s, at most 72000 (needs --drive)", [](RunOptions& o, std::string_view v) { return set_whole(o.drive_ticks, v); }},
      {"--throttle", "missing throttle", "0..1  scripted throttle for a bounded drive (default 0)", [](RunOptions& o, std::string_view v) { return set_real(o.throttle, v); }},
      {"--steering", "missing steering", "-1..1  scripted steering for a bounded drive (default 0)", [](RunOptions& o, std::string_view v) { return set_real(o.steering, v); }},
      {"--handbrake", "--handbrake needs a tick", "TICK  hold the handbrake from this tick on",
       [](RunOptions& o, std::string_view v) { return set_whole(o.handbrake_from, v); }},
      {"--time-trial-laps", "--time-trial-laps needs 1..99", "1..99  a time trial of that many laps (needs --drive; default [drive] laps)",
       [](RunOptions& o, std::string_view v) { return set_whole(o.laps, v); }},
      {"--opponents", "--opponents needs 1..19", "1..19  AI opponents (needs --drive and --body-contacts; default [drive] opponents)", [](RunOptions& o, std::string_view v) { return set_whole(o.opponents, v); }},
      {"--grid-position", "--grid-position needs 1..opponents+1", "1..opponents+1  the player's starting slot (needs --opponents)",
       [](RunOptions& o, std::string_view v) { return set_whole(o.grid_position, v); }},
      {"--discipline", "--discipline needs race, drift_battle or drift_grand_prix", "race|drift_battle|drift_grand_prix|drift_freestyle|pro_touge|demolition_derby  (default race)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         // Stores the result of the name lookup directly, without a failure path in this setter.
         o.discipline = discipline::named(v);
         return {};
       }},
      {"--ai-characteristics", "--ai-characteristics needs a private TSV path", "PATH  private AI characteristics table",
       [](RunOptions& o, std::string_view v) -> Result<> {
         o.ai_characteristics = std::filesystem::path(v);
         return {};
       }},
      {"--body-contacts", "--body-contacts needs a private CD01 path or derive", "PATH|derive  private CD01 body-contact parameters (needs --drive)",
       [](RunOptions& o, std::string_view v) { return set_private(o.body_contacts, v); }},
      {"--body-events", "--body-events needs a private BP01 path or derive", "PATH|derive  private BP01 body-event parameters (needs --drive)",
       [](RunOptions& o, std::string_view v) { return set_private(o.body_events, v); }},
      {"--deformation", "--deformation needs a private DF01 path or derive", "PATH|derive  private DF01 deformation parameters (needs --drive and --body-contacts)",
       [](RunOptions& o, std::string_view v) { return set_private(o.deformation, v); }},
      {"--assists", "--assists needs key=value items", "KEY=VALUE,...  driver aids: tcs, stability, braking, gearbox, input, response, damage, preset",
       [](RunOptions& o, std::string_view v) {
         // Replaces the whole assists value instead of merging into it, so of several --assists
         // and --assists-file options the last one decides.
         return store(quor_tools::source_vehicle::assists::Assists::parse(v), o.assists);
       }},
      {"--assists-file", "--assists-file needs a path", "PATH  a file of [assists] and [input] lines", [](RunOptions& o, std::string_view v) -> Result<> {
         // One file fills two fields. Both are written only after the read succeeds, so a bad file
         // changes neither. A later --input replaces the input half and leaves the assists half
         // alone.
         auto file = assists::read_file(std::filesystem::path(v));
         if (!file) return fail(file.error());
         o.assists = file->assists;
         o.input = file->input;
         return {};
       }},
      {"--input", "--input needs key=value items", "KEY=VALUE,...  controller settings: device, dead zones, saturations, touch, tilt, wheel keys",
       [](RunOptions& o, std::string_view v) { return store(input::Settings::parse(v), o.input); }},
      {"--ai", "--ai needs key=value items", "KEY=VALUE,...  AI pacing: difficulty, catchup, choreographer, mistakes",
       [](RunOptions& o, std::string_view v) { return store(quor_tools::ai_pacing::Settings::parse(v), o.ai); }},
      // Both were read by the settings loader; only the data directory leaves a mark here.
      {"--settings", "--settings and --data-dir need a path", "PATH  a further settings file, read after the data folder's own (repeatable)", [](RunOptions&, std::string_view) -> Result<> { return {}; }},
      {"--data-dir", "--settings and --data-dir need a path", "PATH  the data folder (default local/ when it exists)", [](RunOptions& o, std::string_view) -> Result<> {
         o.data_dir_given = true;
         return {};
       }},
      {"--from-menu", "", "the run was started by the event menu", flag(&RunOptions::from_menu)},
      {"--career-result", "missing career result path", "PATH  where a career race writes its result (needs --drive)", [](RunOptions& o, std::string_view v) -> Result<> {
         o.career_result = std::filesystem::path(v);
         return {};
       }},
      {"--audio-check", "", "check the installation's engine sounds and exit", flag(&RunOptions::audio_check)},
      // Handled by the walk itself: it prints the usage text and ends the run.
      {"--help", "", "print this text and exit", [](RunOptions&, std::string_view) -> Result<> { return {}; }},
  };
  return options;
}

}  // namespace

// Hands out a view without copying. It stays valid because the table is static and const, so its
// storage never moves.
std::span<const Option> race_options() { return table(); }

}  // namespace quor_app::options
