/*
 * Turns each tick of a race into at most one spoken line and resamples that line for the audio
 * output. install loads the rules, makes the command channel and registers two systems: start
 * hands the source to the audio engine, and tick passes race values to the manager and its answer
 * to handle. handle reads the chosen file and sends it to Decoder. The two sides share the
 * channel, the levels and the sample buffers; the decoder reports nothing back, so the game side
 * reckons from a line's length when it ends.
 */
#include "quor_app/audio/speech_sound.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/settings/game_root.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/audio/sink.hpp"

namespace quor_app::speech_sound {
namespace {

namespace fs = std::filesystem;
namespace audio = quor_engine::audio;
namespace mix = quor_tools::audio_mix;
namespace speech = quor_tools::speech;

// Race seconds per simulation tick. The clock in tick, busy_until and the view's clock are all on
// this scale, so they can be compared directly: 125 ticks are 2.0 s.
constexpr double tick_seconds = 0.016;

std::string joined(auto&& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// The relative path of a line's file under the root, with "/" separators.
std::optional<std::string> relative_path(const fs::path& root, const speech::Line& line) {
  auto path = line.path(root, language);
  if (!path) return std::nullopt;
  std::string text = path->lexically_relative(root).generic_string();
  // On POSIX a "\" is an ordinary file name character that generic_string leaves alone, so folders
  // written with it are converted here.
  std::ranges::replace(text, '\\', '/');
  return text;
}

// Moves the parked source into the asset store and spawns the entity that plays it. The pending
// slot is emptied on the way, so running this again finds nothing and spawns no second player.
quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto* pending = world.resource_mut<PendingSource>();
  if (pending == nullptr || !pending->source) return {};
  SpeechSource source = std::move(*pending->source);
  pending->source.reset();
  auto& store = world.insert_resource_if_absent<quor_engine::assets::Assets<SpeechSource>>();
  const auto handle = store.add(std::move(source));
  world.spawn_with(audio::sink::AudioPlayer<SpeechSource>{handle, {}});
  return {};
}

// The values a paused frame hands the manager: all 0 but the race wins.
const speech::Values& paused_values() {
  static const speech::Values values = [] {
    speech::Values v{};
    v[speech::slot("numRaceWins")] = 1.0f;
    return v;
  }();
  return values;
}

// Carries out one manager frame in a fixed order: stop, crowd request, then the new line. The
// order matters when a frame both stops and speaks, because the decoder obeys commands in the
// order sent, and a Stop sent after the Play would silence the new line. A line that cannot be
// read only gives a warning; busy_until and the mix mode are then not touched by it.
void handle(SpeechSound& s, const speech::FrameResult& result, double t, std::uint64_t ticks,
            engine_sound::AudioMode* mode) {
  if (result.stop) {
    (void)s.sender.send(Stop{});
    // Ends the reckoned playing time at once, so the next tick no longer counts the stopped line
    // as playing.
    s.busy_until = t;
  }
  if (result.trigger) {
    s.crowd_requests.push_back(*result.trigger);
    quor_base::trace::line("speech_audio version=1 event=crowd level=" + quor_base::text::plain(result.trigger->first) +
                           " hold=" + quor_base::text::plain(result.trigger->second) + "\n");
  }
  if (!result.line) return;
  const speech::Line& line = *result.line;
  auto path = line.path(s.game_root, language);
  if (!path) {
    quor_base::trace::error_line("warning: " + path.error());
    return;
  }
  auto samples = read_line(*path);
  if (!samples) {
    quor_base::trace::error_line("warning: " + samples.error());
    return;
  }
  // Samples over the file's own rate, not the output rate: 16000 samples / 32000 Hz = 0.5 s.
  const double seconds = static_cast<double>(samples->size()) / line_rate;
  auto shared = std::make_shared<const std::vector<std::int16_t>>(std::move(*samples));
  // This reference must be stored before the Play is sent. Without it the decoder could hold the
  // last one and free the buffer on the audio thread.
  s.sent.push_back(shared);
  s.busy_until = t + seconds;
  (void)s.sender.send(Play{std::move(shared), static_cast<std::uint8_t>(line.is_pa ? 1 : 0)});
  quor_base::trace::line("speech_audio version=1 event=play message=" + line.message + " file=" + line.folder + "/" +
                         line.file + " tick=" + std::to_string(ticks) + "\n");
  if (mode == nullptr) return;
  // talking is set only when the mix reports a switch, so tick later releases only a mode that was
  // put on here.
  const bool switched = mode->with([](mix::ModeMix& m) { return m.set_tied(static_cast<std::uint32_t>(mix::Mode::talking)); });
  if (switched) {
    quor_base::trace::line("audio_mode version=1 event=set mode=Talking\n");
    s.talking = true;
  }
}

// Runs once per tick, in an order that matters: free finished buffers, notice a restart, release
// the ducked mix, publish the levels, and only then ask the manager for a line. Without opponents
// or a world in the drive it does nothing at all.
quor_engine::SystemResult tick(quor_engine::ecs::World& world) {
  auto* s = world.resource_mut<SpeechSound>();
  const auto* d = world.resource<Driving>();
  if (s == nullptr || d == nullptr || !d->opponents || !d->world) return {};
  auto* mode = world.resource_mut<engine_sound::AudioMode>();
  const std::uint64_t ticks = d->ticks();
  const double t = static_cast<double>(ticks) * tick_seconds;

  // Lines the decoder has let go of are freed here, on the game thread.
  std::erase_if(s->sent, [](const Samples& samples) { return samples.use_count() == 1; });

  // The first tick only records the restart count. A later change means a new run: collector and
  // manager start over and the line of the old run is cut off.
  if (!s->segment) {
    s->segment = d->segment;
  } else if (*s->segment != d->segment) {
    s->segment = d->segment;
    s->collector.restart();
    s->manager.reset_race();
    (void)s->sender.send(Stop{});
    // The race clock may have gone back, so an end time from the old run could lie far ahead and
    // count as playing. With 0, the check below also releases the mix in this same tick.
    s->busy_until = 0.0;
  }

  // A following line moves busy_until on, so the mix stays ducked until the last one has ended.
  if (t >= s->busy_until && s->talking) {
    s->talking = false;
    if (mode != nullptr) {
      const auto released = mode->with([](mix::ModeMix& m) -> std::optional<std::uint32_t> {
        if (!m.release()) return std::nullopt;
        return m.mode;
      });
      if (released) {
        quor_base::trace::line("audio_mode version=1 event=set mode=" +
                               std::string(mix::mode_name(static_cast<mix::Mode>(*released))) + " after=speech\n");
      }
    }
  }

  const engine_sound::Listening listening(world);
  // Outside the pause menu's reach the volume offset is 0 dB, which leaves the group's level as
  // the mix gives it.
  const float offset = listening.pause_menu() != nullptr ? hud_sound::volume_offset(listening.pause_menu()->options.speech) : 0.0f;
  const mix::ModeMix modes = listening.modes();
  const std::uint8_t camera = hud_sound::listening_camera(listening);
  // Both levels are published every tick, before the paused branch returns, so a volume changed in
  // the pause menu reaches the decoder while the race stands still.
  s->levels->db[0].store(line_level(s->table.get(), modes, camera, codriver_group, offset));
  s->levels->db[1].store(line_level(s->table.get(), modes, camera, speech_3d_group, offset));

  const bool playing = t < s->busy_until;
  const fs::path root = s->game_root;
  const speech::LineExists exists = [&root](const speech::Line& line) { return line_exists(root, line); };
  if (d->paused) {
    s->collector.pause();
    // A paused frame still goes to the manager, with fixed values and a time step of 0, and its
    // result is handled like any other, so a stop or a line it returns takes effect.
    handle(*s, s->manager.frame(paused_values(), playing, true, exists, 0.0f), t, ticks, mode);
    return {};
  }
  speech::RaceView view = race_view(*d);
  view.career = s->career;
  const speech::Values& values = s->collector.update(view, static_cast<float>(tick_seconds));
  handle(*s, s->manager.frame(values, playing, false, exists, static_cast<float>(tick_seconds)), t, ticks, mode);
  return {};
}

}  // namespace

Decoder::Decoder(std::optional<channel::Receiver<Command>> receiver, std::shared_ptr<const Levels> levels)
    : receiver_(std::move(receiver)), levels_(std::move(levels)) {}

// Empties the channel in one go, so the last command decides: Stop then Play leaves the new line
// sounding, Play then Stop leaves silence. The gain is worked out afterwards, so that a new line
// has its own level from its first frame.
void Decoder::take_commands() {
  if (receiver_) {
    while (auto command = receiver_->try_receive()) {
      // The samples the decoder lets go of stay referenced on the game side, so no release
      // here frees them.
      if (auto* play = std::get_if<Play>(&*command)) {
        line_ = std::move(play->samples);
        level_ = play->level;
        position_ = 0.0;
      } else {
        line_.reset();
      }
    }
  }
  // The index is capped at 1 because there are just two levels; with no line the first is read,
  // though nothing sounds.
  const float level = levels_->db[line_ ? std::min<std::uint8_t>(level_, 1) : 0].load();
  // Decibels to a linear factor: -9 dB gives 10^(-9/20), about 0.355. Levels of -48 dB and below,
  // NaN and infinities give 0.
  gain_ = std::isfinite(level) && level > -48.0f ? std::pow(10.0f, level / 20.0f) : 0.0f;
}

// Makes a new value on every other call and repeats it on the next, which sends the mono line to
// both channels. counter_ therefore counts frames, not calls, and goes on during silence, so that
// a Play is still noticed when no line is set.
float Decoder::next() {
  if (second_due_) {
    second_due_ = false;
    return value_;
  }
  if (counter_ % 64 == 0) take_commands();
  ++counter_;
  second_due_ = true;
  value_ = 0.0f;
  if (!line_) return value_;
  const std::vector<std::int16_t>& x = *line_;
  const double whole = std::floor(position_);
  const auto i = static_cast<std::size_t>(whole);
  // Interpolation needs the sample after i, so the line ends once i is its last one. This also
  // covers lines of no samples or one. For 16000 samples the last frame sits at 15998.67, which
  // makes 23999 frames.
  if (i + 1 >= x.size()) {
    line_.reset();
    return value_;
  }
  const auto f = static_cast<float>(position_ - whole);
  // Blends the two neighbours by the fraction: at position 10.25 it takes 0.75 of x[10] and 0.25
  // of x[11]. Dividing by 32768 brings 16-bit values into -1 to 1 before the gain.
  const float sample = ((1.0f - f) * static_cast<float>(x[i]) + f * static_cast<float>(x[i + 1])) * (1.0f / 32768.0f) * gain_;
  // 32000 / 48000 = 2/3 of a line sample per output frame. The step must change with either rate.
  position_ += 2.0 / 3.0;
  // A huge level can overflow the gain to infinity; the output then falls back to 0.
  value_ = std::isfinite(sample) ? sample : 0.0f;
  return value_;
}

// Can be const and still take the receiver because the optional lies behind a shared pointer,
// common to all copies of the source. Later decoders find it empty, get no commands and stay
// silent.
std::unique_ptr<audio::source::Decoder> SpeechSource::decoder() const {
  std::optional<channel::Receiver<Command>> taken;
  if (receiver && *receiver) {
    taken = std::move(*receiver);
    receiver->reset();
  }
  return audio::source::per_sample(Decoder(std::move(taken), levels));
}

std::optional<std::string> audio_name(const settings::Settings& settings) {
  if (!settings.audio_name) return std::string(default_audio_name);
  if (*settings.audio_name == "off") return std::nullopt;
  return *settings.audio_name;
}

float line_level(const mix::Table* table, const mix::ModeMix& modes, std::uint8_t camera, std::size_t group,
                 float offset) {
  if (table == nullptr) return unmixed_level_db;
  return modes.group_db(*table, camera, group, offset);
}

std::vector<std::int16_t> samples_of(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The low byte comes first: 0x01 0x80 gives 0x8001, which is -32767 as a signed value.
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return out;
}

Result<std::vector<std::int16_t>> read_line(const fs::path& path) {
  auto bytes = quor_base::file::read(path, max_line_bytes);
  if (!bytes) return fail("speech line " + path.string() + ": " + bytes.error().message());
  return samples_of(*bytes);
}

bool line_exists(const fs::path& root, const speech::Line& line) {
  auto path = line.path(root, language);
  if (!path) return false;
  std::error_code error;
  // The overload with an error code does not throw on a file system error; such a file counts as
  // absent.
  return fs::exists(*path, error);
}

Result<> list_files(const fs::path& root, const std::optional<std::string>& name, const Print& print) {
  std::vector<speech::Line> lines;
  if (name) lines = speech::player_name_lines(*name);
  auto rules = speech::Rules::load(root);
  // Returned before the first print, so a failure leaves no partial listing, even though the name
  // lines were collected already.
  if (!rules) return fail(rules.error());
  for (speech::Line& line : rules->playable_lines()) lines.push_back(std::move(line));
  for (const speech::Line& line : lines) {
    if (!line_exists(root, line)) continue;
    if (auto relative = relative_path(root, line)) print(*relative);
  }
  return {};
}

Result<> list_files(const std::vector<std::string>& args) {
  auto loaded = settings::load(args);
  if (!loaded) return fail(loaded.error());
  // The last "--game-root" wins over the settings, as in the route listing.
  std::optional<fs::path> given = loaded->root ? std::optional<fs::path>(*loaded->root) : std::nullopt;
  // Stopping one short of the end keeps args[i + 1] in range, so a final "--game-root" with no
  // value is ignored.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--game-root") given = args[i + 1];
  }
  auto root = game_root(given);
  if (!root) return fail(root.error());
  return list_files(*root, audio_name(*loaded), [](std::string_view line) { quor_base::trace::line(std::string(line) + "\n"); });
}

