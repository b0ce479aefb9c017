/*
 * Turns a crowd template into a query for the animation selection library, and separately samples
 * one clip of a PSSG tree into pose channels. On the first path, query finds the template's
 * animSelector in the source definitions and maps its attributes onto fixed tables, then
 * select_template hands that query to the library and pairs the single raw animation it picks with
 * a resource. On the second, pose_bound_clip walks from clip to packet references to packets to
 * their payloads. The two paths neither call each other nor share mutable state. The first failure
 * ends the work and comes back as a message, with no partial result.
 */
#include "quor_app/crowd/crowd_selected_clip.hpp"

#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "quor_base/text/ascii.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/anim_packet.hpp"

namespace quor_app::crowd_selected_clip {

namespace {

namespace cs = quor_tools::crowd_selection;
namespace cp = crowd_population;
using quor_formats::binxml::Document;
using quor_formats::binxml::Element;
using quor_formats::pssg::Tree;

// The array sizes in these tables are written by hand. One initialiser too many does not compile,
// but one too few compiles and leaves an empty entry at the end, so change the size together with
// the list.
constexpr std::array<std::string_view, 27> types = {
    "Spectator",          "Leaner",                "Male Walker",           "Female Walker",
    "Marshall Walker",    "Marshall",              "Cameraman",             "Grandstand",
    "FE Driver 1",        "FE Mechanic 1",         "FE Mechanic 2",         "FE Mechanic 3",
    "FE Secretary 1",     "FE Mechanic 1 Level 1", "FE Mechanic 1 Level 2", "FE Mechanic 2 Level 3",
    "FE Mechanic 2 Level 4", "FE Mechanic 2 Level 5", "FE Mechanic 3 Level 3", "FE Mechanic 4 Level 4",
    "FE Mechanic 4 Level 5", "FE Driver 1 Level 3", "FE Driver 1 Level 4",   "FE Driver 1 Level 5",
    "FE Secretary 1 Level 5", "FE Driver 1 Walk",  "FE Mechanic 1 Walk",
};
constexpr std::array<std::string_view, 2> sexes = {"M", "F"};
// Compared as text, not as numbers: an authored "01" matches neither entry, and the query falls
// back to "1".
constexpr std::array<std::string_view, 2> sets = {"1", "2"};
constexpr std::array<std::string_view, 35> props = {
    "None",          "Marshall Flag", "Boned Flag",         "Start Flag",        "Finish Flag",   "Foghorn",
    "Camera",        "Umbrella",      "Clipboard",          "Walkie Talkie",     "Stopwatch",     "Whistle",
    "Procamera",     "Board",         "Flag_sm",            "Flag_La",           "Vid_Cam",       "TV Camera handheld",
    "TV camera mounted", "Flare",     "Binoculars",         "Phone",             "Bottle",        "Balloon",
    "Foam hands",    "Plastic Tubes", "Food",               "Rag",               "Magazine",      "Mug",
    "Spanner",       "Tyres",         "Monkey Wrench",      "Laptop",            "Headphones",
};
// The position is the performance index that query takes: 0 gives "Alert", 8 gives "Race Start
// Action" and 15 gives "Race Finish Action". Inserting or reordering entries changes what existing
// indices mean.
constexpr std::array<std::string_view, 16> performance_table = {
    "Alert",
    "Danger",
    "Base Idle",
    "Action",
    "Normal Idle",
    "Interest Idle",
    "Disapointed",  // as the selection files spell it
    "Race Trans to Start Action",
    "Race Start Action",
    "Race Trans from Start Action",
    "Race Trans to Danger Action",
    "Race Danger Action",
    "Race Trans from Danger Action",
    "Race Trans to Finish Action",
    "Race Finish Action",
    "Race Trans from Finish Action",
};
// query emits its inputs in this row order and takes each default with front(), so no table may be
// empty.
constexpr std::array<InterpretedField, 4> fields_table = {{
    {"Type", "type", types},
    {"Sex", "gender", sexes},
    {"Set", "animSet", sets},
    {"Prop", "prop", props},
}};

constexpr std::string_view duplicate_selector_attribute = "duplicate interpreted selector attribute";

// The value of the one attribute `name`, none when absent, `duplicate` when repeated.
Result<std::optional<std::string_view>> single(const Element& element, std::string_view name,
                                               std::string_view duplicate) {
  std::optional<std::string_view> found;
  for (const auto& a : element.attributes) {
    // Attribute names must match exactly, letter case included, unlike the selector names and
    // table values, which are compared without case.
    if (a.name != name) continue;
    // The scan goes on after a match so that a repeated attribute is refused instead of the first
    // one quietly winning.
    if (found) return fail(duplicate);
    found = a.value;
  }
  return found;
}

// The root's animSelector whose name is `wanted` in any letter case.
Result<const Element*> selector(const Document& document, std::string_view wanted) {
  // Must come before front(), which is undefined on an empty vector.
  if (document.elements.empty()) return fail("empty source definitions");
  const Element& root = document.elements.front();
  // Testing first against the size before subtracting keeps the unsigned difference from wrapping.
  // With 10 elements and first 8, a count of 2 passes and a count of 3 is refused, so the indexing
  // below stays inside the vector.
  if (root.name != "crowdDefs" || root.children.first > document.elements.size() ||
      root.children.count > document.elements.size() - root.children.first) {
    return fail("invalid source definitions root/range");
  }
  const Element* found = nullptr;
  for (const std::size_t index : root.children) {
    const Element& child = document.elements[index];
    if (child.name != "animSelector") continue;
    // This runs for every animSelector under the root, so a repeated "name" on any of them fails
    // the lookup, even when that selector is not the wanted one. A selector without a name is
    // skipped.
    QUOR_TRY(const auto name, single(child, "name", duplicate_selector_attribute));
    if (!name || !quor_base::ascii::iequals(*name, wanted)) continue;
    // Because case is ignored, two selectors named "Fan" and "FAN" count as the same name and make
    // the lookup fail.
    if (found != nullptr) return fail("ambiguous selected animSelector (authored admission)");
    found = &child;
  }
  if (found == nullptr) return fail("unresolved selected animSelector");
  return found;
}

// The node carrying `id` as its "id" text; nodes whose "id" cannot be read do not count.
std::vector<std::size_t> with_id(const Tree& tree, std::string_view element, std::string_view id) {
  // Collects all matches in node order instead of stopping at the first, so that callers can tell
  // an absent id from an ambiguous one. An empty `element` accepts nodes of any name.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (!element.empty() && tree.name(i) != element) continue;
    const auto value = tree.string(i, "id");
    if (value && *value == id) out.push_back(i);
  }
  return out;
}

// Carries an error of the formats library over into this module's text error, keeping the reader's
// own wording.
std::unexpected<std::string> reader_error(const quor_formats::Error& error) { return std::unexpected(error.text()); }

}  // namespace

