// Writes the demonstration plan of the program folder: three parallel straight channels of an
// HDR Flexisource Ir-192 source, dwells 0.5 cm apart, and reference points on nodes of the
// source's published along-away table, each planned dose the sum over all dwells of strength x
// time x the published dose rate. A check with a check source of the plan's strength and
// reference time on the "Flexisource Ir-192" model reproduces every planned dose.
//
// With --preferences it writes instead the program folder's preferences file holding that
// check source, "Demo", unless a file of that name is there already: a file the user has is
// never replaced. The plan and the check source take their strength and reference time from
// the same constants below.
//
// Usage: corvane_demo_plan <along-away table (CSV)> <plan file to write>
//        corvane_demo_plan --preferences <preferences file>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "tools/PlanWriter.h"

namespace {

using planwriter::PlanChannel;
using planwriter::PlanContent;
using planwriter::Position;

constexpr double kStrengthU = 40700.0;
const char* const kIsotope = "Ir-192";
const char* const kSourceModelLabel = "Flexisource Ir-192";  // as the source model manifest lists it
const char* const kCheckSourceId = "Demo";

// 2025-07-01 10:00:00, local time.
std::tm SourceReference()
{
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 6;
    t.tm_mday = 1;
    t.tm_hour = 10;
    t.tm_isdst = -1;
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
    plan.isotope = kIsotope;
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

// The file a first start writes, with the demonstration check source added, written by the
// model's own writer. It is made under a temporary name and linked to its final name, which
// fails when a file of that name exists: an existing file is never touched, even one that
// appears meanwhile. Returns false when a file was there.
bool WriteDemoPreferences(const std::string& path)
{
    namespace fs = std::filesystem;
    if (fs::exists(fs::symlink_status(path))) {
        return false;
    }

    Corvane model;
    model.preferencesFile = path + ".demo-" + std::to_string(getpid());
    model.planPath = "./Plans";
    model.reportPath = "./Reports";
    model.passFailThreshold = 5.0;
    UserSource demo;
    demo.id = kCheckSourceId;
    demo.isotope = kIsotope;
    demo.airKermaStrength = kStrengthU;
    demo.referenceDateTime = SourceReference();
    demo.sourceModelLabel = kSourceModelLabel;
    model.AddUserSource(demo);
    model.SaveUserPreferences();
    if (!fs::is_regular_file(model.preferencesFile)) {
        throw std::runtime_error("cannot write " + model.preferencesFile);
    }

    const int linked = link(model.preferencesFile.c_str(), path.c_str());
    const int error = errno;
    std::remove(model.preferencesFile.c_str());
    if (linked != 0 && error != EEXIST) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
    return linked == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool preferences = argc == 3 && std::string(argv[1]) == "--preferences";
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <along-away table> <plan file>\n"
                  << "       " << argv[0] << " --preferences <preferences file>\n";
        return 2;
    }
    try {
        if (preferences) {
            if (WriteDemoPreferences(argv[2])) {
                std::cout << "Wrote " << argv[2] << " with the check source \"" << kCheckSourceId << "\"\n";
            } else {
                std::cout << argv[2] << " is present: kept as it is\n";
            }
        } else {
            planwriter::WriteBrachyPlan(DemonstrationPlan(planwriter::ReadConsensusTable(argv[1])), argv[2]);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