// The rules are loaded before the app is touched, which is what lets an error leave it unchanged.
// The names and keys are read from identities before it is moved into the resource, and that order
// has to stay.
Result<> install(quor_engine::App& app, const fs::path& game_root, std::shared_ptr<const mix::Table> table,
                 speech::Identities identities, std::optional<std::string> name,
                 std::optional<speech::CareerFacts> career) {
  auto loaded = speech::Rules::load(game_root);
  if (!loaded) return fail(loaded.error());
  auto rules = std::make_shared<const speech::Rules>(std::move(*loaded));

  audio::output::register_source<SpeechSource>(app);
  auto [sender, receiver] = channel::unbounded<Command>();
  auto levels = std::make_shared<Levels>();

  std::size_t messages = 0;
  for (const speech::Message& message : rules->messages) messages += rules->events[message.event].playable ? 1 : 0;

  speech::Manager manager(rules, manager_seed);
  std::vector<std::optional<std::string>> ai_names;
  for (const speech::Identity& driver : identities.drivers) ai_names.push_back(driver.pit_speech_filename);
  manager.set_ai_names(std::move(ai_names));
  manager.set_player_name(name ? std::optional<std::string_view>(*name) : std::nullopt);

  std::vector<std::string> keys;
  for (const speech::Identity& driver : identities.drivers) keys.push_back(std::to_string(driver.audio_key_driver_number));
  quor_base::trace::line("speech_audio version=1 event=drivers keys=" + joined(keys) + " teammate=-1 teammate_number=0" +
                         " audio_name=" + (name ? *name : std::string("off")) + "\n");

  auto& world = app.world();
  world.insert_resource_if_absent<engine_sound::AudioMode>();
  world.insert_resource(SpeechSound{.manager = std::move(manager),
                                    .collector = speech::Collector{},
                                    .rules = rules,
                                    .identities = std::move(identities),
                                    .career = std::move(career),
                                    .game_root = game_root,
                                    .table = std::move(table),
                                    .sender = sender,
                                    .levels = levels,
                                    .busy_until = 0.0,
                                    .segment = std::nullopt,
                                    .flashbacks_seen = 0,
                                    .crowd_requests = {},
                                    .talking = false,
                                    .sent = {}});
  // The receiver is parked with the source until start runs. The levels object is the same one
  // SpeechSound writes to.
  world.insert_resource(PendingSource{SpeechSource{
      std::make_shared<std::optional<channel::Receiver<Command>>>(std::move(receiver)), levels}});
  app.add_system(quor_engine::Stage::startup, "quor_app::speech_sound::start", start);
  // Running after the drive's tick lets the speech see the race as that tick left it.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::speech_sound::tick", tick)
      .after(assembly::drive_tick_label);

  std::vector<std::string> kinds(speech::playable_kinds.begin(), speech::playable_kinds.end());
  quor_base::trace::line("speech_audio version=1 event=queued rate=" + std::to_string(output_rate) +
                         " line_rate=" + std::to_string(line_rate) + " language=" + std::string(language) +
                         " events=" + joined(kinds) + " messages=" + std::to_string(messages) + " group=Codriver\n");
  return {};
}

