/*
 * Turns the crowd preview's command-line text into a mode and an optional actor request, reads the
 * card's look from the crowd definitions, and admits only the fixture data it was written for. The
 * chosen mode and the loaded data meet in a Prepared value, which install moves into the app's
 * world before it registers spawn as a startup system. Bad input comes back as an error text, and
 * QUOR_TRY passes the first one up, so later steps can rely on what earlier ones checked. The
 * tables of mode words and of variant names must keep the same order.
 */
#include "quor_app/trials/crowd/crowd_preview.hpp"

#include <algorithm>
#include <bit>
#include <system_error>
#include <utility>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "quor_app/options/mode_word.hpp"
#include "quor_app/scene/setup.hpp"
#include "quor_app/trials/crowd/crowd_preview_spawn.hpp"
#include "quor_app/trials/crowd/crowd_preview_sweep.hpp"
#include "quor_app/trials/crowd/crowd_preview_tint.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/scene/crowd_placements.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::crowd_preview {
namespace {
// Mode::parse and Mode::name both use this table, and variant_names further down lists the same
// modes in the same order. A new mode has to take the same position in both and in Mode::Kind.
constexpr std::array<std::string_view, 12> words = {
    "off",          "control",      "static-billboards", "one-neutral-actor", "one-arm-pose",
    "one-key-hypothesis", "one-key-left", "one-key-mid", "one-key-right", "one-key-sweep",
    "selected-source-control", "selected-source-pose"};

// The text split at every comma into exactly `count` fields, each 1 to 256 bytes with no NUL,
// line feed or carriage return; nothing is trimmed.
Result<std::vector<std::string_view>> fields(std::string_view text, std::size_t count) {
  // The fields are views into `text`, which must outlive them. Empty fields are kept here and
  // refused below: "a,,b" gives three fields with an empty middle one, "a,b," ends with an empty
  // field, and an empty text gives a single empty field.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    out.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  // The length is given explicitly because the literal starts with a NUL; built from the pointer
  // alone, the view would be empty and no control byte would be found.
  constexpr std::string_view controls("\0\n\r", 3);
  // The count is tested first, and every kind of bad field gets the same message.
  const bool bad = out.size() != count || std::any_of(out.begin(), out.end(), [&](std::string_view f) {
                     return f.empty() || f.size() > max_field_bytes || f.find_first_of(controls) != std::string_view::npos;
                   });
  if (bad) return fail("crowd actor field count/empty/length/control failure");
  return out;
}

template <class T>
Result<T> number(std::string_view text) {
  const auto value = quor_base::parse::integer<T>(text);
  if (!value) return fail(value.error().message());
  return *value;
}

}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words,
                                            "--crowd-preview needs off, control, static-billboards, one-neutral-actor, "
                                            "one-arm-pose, one-key-hypothesis, one-key-left/mid/right/sweep or "
                                            "selected-source-control/pose"));
  return Mode{kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

std::expected<std::optional<SelectedActorRequest>, std::string> selected_request_from_cli(
    Mode mode, const std::optional<std::string>& context, const std::optional<std::string>& target,
    const std::optional<std::string>& bank_coordinate, const std::optional<std::string>& performance,
    const std::optional<std::string>& draw) {
  // A selector given with any other mode is an error and not ignored. With none given, the empty
  // optional means that there is no request, which is a success.
  if (!mode.selected_source()) {
    if (context || target || bank_coordinate || performance || draw) {
      return std::unexpected("crowd actor selectors require selected-source-control/pose");
    }
    return std::nullopt;
  }
  // The selectors are checked in this order and the first missing one is named in the error. The
  // performance must be given as well: its default has to be asked for with the word "default".
  const std::pair<const std::optional<std::string>*, std::string_view> required[] = {
      {&context, "--crowd-actor-context"},
      {&target, "--crowd-actor-target"},
      {&bank_coordinate, "--crowd-bank-coordinate"},
      {&performance, "--crowd-actor-performance default|0..15"},
      {&draw, "--crowd-actor-draw"},
  };
  for (const auto& [text, option] : required) {
    if (!*text) return std::unexpected("selected source requires " + std::string(option));
  }
  // The fields first, then the numbers.
  QUOR_TRY(const auto c, fields(*context, 4));
  QUOR_TRY(const auto t, fields(*target, 7));

  const auto bank = quor_base::parse::f32(*bank_coordinate);
  if (!bank) return std::unexpected(std::string(bank.error().message()));
  if (!std::isfinite(*bank)) return std::unexpected("nonfinite explicit crowd bank coordinate");

  SelectedActorRequest out;
  out.bank_coordinate = *bank;
  // "default" leaves out.performance as it was constructed. Otherwise the index must be 0 to 15;
  // 16 parses as a number but is refused.
  if (*performance != "default") {
    QUOR_TRY(const std::uint32_t index, number<std::uint32_t>(*performance));
    if (index > 15) return std::unexpected("crowd performance index outside source0..15");
    out.performance = index;
  }
  // A field cannot be empty, so "-" is how the first two context fields are left out. In the other
  // fields a "-" is kept as ordinary text.
  const auto optional_field = [](std::string_view field) {
    return field == "-" ? std::nullopt : std::optional<std::string>(field);
  };
  out.context = {optional_field(c[0]), optional_field(c[1]), std::string(c[2]), std::string(c[3])};
  out.target.group = std::string(t[0]);
  out.target.map = std::string(t[1]);
  QUOR_TRY(out.target.placement, number<std::size_t>(t[2]));
  out.target.skin = std::string(t[3]);
  out.target.modifier = std::string(t[4]);
  QUOR_TRY(out.target.variant, number<std::size_t>(t[5]));
  QUOR_TRY(out.target.colour_set, number<std::size_t>(t[6]));
  QUOR_TRY(out.draw, number<std::uint32_t>(*draw));
  return out;
}

// Finds the one child of `parent` with the element name `child` and, if `wanted` is set, that
// "name" attribute. Without `wanted`, a second child of the same element name already counts as a
// duplicate. The returned Child points into `document`, so the document must outlive it.
Result<Child> one(const quor_formats::binxml::Document& document, std::size_t parent, std::string_view child,
                  std::optional<std::string_view> wanted) {
  if (parent >= document.elements.size()) return fail("crowd definition element outside document");
  std::optional<Child> found;
  for (const std::size_t i : document.elements[parent].children) {
    // An index past the element table ends the scan; a match found before it still stands.
    if (i >= document.elements.size()) break;
    const auto& e = document.elements[i];
    if (e.name != child) continue;
    // An element with no "name" attribute does not equal a wanted name, so it is passed over.
    if (wanted && e.attribute("name") != wanted) continue;
    if (found) return fail("duplicate crowd definition");
    found = Child{i, &e};
  }
  if (!found) return fail("crowd " + std::string(child) + "/" + quor_base::text::optional(wanted) + " missing");
  return *found;
}

// The first attribute with this key decides. A missing key, text that does not parse and a value
// that is not finite are all errors; no default is put in, so callers need only check ranges.
Result<float> float_attribute(std::span<const quor_formats::binxml::Attribute> attributes, std::string_view key) {
  for (const auto& a : attributes) {
    if (a.name != key) continue;
    const auto value = quor_base::parse::f32(a.value);
    if (!value) return fail(value.error().message());
    if (!std::isfinite(*value)) return fail("crowd nonfinite definition");
    return *value;
  }
  return fail("crowd missing " + std::string(key));
}

// Walks two branches below the crowd definition. Its own "sitting" stance gives the random scale
// ranges; texVariant0 gives the card's rectangle and size, through billboardData and another
// "sitting" stance, and its colourSet0 gives the tints. The two stances share a name but have
// different parents, so the parent index passed to `one` matters.
Result<CardLook> card_look(const quor_formats::binxml::Document& document, std::size_t crowd_def) {
  QUOR_TRY(const Child stance, one(document, crowd_def, "stance", "sitting"));
  QUOR_TRY(const float height_range, float_attribute(stance.element->attributes, "randomHeightScale"));
  QUOR_TRY(const float width_range, float_attribute(stance.element->attributes, "randomWidthScale"));
  // Zero is allowed and 0.25 is not. The width's range must pass too, although only the height's
  // range enters the scales below.
  const auto in_range = [](float v) { return v >= 0.0f && v < 0.25f; };
  if (!in_range(height_range) || !in_range(width_range)) return fail("crowd diagnostic source scale range unsupported");

  QUOR_TRY(const Child variant, one(document, crowd_def, "textureVariant", "texVariant0"));
  QUOR_TRY(const Child billboard, one(document, variant.index, "billboardData", std::nullopt));
  QUOR_TRY(const Child card, one(document, billboard.index, "stance", "sitting"));
  CardLook out;
  const auto& a = card.element->attributes;
  QUOR_TRY(out.u0, float_attribute(a, "u0"));
  QUOR_TRY(out.v0, float_attribute(a, "v0"));
  QUOR_TRY(out.u1, float_attribute(a, "u1"));
  QUOR_TRY(out.v1, float_attribute(a, "v1"));
  QUOR_TRY(out.width, float_attribute(a, "width"));
  QUOR_TRY(out.height, float_attribute(a, "height"));
  const auto unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  const auto size = [](float v) { return v > 0.0f && v < 5.0f; };
  // Texture coordinates may be exactly 0 or 1, but a size must lie strictly between 0 and 5. The
  // strict u0 < u1 and v0 < v1 refuse empty and flipped rectangles.
  if (!unit(out.u0) || !unit(out.v0) || !unit(out.u1) || !unit(out.v1) || !(out.u0 < out.u1) || !(out.v0 < out.v1) ||
      !size(out.width) || !size(out.height)) {
    return fail("crowd UV/dimensions invalid");
  }

  QUOR_TRY(const Child colours, one(document, variant.index, "colourSet", "colourSet0"));
  const auto& children = colours.element->children;
  // The index is compared with the table size before the element is read, so the order inside the
  // lambda matters. Exactly three children also means that k in the loop below runs from 0 to 2.
  if (children.size() != 3 || std::any_of(children.begin(), children.end(), [&](std::size_t i) {
        return i >= document.elements.size() || document.elements[i].name != "colour";
      })) {
    return fail("crowd requires three source tint colours");
  }
  std::size_t k = 0;
  for (const std::size_t i : children) {
    const auto& c = document.elements[i].attributes;
    QUOR_TRY(const float red, float_attribute(c, "red"));
    QUOR_TRY(const float green, float_attribute(c, "green"));
    QUOR_TRY(const float blue, float_attribute(c, "blue"));
    // The document's order decides which tint gets which slot, and alpha is set to 1 because only
    // red, green and blue are read.
    out.tints[k++] = {red, green, blue, 1.0f};
  }

  // The width's random range contributes nothing; the height scale is 1 - (1 - 217 x 2^-33) x
  // range in double precision. Both are then cut to half-float precision, rounding toward zero.
  const auto half_precision = [](float v) {
    // A float has 23 fraction bits and a half has 10, so clearing the low 13 cuts toward zero. The
    // exponent is left alone, which is enough here because the scales lie between 0.75 and 1. A
    // height range of 0.2 gives about 0.8, bits 0x3F4CCCCD, which become 0x3F4CC000, or
    // 0.7998046875.
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) & ~std::uint32_t{0x1FFF});
  };
  out.width_scale = half_precision(1.0f);
  out.height_scale = half_precision(static_cast<float>(1.0 - 0.9999999747378752 * static_cast<double>(height_range)));
  return out;
}

