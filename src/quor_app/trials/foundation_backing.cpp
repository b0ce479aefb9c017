/*
 * Decides whether a backing trial may run, and supplies the raw-pass material that cuts meshes by
 * their texture alpha. register_source_material stores two rewritten copies of the standard
 * fragment and then registers the extension; source_material and raw_pass_material turn an
 * object's material into one of that kind. When a pipeline is built for it, specialize sends the
 * descriptor to main_raw, main_quarter or auxiliary, which check it and then set the defines and
 * blend that the rewritten shaders and coverage depend on. A descriptor outside the expected form
 * is refused with a reason rather than drawn differently.
 */
#include "quor_app/trials/foundation_backing.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quor_app/options/mode_word.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::foundation_backing {
namespace {
// The words stand in the order of Kind's enumerators; change both together.
constexpr std::array<std::string_view, 3> words = {"off", "control", "raw-a2c"};

namespace material = quor_engine::render::material;
namespace pipeline = quor_engine::render::pipeline;
namespace gpu = quor_engine::gpu;
using Defines = std::vector<quor_engine::render::shader::Define>;

// The standard fragment's alpha cut, which the raw pass replaces by its own.
constexpr std::string_view standard_cut = "#ifdef MAY_DISCARD\n  if (base.a < material.params.w) discard;\n#endif\n";

// Swaps the whole guarded block, its #ifdef MAY_DISCARD included, so the new cut applies whether
// or not that define is set. The search is for the exact text, so any edit to the standard block,
// even in spacing, makes it miss.
std::string with_cut(std::string_view cut) {
  std::string text(material::standard_fragment_text());
  const auto at = text.find(standard_cut);
  if (at == std::string::npos) return text;  // the registration refuses a text it cannot rewrite
  return text.replace(at, standard_cut.size(), cut);
}

// True when a definition of that name has a value other than "false"; compare named, which asks
// only whether the name occurs.
bool active(const Defines& defines, std::string_view name) {
  return std::any_of(defines.begin(), defines.end(),
                     [&](const auto& d) { return d.name == name && d.value != "false"; });
}
bool named(const Defines& defines, std::string_view name) {
  return std::any_of(defines.begin(), defines.end(), [&](const auto& d) { return d.name == name; });
}
// Looks in both stages and ignores values, so a variant defined as "false" still counts as present
// and is refused.
bool named_any(const Defines& a, const Defines& b, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return named(a, n) || named(b, n); });
}
// Exactly one "ALPHA_TO_COVERAGE", and it is true.
bool exact_coverage(const Defines& defines) {
  // The count comes first and short-circuits, so find_if has an element to dereference.
  const auto n = std::count_if(defines.begin(), defines.end(), [](const auto& d) { return d.name == "ALPHA_TO_COVERAGE"; });
  return n == 1 && active(defines, "ALPHA_TO_COVERAGE") &&
         std::find_if(defines.begin(), defines.end(), [](const auto& d) { return d.name == "ALPHA_TO_COVERAGE"; })
                 ->value == "true";
}
// The shader reference is a variant: one that holds something other than a numeric id never
// matches, and neither does a missing fragment.
bool uses(const pipeline::Descriptor& d, std::uint64_t shader) {
  const auto* id = d.fragment ? std::get_if<std::uint64_t>(&d.fragment->shader) : nullptr;
  return id != nullptr && *id == shader;
}
// Depth is reversed here, larger values being nearer, so the test passes on greater or equal.
bool scene_depth(const gpu::DepthState& depth) {
  return depth.format == gpu::Format::d32_float && depth.write && depth.compare == gpu::CompareOp::greater_equal;
}
// Accepts the two main-pass colour formats, and only with all four channels written (mask 0xf).
bool colour_lanes(const gpu::ColourTarget& target) {
  return (target.format == gpu::Format::rgba8_srgb || target.format == gpu::Format::rgba16_float) &&
         target.write_mask == 0xf;
}
// Colour replaces what is there; the target's alpha is written 0.
constexpr gpu::BlendState replace_colour_clear_alpha{{gpu::BlendFactor::one, gpu::BlendFactor::zero, gpu::BlendOp::add},
                                                     {gpu::BlendFactor::zero, gpu::BlendFactor::zero, gpu::BlendOp::add}};

Result<> refuse(std::string_view reason) { return std::unexpected(std::string(reason)); }

constexpr std::string_view depth_refusal = "source coverage requires Depth32/write/reverseLEQUAL";
constexpr std::string_view lanes_refusal = "source coverage needs RGBA8sRGB or HDR16F/all colour lanes";
constexpr std::string_view tonemap_refusal =
    "HDR source coverage must retain linear stock postlighting; no in-shader tonemap";
