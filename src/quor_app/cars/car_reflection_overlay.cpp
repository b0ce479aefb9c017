#include "quor_app/cars/car_reflection_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "quor_app/package/read.hpp"
#include "quor_base/env.hpp"
#include "quor_base/items.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/jpk.hpp"

namespace quor_app::car_reflection_overlay {

namespace {

constexpr std::string_view tuning_file = "materials.xml";

// A constant holding exactly one float.
std::optional<float> single(const std::map<std::string_view, std::vector<float>>& constants, std::string_view name) {
  const auto found = constants.find(name);
  if (found == constants.end() || found->second.size() != 1) return std::nullopt;
  return found->second.front();
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && quor_base::ascii::iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

Result<Tuning> Tuning::read(const std::filesystem::path& folder) {
  QUOR_TRY(const auto archive, quor_app::read(folder / "raceload.jpk"));
  QUOR_TRY(const auto index, reader(quor_formats::jpk::inspect(archive)));
  const auto entry = std::ranges::find_if(index.entries, [](const auto& e) { return e.name == tuning_file; });
  if (entry == index.entries.end()) return fail("raceload.jpk lacks materials.xml");
  if (entry->end - entry->start != entry->declared_size) return fail("compressed materials.xml unsupported");
  const auto bytes = std::span(archive).subspan(entry->start, entry->end - entry->start);
  QUOR_TRY(const auto document, reader(quor_formats::binxml::read(bytes)));
  const auto& root = document.elements.front();
  if (root.name != "materials") return fail("materials.xml's root is not `materials`");

  Tuning out;
  out.records.fill(default_record);
  for (std::size_t m = 0; m < material_names.size(); ++m) {
    std::string element(material_names[m]);
    std::ranges::replace(element, ' ', '_');
    for (const std::size_t child : root.children) {
      const auto& material = document.elements[child];
      if (material.name != element) continue;
      for (const std::size_t p : material.children) {
        const auto& param = document.elements[p];
        if (param.name != "param") continue;
        for (const auto& attribute : param.attributes) {
          const auto slot = std::ranges::find(parameter_names, attribute.name);
          if (slot == parameter_names.end()) continue;
          const auto value = quor_base::parse::f32(quor_base::unicode::trim(attribute.value));
          if (!value) return fail(std::string(value.error().message()));
          out.records[m][static_cast<std::size_t>(slot - parameter_names.begin())] = *value;
        }
      }
    }
  }
  return out;
}

const std::optional<Tuning>& Tuning::read_once(const std::filesystem::path& folder) {
  static std::once_flag once;
  static std::optional<Tuning> cached;
  std::call_once(once, [&] {
    auto tuning = read(folder);
    if (tuning) {
      cached = std::move(*tuning);
      quor_base::trace::line("car_reflections tuning=raceload.jpk#materials.xml");
    } else {
      quor_base::trace::error_line("car_reflections tuning unavailable: " + tuning.error());
    }
  });
  return cached;
}

std::optional<Record> Tuning::record(std::string_view name) const {
  for (std::size_t m = 0; m < material_names.size(); ++m) {
    if (starts_with_ignoring_case(name, material_names[m])) return records[m];
  }
  return std::nullopt;
}

std::optional<Controls> Controls::from_constants(std::string_view shader,
                                                 const std::map<std::string_view, std::vector<float>>& constants,
                                                 const std::optional<Record>& tuning) {
  const auto colour = constants.find("EnvironmentColour");
  if (colour == constants.end() || colour->second.size() < 3) return std::nullopt;
  Controls c;
  c.colour = {colour->second[0], colour->second[1], colour->second[2]};
  c.glass = shader == "carglass.fx";
  if (tuning) {
    const Record& r = *tuning;
    const bool paint = shader == "carpaint_metallic.fx";
    c.paint_gate = paint;
    c.sun_terms_present = paint || c.glass;
    if (c.sun_terms_present) {
      c.sun_terms = {r[0], r[1], r[2], r[3]};
      c.metallic_falloff = r[4];
    }
    if (paint) c.occlusion_map_scale = r[5];
    c.fresnel_power = r[6];
    c.fresnel_min = r[7];
    c.fresnel_max = r[8];
    c.occlusion_floor = 0.25f;
    c.shadow_floor = 0.5f;
  } else {
    const auto power = single(constants, "FresnelPower");
    const auto min = single(constants, "FresnelMin");
    const auto max = single(constants, "FresnelMax");
    if (!power || !min || !max) return std::nullopt;
    c.fresnel_power = *power;
    c.fresnel_min = *min;
    c.fresnel_max = *max;
    if (shader == "carpaint_metallic.fx") {
      c.paint_gate = true;
      c.occlusion_map_scale = single(constants, "OcclusionMapScale").value_or(1.0f);
    }
  }
  const float brightest = std::max({c.colour[0], c.colour[1], c.colour[2]});
  // fmax ignores a NaN operand; NaN comparisons fail, so a NaN colour does not reflect.
  if (!(brightest > 0.0f) || !(std::fmax(c.fresnel_min, c.fresnel_max) > 0.0f)) return std::nullopt;
  return c;
}

float program(const Controls& c) {
  if (!c.sun_terms_present) return 0.0f;
  return c.paint_gate ? 1.0f : 2.0f;
}

Uniforms uniforms(const Controls& c, const std::optional<std::array<float, 4>>& paint) {
  Uniforms u;
  u.environment = {c.colour[0], c.colour[1], c.colour[2], c.fresnel_power};
  u.fresnel = {c.fresnel_min, c.fresnel_max, c.glass ? 1.0f : 0.0f, 0.0f};
  if (c.sun_terms_present) u.sun_terms = c.sun_terms;
  u.sun_program = {c.sun_terms_present ? c.metallic_falloff : 0.0f, program(c), 0.0f, 0.0f};
  if (c.paint_gate) {
    u.paint = paint ? *paint : std::array{1.0f, c.occlusion_map_scale, c.occlusion_floor, c.shadow_floor};
  } else {
    u.paint = {0.0f, 0.0f, c.occlusion_floor, c.shadow_floor};
  }
  return u;
}

std::optional<std::array<float, 4>> paint_override(std::string_view text) {
  std::vector<float> numbers;
  for (const auto item : quor_base::split_trimmed(text, ',')) {
    if (const auto value = quor_base::parse::f32(item)) numbers.push_back(*value);
  }
  if (numbers.size() != 4) return std::nullopt;
  return std::array{std::max(numbers[0], 0.001f), numbers[1], numbers[2], numbers[3]};
}

const std::optional<std::array<float, 4>>& paint_override_from_environment() {
  static const std::optional<std::array<float, 4>> value = [] {
    const auto text = quor_base::env::var("QUOR_CAR_REFLECTIONS_PAINT");
    return text ? paint_override(*text) : std::nullopt;
  }();
  return value;
}

}  // namespace quor_app::car_reflection_overlay