// The cap is applied twice: to the size on disk, then again by the read itself, because the file
// may grow in between. The two refusals have different texts, so the message tells which one
// happened.
Result<std::vector<std::uint8_t>> bounded_source_bytes(const std::filesystem::path& path, std::uint64_t cap) {
  namespace file = quor_base::file;
  const std::string name = path.string();
  // A regular file over the cap is refused before a byte is read; anything else in its place (a
  // folder, FIFO or device) is for the read to refuse by name, without blocking on it.
  std::error_code error;
  // The error_code overloads report trouble without throwing. A path that is missing or cannot be
  // examined gives false here and goes on to the read, whose error is then reported.
  if (std::filesystem::is_regular_file(path, error)) {
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // On failure file_size returns the largest value of its type, which would look like a file
    // over the cap, so the error is tested first.
    if (!error && size > cap) {
      return fail(file::refusal(name, file::Error::too_large(cap), "selected source asset exceeds diagnostic byte cap"));
    }
  }
  auto bytes = file::read(path, cap);
  if (!bytes) return fail(file::refusal(name, bytes.error(), "selected source asset grew beyond byte cap"));
  return std::move(*bytes);
}

namespace {

// These names go into the trace record, while `words` holds the spellings for the command line.
// variant_name indexes the array with the Kind's number and no bounds check, so each Kind needs
// its entry here.
constexpr std::array<std::string_view, 12> variant_names = {
    "Off",          "Control",     "StaticBillboards", "OneNeutralActor", "OneArmPose",
    "OneKeyHypothesis", "OneKeyLeft", "OneKeyMid", "OneKeyRight", "OneKeySweep",
    "SelectedSourceControl", "SelectedSourcePose"};

std::string_view variant_name(Mode mode) { return variant_names[static_cast<std::size_t>(mode.kind)]; }

// A "moving" field other than "0" marks a moving map.
bool moving_field(const crowd_population::Fields& fields) {
  // A map without the field counts as still, while a field with an empty value counts as moving.
  return std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.first == "moving" && f.second != "0"; });
}