constexpr std::string_view cheap_refusal = "source cheap coverage needs actual1x colour/no hardware A2C";

// The four-sample form. attachment runs first because it proves there is a fragment and exactly
// one target, which the lines below use unchecked. All checks come before the first change, so a
// refused descriptor is left as it was.
Result<> main_raw(pipeline::Descriptor& d) {
  QUOR_TRY(attachment(d));
  auto& vertex = d.vertex.defines;
  auto& fragment = d.fragment->defines;
  if (!uses(d, raw_fragment_shader) || !d.multisample.alpha_to_coverage || !exact_coverage(vertex) ||
      !exact_coverage(fragment)) {
    return refuse("expected exact A2C source variant/custom fragment");
  }
  // The alpha remap goes; hardware coverage stays on.
  const auto coverage = [](const auto& def) { return def.name == "ALPHA_TO_COVERAGE"; };
  // Both stages must lose the definition, since the hook demanded it in both. A second run over
  // the same descriptor would therefore be refused.
  std::erase_if(vertex, coverage);
  std::erase_if(fragment, coverage);
  d.targets.front().blend = replace_colour_clear_alpha;
  return {};
}

// The one-sample form, where coverage hardware cannot help and a fixed cut takes its place. It
// relies on specialize having checked that a fragment exists.
Result<> main_quarter(pipeline::Descriptor& d) {
  if (!d.depth) return refuse("source coverage missing depth");
  if (!scene_depth(*d.depth)) return refuse(depth_refusal);
  if (d.primitive.cull != gpu::CullMode::none) return refuse("mesh source family requires no face culling");
  if (d.targets.empty()) return refuse("no main colour");
  auto& target = d.targets.front();
  if (!colour_lanes(target)) return refuse(lanes_refusal);
  const auto& vertex = d.vertex.defines;
  auto& fragment = d.fragment->defines;
  if (target.format == gpu::Format::rgba16_float && active(fragment, "TONEMAP_IN_SHADER")) return refuse(tonemap_refusal);
  // specialize sends every count but 4 here, so this is where 2 or 8 samples are turned away.
  if (d.multisample.count != 1 || d.multisample.alpha_to_coverage || !uses(d, raw_fragment_shader)) {
    return refuse(cheap_refusal);
  }
  if (named(vertex, "ALPHA_TO_COVERAGE") || named(fragment, "ALPHA_TO_COVERAGE")) return refuse(cheap_refusal);
  if (named_any(vertex, fragment,
                {"OIT_ENABLED", "FORWARD_DECAL", "PREPASS_PIPELINE", "DEFERRED_PREPASS", "PREMULTIPLY_ALPHA",
                 "MESHLET_MESH_MATERIAL_PASS", "READS_VIEW_TRANSMISSION_TEXTURE"})) {
    return refuse("unsupported source cheap main variant");
  }
  // The opposite of the four-sample form, which refuses MAY_DISCARD: with one sample the engine is
  // expected to route the material as a discarding one, in both stages.
  if (!active(vertex, "MAY_DISCARD") || !active(fragment, "MAY_DISCARD")) {
    return refuse("expected native1x A2C routing MAY_DISCARD");
  }
  // Switches the raw shader from its zero cut to its quarter cut: alpha 0.25 is dropped, 0.26 is
  // kept.
  fragment.push_back({"OBJECT_COVERAGE_QUARTER", "true"});
  target.blend = replace_colour_clear_alpha;
  return {};
}

