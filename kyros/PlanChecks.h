#pragma once

#include <string>

#include "kyros/BrachyPlan.h"

namespace kyros {

// Refuses, with a std::runtime_error naming the part at fault, a plan whose dose cannot be
// computed soundly with source data of the given nuclide: a plan source of another nuclide,
// cumulative time weights that fall or end away from the Final Cumulative Time Weight, a
// negative Channel Total Time shared out by the weights, and segments longer than their channel. Control points are named by their place in the channel,
// counted from 0 as Control Point Index (300A,0112) counts them. Channels with fewer than two
// control points or a first weight above zero are left to the dose calculation's own checks.
void RequirePlanFitForDose(const BrachyPlan& plan, const std::string& dataNuclide);

// "channel N of applicator M", as every message about a channel names it.
std::string ChannelName(int applicationSetupNumber, int channelNumber);
std::string ChannelName(const BrachyApplicator& applicator, const BrachyChannel& channel);

}  // namespace kyros