// The "hasCamera" flag of one definition: "0" or "1".
Result<bool> has_camera(const quor_formats::binxml::Element& definition) {
  // A missing flag is an error and is not taken as "0"; another spelling, such as "true", is
  // refused as well.
  const auto flag = definition.attribute("hasCamera");
  if (!flag) return fail("crowd missing hasCamera");
  if (*flag != "0" && *flag != "1") return fail("unsupported crowd hasCamera flag");
  return *flag == "1";
}

}  // namespace

// Entries without a group are skipped, and the scan goes on after a match so that a second group
// of the same name is noticed. The result points into `groups`, whose storage must outlive it.
Result<const crowd_population::PreparedGroup*> fixture_group(std::span<const crowd_population::PreparedGroup> groups,
                                                             std::string_view name) {
  const crowd_population::PreparedGroup* found = nullptr;
  for (const auto& g : groups) {
    if (g.group == nullptr || g.group->name != name) continue;
    if (found) return fail("duplicate grandstand source group");
    found = &g;
  }
  if (!found) return fail("grandstand source group absent");
  // A group found by name must also be resolved and not moving, and must have a single template,
  // before a caller sees it.
  if (found->outcome != crowd_population::PreparedGroup::Outcome::resolved || found->group->moving()) {
    return fail("grandstand metadata unresolved or moving");
  }
  if (found->templates.size() != 1) return fail("grandstand diagnostic requires exactly one map");
  return found;
}

