#include "quor_engine/audio/sink.hpp"

namespace quor_engine::audio::sink {

Sink Sink::refused() {
  auto state = std::make_shared<State>();
  state->empty.store(true, std::memory_order_release);
  return Sink(std::move(state));
}

}  // namespace quor_engine::audio::sink
