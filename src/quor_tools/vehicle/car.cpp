#include "quor_tools/vehicle/car.hpp"

#include <array>
#include <utility>

#include "fmt/format.h"
#include "quor_base/items.hpp"
#include "quor_base/result.hpp"

namespace quor_tools::car {

std::expected<Car, std::string> Car::make(std::string_view stem) {
  bool ok = stem.size() >= 2 && stem.size() <= 8;
  for (char c : stem) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
  if (!ok) return std::unexpected("car must be a cars/<stem> folder name, e.g. lac or bmw");
  Car car;
  car.stem_ = std::string(stem);
  return car;
}

Car Car::default_car() { return quor_base::must(make("lac")); }

std::expected<std::vector<Car>, std::string> Car::list(std::string_view text) {
  std::vector<Car> cars;
  for (std::string_view stem : quor_base::split(text, ',')) {
    auto car = make(stem);
    if (!car) return std::unexpected(car.error());
    cars.push_back(std::move(*car));
  }
  if (cars.size() > 20) return std::unexpected("car list needs 1..20 stems");
  return cars;
}

std::string Car::file(std::string_view suffix) const { return fmt::format("cars/{0}/{0}{1}", stem_, suffix); }

std::string Car::texture(std::string_view name) const { return fmt::format("{}_{}.tga", stem_, name); }

std::string Car::livery(unsigned number) const {
  return fmt::format("cars/{0}/livery_{1:02}/textures_high/{0}_tex_high_{1:02}.pssg", stem_, number);
}

std::string Car::label() const {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> labels = {{
      {"lac", "Lacetti"},         {"dbr", "Aston Martin DBR9"}, {"bmw", "BMW 320si"},
      {"lam", "Lamborghini Murcielago"}, {"sup", "Toyota Supra"}, {"spk", "Spyker C8"},
      {"sky", "Nissan Skyline"},  {"esp", "Panoz Esperante"},   {"nsx", "Honda NSX-R"},
      {"911", "Porsche 911 GT3"}, {"350", "Nissan 350Z"},       {"cor", "Toyota Corolla"},
      {"sal", "Saleen S7R"},      {"imp", "Subaru Impreza"},    {"ccg", "Koenigsegg CCGT"},
      {"soa", "Toyota Soarer"},   {"c5r", "Corvette C5-R"},     {"s15", "Nissan Silvia"},
      {"c6r", "Corvette C6-R"},   {"rx7", "Mazda RX-7"},
  }};
  for (const auto& [stem, label] : labels) {
    if (stem == stem_) return std::string(label);
  }
  return stem_;
}

}  // namespace quor_tools::car