Result<const crowd_population::Template*> fixture_template(const crowd_population::PreparedGroup& group,
                                                          std::string_view template_name, std::string_view definition) {
  // The count is tested again here because this function can be called with any group, and front()
  // on an empty list is undefined.
  if (group.templates.size() != 1) return fail("grandstand diagnostic requires exactly one map");
  const crowd_population::Template& t = group.templates.front();
  // The map and the definition come from the caller, while the set "usa" and the stance "sitting"
  // are fixed. Both field lists are searched, so a moving mark in either one is enough for
  // refusal.
  if (t.map != template_name || t.crowd_def != definition || t.set_name != "usa" || t.stance != "sitting" ||
      moving_field(t.instance_map_fields) || moving_field(t.map_fields)) {
    return fail("grandstand instance map changed");
  }
  return &t;
}

// Picks three fixed rows of the placement data and returns their origins in the order of the
// `wanted` table. A row whose kind or cell differs from the table is refused, so changed data
// cannot quietly move an anchor to another place. The first mismatch ends the call, and no partial
// result is returned.
Result<std::array<FlashAnchor, 3>> select_flash_rows(std::span<const PlacementRow> rows, bool male_camera,
                                                     bool female_camera) {
  struct Wanted {
    std::uint32_t row;
    std::uint8_t kind;
    std::uint32_t cell;
  };
  // Row 4275 means that at least 4276 rows are needed. The first two entries are kind 0 and depend
  // on male_camera; the last is kind 1 and depends on female_camera.
  constexpr std::array<Wanted, 3> wanted = {{{1907, 0, 88}, {1902, 0, 89}, {4275, 1, 89}}};
  std::array<FlashAnchor, 3> out{};
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    const Wanted& w = wanted[k];
    // The bounds test has to stay first, since the two tests after it index `rows`.
    if (w.row >= rows.size() || rows[w.row].kind != w.kind || rows[w.row].cell != w.cell) {
      return fail("flash fixture source group/cell changed");
    }
    if (!(w.kind == 0 ? male_camera : female_camera)) return fail("flash fixture source definition hasCamera is false");
    const PlacementRow& r = rows[w.row];
    if (!std::all_of(r.origin.begin(), r.origin.end(), [](float v) { return std::isfinite(v); })) {
      return fail("nonfinite flash fixture source origin");
    }
    out[k] = {w.row, w.cell, r.origin};
  }
  return out;
}

