// Writes the demonstration plan of the program folder: three parallel straight channels of an
// HDR Flexisource Ir-192 source, dwells 0.5 cm apart, and reference points on nodes of the
// source's published along-away table, each planned dose the sum over all dwells of strength x
// time x the published dose rate. A check with a check source of the plan's strength and
// reference time on the "Flexisource Ir-192" model reproduces every planned dose.
//
// Usage: corvane_demo_plan <along-away table (CSV)> <plan file to write>

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/PlanWriter.h"

namespace {

using planwriter::PlanChannel;
using planwriter::PlanContent;
using planwriter::Position;

constexpr double kStrengthU = 40700.0;

// 2025-07-01 10:00:00, local time.
std::tm SourceReference()
{
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 6;
    t.tm_mday = 1;
    t.tm_hour = 10;
    return t;
}

// Channels run along +z from their distal dwell at z = 0 (the source tip points toward -z),
// 10 mm apart in x; each point's distance from every channel is a column of the table and its
// offset along z from every dwell a row.
PlanContent DemonstrationPlan(const planwriter::ConsensusTable& alongAway)
{
    PlanContent plan;
    plan.patientName = "DEMO^PLAN";
    plan.patientId = "DEMO-1";
    plan.planLabel = "Demonstration";
    plan.planDate = "20250701";
    plan.planTime = "100000";
    plan.airKermaStrengthU = kStrengthU;
    plan.sourceReference = SourceReference();

    const std::vector<double> channelXMm = {-10.0, 0.0, 10.0};
    const std::vector<std::vector<double>> seconds = {
        {10.0, 14.5, 18.0, 14.5, 10.0}, {12.0, 20.0, 24.0, 20.0, 12.0}, {10.0, 14.5, 18.0, 14.5, 10.0}};
    for (std::size_t c = 0; c < channelXMm.size(); ++c) {
        PlanChannel channel;
        for (std::size_t k = 0; k < seconds[c].size(); ++k) {
            channel.dwellPositionsMm.push_back({channelXMm[c], 0.0, 5.0 * k});
            channel.dwellSeconds.push_back(seconds[c][k]);
        }
        plan.channels.push_back(channel);
    }

    const std::vector<Position> points = {
        {20.0, 0.0, 10.0}, {-20.0, 0.0, 0.0}, {5.0, 0.0, 20.0}, {30.0, 0.0, 5.0}, {-5.0, 0.0, 15.0}};
    for (const Position& point : points) {
        plan.points.push_back({point, planwriter::AlongAwayDoseGy(alongAway, kStrengthU, plan.channels, point)});
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <along-away table> <plan file>\n";
        return 2;
    }
    try {
        planwriter::WriteBrachyPlan(DemonstrationPlan(planwriter::ReadConsensusTable(argv[1])), argv[2]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