std::span<const InterpretedField> interpreted_fields() { return fields_table; }
std::span<const std::string_view> performances() { return performance_table; }

std::string selection_debug(const cs::Error& error) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // newly added kind. The final return covers values outside the enumeration.
  switch (error.kind) {
    case cs::Error::Kind::Schema:
      return "Schema(" + quor_base::text::quoted(error.schema) + ")";
    case cs::Error::Kind::Limit:
      return "Limit";
    case cs::Error::Kind::InvalidDefault:
      return "InvalidDefault";
    case cs::Error::Kind::GameOverrideNeedsProvider:
      return "GameOverrideNeedsProvider";
    case cs::Error::Kind::MissingRawName:
      return "MissingRawName";
    case cs::Error::Kind::UnresolvedRawName:
      return "UnresolvedRawName";
    case cs::Error::Kind::AmbiguousRawName:
      return "AmbiguousRawName";
  }
  return "Unknown";
}

// Yields the four table fields, always in the same order, and a fifth input at most. A template
// without an animSelector field needs no document and gives all defaults: Spectator, M, 1, None. A
// template that names a selector which cannot be found is an error, not a default.
Result<std::vector<cs::Input>> query(const cp::Prepared& prepared, const cp::Template& chosen, bool performance,
                                     std::uint32_t performance_index) {
  std::optional<std::string_view> wanted;
  for (const auto& [name, value] : chosen.instance_map_fields) {
    if (name != "animSelector") continue;
    if (wanted) return fail("duplicate selected map field");
    wanted = value;
  }
  const Element* found = nullptr;
  if (wanted) {
    if (prepared.context.document == nullptr) return fail("empty source definitions");
    QUOR_TRY(found, selector(*prepared.context.document, *wanted));
  }
  std::vector<cs::Input> out;
  for (const InterpretedField& field : fields_table) {
    // The default stands unless an authored value matches below, so a missing attribute and text
    // that is not in the table give the same result.
    std::string_view value = field.table.front();
    if (found != nullptr) {
      QUOR_TRY(const auto authored, single(*found, field.attribute, duplicate_selector_attribute));
      if (authored) {
        for (const std::string_view entry : field.table) {
          if (quor_base::ascii::iequals(entry, *authored)) {
            // Takes the table's spelling instead of the authored one: "male walker" goes into the
            // query as "Male Walker".
            value = entry;
            break;
          }
        }
      }
    }
    out.emplace_back(field.query, value);
  }
  if (performance && performance_index < performance_table.size()) {
    out.emplace_back("Player Performance", performance_table[performance_index]);
  }
  return out;
}

