/*
 * Builds a set of test sounds in memory and turns it into bank bytes and binary XML. standard()
 * fills a Set, add_mechanical() and scale_impacts() may then change it, and banks() and files()
 * read it last. The documents refer to one another by name: materials to infos and impact
 * varieties, impact varieties to infos, infos to varieties, varieties to a bank and its samples.
 * Nothing here checks these names, so a renamed one has to be changed wherever it is used.
 */
#include "quor_fixtures/audio/collision_sound_writer.hpp"

namespace quor_fixtures::collision_sound {
namespace {

// One row yields both a sample and the variety that plays it. The names are plain pointers, so a
// row needs string literals or other text that outlives the list.
struct Burst {
  const char* variety;
  const char* sample;
  float hertz;
  bool genmec = false;
  bool looped = false;
};

// Every sound the listener and the damage sounds name, each of a pitch of its own.
const std::vector<Burst>& bursts() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. damageEngineLoop and DamageBreak get a variety but no info in standard(); the others
  // are named by at least one.
  static const std::vector<Burst> list = {
      {"coll_front_light", "front_light", 180.0f},  {"coll_front_heavy", "front_heavy", 140.0f},
      {"coll_side_light", "side_light", 200.0f},    {"coll_side_heavy", "side_heavy", 160.0f},
      {"coll_roof", "roof", 220.0f},                {"coll_bottom", "bottom", 120.0f},
      {"sweet_high", "sweet_high", 90.0f},          {"sweet_low", "sweet_low", 100.0f},
      {"scrape_wall", "scrape_wall", 600.0f, false, true},
      {"scrape_car", "scrape_car", 700.0f, false, true},
      {"scrape_roof", "scrape_roof", 800.0f, false, true},
      {"glass_crack", "glass_crack", 2400.0f},      {"glass_smash", "glass_smash", 2000.0f},
      {"knock_yaw", "knock_yaw", 300.0f},           {"knock_pitch", "knock_pitch", 320.0f},
      {"susp_up", "susp_up", 60.0f},                {"susp_down", "susp_down", 70.0f},
      {"damageEngineLoop", "dmg_engine", 110.0f, true, true},
      {"DamageBreak", "dmg_brake", 1500.0f, true, true},
      {"dmg_steer", "dmg_steer", 900.0f, true, true},
      {"dmg_susp", "dmg_susp", 80.0f, true},
  };
  return list;
}

// One info: its name, variety and strength range, levels -30..0 dB and pitches 0.9..1.1.
binxml::Element info(const std::string& name, const std::string& variety, const std::string& lo,
                     const std::string& hi) {
  // The name has to stay the first attribute, because scale_impacts() reads it by position.
  return element("CollisionInfo",
                 {{"name", name}, {"preset", "impact"}, {"variety", variety}, {"minVel", lo}, {"maxVel", hi}});
}

binxml::Element impact(const std::string& name, const std::vector<std::string>& infos) {
  // Entries keep the order given. Callers pass three, weakest range first; a sound with a single
  // curve repeats its name to fill the places.
  binxml::Element out = element("ImpactVariety", {{"name", name}});
  for (const auto& i : infos) out.children.push_back(element("Entry", {{"collisionInfo", i}}));
  return out;
}

}  // namespace

binxml::Element element(const std::string& name, const Attributes& attributes) {
  return binxml::Element{name, attributes, {}, {}};
}

