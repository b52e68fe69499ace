#pragma once

#include <string>

#include "kyros/BrachyPlan.h"

namespace kyros {

// Afterloaders step by 1 mm or more: control points closer than this are one source position,
// apart only by rounding or damage.
constexpr double kShortestStepMm = 0.1;

// Refuses, with a std::runtime_error naming the part at fault, a plan whose dose cannot be
// computed soundly with source data of the given nuclide: a plan source of another nuclide,
// cumulative time weights that fall or end away from the Final Cumulative Time Weight, a
// negative Channel Total Time shared out by the weights, segments longer than their channel,
// and a STEPWISE or FIXED channel with time on a segment of kShortestStepMm or more. Control points are named by their place in the channel,
// counted from 0 as Control Point Index (300A,0112) counts them. Channels with fewer than two
// control points or a first weight above zero are left to the dose calculation's own checks.
void RequirePlanFitForDose(const BrachyPlan& plan, const std::string& dataNuclide);

// "channel N of applicator M", as every message about a channel names it.
std::string ChannelName(int applicationSetupNumber, int channelNumber);
std::string ChannelName(const BrachyApplicator& applicator, const BrachyChannel& channel);

}  // namespace kyros
