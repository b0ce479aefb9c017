/*
 * Returns one fixed XML document as a string, built anew on each call, so a caller may edit its
 * copy without touching another's. Values are spread unevenly on purpose of coverage: some
 * parameters stand in a group, some in a zone, and some in both. A reader therefore has to combine
 * the two levels and cope with what neither gives, such as the bearing of the first light in
 * "loading".
 */
#include "quor_fixtures/display/fe_paramcontrol.hpp"

namespace quor_fixtures::fe_paramcontrol {

std::string sample() {
  // The raw string opens right before the XML declaration, because nothing, not even a newline,
  // may precede it. Elevation 0.25 in half turns and bearing 0.125 in whole turns both come to 45
  // degrees; elevation -0.1 is 18 degrees below level. Some entries are traps for a careless
  // reader: a commented-out g_level of 9 must not displace the group's 0.8, " false " has spaces
  // around it, and zone_21 comes before zone_22 with an ambient of its own.
  return R"(<?xml version="1.0" encoding="utf-8"?>
<!-- Front-end lights of the sample installation. Colours are 0..255; elevations in half
     turns, bearings in whole turns. -->
<ParameterControl>
  <ParameterGroup name="ingame">
    <Param name="ambient" valueR="40" valueG="44" valueB="52"/>
    <Param name="r_min" valueX="-20" valueY="-2" valueZ="-20"/>
    <Param name="r_max" valueX="20" valueY="12" valueZ="20"/>
    <Param name="r_gamma" value="2.2"/>
    <Param name="r_scale" value="0.6"/>
    <Param name="d1_colour" valueR="255" valueG="244" valueB="224"/>
    <Param name="d1_elevation" value="0.25"/>
    <Param name="d1_bearing" value="0.125"/>
    <Param name="d1_diff_scale" value="1"/>
    <Param name="d1_spec_scale" value="0.8"/>
    <Param name="g_swing" value="0.25"/>
    <Param name="g_rate" value="1"/>
    <Param name="g_level" value="0.8"/>
    <Param name="g_variance" value="0.2"/>
    <Zone id="leaderboards">
      <Param name="d1_locked" value="true"/>
      <Param name="d2_colour" valueR="96" valueG="128" valueB="255"/>
      <Param name="d2_elevation" value="-0.1"/>
      <Param name="d2_bearing" value="0.5"/>
      <Param name="d2_diff_scale" value="0.5"/>
      <Param name="d2_spec_scale" value="0.25"/>
      <Param name="d3_colour" valueR="8" valueG="8" valueB="12"/>
      <!-- <Param name="g_level" value="9"/> -->
      <Param name="dirt_Level" value="0.5"/>
    </Zone>
  </ParameterGroup>
  <ParameterGroup name="garage_01">
    <Param name="ambient" valueR="24" valueG="24" valueB="24"/>
    <Param name="d1_colour" valueR="255" valueG="255" valueB="255"/>
    <Param name="d1_elevation" value="0.3"/>
    <Param name="d1_bearing" value="0.75"/>
    <Param name="d1_diff_scale" value="1.2"/>
    <Param name="d1_spec_scale" value="1"/>
    <Param name="r_gamma" value="1.8"/>
    <Param name="r_scale" value="0.9"/>
    <Zone id="zone_21">
      <Param name="ambient" valueR="200" valueG="0" valueB="0"/>
    </Zone>
    <Zone id="zone_22">
      <Param name="ambient" valueR="32" valueG="30" valueB="28"/>
      <Param name="pattern_Level" value="0.75"/>
      <Param name="g_swing" value="0.5"/>
      <Param name="g_rate" value="0.5"/>
      <Param name="d3_locked" value=" false "/>
    </Zone>
  </ParameterGroup>
  <ParameterGroup name="loading">
    <Param name="ambient" valueR="16" valueG="20" valueB="32"/>
    <Param name="d1_colour" valueR="180" valueG="200" valueB="255"/>
    <Param name="d1_elevation" value="0.5"/>
    <Param name="d1_diff_scale" value="0.9"/>
    <Param name="d1_spec_scale" value="0.5"/>
    <Param name="d2_colour" valueR="255" valueG="160" valueB="64"/>
    <Param name="d2_elevation" value="0"/>
    <Param name="d2_bearing" value="0.25"/>
    <Param name="d2_diff_scale" value="0.4"/>
    <Zone id="zone_09">
      <Param name="r_min" valueX="-5" valueY="0" valueZ="-5"/>
      <Param name="r_max" valueX="5" valueY="4" valueZ="5"/>
      <Param name="r_gamma" value="2"/>
      <Param name="r_scale" value="0.4"/>
      <Param name="g_level" value="0.6"/>
      <Param name="g_variance" value="0.4"/>
    </Zone>
  </ParameterGroup>
</ParameterControl>
)";
}

}  // namespace quor_fixtures::fe_paramcontrol