// Builds one entry per car, indexed by car with the player at 0. Without standings only the car
// count, clock, speeds, grid slots, opponent flags and running count are filled in.
speech::RaceView race_view(const Driving& d) {
  speech::RaceView view;
  if (!d.opponents) return view;
  const Opponents& field = *d.opponents;
  const std::size_t cars = d.cars();
  const std::vector<float> speeds = field.speeds();
  view.car_count = static_cast<std::uint32_t>(cars);
  view.clock = static_cast<double>(d.ticks()) * tick_seconds;
  view.entries.resize(cars);
  if (field.standings) {
    const quor_tools::race::Standings& standings = *field.standings;
    view.in_race = true;
    view.over = standings.over();
    view.event_laps = standings.race_laps;
    const std::vector<std::size_t> order = standings.order();
    for (std::size_t place = 0; place < order.size(); ++place) {
      // order lists cars by place, so it is inverted here: order {2, 0, 1} gives car 2 position 1,
      // car 0 position 2 and car 1 position 3.
      if (order[place] < cars) view.entries[order[place]].position = static_cast<std::uint32_t>(place + 1);
    }
    for (std::size_t i = 0; i < cars && i < standings.cars.size(); ++i) {
      speech::Entry& e = view.entries[i];
      const std::vector<double> laps = standings.lap_times(i);
      e.has_lap_time = !laps.empty();
      e.last_lap_time = laps.empty() ? 0.0 : laps.back();
      e.lap_count = static_cast<std::uint32_t>(laps.size());
      e.laps = standings.folded_progress(i);
      // A finished car keeps its finish time; for the others the time runs on with the clock.
      e.race_time = standings.cars[i].finish.value_or(view.clock);
      e.set_status(speech::status_code(standings.cars[i].status));
    }
  }
  std::uint32_t running = 0;
  for (std::size_t i = 0; i < cars; ++i) {
    speech::Entry& e = view.entries[i];
    e.speed = i < speeds.size() ? speeds[i] : 0.0f;
    e.grid_slot = static_cast<std::uint32_t>(i);
    e.is_opponent = i != 0;
    // Counted in this second pass, once the standings pass has set the statuses.
    running += e.racing ? 1 : 0;
  }
  view.running_cars = running;
  return view;
}

}  // namespace quor_app::speech_sound
