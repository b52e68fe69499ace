// Dose check of a large plan: 40 channels of 48 dwells, 200 dose points, line-source model
// with the Flexisource consensus tables. Side by side, in nanoseconds per (dwell x point):
// the engine on one thread (one prepared plan dose, every point), the single-point call, the
// model's dose check on all cores, and a minimal kernel that computes only the dwells' doses
// with the same tables. kernel_ratio is a benchmark's time over the kernel's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "kyros/BrachyDoseTG43.h"
#include "kyros/Interpolation.h"

namespace {

constexpr int kChannels = 40;
constexpr int kDwellsPerChannel = 48;
constexpr int kDosePoints = 200;
constexpr double kDwellStepMm = 5.0;
constexpr double kCheckStrength = 40000.0;
constexpr double kDwellPoints = double(kDosePoints) * kChannels * kDwellsPerChannel;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Source data file text from the consensus tables that ship with the tests.
std::string FlexisourceDataText()
{
    const std::string stem = std::string(CORVANE_TEST_DATA) + "/tg43/192ir-hdr-flexisource";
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
    source.referenceAirKermaRate = kCheckStrength;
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

// The data file in a private folder, removed at the end; the model reads it from
// "./SourceData/", so the folder becomes the working directory while a benchmark runs.
class BenchFolder {
public:
    BenchFolder()
    {
        char name[] = "/tmp/corvane_plan_dose_bench_XXXXXX";
        if (mkdtemp(name) != nullptr) {
            folder = name;
            std::filesystem::create_directory(folder + "/SourceData");
            std::ofstream(folder + "/SourceData/Flexisource.txt") << FlexisourceDataText();
        }
    }
    ~BenchFolder()
    {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
    bool Ready() const { return !folder.empty() && !FlexisourceDataText().empty(); }
    std::string DataFile() const { return folder + "/SourceData/Flexisource.txt"; }
    const std::string& Path() const { return folder; }

private:
    std::string folder;
};

// The dwells' doses at every point and nothing else: distance, theta from one acos, the
// geometry factor from one atan2, g_L by linear and F by bilinear interpolation on the
// engine's tables.
class MinimalKernel {
public:
    MinimalKernel(const kyros::BrachyDoseTG43& engine, const kyros::BrachyPlan& plan, double strength)
        : tables(engine)
    {
        const double length = engine.sourceLength;
        halfLengthSquared = length * length / 4.0;
        lengthCm = length;
        const double reference = 2.0 * std::atan(length / 2.0) / length;
        scale = engine.doseRateConstant * strength / reference;
        for (const auto& applicator : plan.applicators) {
            for (const auto& channel : applicator.channels) {
                const auto& cps = channel.controlPoints;
                for (std::size_t c = 1; c < cps.size(); c += 2) {
                    // Straight needles: every dwell's tip points toward the channel's first position.
                    const kyros::Vec3<double> toward = cps.front().position - cps.back().position;
                    const double norm = toward.Magnitude();
                    const double hours = (cps[c].cumulativeTimeWeight - cps[c - 1].cumulativeTimeWeight) /
                                         channel.finalCumulativeTimeWeight * channel.channelTotalTime / 3600.0;
                    dwells.push_back({cps[c].position.x, cps[c].position.y, cps[c].position.z, toward.x / norm,
                                      toward.y / norm, toward.z / norm, hours});
                }
            }
        }
    }

    double Dose(const kyros::Vec3<double>& point) const
    {
        double dose = 0.0;
        for (const Dwell& d : dwells) {
            const double vx = point.x - d.x, vy = point.y - d.y, vz = point.z - d.z;
            const double r = std::sqrt(vx * vx + vy * vy + vz * vz) / 10.0;
            const double along = (vx * d.ax + vy * d.ay + vz * d.az) / 10.0;
            const double perpendicular = std::sqrt(std::max(r * r - along * along, 0.0));
            const double theta = std::acos(std::clamp(along / r, -1.0, 1.0)) * 57.29577951308232;
            // Angle subtended by the active length, as one atan2.
            const double beta = std::atan2(lengthCm * perpendicular, r * r - halfLengthSquared);
            const double geometry = beta / (lengthCm * perpendicular);
            dose += scale * geometry * Linear(tables.radialDistances, tables.radialDoseLine, r) *
                    Bilinear(theta, r) * d.hours;
        }
        return dose;
    }

private:
    struct Dwell {
        double x, y, z;     // mm
        double ax, ay, az;  // unit axis toward the tip
        double hours;
    };

    static double Linear(const std::vector<double>& x, const std::vector<double>& y, double v)
    {
        const std::size_t i = static_cast<std::size_t>(kyros::FindIndexSorted(x, v));
        const double t = (v - x[i - 1]) / (x[i] - x[i - 1]);
        return y[i - 1] * (1.0 - t) + y[i] * t;
    }

    double Bilinear(double theta, double r) const
    {
        const auto& angles = tables.anisotropyAngles;
        const auto& radii = tables.anisotropyRadii;
        const std::size_t a = static_cast<std::size_t>(kyros::FindIndexSorted(angles, theta));
        const std::size_t k = static_cast<std::size_t>(kyros::FindIndexSorted(radii, r));
        const double tr = (r - radii[k - 1]) / (radii[k] - radii[k - 1]);
        const auto& below = tables.anisotropyFunction[a - 1];
        const auto& above = tables.anisotropyFunction[a];
        const double f0 = below[k - 1] * (1.0 - tr) + below[k] * tr;
        const double f1 = above[k - 1] * (1.0 - tr) + above[k] * tr;
        const double ta = (theta - angles[a - 1]) / (angles[a] - angles[a - 1]);
        return f0 * (1.0 - ta) + f1 * ta;
    }

    const kyros::BrachyDoseTG43& tables;
    double halfLengthSquared = 0.0;
    double lengthCm = 0.0;
    double scale = 0.0;
    std::vector<Dwell> dwells;
};

struct Setup {
    BenchFolder folder;
    kyros::BrachyDoseTG43 engine;
    kyros::BrachyPlan plan = LargePlan();
    std::vector<kyros::Vec3<double>> points = DosePoints();
    std::tm checkReference = plan.sources[0].sourceStrengthReferenceDateTime;

    bool Load(benchmark::State& state)
    {
        if (!folder.Ready()) {
            state.SkipWithError("consensus tables not found under " CORVANE_TEST_DATA "/tg43");
            return false;
        }
        engine.LoadData(folder.DataFile());
        return true;
    }
};

// Seconds for all points with the minimal kernel, the best of a few runs.
double KernelSeconds(const Setup& setup)
{
    const MinimalKernel kernel(setup.engine, setup.plan, kCheckStrength);
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        double sum = 0.0;
        for (const auto& point : setup.points) {
            sum += kernel.Dose(point);
        }
        benchmark::DoNotOptimize(sum);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Times the loop on the wall clock for the ratio to the kernel; the runner's own time gives
// the nanoseconds per (dwell x point).
class RatioClock {
public:
    RatioClock() : start(std::chrono::steady_clock::now()) {}
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }

private:
    std::chrono::steady_clock::time_point start;
};

void Report(benchmark::State& state, double loopSeconds, double kernelSeconds)
{
    state.counters["per_dwell_point"] = benchmark::Counter(
        kDwellPoints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (state.iterations() > 0 && kernelSeconds > 0.0) {
        state.counters["kernel_ratio"] = loopSeconds / double(state.iterations()) / kernelSeconds;
    }
}

void BM_EngineOneThread(benchmark::State& state)
{
    Setup setup;
    if (!setup.Load(state)) {
        return;
    }
    const RatioClock clock;
    for (auto _ : state) {
        const kyros::BrachyDoseTG43::PlanDose planDose(setup.engine, kCheckStrength, setup.checkReference,
                                                       setup.plan, true);
        for (const auto& point : setup.points) {
            auto stats = planDose.At(point);
            benchmark::DoNotOptimize(stats.dose);
        }
    }
    Report(state, clock.Seconds(), KernelSeconds(setup));
}

// The single-point call, which prepares the plan for every point.
void BM_CalcDoseBrachyPlanEachPoint(benchmark::State& state)
{
    Setup setup;
    if (!setup.Load(state)) {
        return;
    }
    const RatioClock clock;
    for (auto _ : state) {
        for (const auto& point : setup.points) {
            auto stats = setup.engine.CalcDoseBrachyPlan(kCheckStrength, setup.checkReference, setup.plan, point, true);
            benchmark::DoNotOptimize(stats.dose);
        }
    }
    Report(state, clock.Seconds(), KernelSeconds(setup));
}

// The model's dose check, all cores, data file read included.
void BM_CalculateDoseAllThreads(benchmark::State& state)
{
    Setup setup;
    if (!setup.Load(state)) {
        return;
    }
    const double kernelSeconds = KernelSeconds(setup);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(setup.folder.Path());
    double loopSeconds = 0.0;
    {
        Corvane model;
        model.sourceModels.push_back(
            {"Flexisource", "Flexisource.txt", "bench", "Flexisource", true, "", FlexisourceDataText()});
        model.plan = setup.plan;
        for (const auto& position : setup.points) {
            kyros::ReferenceDosePoint point;
            point.position = position;
            point.targetPrescriptionDose = 5.0;
            model.dosePoints.push_back(point);
        }
        UserSource source;
        source.id = "bench";
        source.isotope = "Ir-192";
        source.airKermaStrength = kCheckStrength;
        source.referenceDateTime = setup.checkReference;
        source.sourceModelLabel = "Flexisource";
        model.AddUserSource(source);
        const RatioClock clock;
        for (auto _ : state) {
            model.CalculateDose(0);
            benchmark::DoNotOptimize(model.calcStats.data());
        }
        loopSeconds = clock.Seconds();
        // The kernel agrees with the engine: the largest relative difference of the doses.
        const MinimalKernel kernel(setup.engine, setup.plan, kCheckStrength);
        double largest = 0.0;
        for (std::size_t j = 0; j < setup.points.size(); ++j) {
            const double engineDose = model.calcStats[j].dose;
            largest = std::max(largest, std::abs(kernel.Dose(setup.points[j]) - engineDose) / engineDose);
        }
        state.counters["kernel_vs_engine"] = largest;
    }
    std::filesystem::current_path(previous);
    Report(state, loopSeconds, kernelSeconds);
}

// The kernel alone.
void BM_MinimalKernel(benchmark::State& state)
{
    Setup setup;
    if (!setup.Load(state)) {
        return;
    }
    const MinimalKernel kernel(setup.engine, setup.plan, kCheckStrength);
    const RatioClock clock;
    for (auto _ : state) {
        for (const auto& point : setup.points) {
            benchmark::DoNotOptimize(kernel.Dose(point));
        }
    }
    Report(state, clock.Seconds(), KernelSeconds(setup));
}

BENCHMARK(BM_EngineOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcDoseBrachyPlanEachPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateDoseAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinimalKernel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
