#include "bounds.hpp"
#include "quor_formats/track/track_environment.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"
#include "seeds.hpp"

namespace {

namespace fx = quor_fixtures;

std::vector<std::vector<std::uint8_t>> seeds() {
  const auto lighting = fx::track_environment::lighting({{"heightangle", "30"}, {"fogColour", "1 1 1"}});
  const auto weather = fx::track_environment::weather_fx({{"enable", "1"}}, {{"windscreen", {{"drop_enable", "1"}}}});
  const std::string text = "\xEF\xBB\xBF\n" + fx::xml::write(lighting);
  return {fx::binxml::write(lighting), fx::binxml::write(weather), std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::track_environment::max_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Whether the reader takes these bytes as text XML: the first byte that is neither ASCII white
// space nor a byte-order mark byte is "<".
bool is_text(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    if (b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == 0xEF || b == 0xBB || b == 0xBF) continue;
    return b == '<';
  }
  return false;
}

// Any bytes as either form: no crash; in text XML, the first element is at depth 0 and each next
// one at most one level deeper than the one before, and a fault lies inside the input; an
// accepted lighting set always has a parameter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace te = quor_formats::track_environment;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto list = te::elements(bytes);
  if (list && is_text(bytes)) {
    std::size_t allowed = 0;
    for (const te::Element& element : *list) {
      if (element.depth > allowed) __builtin_trap();
      allowed = element.depth + 1;
    }
  } else if (!list && list.error().message == "invalid environment XML" && list.error().offset > size) {
    __builtin_trap();
  }
  if (const auto lighting = te::read_lighting(bytes); lighting && lighting->params.empty()) __builtin_trap();
  (void)te::read_weather_fx(bytes);
  return 0;
}
