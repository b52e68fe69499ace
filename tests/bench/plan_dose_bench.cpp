// Dose check of a large plan: 40 channels of 48 dwells, 200 dose points, line-source model
// with the Flexisource consensus tables. Reports the time per dwell evaluation (an evaluation
// that carries dwell time and so needs a dose rate) and per evaluation of any kind.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kyros/BrachyDoseTG43.h"

namespace {

constexpr int kChannels = 40;
constexpr int kDwellsPerChannel = 48;
constexpr int kDosePoints = 200;
constexpr double kDwellStepMm = 5.0;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Source data file text from the consensus tables in the shared data folder.
std::string FlexisourceDataText(const std::string& stem)
{
    const std::string gL = ReadFile(stem + "__gL.csv");
    const std::string F = ReadFile(stem + "__F.csv");
    if (gL.empty() || F.empty()) {
        return "";
    }
    std::ostringstream text;
    text << "Flexisource\n-----------\nVersion: bench\nReference: consensus\nSource Type: HDR\n"
         << "Nuclide: Ir-192\nVendor: Elekta\nModel: Flexisource\nDose Rate Constant: 1.1125\n"
         << "Source Length (cm): 0.35\n\nRadial Dose Function\nr,gL,gL\n";
    std::istringstream radial(gL);
    std::string line;
    std::getline(radial, line);  // column names
    while (std::getline(radial, line)) {
        if (!line.empty()) {
            text << line << "," << line.substr(line.find(',') + 1) << "\n";
        }
    }
    text << "end radial dose function data\n\nAnisotropy Function\n-------------------\n" << F
         << "end anisotropy function data\n";
    return text.str();
}

kyros::BrachyPlan LargePlan()
{
    kyros::BrachyPlan plan;
    kyros::BrachySource source;
    source.sourceNumber = 1;
    source.referenceAirKermaRate = 40000.0;
    source.sourceStrengthReferenceDateTime.tm_year = 125;
    source.sourceStrengthReferenceDateTime.tm_mon = 6;
    source.sourceStrengthReferenceDateTime.tm_mday = 23;
    source.sourceStrengthReferenceDateTime.tm_isdst = -1;
    plan.sources.push_back(source);

    kyros::BrachyApplicator applicator;
    applicator.applicationSetupNumber = 1;
    // Parallel needles on an 8 x 5 grid of 10 mm, each stepping 5 mm from its tip outward.
    for (int c = 0; c < kChannels; ++c) {
        kyros::BrachyChannel channel;
        channel.channelNumber = c + 1;
        const double x = 10.0 * (c % 8) - 35.0;
        const double y = 10.0 * (c / 8) - 20.0;
        double weight = 0.0;
        for (int d = 0; d < kDwellsPerChannel; ++d) {
            kyros::BrachyControlPoint cp;
            cp.position = kyros::Vec3<double>(x, y, -120.0 + kDwellStepMm * d);
            cp.controlPointRelativePosition = kDwellStepMm * d;
            cp.cumulativeTimeWeight = weight;
            channel.controlPoints.push_back(cp);
            weight += 1.0 + (c * 7 + d * 3) % 5;
            cp.cumulativeTimeWeight = weight;
            channel.controlPoints.push_back(cp);
        }
        channel.finalCumulativeTimeWeight = weight;
        channel.channelTotalTime = 5.0 * weight;
        applicator.channels.push_back(channel);
    }
    plan.applicators.push_back(applicator);
    return plan;
}

std::vector<kyros::Vec3<double>> DosePoints()
{
    std::vector<kyros::Vec3<double>> points;
    for (int i = 0; i < kDosePoints; ++i) {
        // Spread through and around the implant, off the needle grid.
        points.emplace_back(-42.0 + 0.43 * i, -27.0 + 0.27 * ((i * 37) % 200), -130.0 + 1.3 * ((i * 61) % 200));
    }
    return points;
}

void BM_DoseCheckOfALargePlan(benchmark::State& state)
{
    const std::string stem = std::string(CORVANE_SHARED_DATA) + "/tg43/192ir-hdr-flexisource";
    const std::string data = FlexisourceDataText(stem);
    if (data.empty()) {
        state.SkipWithError(("consensus tables not found at " + stem).c_str());
        return;
    }
    char folder[] = "/tmp/corvane_plan_dose_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/Flexisource.txt";
    std::ofstream(path) << data;
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(path);
    std::filesystem::remove_all(folder);

    const kyros::BrachyPlan plan = LargePlan();
    const std::vector<kyros::Vec3<double>> points = DosePoints();
    std::tm checkReference = plan.sources[0].sourceStrengthReferenceDateTime;

    for (auto _ : state) {
        for (const auto& point : points) {
            // The plan goes by value, copied for every point as the dose check does.
            auto stats = engine.CalcDoseBrachyPlan(40000.0, checkReference, plan, point, true);
            benchmark::DoNotOptimize(stats.dose);
        }
    }

    // A dwell is a zero-length segment of two evaluations; the 5 mm transit between two dwells
    // has four evaluations without dwell time.
    const double dwellEvaluations = double(kDosePoints) * kChannels * kDwellsPerChannel * 2;
    const double allEvaluations = dwellEvaluations + double(kDosePoints) * kChannels * (kDwellsPerChannel - 1) * 4;
    state.counters["per_dwell_evaluation"] = benchmark::Counter(
        dwellEvaluations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_evaluation"] = benchmark::Counter(
        allEvaluations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DoseCheckOfALargePlan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