Result<std::array<FlashAnchor, 3>> flash_fixture_anchors(const std::filesystem::path& game_root,
                                                         const Prepared& prepared) {
  // The rows are later picked by position, which has a meaning only for this one population, so
  // the mode and both counts must match exactly before the definitions file is read.
  if (prepared.mode.kind != Mode::Kind::static_billboards || prepared.total_source != detroit_total_source ||
      prepared.selected_grandstand != detroit_grandstand) {
    return fail("flash fixture needs exact admitted Detroit static crowd population");
  }
  QUOR_TRY(const auto bytes, bounded_source_bytes(game_root / "anims" / "crowdDefs.xml", definitions_cap));
  auto document = quor_formats::binxml::read(bytes);
  if (!document) return fail("anims/crowdDefs.xml: " + document.error().text());
  // The search starts at element 0, so the set must be its direct child; both definitions are then
  // looked up directly below that set.
  QUOR_TRY(const Child set, one(*document, 0, "crowdDefSet", "usa"));
  QUOR_TRY(const Child male, one(*document, set.index, "crowdDef", "crowdMale"));
  QUOR_TRY(const Child female, one(*document, set.index, "crowdDef", "crowdFemale"));
  QUOR_TRY(const bool male_camera, has_camera(*male.element));
  QUOR_TRY(const bool female_camera, has_camera(*female.element));
  return select_flash_rows(prepared.rows, male_camera, female_camera);
}

// Only the mode, the two counts and the alpha word vary; the rest is fixed text that does not come
// from `prepared`. The line end is part of the record.
std::string preview_record(const Prepared& prepared) {
  return "crowd_preview mode=" + std::string(variant_name(prepared.mode)) +
         " total_source=" + std::to_string(prepared.total_source) +
         " selected_grandstand=" + std::to_string(prepared.selected_grandstand) +
         " variant=0 colour_set=0 scale_fixture_draws=5000,5000 poses=unswayed-static-billboards alpha=" +
         std::string(alpha_word) +
         " lighting=PBR source_parity=false shadows=disabled unknown_scalar=opaque "
         "rotation_pair=retained-billboard-source-faces-camera\n";
}

// Off and control only write the record. Static billboards write it and go on to the set-up, and
// the other modes go on without writing it here. A failure in the tint or sweep step returns
// before the resource and the spawn system are added.
Result<> install(quor_engine::App& app, Prepared prepared) {
  // The kind is copied out because `prepared` is moved into the world further down; the record is
  // also written before that move.
  const Mode::Kind kind = prepared.mode.kind;
  if (kind == Mode::Kind::off || kind == Mode::Kind::control || kind == Mode::Kind::static_billboards) {
    quor_base::trace::line(preview_record(prepared));
  }
  if (kind == Mode::Kind::off || kind == Mode::Kind::control) return {};
  QUOR_TRY(register_tint(app));
  // The sweep is installed for this one mode only, after the tint has been registered.
  if (kind == Mode::Kind::one_key_sweep) QUOR_TRY(install_sweep(app));
  app.world().insert_resource(std::move(prepared));
  // After the scene's set-up, which spawns the viewer camera the cards and the actor face.
  app.add_system(quor_engine::Stage::startup, "quor_app::crowd_preview::spawn", spawn).after(setup_label);
  return {};
}

}  // namespace quor_app::crowd_preview
