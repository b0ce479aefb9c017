#pragma once

#include <string>

// The front end's lighting file ("frontend/fe_paramcontrol.xml"): parameter groups with zones
// of lights, reflection settings and the glow pulse, as plain text.
namespace quor_fixtures::fe_paramcontrol {

// The sample installation's file: groups and zones "ingame"/"leaderboards" (the results
// screens), "garage_01"/"zone_22" (the livery carousel) and "loading"/"zone_09" (the loading
// screen), with comments and a parameter of another group between them.
std::string sample();

}  // namespace quor_fixtures::fe_paramcontrol