// Has three outcomes: an error, an empty optional when the library picks nothing, or a filled
// Selected.
Result<std::optional<Selected>> select_template(const cp::Prepared& prepared, const cp::Template& chosen,
                                                const cs::Library& library, bool performance,
                                                std::uint32_t performance_index, const cs::Chooser& chooser) {
  QUOR_TRY(const auto inputs, query(prepared, chosen, performance, performance_index));
  const auto selection = library.select(inputs, chooser);
  if (!selection) return fail("source HLA selection: " + selection_debug(selection.error()));
  // Returns before the resource lookup, so a dataset without "hla" is an error only once something
  // has been selected.
  if (!*selection) return std::nullopt;
  const cs::Selection& picked = **selection;
  // Exactly one raw animation is required; none and several get different messages, and front()
  // below relies on this check.
  if (picked.raw.empty()) return fail("raw catalogue admission: UnresolvedRawName");
  if (picked.raw.size() > 1) return fail("raw catalogue admission: AmbiguousRawName");
  const auto hla = prepared.context.resources.find("hla");
  if (hla == prepared.context.resources.end()) return fail("selected dataset has no hla PSSG resource");
  const std::size_t index = picked.raw.front();
  // The index comes from the selection, so it is checked against the catalogue before it is used
  // to subscript it.
  if (index >= library.raw().size()) return fail("raw catalogue admission: UnresolvedRawName");
  return Selected{picked, index, library.raw()[index], hla->second};
}