Set standard(std::uint16_t rate, std::size_t samples) {
  Set set;
  set.varieties = binxml::Element{"AudioVarieties", {}, {}, {}};
  set.varieties.children.push_back(element("Preset", {{"name", "near"}, {"minDist", "5"}, {"maxDist", "60"}}));
  // The genmec flag picks both the vector that receives the sample and the variety's bank
  // attribute. If the two disagreed, the variety would name a sample its bank does not hold.
  for (const Burst& b : bursts()) {
    // A burst lasts samples / rate seconds: 2205 / 22050 = 0.1 s by default, in which the 180 Hz
    // of front_light completes 18 cycles.
    sound_mix::BankSample sample{b.sample, sound_mix::tone(samples, b.hertz, rate, 9000),
                                 static_cast<std::uint16_t>(b.looped ? 0x10 : 0), rate};
    (b.genmec ? set.genmec : set.collisions).push_back(std::move(sample));
    binxml::Element list{"Samples", {}, {}, {element("Sample", {{"index", b.sample}})}};
    set.varieties.children.push_back(binxml::Element{
        "AudioVariety",
        {{"name", b.variety}, {"bank", b.genmec ? "car_genmec" : "car_collisions"}, {"preset", "near"}},
        {},
        {std::move(list)}});
  }
  // The tyres' loops: two rolling samples, so a restart alternates between them.
  for (const auto& [sample, hertz] :
       {std::pair{"roll_a", 150.0f}, std::pair{"roll_b", 155.0f}, std::pair{"peel", 1100.0f},
        std::pair{"slide", 1300.0f}, std::pair{"skid", 1700.0f}, std::pair{"scrub", 500.0f},
        std::pair{"kick", 250.0f}}) {
    set.surfaces.push_back({sample, sound_mix::tone(samples, hertz, rate, 9000), 0x10, rate});
  }
  // Has to follow the loop above, since each variety finds its samples by searching set.surfaces.
  for (const char* variety : {"tyre_roll", "tyre_peel", "tyre_slide", "tyre_skid", "tyre_scrub", "tyre_kick"}) {
    binxml::Element list{"Samples", {}, {}, {}};
    for (const auto& s : set.surfaces) {
      const std::string name = s.name;
      // tyre_roll takes the samples whose names start with "roll", here roll_a and roll_b; the
      // other varieties take the sample that completes their name, as peel does in tyre_peel.
      if (std::string(variety) == "tyre_roll" ? name.starts_with("roll") : "tyre_" + name == variety) {
        list.children.push_back(element("Sample", {{"index", name}}));
      }
    }
    set.varieties.children.push_back(
        binxml::Element{"AudioVariety", {{"name", variety}, {"bank", "car_surfaces"}}, {}, {std::move(list)}});
  }
  // A sample of the mechanical bank that no variety names: never decoded.
  set.genmec.push_back({"dmg_unused", sound_mix::tone(samples, 50.0f, rate, 9000), 0, rate});

  set.infos = binxml::Element{"CollisionInfos", {}, {}, {}};
  auto& infos = set.infos.children;
  infos.push_back(element("Preset", {{"name", "impact"}, {"minVol", "-30"}, {"maxVol", "0"}, {"minPitch", "0.9"},
                                     {"maxPitch", "1.1"}}));
  for (const auto& [kind, light, heavy] :
       {std::tuple{"FrontBack", "coll_front_light", "coll_front_heavy"},
        std::tuple{"Sides", "coll_side_light", "coll_side_heavy"}, std::tuple{"Roof", "coll_roof", "coll_roof"}}) {
    const std::string k = kind;
    // Neighbouring ranges share a limit (1 to 20, 20 to 60, 60 to 400), so no strength falls
    // between them. Medium and heavy name the same variety and differ in range alone; for the roof
    // all three do.
    infos.push_back(info(k + "Light", light, "1", "20"));
    infos.push_back(info(k + "Medium", heavy, "20", "60"));
    infos.push_back(info(k + "Heavy", heavy, "60", "400"));
  }
  infos.push_back(info("BottomLight", "coll_bottom", "0.2", "1"));
  infos.push_back(info("BottomMedium", "coll_bottom", "1", "3"));
  infos.push_back(info("BottomHeavy", "coll_bottom", "3", "10"));
  infos.push_back(info("HighSweetenerInfo", "sweet_high", "40", "200"));
  infos.push_back(info("LowSweetenerInfo", "sweet_low", "15", "100"));
  infos.push_back(info("ScrapeWall", "scrape_wall", "0", "1"));
  infos.push_back(info("ScrapeCar", "scrape_car", "0", "1"));
  infos.push_back(info("CarScrapeRoof", "scrape_roof", "0", "1"));
  infos.push_back(info("WindScreenCrack", "glass_crack", "0", "1"));
  infos.push_back(info("WindScreenSmash", "glass_smash", "0", "1"));
  infos.push_back(info("WindowCrack", "glass_crack", "0", "1"));
  infos.push_back(info("WindowSmash", "glass_smash", "0", "1"));
  infos.push_back(info("YawKnock", "knock_yaw", "1", "10"));
  infos.push_back(info("PitchKnock", "knock_pitch", "1", "10"));
  infos.push_back(info("SuspUp", "susp_up", "50", "300"));
  infos.push_back(info("SuspDown", "susp_down", "50", "300"));
  infos.push_back(info("DamageSuspension", "dmg_susp", "0", "5"));
  infos.push_back(info("SteerWhine", "dmg_steer", "0.05", "1"));
  infos.push_back(info("TyreRoll", "tyre_roll", "1", "60"));
  infos.push_back(info("TyrePeel", "tyre_peel", "0.5", "10"));
  infos.push_back(info("TyreSlide", "tyre_slide", "0.1", "5"));
  infos.push_back(info("TyreSkid", "tyre_skid", "0.2", "1"));
  infos.push_back(info("TyreScrub", "tyre_scrub", "0.1", "1"));
  infos.push_back(info("KickLight", "tyre_kick", "0", "0.5"));
  infos.push_back(info("KickHeavy", "tyre_kick", "0.5", "1"));

  set.impacts = binxml::Element{"ImpactVarieties", {}, {}, {}};
  auto& impacts = set.impacts.children;
  for (const char* kind : {"FrontBack", "Sides", "Roof"}) {
    const std::string k = kind;
    // Assembled from the same kinds as the infos above, so a kind added to one loop belongs in the
    // other too: Roof gives PrimaryRoof with RoofLight, RoofMedium and RoofHeavy.
    impacts.push_back(impact("Primary" + k, {k + "Light", k + "Medium", k + "Heavy"}));
  }
  impacts.push_back(impact("PrimaryBot", {"BottomLight", "BottomMedium", "BottomHeavy"}));
  impacts.push_back(impact("YawImpact", {"YawKnock", "YawKnock", "YawKnock"}));
  impacts.push_back(impact("PitchImpact", {"PitchKnock", "PitchKnock", "PitchKnock"}));
  impacts.push_back(impact("SuspensionUp", {"SuspUp", "SuspUp", "SuspUp"}));
  impacts.push_back(impact("SuspensionDown", {"SuspDown", "SuspDown", "SuspDown"}));
  impacts.push_back(impact("DamageSteering", {"SteerWhine", "SteerWhine", "SteerWhine"}));
  // Only two infos exist for three places, so KickHeavy fills the last two.
  impacts.push_back(impact("KickGravel", {"KickLight", "KickHeavy", "KickHeavy"}));

  set.materials = binxml::Element{"AudioMaterials", {}, {}, {}};
  auto& materials = set.materials.children;
  materials.push_back(element("Preset", {{"name", "barrier"}, {"carscrapeColInfo", "ScrapeWall"}}));
  materials.push_back(element("Preset", {{"name", "car"}, {"carscrapeColInfo", "ScrapeCar"}}));
  materials.push_back(element("AudioMaterial", {{"name", "WALL"}, {"preset", "barrier"}}));
  materials.push_back(element("AudioMaterial", {{"name", "CAR_"}, {"preset", "car"}}));
  materials.push_back(element("Preset", {{"name", "asphalt"},
                                         {"carscrapeColInfo", "ScrapeWall"},
                                         {"rollingColInfo", "TyreRoll"},
                                         {"peelingColInfo", "TyrePeel"},
                                         {"slidingColInfo", "TyreSlide"},
                                         {"skiddingColInfo", "TyreSkid"},
                                         {"scrubbingColInfo", "TyreScrub"},
                                         {"kickupImpactVariety", "KickGravel"}}));
  materials.push_back(element("AudioMaterial", {{"name", "tarmac"}, {"preset", "asphalt"}, {"kickupMultiplier", "0.5"}}));
  return set;
}