// Handles prepass and shadow pipelines, each of which leaves with exactly one clip define. The
// shader swap comes before the checks because uses then expects the material's own fragment; a
// later refusal leaves the swap in place.
Result<> auxiliary(pipeline::Descriptor& d, material::Pass pass, bool writes_normals) {
  // The engine draws the passes behind a discarding material with the standard fragment; this
  // material cuts them with its own.
  if (d.fragment && d.fragment->shader == pipeline::ShaderRef{material::standard_fragment_shader}) {
    d.fragment->shader = aux_fragment_shader;
  }
  if (!d.depth) return refuse("source coverage missing depth");
  if (!scene_depth(*d.depth)) return refuse(depth_refusal);
  if (d.primitive.cull != gpu::CullMode::none) return refuse("mesh source family requires no face culling");
  if (!uses(d, aux_fragment_shader) || d.multisample.count != 1 || d.multisample.alpha_to_coverage) {
    return refuse("auxiliary coverage requires custom fragment/actual1x/no A2C");
  }
  auto& fragment = d.fragment->defines;
  if (named_any(d.vertex.defines, fragment,
                {"BINDLESS", "OIT_ENABLED", "DEFERRED_PREPASS", "PREMULTIPLY_ALPHA", "MESHLET_MESH_MATERIAL_PASS",
                 "STANDARD_MATERIAL_NORMAL_MAP"})) {
    return refuse("unsupported source auxiliary layout");
  }
  // Shadows must have no colour output and take the half cut. Point shadows are refused, and the
  // remaining passes go on to the output check for the camera prepass.
  switch (pass) {
    case material::Pass::directional_shadow:
      if (!d.targets.empty()) return refuse("unexpected directional shadow outputs");
      fragment.push_back({"OBJECT_AUX_CLIP_CSM_HALF", "true"});
      return {};
    case material::Pass::point_shadow:
      return refuse("ambiguous depth-only/point-shadow pass is not admitted");
    case material::Pass::prepass:
    case material::Pass::main:
    case material::Pass::side:
      break;
  }
  // The camera prepass writes depth, and the normal target (unblended, every channel) when the
  // view has a normal prepass: no other target.
  const bool normals_only = d.targets.size() == 1 && d.targets[0].format == material::prepass_normal_format &&
                            !d.targets[0].blend && d.targets[0].write_mask == 0xf;
  // With a normal prepass exactly that one target must be there; without it there must be none.
  if (writes_normals ? !normals_only : !d.targets.empty()) return refuse("wrong camera prepass outputs");
  fragment.push_back({"OBJECT_AUX_CLIP_QUARTER", "true"});
  return {};
}

}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words, "--foundation-backing needs off, control or raw-a2c"));
  return Mode{kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

// Off returns before the context is looked at, so it is admitted even where the front trial would
// not be. Control and raw-a2c face the same two conditions, the context first and then the front's
// arm.
std::expected<void, std::string> Mode::validate(const TrialContext& context, foundation_front::Mode front) const {
  if (kind == Kind::off) return {};
  if (!foundation_front::admitted(context)) return std::unexpected(std::string(foundation_front::refusal));
  // The backing sheet is only ever composed over the front's source arm.
  if (front.kind != foundation_front::Mode::Kind::source_front) {
    return std::unexpected(std::string("active backing requires explicit fixed SourceFront composite in both arms"));
  }
  return {};
}

// One text serves both main forms, and the define pushed by main_quarter picks the cut. Alpha 0.1,
// for example, survives with four samples and feeds coverage, but is dropped with one.
std::string raw_fragment_text() {
  // Alpha is the texture's own: only what is exactly 0 (or at most a quarter with one sample)
  // is cut, and the output alpha stays that raw alpha for the coverage hardware.
  return with_cut(
      "#ifdef OBJECT_COVERAGE_QUARTER\n  if (base.a <= 0.25) discard;\n#else\n  if (base.a <= 0.0) discard;\n#endif\n");
}

// With neither define set nothing is cut, so auxiliary must add one on every path it admits. The
// comparisons differ at the limit: alpha 0.5 still casts a shadow, while 0.25 is dropped from the
// prepass, just as the one-sample main pass drops it.
std::string aux_fragment_text() {
  return with_cut(
      "#if defined(OBJECT_AUX_CLIP_CSM_HALF)\n  if (base.a < 0.5) discard;\n#elif defined(OBJECT_AUX_CLIP_QUARTER)\n"
      "  if (base.a <= 0.25) discard;\n#endif\n");
}

// The name and binding must agree with what raw_pass_material writes, since they tie a material to
// this kind and its uniform block to its slot.
material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {uniform_binding};
  e.fragment = raw_fragment_shader;
  e.specialize = specialize;
  return e;
}

// Works on a copy, so the object's own material is untouched. The comparisons are exact: base
// alpha 0.99 or an emissive channel of 0.001 is enough to refuse. Culling and normal maps are
// rejected here as well as in the pipeline hooks, so an unsuitable object fails before any
// pipeline is built for it.
Result<material::StandardMaterial> source_material(const material::StandardMaterial& m) {
  material::StandardMaterial copy = m;
  copy.alpha_mode = material::AlphaMode::opaque;
  const bool admitted = copy.emissive[0] == 0.0f && copy.emissive[1] == 0.0f && copy.emissive[2] == 0.0f &&
                        std::isfinite(copy.emissive[3]) && !copy.emissive_texture && copy.base_colour[3] == 1.0f &&
                        copy.base_colour_texture && copy.specular_transmission == 0.0f && !copy.normal_map_texture &&
                        !copy.cull;
  if (!admitted) {
    return fail("source coverage requires non-emissive non-transmissive textured unit-alpha/no-normal-map/no-cull base");
  }
  // The standard material draws every opaque material forward.
  copy.alpha_mode = material::AlphaMode::alpha_to_coverage;
  return copy;
}

