/*
 * Reads an RT Plan file into the patient, general plan and brachy plan members, and builds from
 * them the summary rows, dose point rows and dose check results that the windows and the report
 * show. ReadPlanFile reads into fresh objects and swaps them in only when the whole read works,
 * then counts the read in planSerial. CalculateDose checks that a plan is held, loads the check
 * source's model and tests its isotope. Only then does it replace calcStats and doseDifferences,
 * which grow in step with dosePoints, and record the plan serial and check source they came from.
 * RemovePoint keeps the three lists aligned by erasing the same index from each, and ClearPlan and
 * DropResults forget the results.
 */
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane.h"
#include "app/Utilities.h"
#include "kyros/DcmtkRead.h"
#include "kyros/FileIO.h"
#include "kyros/RadioactiveDecay.h"
#include "app/Parallel.h"

namespace {

// Shown for every value a table cannot give: an absent field or a number that is not finite.
const char* const kMissing = "NA";
constexpr double kCGyPerGy = 100.0;

// Planned doses come in Gy, the tables and the engine work in cGy.
double PlannedDoseCGy(const kyros::ReferenceDosePoint& point)
{
    // For example, 5 Gy planned gives 500 cGy.
    return kCGyPerGy * point.targetPrescriptionDose;
}

// Difference of the computed from the planned dose in percent, positive when the computed
// dose is higher. A point without a usable planned dose (0 or unknown) has none: NaN, which
// every table shows as "NA" and which no threshold test can pass.
double DoseDifferencePercent(double computedCGy, double plannedCGy)
{
    if (!std::isfinite(plannedCGy) || plannedCGy == 0.0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // For example, 510 cGy computed against 500 cGy planned gives (510 - 500) / 500 * 100 = 2 %.
    return (computedCGy - plannedCGy) / plannedCGy * 100.0;
}

std::string FixedOrMissing(double value, int decimals)
{
    // NaN and infinities both show as "NA", so a point without a planned dose reads the same in
    // every table.
    return std::isfinite(value) ? FixedNumberString(value, decimals) : kMissing;
}

void CopyValues(const kyros::PatientModule& from, kyros::PatientModule& to)
{
    // Only these four values are carried into the held module. Every other member of the target
    // stays as it was.
    to.patientName.value = from.patientName.value;
    to.patientID.value = from.patientID.value;
    to.patientBirthDate.value = from.patientBirthDate.value;
    to.patientSex.value = from.patientSex.value;
}

void CopyValues(const kyros::RTGeneralPlanModule& from, kyros::RTGeneralPlanModule& to)
{
    // Same scheme as the patient copy: value by value into the held module, seven fields.
    to.rtPlanLabel.value = from.rtPlanLabel.value;
    to.rtPlanName.value = from.rtPlanName.value;
    to.rtPlanDescription.value = from.rtPlanDescription.value;
    to.rtPlanDate.value = from.rtPlanDate.value;
    to.rtPlanTime.value = from.rtPlanTime.value;
    to.rtPlanGeometry.value = from.rtPlanGeometry.value;
    to.referencedStructureSetSequence.value = from.referencedStructureSetSequence.value;
}

}  // namespace

std::string PatientText(const std::string& name, const std::string& id)
{
    // DICOM person names: family^given^middle^prefix^suffix.
    const std::vector<std::string> nameParts = kyros::LineRead(name, '^');
    // For example, "Doe^Jane" with ID "123" gives "Doe, Jane (123)". A single "Doe" gives "Doe
    // (123)". No name gives "NA (123)", or plain "NA" when the ID is empty too.
    std::string shown;
    if (nameParts.size() >= 2) {
        shown = nameParts[0] + ", " + nameParts[1];
    } else if (nameParts.size() == 1 && !nameParts[0].empty()) {
        shown = nameParts[0];
    } else if (id.empty()) {
        return kMissing;
    } else {
        shown = kMissing;
    }
    return shown + PatientIdSuffix(id);
}

std::string PatientIdSuffix(const std::string& id)
{
    return " (" + id + ")";
}

std::size_t PatientIdBytes(const std::string& patientText, const std::string& id)
{
    const std::string suffix = PatientIdSuffix(id);
    // The text must be longer than the suffix, so a bare " (ID)" or "NA" gives 0. For example,
    // "Doe, Jane (123)" with ID "123" gives 6.
    const bool endsInId = patientText.size() > suffix.size() &&
                          patientText.compare(patientText.size() - suffix.size(), suffix.size(), suffix) == 0;
    return endsInId ? suffix.size() : 0;
}

void Corvane::ReadPlanFile(std::string path)
{
    // Everything is read first into fresh objects, so that a file that succeeds carries
    // nothing over from the previous one. A file that fails leaves no plan at all: the
    // previous plan must not be checked or printed as if it were the file just chosen.
    try {
        // The file is read three times, once per object. A throw from any of them lands in the
        // catch before a held member has changed.
        kyros::PatientModule newPatient;
        newPatient.Read(path);
        kyros::RTGeneralPlanModule newGeneralPlan;
        newGeneralPlan.Read(path);
        kyros::BrachyPlan newPlan = kyros::DcmtkReadBrachyPlan(path);

        // The dose points are copied before the plan is moved, so that plan.referenceDosePoints
        // stays whole while dosePoints is the list that Remove Point shortens.
        std::vector<kyros::ReferenceDosePoint> newDosePoints = newPlan.referenceDosePoints;
        CopyValues(newPatient, patientModule);
        CopyValues(newGeneralPlan, generalPlanModule);
        plan = std::move(newPlan);
        dosePoints = std::move(newDosePoints);
        removedPoints.clear();
        // Counted only after every member was replaced. CalculateDose records this serial and
        // PrintPDF compares it, so results of an earlier plan never match this one.
        ++planSerial;
    } catch (...) {
        // The caller still receives the read's own exception after the model is emptied.
        ClearPlan();
        throw;
    }
}

void Corvane::ClearPlan()
{
    // Copying the values of default-constructed modules empties the held ones field by field.
    CopyValues(kyros::PatientModule{}, patientModule);
    CopyValues(kyros::RTGeneralPlanModule{}, generalPlanModule);
    plan = kyros::BrachyPlan{};
    dosePoints.clear();
    removedPoints.clear();
    // Results of the forgotten plan must not survive to be printed beside a later one.
    DropResults();
}

bool Corvane::HasPlan() const
{
    // dosePoints is tested too. A plan whose points were all removed still counts as held while
    // plan.referenceDosePoints has entries.
    return !plan.sources.empty() || !plan.applicators.empty() || !plan.fractionGroups.empty() ||
           !plan.referenceDosePoints.empty() || !dosePoints.empty();
}

void Corvane::RequirePlan() const
{
    if (!HasPlan()) {
        throw std::runtime_error("Error: No plan loaded (open a plan first)");
    }
}

void Corvane::DropResults()
{
    calcStats.clear();
    doseDifferences.clear();
}

std::vector<std::string> Corvane::GetPlanInfo()
{
    std::vector<std::string> info;

    // Entry 0 must stay the patient text: PrintPDF takes it from there and shortens it keeping its
    // ID.
    info.push_back(PatientText(patientModule.patientName.GetValue(), patientModule.patientID.GetValue()));

    const std::string label = generalPlanModule.rtPlanLabel.GetValue();
    if (label.empty()) {
        info.push_back(kMissing);
    } else {
        std::string text = label;
        const std::string& technique = plan.brachyTreatmentTechnique;
        const std::string& type = plan.brachyTreatmentType;
        if (!technique.empty() || !type.empty()) {
            // For example, label "P1" with technique "INTERSTITIAL" and type "HDR" gives "P1
            // (INTERSTITIAL HDR)". When one of the two is empty, no space is added.
            text += " (" + technique + (!technique.empty() && !type.empty() ? " " : "") + type + ")";
        }
        info.push_back(text);
    }

    std::string machineSource = plan.treatmentMachineName.empty() ? kMissing : plan.treatmentMachineName;
    machineSource += ", ";
    if (plan.sources.empty()) {
        machineSource += kMissing;
    } else {
        // Only the first source of the plan is summarised.
        machineSource += plan.sources[0].sourceIsotopeName + " (" + plan.sources[0].sourceType + ")";
    }
    info.push_back(machineSource);

    if (plan.sources.empty()) {
        info.push_back(kMissing);
    } else {
        const kyros::BrachySource& source = plan.sources[0];
        info.push_back(GeneralNumberString(source.referenceAirKermaRate) + " U (" +
                       DateTimeString(source.sourceStrengthReferenceDateTime) + ")");
    }

    if (plan.fractionGroups.empty()) {
        info.push_back(kMissing);
    } else {
        const kyros::FractionGroup& group = plan.fractionGroups[0];
        const std::string dose = group.brachyApplicationSetupDoses.empty()
                                     ? kMissing
                                     : FixedOrMissing(kCGyPerGy * group.brachyApplicationSetupDoses[0], 0);
        // For example, a setup dose of 7 Gy and 4 fractions gives "700 cGy x 4 fractions".
        info.push_back(dose + " cGy x " + std::to_string(group.numberOfFractionsPlanned) + " fractions");
    }
    return info;
}

std::vector<std::string> Corvane::GetSourceInfo(int index) const
{
    const UserSource source = GetUserSource(index);
    // Either call may throw, for a model left out at start-up or for an isotope that is not the
    // model's nuclide. No row is returned then.
    const kyros::BrachyDoseTG43 engine = LoadSourceModel(source.sourceModelLabel);
    RequireSourceIsotope(source, engine);

    return {engine.GetVendorName() + " " + engine.GetModelName() + " (" + engine.GetNuclideName() + ")",
            FixedNumberString(engine.GetDoseRateConstant(), 3),
            FixedNumberString(engine.GetSourceLength(), 2),
            FixedNumberString(source.airKermaStrength, 2) + " U (" + DateTimeString(source.referenceDateTime) + ")"};
}

namespace {

// Why a check source of this isotope cannot use a model of that nuclide, or "" when it can: the
// decay looks the data file's nuclide up by full name or symbol, as here.
std::string IsotopeMismatch(const std::string& isotope, const std::string& modelLabel,
                            const std::string& modelNuclide, const std::string& outcome)
{
    const kyros::Radionuclide nuclide(modelNuclide);
    // Both texts resolve to a symbol, so a full name and a symbol of the same nuclide compare
    // equal. A model nuclide that resolves to no symbol never matches.
    if (!nuclide.symbol.empty() && nuclide.symbol == kyros::Radionuclide(isotope).symbol) {
        return "";
    }
    return "Error: The isotope " + isotope + " is not the nuclide of the source model " + modelLabel + " (" +
           modelNuclide + "); " + outcome;
}

}  // namespace

std::string Corvane::SourceIsotopeError(const std::string& isotope, const std::string& modelLabel,
                                        const std::string& outcome) const
{
    kyros::BrachyDoseTG43 engine;
    try {
        engine = LoadSourceModel(modelLabel);
    } catch (const std::runtime_error&) {
        // Nothing is judged here for an unreadable model, so its load error is the one the user
        // sees.
        return "";  // the model's own error is shown wherever the check source is used
    }
    return IsotopeMismatch(isotope, modelLabel, engine.GetNuclideName(), outcome);
}

void Corvane::RequireSourceIsotope(const UserSource& source, const kyros::BrachyDoseTG43& engine) const
{
    // The outcome text points to Preferences.ini, since a check source added through the window
    // has already passed SourceIsotopeError.
    const std::string error =
        IsotopeMismatch(source.isotope, source.sourceModelLabel, engine.GetNuclideName(),
                        "check source \"" + source.id +
                            "\" cannot be used: correct its line in Preferences.ini or add the source again");
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
}

namespace {

std::vector<std::pair<std::string, std::string>> DosePointRows(const std::vector<kyros::ReferenceDosePoint>& list)
{
    std::vector<std::pair<std::string, std::string>> points;
    points.reserve(list.size());
    for (const kyros::ReferenceDosePoint& point : list) {
        // For example, "3: (10.0, -5.2, 0.0)", positions to one decimal.
        const std::string label = std::to_string(point.doseReferenceNumber) + ": (" +
                                  FixedNumberString(point.position.x, 1) + ", " +
                                  FixedNumberString(point.position.y, 1) + ", " +
                                  FixedNumberString(point.position.z, 1) + ")";
        // A point with an unknown planned dose shows "NA" in the second column.
        points.emplace_back(label, FixedOrMissing(PlannedDoseCGy(point), 1));
    }
    return points;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Corvane::GetDosePoints() const
{
    return DosePointRows(dosePoints);
}

std::vector<std::pair<std::string, std::string>> Corvane::GetRemovedPoints() const
{
    return DosePointRows(removedPoints);
}

void Corvane::CalculateDose(int index)
{
    // Every check that can throw runs before the old results are cleared, so a refused check
    // leaves them in place.
    RequirePlan();
    const UserSource source = GetUserSource(index);
    // A data file that cannot be loaded, or that is not of the source's isotope, leaves the
    // results of the last check in place.
    const kyros::BrachyDoseTG43 engine = LoadSourceModel(source.sourceModelLabel);
    RequireSourceIsotope(source, engine);

    calcStats.clear();
    doseDifferences.clear();
    // Recorded even when no dose point is left, so an empty check still names its plan and check
    // source.
    checkedPlanSerial = planSerial;
    checkedSource = source;
    if (dosePoints.empty()) {
        return;
    }
    const bool useLineSource = true;
    // The dose engine is always run with its line-source option set.
    const kyros::BrachyDoseTG43::PlanDose planDose(engine, source.airKermaStrength, source.referenceDateTime, plan,
                                                   useLineSource);
    // Each outcome holds either a value or an exception for the point of the same index. The
    // lambda only reads dosePoints and planDose.
    std::vector<PointOutcome<kyros::BrachyDoseTG43::CalcStats>> outcomes = ForEachPointInParallel(
        dosePoints.size(), [&](std::size_t j) { return planDose.At(dosePoints[j].position); });

    // The points before the first failure keep their results, as when they ran one by one.
    for (std::size_t j = 0; j < outcomes.size(); ++j) {
        if (outcomes[j].error) {
            // The first failure in index order is rethrown, and the later points are dropped even
            // if they succeeded.
            std::rethrow_exception(outcomes[j].error);
        }
        const double difference = DoseDifferencePercent(outcomes[j].value.dose, PlannedDoseCGy(dosePoints[j]));
        // Both lists grow together, so a failure at a later point leaves them aligned.
        calcStats.push_back(std::move(outcomes[j].value));
        doseDifferences.push_back(difference);
    }
}

std::vector<std::string> Corvane::GetDecayResults() const
{
    if (calcStats.empty()) {
        // Four "NA" values, one per row of the decay table.
        return {kMissing, kMissing, kMissing, kMissing};
    }
    // The decay is the same for every point of one check.
    const kyros::BrachyDoseTG43::CalcStats& first = calcStats[0];
    return {first.nuclide + " (" + FixedNumberString(first.halfLife, 2) + " " + first.halfLifeUnits + ")",
            FixedNumberString(first.elapsedTime, 2) + " " + first.elapsedTimeUnits,
            FixedNumberString(first.decayFactor, 4),
            FixedNumberString(first.decayedAirKermaStrength, 2)};
}

std::vector<std::vector<std::string>> Corvane::GetCalculationResults() const
{
    std::vector<std::vector<std::string>> rows;
    rows.reserve(calcStats.size());
    for (std::size_t j = 0; j < calcStats.size(); ++j) {
        const double difference =
            j < doseDifferences.size() ? doseDifferences[j] : std::numeric_limits<double>::quiet_NaN();
        rows.push_back({FixedNumberString(calcStats[j].dose, 1), FixedOrMissing(difference, 2),
                        FixedNumberString(calcStats[j].meanDistance, 1),
                        FixedNumberString(calcStats[j].meanAngle, 1)});
    }
    return rows;
}

void Corvane::RemovePoint(int index)
{
    // Compared as unsigned: a negative index lies outside every list.
    const std::size_t position = static_cast<std::size_t>(index);
    if (position < dosePoints.size()) {
        // The point is recorded before it is erased, so the report can list it.
        removedPoints.push_back(dosePoints[position]);
        dosePoints.erase(dosePoints.begin() + static_cast<std::ptrdiff_t>(position));
    }
    // The result of the same index goes too, so result rows stay beside their points. With no
    // check done, calcStats is empty and nothing more happens.
    if (position < calcStats.size()) {
        calcStats.erase(calcStats.begin() + static_cast<std::ptrdiff_t>(position));
        if (position < doseDifferences.size()) {
            doseDifferences.erase(doseDifferences.begin() + static_cast<std::ptrdiff_t>(position));
        }
    }
}