// Expects a set filled by standard(), whose "near" and "impact" presets the new entries name, and
// a non-empty name, since banks() and files() read an empty mech_name as no mechanical bank.
// Everything is appended, so a second call would repeat entries under the same names.
void add_mechanical(Set& set, const std::string& name) {
  set.mech_name = name;
  // The new samples copy the rate and frame count of the first collision burst; with no collisions
  // left, the default values of standard() apply.
  const std::uint16_t rate = set.collisions.empty() ? 22050 : set.collisions.front().rate;
  const std::size_t count = set.collisions.empty() ? 2205 : set.collisions.front().values.size();
  const auto variety = [&](const std::string& v, const std::string& bank, const std::vector<std::string>& samples,
                           const std::string& preset) {
    binxml::Element list{"Samples", {}, {}, {}};
    for (const auto& s : samples) list.children.push_back(element("Sample", {{"index", s}}));
    set.varieties.children.push_back(
        binxml::Element{"AudioVariety", {{"name", v}, {"bank", bank}, {"preset", preset}}, {}, {std::move(list)}});
  };
  const std::tuple<const char*, const char*, float, const char*, const char*> sounds[] = {
      {"GearClucks", "clucks", 400.0f, "0", "1"},      {"Detonations", "bang", 90.0f, "0", "1"},
      {"TurboHiss", "hiss", 3000.0f, "0", "1"},        {"TurboSpindle", "spindle", 2500.0f, "0", "1"},
      {"TurboDump", "dump", 1800.0f, "0", "1"},        {"TurboPip", "pip", 2200.0f, "0", "1"}};
  for (const auto& [info_name, sample, hertz, lo, hi] : sounds) {
    // These two get the 0x10 flag, the other four none. The comparison goes through std::string
    // because info_name is a char pointer, and == on pointers would compare addresses.
    const bool held = std::string(info_name) == "TurboHiss" || std::string(info_name) == "TurboSpindle";
    set.mech.push_back({sample, sound_mix::tone(count, hertz, rate, 9000), static_cast<std::uint16_t>(held ? 0x10 : 0), rate});
    set.infos.children.push_back(element(
        "CollisionInfo", {{"name", info_name}, {"preset", "impact"}, {"variety", "mech_" + std::string(sample)}, {"minVel", lo}, {"maxVel", hi}}));
    variety("mech_" + std::string(sample), name, {sample}, "near");
  }
  std::vector<std::string> gears;
  for (int g = 1; g <= 8; ++g) {
    // The leading zero is fixed text, so the two-digit form holds up to gear 9.
    const std::string sample = "0" + std::to_string(g) + "_gear";
    gears.push_back(sample);
    // The pitch climbs 80 Hz per gear, from 680 Hz for 01_gear to 1240 Hz for 08_gear.
    set.mech.push_back({sample, sound_mix::tone(count, 600.0f + 80.0f * static_cast<float>(g), rate, 9000), 0x10, rate});
  }
  set.infos.children.push_back(
      element("CollisionInfo", {{"name", "Gearwhine"}, {"preset", "impact"}, {"variety", "mech_whine"}, {"minVel", "0"}, {"maxVel", "1"}}));
  variety("mech_whine", name, gears, "near");
  for (const auto& [sound, hertz] : {std::pair{"hbrakeon", 350.0f}, std::pair{"hbrakeoff", 330.0f}}) {
    // These go to the shared bank, so they are written with genmec and not with the new bank. Each
    // variety has its sample's name, and no info is added for them.
    set.genmec.push_back({sound, sound_mix::tone(count, hertz, rate, 9000), 0, rate});
    variety(sound, "car_genmec", {sound}, "near");
  }
}