// Replaces any extension the base already had. It does not check the base, so pass it the result
// of source_material.
material::StandardMaterial raw_pass_material(material::StandardMaterial base) {
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  data.uniforms[uniform_binding] = std::vector<std::uint8_t>(uniform_bytes, 0);
  base.extension = std::move(data);
  return base;
}

// The order matters: the fragment is checked before its defines are read, the target count before
// front(), and depth before it is dereferenced. It changes nothing, so it can also be called on
// its own.
Result<> attachment(const pipeline::Descriptor& d) {
  if (!d.fragment) return refuse("no fragment");
  if (d.targets.size() != 1) return refuse("one colour target required");
  const auto& target = d.targets.front();
  if (!colour_lanes(target)) return refuse(lanes_refusal);
  if (target.format == gpu::Format::rgba16_float && active(d.fragment->defines, "TONEMAP_IN_SHADER")) {
    return refuse(tonemap_refusal);
  }
  if (d.multisample.count != 4) return refuse("source raw coverage requires MSAA4");
  if (!d.depth) return refuse("no scene depth");
  if (!scene_depth(*d.depth)) return refuse("Depth32/reverseLEQUAL/write required");
  // MAY_DISCARD is refused because the four-sample form leaves edges to hardware coverage.
  if (named_any(d.vertex.defines, d.fragment->defines,
                {"MAY_DISCARD", "OIT_ENABLED", "FORWARD_DECAL", "PREPASS_PIPELINE", "DEFERRED_PREPASS",
                 "PREMULTIPLY_ALPHA", "BLEND_PREMULTIPLIED_ALPHA", "MESHLET_MESH_MATERIAL_PASS",
                 "READS_VIEW_TRANSMISSION_TEXTURE"})) {
    return refuse("unsupported auxiliary/alpha variant");
  }
  return {};
}

// The fragment check comes first because every branch below reads its defines. Prepass and shadow
// pipelines are recognised by the PREPASS_PIPELINE define and not by key.pass, which only picks
// the rules inside auxiliary.
Result<> specialize(pipeline::Descriptor& d, const material::PipelineKey& key) {
  if (!d.fragment) return refuse("coverage requires a fragment for alpha ownership");
  const auto& vertex = d.vertex.defines;
  const auto& fragment = d.fragment->defines;
  const bool aux = active(vertex, "PREPASS_PIPELINE") || active(fragment, "PREPASS_PIPELINE");
  // Only an active define is caught here; one set to "false" goes on and is refused by name in
  // whichever branch it reaches.
  if (active(vertex, "DEFERRED_PREPASS") || active(fragment, "DEFERRED_PREPASS")) {
    return refuse("source coverage trial has no deferred G-buffer shader");
  }
  if (aux) return auxiliary(d, key.pass, key.normal_prepass && key.pass == material::Pass::prepass);
  if (d.multisample.count == 4) return main_raw(d);
  return main_quarter(d);
}

Result<> register_source_material(quor_engine::App& app) {
  // A run that draws nothing has no materials to register.
  auto* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return {};
  auto* kinds = app.world().resource_mut<material::Kinds>();
  if (kinds == nullptr) return fail("the renderer has no material kind registry");
  // The kind is added last, after both shaders are stored, so finding it means that an earlier
  // call got through. A call that failed midway leaves no kind, and the next one tries again.
  if (kinds->contains(kind_name)) return {};
  auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
  if (shaders == nullptr) return fail("the renderer has no shader registry for " + std::string(raw_fragment_label));
  using quor_engine::render::shader::Stage;
  for (const auto& [id, label, text] :
       {std::tuple{raw_fragment_shader, raw_fragment_label, raw_fragment_text()},
        std::tuple{aux_fragment_shader, aux_fragment_label, aux_fragment_text()}}) {
    // An unchanged text means with_cut found nothing to replace; storing it would bring back the
    // standard cutoff unnoticed.
    if (text == material::standard_fragment_text()) return fail("cannot write the shader " + std::string(label));
    shaders->insert(id, {std::string(label), Stage::fragment, text});
  }
  return kinds->add(extension());
}

}  // namespace quor_app::foundation_backing
