/*
 * Links the lamp materials of a PSSG tree to the one glowing texture of a general bank and answers
 * lookups by material key. `Bank::load` gathers texture names, `Package::read` builds a binding
 * for each eligible material, and `texture_key` and `receipt` query the result once sections and
 * namespace have been added. Failures are stored as values, so an unusable bank or tree still
 * yields a package that can be reported. A lookup has three outcomes: a value, an empty result
 * when the material is no concern of this package, or an error when it is but cannot be resolved.
 */
#include "quor_app/lamps/lamp_association.hpp"

#include <optional>
#include <set>

#include "quor_app/package/read.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/node_query.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_tools/core/text_error.hpp"

namespace quor_app::lamp_association {

namespace {

std::string q(std::string_view text) { return quor_base::text::quoted(text); }
using quor_formats::node_query::is;

// Compares byte by byte, folding only ASCII A to Z on both sides. Other bytes must match exactly,
// and no locale is involved.
bool starts_folded(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(name[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// The pairs are views and own no text, so a group must not outlive the tree it was read from.
struct Group {
  std::vector<std::pair<std::string_view, std::string_view>> definitions;  // name, type
};

// The shader groups of the tree by id, or why they cannot be trusted.
std::expected<std::map<std::string_view, Group>, std::string> groups_of(const quor_formats::pssg::Tree& tree) {
  std::map<std::string_view, Group> groups;
  // A bad group is only noted here and reported after the loop, so an unreadable attribute in a
  // later node takes precedence over it.
  bool invalid = false;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "SHADERGROUP")) continue;
    QUOR_TRY(const auto id, quor_tools::text_error(tree.string(node, "id")));
    Group group;
    for (const std::size_t child : quor_formats::node_query::children_named(tree, node, "SHADERINPUTDEFINITION")) {
      QUOR_TRY(const auto name, quor_tools::text_error(tree.string(child, "name")));
      QUOR_TRY(const auto type, quor_tools::text_error(tree.string(child, "type")));
      group.definitions.emplace_back(name, type);
    }
    QUOR_TRY(const auto count, quor_tools::text_error(tree.integer(node, "parameterCount")));
    // The declared count must equal the definitions found: a `parameterCount` of 3 with two
    // children is invalid. The size is read before the group is moved into the map, and a repeated
    // id makes `emplace` report false.
    if (count != group.definitions.size() || !groups.emplace(id, std::move(group)).second) invalid = true;
  }
  if (invalid) return std::unexpected(std::string("invalid/duplicate source shader-group definitions"));
  return groups;
}

// The one bank texture that lamp materials glow with.
std::expected<std::string, std::string> emissive_resource(const Bank& bank) {
  // A bank that failed to load passes its own error on, so the reason reaches the lookups and the
  // report.
  if (!bank.textures) return std::unexpected(bank.textures.error());
  std::optional<std::string> found;
  for (const std::string& name : *bank.textures) {
    // The match is case-sensitive and may fall anywhere in the name, but needs the dot:
    // "a_lights_on.tga" counts, "a_lights_on" does not. A second match is an error, not a choice
    // of the first.
    if (name.find("_lights_on.") == std::string::npos) continue;
    if (found) return std::unexpected(std::string("ambiguous general-bank resources: original bucket ordering unproved"));
    found = name;
  }
  if (!found) return std::unexpected(std::string("general bank has no source-substring emissive resource"));
  return *found;
}

Bindings bindings_of(const quor_formats::pssg::Tree& tree, const Bank& bank) {
  QUOR_TRY(auto groups, groups_of(tree));
  // Deliberately not unwrapped: a bank failure is copied into the bindings of correctly declared
  // materials below, whereas a failure of the tree itself ends the whole function.
  const auto resource = emissive_resource(bank);
  QUOR_TRY(const auto materials, quor_tools::text_error(quor_formats::material::read_constants(tree)));
  std::map<std::string, Binding> out;
  for (const auto& material : materials) {
    QUOR_TRY(auto id, text(material.id));
    // Skipping comes before the group lookup, so a material that is not a lamp may name an unknown
    // group without harm. Its id must still be valid UTF-8, as that is checked first.
    if (!eligible(id)) continue;
    const auto group = groups.find(material.group);
    if (group == groups.end()) return std::unexpected(std::string("source shader group unavailable"));
    // All definitions are counted instead of stopping at the first, so that a duplicate can be
    // told from a single declaration. `texture` holds the type of the last one seen and is
    // consulted only when there is exactly one.
    std::size_t declared = 0;
    bool texture = false;
    for (const auto& [name, type] : group->second.definitions) {
      if (name != "TEmissiveMap") continue;
      ++declared;
      texture = type == "texture";
    }
    // The resource starts as an error and is replaced in each of the four branches. These faults
    // belong to one material and leave the others usable.
    Binding binding{quor_base::utf8::lossy(material.group), std::unexpected(std::string())};
    if (declared == 0) {
      binding.resource = std::unexpected(std::string("source exact-case TEmissiveMap declaration missing"));
    } else if (declared > 1) {
      binding.resource = std::unexpected(std::string("duplicate source TEmissiveMap declaration"));
    } else if (!texture) {
      binding.resource = std::unexpected(std::string("source TEmissiveMap is not declared texture"));
    } else {
      binding.resource = resource;
    }
    // A repeated id is different: it would make lookups ambiguous, so it fails the whole map.
    if (!out.emplace(std::move(id), std::move(binding)).second) {
      return std::unexpected(std::string("duplicate source material ID"));
    }
  }
  return out;
}

}  // namespace

// Returns an owned copy of the bytes if they are valid UTF-8, otherwise the decoder's message.
std::expected<std::string, std::string> text(std::string_view bytes) {
  if (auto error = quor_base::utf8::error(bytes)) return std::unexpected(std::move(*error));
  return std::string(bytes);
}

bool eligible(std::string_view name) {
  for (const std::string_view prefix : {"head lights pod", "lights pod matt", "rear lights pod"}) {
    // These prefixes are 15 characters long, so the bare prefix is enough: "HEAD LIGHTS POD"
    // passes and "head lights" does not.
    if (name.size() > 14 && starts_folded(name, prefix)) return true;
  }
  for (const std::string_view prefix : {"Head Lights Glass", "Rear Lights Glass"}) {
    // The same rule for 17-character prefixes; case is folded here too, despite the capitals.
    if (name.size() > 16 && starts_folded(name, prefix)) return true;
  }
  return false;
}

Bank Bank::load(const std::filesystem::path& directory, const std::string& file) {
  // The list starts as an empty value, not an error, because the loop at the end appends through
  // it.
  Bank bank{file, std::vector<std::string>{}};
  // The bank is optional: the lamps go on without it, but a file that is there and cannot be
  // used is named on standard error.
  auto bytes = quor_app::read(directory / file);
  if (!bytes) {
    // A missing file gives no warning, but its error is stored all the same, so later lookups can
    // say why there is no texture.
    quor_base::file::warn_unless_absent(directory / file, bytes.error());
    bank.textures = std::unexpected(bytes.error());
    return bank;
  }
  const auto tree = quor_formats::pssg::read_tree(*bytes);
  if (!tree) {
    quor_base::trace::error_line("warning: " + file + ": " + tree.error().text());
    bank.textures = std::unexpected(tree.error().text());
    return bank;
  }
  const auto textures = quor_formats::texture::read_textures(*tree);
  if (!textures) {
    quor_base::trace::error_line("warning: " + file + ": " + textures.error().text());
    bank.textures = std::unexpected(textures.error().text());
    return bank;
  }
  // One id that is not UTF-8 replaces the whole list with an error; the names gathered so far are
  // dropped, so no lookup works from a partial bank.
  for (const auto& texture : *textures) {
    auto name = text(texture.id);
    if (!name) {
      bank.textures = std::unexpected(name.error());
      return bank;
    }
    bank.textures->push_back(std::move(*name));
  }
  return bank;
}

Bank Bank::from_ids(std::string name, std::vector<std::string> ids) { return Bank{std::move(name), std::move(ids)}; }

Package Package::read(const quor_formats::pssg::Tree& tree, std::string source, Bank bank) {
  // The bindings must be built before `bank` is moved into the package on the next line.
  Bindings bindings = bindings_of(tree, bank);
  return Package{std::move(bank), std::move(bindings), std::vector<lamp_sections::Section>{}, std::move(source), {}};
}

// Callable only on an rvalue, like `in_namespace`, so that both can be chained onto `read` and
// move the package along instead of copying it.
Package Package::with_sections(lamp_sections::Sections replacement) && {
  sections = std::move(replacement);
  return std::move(*this);
}

Package Package::in_namespace(std::string prefix) && {
  namespace_ = std::move(prefix);
  return std::move(*this);
}

// A foreign namespace or an ineligible id gives an empty result before the bindings are looked at,
// so a broken package raises errors only for lamp materials. With namespace "car/" and resource
// "a_lights_on.tga" the key is "car/a_lights_on.tga".
Lookup<std::string> Package::texture_key(std::string_view material_key) const {
  if (!material_key.starts_with(namespace_)) return std::nullopt;
  const std::string_view id = material_key.substr(namespace_.size());
  if (!eligible(id)) return std::nullopt;
  if (!bindings) return std::unexpected(bindings.error());
  const auto found = bindings->find(std::string(id));
  if (found == bindings->end()) return std::nullopt;
  if (!found->second.resource) return std::unexpected(found->second.resource.error());
  return namespace_ + *found->second.resource;
}

Lookup<Receipt> Package::receipt(const PartView& part) const {
  if (!part.material_key.starts_with(namespace_)) return std::nullopt;
  const std::string_view id = part.material_key.substr(namespace_.size());
  // Unlike in `texture_key`, this error comes before any eligibility test, so with unavailable
  // sections each part in the namespace gets it, lamp or not.
  if (!sections) return std::unexpected(sections.error());
  const lamp_sections::Section* match = nullptr;
  for (const lamp_sections::Section& s : *sections) {
    // Draw, joint name and shader must all agree. The scan goes on after a hit, because a second
    // matching section makes the part ambiguous and is an error.
    if (s.draw != part.draw || s.name != part.joint || s.shader != id) continue;
    if (match != nullptr) return std::unexpected(std::string("ambiguous admitted lamp draw metadata"));
    match = &s;
  }
  if (match == nullptr) return std::nullopt;
  // Up to here a part without a lamp texture ends quietly with an empty result. From here on the
  // material is known to have a key, so anything missing below is an error.
  QUOR_TRY(const auto first, texture_key(part.material_key));
  if (!first) return std::nullopt;
  // The checks below repeat what the key rests on, so that a receipt never names a binding or
  // a texture that its key did not come from.
  if (!part.material_key.starts_with(namespace_)) return std::unexpected(std::string("lamp namespace changed"));
  if (!bindings) return std::unexpected(bindings.error());
  const auto binding = bindings->find(std::string(id));
  if (binding == bindings->end()) return std::unexpected(std::string("admitted material disappeared"));
  if (!binding->second.resource) return std::unexpected(binding->second.resource.error());
  QUOR_TRY(const auto key, texture_key(part.material_key));
  if (!key) return std::unexpected(std::string("admitted texture disappeared"));
  return Receipt{bank.name, *binding->second.resource, *match, source, *key};
}

// Gives one association line in every case, preceded by a section line when sections are
// unavailable or not empty. An empty section list adds nothing.
std::vector<std::string> Package::report_lines() const {
  std::vector<std::string> lines;
  const std::string head = "source=" + q(source) + " namespace=" + q(namespace_);
  if (!sections) {
    lines.push_back("lamp_section_unavailable " + head + " reason=" + q(sections.error()) +
                    " emission_admission=false");
  } else if (!sections->empty()) {
    const std::string identities = quor_base::text::list(*sections, [](const lamp_sections::Section& s) {
      return "(" + std::to_string(s.lamp) + ", " + std::to_string(s.joint) + ", " + std::to_string(s.slot) + ", " +
             std::to_string(s.level) + ", " + std::to_string(s.node) + ", " + q(s.bundle) + ")";
    });
    lines.push_back("lamp_section_metadata " + head + " identities=" + identities +
                    " policy=unique-selected-bundle-not-native-root-order");
  }
  const std::string bank_text = " general_bank=" + q(bank.name);
  // Without bindings there is nothing to count, so the line carries the reason and the report ends
  // here.
  if (!bindings) {
    lines.push_back("lamp_association " + head + bank_text + " unavailable=" + q(bindings.error()) +
                    " emission_policy=false");
    return lines;
  }
  const std::string resources =
      bank.textures ? "Ok(" + std::to_string(bank.textures->size()) + ")" : "Err(" + q(bank.textures.error()) + ")";
  std::size_t resolved = 0;
  // A set, so a group shared by several materials is listed once and the order does not depend on
  // the materials.
  std::set<std::string> groups;
  // Materials whose binding holds an error are kept with their reason, so `resolved` plus this
  // list's length equals the number of materials.
  std::vector<std::pair<std::string, std::string>> unresolved;
  for (const auto& [id, binding] : *bindings) {
    groups.insert(binding.group);
    if (binding.resource) {
      ++resolved;
    } else {
      unresolved.emplace_back(id, binding.resource.error());
    }
  }
  std::string group_set = quor_base::text::list(groups);
  // Overwrites the first and last characters of the list text to show it as a set. This relies on
  // the text having one delimiter at each end.
  group_set.front() = '{';
  group_set.back() = '}';
  const std::string pairs = quor_base::text::list(
      unresolved, [](const auto& p) { return "(" + q(p.first) + ", " + q(p.second) + ")"; });
  lines.push_back("lamp_association " + head + bank_text + " bank_resources=" + resources +
                  " materials=" + std::to_string(bindings->size()) + " resolved=" + std::to_string(resolved) +
                  " groups=" + group_set + " unresolved=" + pairs + " emission_policy=false");
  return lines;
}

// Writes the lines in the order they were built, the section line ahead of the association line.
void Package::report() const {
  for (const std::string& line : report_lines()) quor_base::trace::line(line);
}

}  // namespace quor_app::lamp_association