void scale_impacts(Set& set, float factor) {
  for (binxml::Element& e : set.infos.children) {
    if (e.name != "CollisionInfo" || e.attributes.empty()) continue;
    const std::string& name = e.attributes[0].second;
    // Matching prefixes leaves CarScrapeRoof alone, as Roof is not at its start; the knock,
    // suspension, tyre and mechanical infos keep their ranges too.
    const bool impact = name.starts_with("FrontBack") || name.starts_with("Sides") || name.starts_with("Roof") ||
                        name.starts_with("Bottom") || name.ends_with("SweetenerInfo");
    if (!impact) continue;
    for (auto& [key, value] : e.attributes) {
      // Both limits get the same factor, so ranges that met still meet: with factor 2, 1 to 20
      // becomes 2.000000 to 40.000000 and the next starts at 40.000000. Repeated calls multiply
      // up, and std::stof throws on text that holds no number.
      if (key == "minVel" || key == "maxVel") value = std::to_string(std::stof(value) * factor);
    }
  }
}

std::vector<audio_dictionary::Bank> banks(const Set& set) {
  // The entries are made from the same vectors, in the same order, as the bank bytes in files().
  // Call both on the same state of the set, or the lengths and positions in the dictionary no
  // longer fit the payload.
  std::vector<audio_dictionary::Bank> out = {sound_mix::wip_bank_entry("car_collisions", set.collisions),
                                             sound_mix::wip_bank_entry("car_genmec", set.genmec),
                                             sound_mix::wip_bank_entry("car_surfaces", set.surfaces)};
  if (!set.mech_name.empty()) out.push_back(sound_mix::wip_bank_entry(set.mech_name, set.mech));
  return out;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files(const Set& set) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out = {
      {"audio/car_collisions.WIP", sound_mix::wip_bank_file(set.collisions)},
      {"audio/car_genmec.WIP", sound_mix::wip_bank_file(set.genmec)},
      {"audio/car_surfaces.WIP", sound_mix::wip_bank_file(set.surfaces)},
      {"audio/CollisionInfos.bin", binxml::write(set.infos)},
      {"audio/ImpactVarieties.bin", binxml::write(set.impacts)},
      {"audio/audioMaterials.bin", binxml::write(set.materials)},
  };
  if (!set.mech_name.empty()) out.emplace_back("audio/" + set.mech_name + ".WIP", sound_mix::wip_bank_file(set.mech));
  return out;
}

}  // namespace quor_fixtures::collision_sound