// Checks the request before reading the tree, then resolves the clip and each of its packets. One
// bad packet or channel rejects the whole clip.
Result<std::vector<crowd_pose::PoseChannel>> pose_bound_clip(const Binding& actor, const Tree& tree,
                                                            const ClipRequest& request) {
  // Both the skin and the modifier must equal the actor's, so a request made for another binding
  // is refused. A NaN or infinite bank never reaches the sampler.
  if (!std::isfinite(request.bank) || request.expected != actor) return fail("explicit binding/coordinate mismatch");
  if (request.mirrored) return fail("selected mirroring pose operation unresolved");

  const auto clips = with_id(tree, "NeAnimClip", request.clip);
  if (clips.empty()) return fail("explicit clip ID absent");
  if (clips.size() > 1) return fail("explicit clip ID ambiguous");
  const std::size_t clip = clips.front();

  std::vector<std::size_t> refs;
  // Only direct children are looked at, and other kinds of child are ignored without error.
  for (const std::size_t child : tree.children(clip)) {
    if (tree.name(child) == "NeAnimClipPacketRef") refs.push_back(child);
  }
  const auto declared = tree.integer(clip, "packetCount");
  if (!declared) return reader_error(declared.error());
  // The reference count must lie between 1 and max_clip_packets and equal the declared one: a
  // packetCount of 3 with two references is refused.
  if (refs.empty() || refs.size() > max_clip_packets || refs.size() != *declared) {
    return fail("clip packet count absent/inconsistent/over authored cap");
  }

  std::vector<crowd_pose::PoseChannel> out;
  std::set<std::string_view> packet_ids;
  std::set<std::pair<std::uint8_t, std::string>> seen;  // (flag, target) of every channel so far
  for (const std::size_t ref : refs) {
    const auto reference = tree.string(ref, "packet");
    if (!reference) return reader_error(reference.error());
    // A reference has to be a fragment within the same tree: "#p1" looks up the id "p1", while
    // text without the leading "#" is refused.
    if (!reference->starts_with("#")) return fail("external packet reference unsupported");
    const std::string_view id = reference->substr(1);
    if (!packet_ids.insert(id).second) return fail("duplicate packet reference");
    // Searches nodes of every name, so a packet id that is also carried by an unrelated element
    // counts as ambiguous.
    const auto targets = with_id(tree, {}, id);
    if (targets.empty()) return fail("ordinary packet reference unresolved");
    if (targets.size() > 1) return fail("ordinary packet reference ambiguous");
    const std::size_t packet = targets.front();

    const std::string_view kind = tree.name(packet);
    // Stays empty for any other packet kind, which the check below then refuses.
    std::string_view leaf_kind;
    if (kind == "NeAnimPacket_L4") leaf_kind = "NeAnimPacketData_L4";
    if (kind == "NeAnimPacket_S4") leaf_kind = "NeAnimPacketData_S4";
    const auto& children = tree.children(packet);
    // The packet must have exactly one child, of the matching leaf kind, with no children or
    // attributes of its own. The count is tested before front() is called, so keep that order.
    if (leaf_kind.empty() || children.size() != 1 || tree.name(children.front()) != leaf_kind ||
        !tree.children(children.front()).empty() || !tree.attributes(children.front()).empty()) {
      return fail("ordinary packet requires exact direct leaf");
    }
    const auto& data = tree.data(children.front());
    if (!data) return fail("ordinary packet payload absent");
    // Alignment and size are read from the packet node; the leaf supplies just the bytes.
    const auto alignment = tree.integer(packet, "alignment");
    if (!alignment) return reader_error(alignment.error());
    const auto size = tree.integer(packet, "size");
    if (!size) return reader_error(size.error());
    // Every refusal of the packet reader is about the payload's layout.
    const auto decoded = quor_formats::anim_packet::read(*data, {kind, leaf_kind, *size, *alignment});
    if (!decoded) return fail("ordinary packet leaf shape unsupported");

    // One flag covers all channels of a packet. A target may therefore occur once as rotation and
    // once as non-rotation, such as (1, "hip") and (0, "hip"), but a second (1, "hip") is refused,
    // even from another packet.
    const std::uint8_t flag = decoded->rotation ? 1 : 0;
    for (std::size_t c = 0; c < decoded->channels.size(); ++c) {
      // Copied because the decoded packet goes away at the end of this pass of the loop.
      std::string target(decoded->channels[c].name);
      if (!seen.emplace(flag, target).second) return fail("duplicate channel semantic/target across selected packets");
      const auto value = decoded->sample(c, request.bank);
      if (!value) return fail(value.error().text());
      // Moving the name is fine here because `seen` was given its own copy above.
      out.push_back({std::move(target), *value, flag != 0});
    }
  }
  return out;
}

}  // namespace quor_app::crowd_selected_clip
