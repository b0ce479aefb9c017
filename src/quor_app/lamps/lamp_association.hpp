#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/lamps/lamp_sections.hpp"
#include "quor_formats/container/pssg.hpp"

// Which materials of a car package are lamp materials, which texture of the car's general bank
// makes them glow ("TEmissiveMap"), and which lamp section each lamp draw is. Every failure is
// kept as a text inside the bank, the package or a binding: a car whose lamps cannot be told
// apart still loads, and its report says why.
namespace quor_app::lamp_association {

// The bytes as text, or the UTF-8 decoding error's text.
[[nodiscard]] std::expected<std::string, std::string> text(std::string_view bytes);

// A lamp material's name: longer than 14 bytes and starting, ignoring ASCII case, with "head
// lights pod", "lights pod matt" or "rear lights pod"; or longer than 16 and starting with
// "Head Lights Glass" or "Rear Lights Glass".
bool eligible(std::string_view name);

// The car's general texture bank: its file name and its texture names, or why there are none.
struct Bank {
  std::string name;
  std::expected<std::vector<std::string>, std::string> textures;

  // The textures of the package at directory / file; never fails, the failure is kept.
  static Bank load(const std::filesystem::path& directory, const std::string& file);
  // A bank whose names the caller has read already.
  static Bank from_ids(std::string name, std::vector<std::string> ids);
};

struct Binding {
  std::string group;                                 // the material's shader group reference
  std::expected<std::string, std::string> resource;  // the bank texture, or why there is none

  bool operator==(const Binding&) const = default;
};

using Bindings = std::expected<std::map<std::string, Binding>, std::string>;

// The pair naming a loaded emissive image: the bank's file name and the texture's name.
struct BankKey {
  std::string bank;
  std::string texture;
  auto operator<=>(const BankKey&) const = default;
};

// One admitted lamp part: the bank texture it glows with, its section, the package it came from
// and the key of its emissive texture among the car's registered textures.
struct Receipt {
  std::string bank;
  std::string resource;
  lamp_sections::Section section;
  std::string source;
  std::string texture_key;

  BankKey key() const { return {bank, resource}; }
  bool operator==(const Receipt&) const = default;
};

// The three texts of a spawned car part a receipt is made from.
struct PartView {
  std::string_view draw;          // the draw's id
  std::string_view joint;         // its parent joint's name
  std::string_view material_key;  // namespace + material id
};

// Nothing (no lamp), a value, or why the lamp part cannot be admitted.
template <class T>
using Lookup = std::expected<std::optional<T>, std::string>;

struct Package {
  Bank bank;
  Bindings bindings;
  lamp_sections::Sections sections = std::vector<lamp_sections::Section>{};
  std::string source;
  std::string namespace_;

  // The lamp materials of a car package's tree against the bank.
  static Package read(const quor_formats::pssg::Tree& tree, std::string source, Bank bank);
  Package with_sections(lamp_sections::Sections replacement) &&;
  Package in_namespace(std::string prefix) &&;

  // The emissive texture key of a lamp material key: nothing outside the namespace, for a name
  // that is no lamp material or no material of the bindings; the binding's error otherwise.
  [[nodiscard]] Lookup<std::string> texture_key(std::string_view material_key) const;
  // The receipt of a spawned part: nothing when it is no admitted lamp part.
  [[nodiscard]] Lookup<Receipt> receipt(const PartView& part) const;

  // The package's trace records, each without its line break: one about the sections (none for
  // an empty list), one about the bindings.
  std::vector<std::string> report_lines() const;
  // Prints them on standard output.
  void report() const;
};

}  // namespace quor_app::lamp_association
