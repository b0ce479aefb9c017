#include "quor_tools/audio/engine/engine_audio_schedule.hpp"

namespace quor_tools::engine_audio_schedule {

Result<void> publish(engine_audio_control::State&, const engine_audio_control::Curves&, std::vector<Start>&) {
  return fail("engine_audio_schedule::publish is not built yet");
}

}  // namespace quor_tools::engine_audio_schedule
