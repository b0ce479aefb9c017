#include "quor_tools/audio/engine/engine_audio_control.hpp"

#include "quor_tools/audio/engine/engine_audio.hpp"

namespace quor_tools::engine_audio_control {

Result<Curves> read_curves(std::string_view ini) {
  Curves out;
  QUOR_TRY(out.idle_revs_from_time, engine_audio::curve(ini, "Idle", "RevsFromTime"));
  QUOR_TRY(out.idle_time_from_revs, engine_audio::curve(ini, "Idle", "TimeFromRevs"));
  QUOR_TRY(out.throttle_revs_from_time, engine_audio::curve(ini, "Throttle", "RevsFromTime"));
  QUOR_TRY(out.throttle_time_from_revs, engine_audio::curve(ini, "Throttle", "TimeFromRevs"));
  return out;
}

Result<void> update(State&, const Curves&, float, float, float, float) {
  return fail("engine_audio_control::update is not built yet");
}

}  // namespace quor_tools::engine_audio_control
