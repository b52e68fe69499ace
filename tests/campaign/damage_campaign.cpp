// Random damage of the shared real plans and of the shipped source data files, each damaged
// copy checked through the model as a user checks it (start-up, Open Plan, Calculate Dose).
// Counts the damaged copies that the check passes, every row within the threshold, while a
// dose moved by more than the threshold: the damage the check exists to find, shown green.
// Built with the tests, run by hand, not by CTest:
//   damage_campaign [mutants per plan and per data file, default 300] [seed, default 1]
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include "app/Corvane.h"
#include "app/Utilities.h"
#include "kyros/FileIO.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPlans = fs::path(CORVANE_SHARED_DATA) / "plans";
const fs::path kResources = fs::path(CORVANE_SOURCE_DIR) / "resources";
constexpr double kThresholdPercent = 5.0;
// A silent shift of the data: it eats this much of the threshold's margin without a word.
constexpr double kShiftPercent = 1.0;

// A real plan with the source model its check uses; points are added where it has none. A
// variant carries a first damage of its own, which every damaged copy then has as well.
struct Subject {
    std::string folder;
    std::string modelLabel;
    bool addPoints;
    std::string variant;  // "" as exported
};

const std::vector<Subject> kPlanSubjects = {
    {"hdr-tandem-ovoids", "GammaMed Plus HDR", false, ""},
    {"hdr-vaginal-cylinder", "Flexisource Ir-192", false, ""},
    {"hdr-prostate-large", "Flexisource Ir-192", true, ""},
    {"hdr-prostate-odd-weights", "Flexisource Ir-192", false, ""},
};
const char* const kWithoutTotal = "without Total Reference Air Kerma";
const char* const kMisspeltType = "with every Source Movement Type STEPWISF";

// Applies a variant's first damage to every item of the dataset, at any depth.
void ApplyVariant(DcmItem& item, const std::string& variant)
{
    if (variant == kWithoutTotal) {
        delete item.remove(DCM_TotalReferenceAirKerma);
    } else if (variant == kMisspeltType && item.tagExists(DCM_SourceMovementType)) {
        item.putAndInsertString(DCM_SourceMovementType, "STEPWISF");
    }
    for (unsigned long e = 0; e < item.card(); ++e) {
        DcmElement* element = item.getElement(e);
        if (element != nullptr && element->ident() == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            for (unsigned long i = 0; i < sequence->card(); ++i) {
                ApplyVariant(*sequence->getItem(i), variant);
            }
        }
    }
}

// What a check of one copy came to.
struct Outcome {
    bool refused = false;
    std::string refusal;
    bool allPass = false;          // every row's shown difference strictly within the threshold
    std::vector<double> doses;     // cGy, the check's own points
};

bool ShownWithin(double differencePercent)
{
    if (!std::isfinite(differencePercent)) {
        return false;
    }
    return std::abs(std::stod(FixedNumberString(differencePercent, 2))) < kThresholdPercent;
}

// A check as the main window runs it: the plan read, the check source's summary and the dose.
Outcome Check(Corvane& model, const std::string& planPath, const UserSource& checkSource)
{
    Outcome outcome;
    try {
        model.ReadPlanFile(planPath);
        model.userSources = {checkSource};
        model.GetSourceInfo(0);
        model.CalculateDose(0);
    } catch (const std::runtime_error& error) {
        outcome.refused = true;
        outcome.refusal = error.what();
        return outcome;
    }
    outcome.allPass = !model.doseDifferences.empty();
    for (std::size_t j = 0; j < model.calcStats.size(); ++j) {
        outcome.doses.push_back(model.calcStats[j].dose);
        outcome.allPass = outcome.allPass && ShownWithin(model.doseDifferences[j]);
    }
    return outcome;
}

// The dose the plan as read gives at the given points (cGy), or nothing when it cannot be
// computed: what an afterloader delivering this file would give there.
std::vector<double> DosesAt(Corvane& model, const std::vector<kyros::ReferenceDosePoint>& points)
{
    model.dosePoints = points;
    try {
        model.CalculateDose(0);
    } catch (const std::runtime_error&) {
        return {};
    }
    std::vector<double> doses;
    for (const auto& stats : model.calcStats) {
        doses.push_back(stats.dose);
    }
    return doses;
}

double LargestShiftPercent(const std::vector<double>& doses, const std::vector<double>& reference)
{
    double largest = 0.0;
    for (std::size_t j = 0; j < doses.size() && j < reference.size(); ++j) {
        largest = std::max(largest, std::abs(doses[j] / reference[j] - 1.0) * 100.0);
    }
    return largest;
}

// ---- DICOM damage ----

bool InPlanGroups(const DcmTagKey& tag)
{
    return tag.getGroup() == 0x300A || tag.getGroup() == 0x300C;
}

// The plan's own elements (groups 300A and 300C, at any depth) and its sequences.
void Collect(DcmItem& item, std::vector<DcmElement*>& leaves, std::vector<DcmSequenceOfItems*>& sequences)
{
    for (unsigned long e = 0; e < item.card(); ++e) {
        DcmElement* element = item.getElement(e);
        if (element == nullptr) {
            continue;
        }
        if (element->ident() == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            if (InPlanGroups(element->getTag())) {
                sequences.push_back(sequence);
            }
            for (unsigned long i = 0; i < sequence->card(); ++i) {
                Collect(*sequence->getItem(i), leaves, sequences);
            }
        } else if (InPlanGroups(element->getTag()) && element->isaString()) {
            leaves.push_back(element);
        }
    }
}

std::string ValueOf(DcmElement& element)
{
    OFString value;
    element.getOFStringArray(value);
    return std::string(value.c_str());
}

std::string TagName(DcmElement& element)
{
    return std::string(element.getTag().toString().c_str());
}

class Damager {
public:
    explicit Damager(unsigned seed) : random(seed) {}

    // One random damage; a text that says what it did. The attribute (or sequence) is picked
    // first, then one of its places: a plan has hundreds of weights but one total.
    std::string Damage(DcmDataset& dataset)
    {
        std::vector<DcmElement*> leaves;
        std::vector<DcmSequenceOfItems*> sequences;
        Collect(dataset, leaves, sequences);
        if (!sequences.empty() && Chance(0.3)) {
            return DamageSequence(*OneOf(sequences));
        }
        return DamageValue(*OneOf(leaves));
    }

    // A random damage of a text file's bytes, one line at a time.
    std::string Damage(std::string& text)
    {
        std::vector<std::string> lines = kyros::LineRead(text, '\n');
        const std::size_t k = Index(lines.size());
        std::string& line = lines[k];
        std::string what;
        switch (Index(7)) {
        case 0:
            if (!ChangeADigit(line)) return Damage(text);
            what = "digit changed";
            break;
        case 1: {  // a decimal point slipped
            const std::size_t at = line.find('.');
            if (at == std::string::npos || at + 1 >= line.size()) return Damage(text);
            std::swap(line[at], line[at + 1]);
            what = "decimal point slipped";
            break;
        }
        case 2:
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(k));
            what = "line removed";
            break;
        case 3:
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(k), lines[k]);
            what = "line repeated";
            break;
        case 4: {  // one row's values scaled, as a column of another table
            std::vector<std::string> fields = kyros::LineRead(line, ',');
            if (fields.size() < 2) return Damage(text);
            const double factor = 0.9 + 0.02 * static_cast<double>(Index(11));
            for (std::size_t f = 1; f < fields.size(); ++f) {
                try {
                    fields[f] = GeneralNumberString(std::stod(fields[f]) * factor);
                } catch (const std::exception&) {
                }
            }
            line.clear();
            for (std::size_t f = 0; f < fields.size(); ++f) line += (f ? "," : "") + fields[f];
            what = "row scaled by " + GeneralNumberString(factor);
            break;
        }
        case 5:
            if (k + 1 >= lines.size()) return Damage(text);
            std::swap(lines[k], lines[k + 1]);
            what = "lines swapped";
            break;
        default: {  // a character removed
            if (line.empty()) return Damage(text);
            line.erase(Index(line.size()), 1);
            what = "character removed";
            break;
        }
        }
        text.clear();
        for (const std::string& l : lines) text += l + "\n";
        return what + " at line " + std::to_string(k + 1);
    }

    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p; }
    // One digit of the text, picked at random, becomes another; false when it has none.
    bool ChangeADigit(std::string& text)
    {
        std::vector<std::size_t> digits;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (std::isdigit(static_cast<unsigned char>(text[i]))) digits.push_back(i);
        }
        if (digits.empty()) return false;
        char& digit = text[digits[Index(digits.size())]];
        digit = static_cast<char>('0' + (digit - '0' + 1 + static_cast<int>(Index(9))) % 10);
        return true;
    }

    // A random tag among those of the list, then a random element of that tag.
    template <typename Element>
    Element* OneOf(const std::vector<Element*>& elements)
    {
        std::map<DcmTagKey, std::vector<Element*>> byTag;
        for (Element* element : elements) {
            byTag[element->getTag()].push_back(element);
        }
        auto tag = byTag.begin();
        std::advance(tag, static_cast<std::ptrdiff_t>(Index(byTag.size())));
        return tag->second[Index(tag->second.size())];
    }
    std::size_t Index(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }

private:
    std::string DamageSequence(DcmSequenceOfItems& sequence)
    {
        const std::string name = std::string(sequence.getTag().toString().c_str());
        if (sequence.card() == 0) {
            return "nothing (empty " + name + ")";
        }
        const unsigned long i = static_cast<unsigned long>(Index(sequence.card()));
        switch (Index(3)) {
        case 0:
            delete sequence.remove(i);
            return "item " + std::to_string(i + 1) + " of " + name + " removed";
        case 1:
            sequence.append(new DcmItem(*sequence.getItem(i)));
            return "item " + std::to_string(i + 1) + " of " + name + " repeated at the end";
        default: {
            if (sequence.card() < 2) return "nothing (one item in " + name + ")";
            const unsigned long j = (i + 1) % sequence.card();
            DcmItem* first = sequence.remove(std::max(i, j));
            DcmItem* second = sequence.remove(std::min(i, j));
            sequence.insert(first, std::min(i, j));
            sequence.insert(second, std::max(i, j));
            return "items " + std::to_string(i + 1) + " and " + std::to_string(j + 1) + " of " + name + " swapped";
        }
        }
    }

    std::string DamageValue(DcmElement& element)
    {
        std::string value = ValueOf(element);
        const std::string before = value;
        std::string what;
        switch (Index(8)) {
        case 0:
            if (!ChangeADigit(value)) return DamageValue(element);
            what = "digit changed";
            break;
        case 1:
            if (value.empty()) return DamageValue(element);
            value.erase(Index(value.size()), 1);
            what = "character removed";
            break;
        case 2:
            value = "0";
            what = "set to 0";
            break;
        case 3:
            value = "";
            what = "emptied";
            break;
        case 4: {
            DcmItem* parent = dynamic_cast<DcmItem*>(element.getParentItem());
            if (parent == nullptr) return DamageValue(element);
            const std::string tag = TagName(element);
            delete parent->remove(&element);
            return tag + " removed";
        }
        case 5:
            try {
                std::size_t used = 0;
                const double number = std::stod(value, &used);
                value = GeneralNumberString(number * (Chance(0.5) ? 10.0 : 0.1)) + value.substr(used);
            } catch (const std::exception&) {
                return DamageValue(element);
            }
            what = "scaled tenfold";
            break;
        case 6: {  // a letter changed or the case lowered
            std::vector<std::size_t> letters;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (std::isupper(static_cast<unsigned char>(value[i]))) letters.push_back(i);
            }
            if (letters.empty()) return DamageValue(element);
            if (Chance(0.5)) {
                value[letters[Index(letters.size())]] = static_cast<char>('A' + Index(26));
            } else {
                for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            what = "letters changed";
            break;
        }
        default: {  // a small change of a number
            try {
                std::size_t used = 0;
                const double number = std::stod(value, &used);
                value = GeneralNumberString(number * (1.0 + (Chance(0.5) ? 0.06 : -0.06))) + value.substr(used);
            } catch (const std::exception&) {
                return DamageValue(element);
            }
            what = "changed by 6 %";
            break;
        }
        }
        element.putString(value.c_str());
        return TagName(element) + " " + what + ": \"" + before + "\" -> \"" + value + "\"";
    }

    std::mt19937 random;
};

// ---- the campaign ----

struct Tally {
    int mutants = 0;
    int refused = 0;
    int failingRow = 0;
    int passedUnmoved = 0;
    int silent = 0;        // all rows pass, a dose moved by more than the threshold
    int shifted = 0;       // loaded and checked, a dose moved by more than kShiftPercent
    std::map<std::string, int> refusals;  // by the first words of the refusal
    std::vector<std::string> silentCases;
    std::vector<std::string> shiftedCases;
};

std::string RefusalKind(const std::string& text)
{
    std::string kind = text.substr(0, std::min<std::size_t>(text.size(), 60));
    for (char& c : kind) {
        if (std::isdigit(static_cast<unsigned char>(c))) c = '#';
    }
    return kind;
}

void Print(const std::string& name, const Tally& tally)
{
    std::cout << name << ": " << tally.mutants << " damaged copies, " << tally.refused << " refused, "
              << tally.failingRow << " with a failing row, " << tally.passedUnmoved
              << " passing with no dose moved beyond the threshold, " << tally.silent
              << " SILENT (all rows pass, a dose moved beyond the threshold); " << tally.shifted
              << " checked with a dose moved by more than " << kShiftPercent << " %\n";
    for (const std::string& c : tally.silentCases) std::cout << "    silent: " << c << "\n";
}

// The subject's plan, with points added where it has none: at the centre of its dwells and
// beside it, each planned at the dose its undamaged plan gives there.
std::unique_ptr<DcmFileFormat> SubjectPlan(Corvane& model, const Subject& subject, const UserSource& check)
{
    auto file = std::make_unique<DcmFileFormat>();
    if (file->loadFile((kPlans / subject.folder / "RP.dcm").c_str()).bad()) {
        throw std::runtime_error("cannot read " + subject.folder);
    }
    if (!subject.addPoints) {
        return file;
    }
    model.ReadPlanFile((kPlans / subject.folder / "RP.dcm").string());
    kyros::Vec3<double> centre;
    int count = 0;
    for (const auto& applicator : model.plan.applicators) {
        for (const auto& channel : applicator.channels) {
            for (const auto& point : channel.controlPoints) {
                centre = centre + point.position;
                ++count;
            }
        }
    }
    centre = centre / static_cast<double>(count);
    std::vector<kyros::ReferenceDosePoint> points(3);
    const kyros::Vec3<double> offsets[3] = {{0.5, 0.5, 0.5}, {30.0, 0.0, 0.0}, {0.0, -25.0, 10.0}};
    for (int j = 0; j < 3; ++j) {
        points[j].doseReferenceNumber = j + 1;
        points[j].position = centre + offsets[j];
    }
    model.userSources = {check};
    const std::vector<double> doses = DosesAt(model, points);
    DcmDataset& d = *file->getDataset();
    for (int j = 0; j < 3; ++j) {
        DcmItem* item = nullptr;
        d.findOrCreateSequenceItem(DCM_DoseReferenceSequence, item, -2);
        std::ostringstream xyz;
        xyz.precision(10);
        xyz << points[j].position.x << "\\" << points[j].position.y << "\\" << points[j].position.z;
        item->putAndInsertString(DCM_DoseReferenceNumber, std::to_string(j + 1).c_str());
        item->putAndInsertString(DCM_DoseReferenceStructureType, "COORDINATES");
        item->putAndInsertString(DCM_DoseReferencePointCoordinates, xyz.str().c_str());
        item->putAndInsertString(DCM_TargetPrescriptionDose, GeneralNumberString(doses.at(j) / 100.0).c_str());
    }
    return file;
}

UserSource PlanStrengthSource(const kyros::BrachyPlan& plan, const std::string& label)
{
    UserSource check;
    check.id = "campaign";
    check.isotope = "Ir-192";
    check.airKermaStrength = plan.sources.at(0).referenceAirKermaRate;
    check.referenceDateTime = plan.sources.at(0).sourceStrengthReferenceDateTime;
    check.sourceModelLabel = label;
    return check;
}

struct Prepared {
    Subject subject;
    std::string planFile;  // the undamaged subject plan, written
    std::unique_ptr<DcmFileFormat> file;
    UserSource check;
    std::vector<kyros::ReferenceDosePoint> points;  // as the undamaged plan has them
    Outcome baseline;
};

void RunPlanCampaign(Corvane& model, std::vector<Prepared>& prepared, int mutants, Damager& damager)
{
    for (Prepared& p : prepared) {
        Tally tally;
        for (int m = 0; m < mutants; ++m) {
            DcmFileFormat copy(*p.file);
            std::string what = damager.Damage(*copy.getDataset());
            if (m % 2 == 1) {
                what += "; " + damager.Damage(*copy.getDataset());
            }
            const std::string path = "damaged.dcm";
            if (copy.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) {
                continue;
            }
            ++tally.mutants;
            const Outcome outcome = Check(model, path, p.check);
            if (outcome.refused) {
                ++tally.refused;
                ++tally.refusals[RefusalKind(outcome.refusal)];
                continue;
            }
            if (!outcome.allPass) {
                ++tally.failingRow;
                continue;
            }
            // What the damaged plan gives at the undamaged plan's points, against what the
            // undamaged plan gives there.
            const std::vector<double> delivered = DosesAt(model, p.points);
            const double moved = delivered.empty() ? 0.0 : LargestShiftPercent(delivered, p.baseline.doses);
            if (moved > kShiftPercent) {
                ++tally.shifted;
            }
            if (moved > kThresholdPercent) {
                ++tally.silent;
                tally.silentCases.push_back(what + " (moved " + GeneralNumberString(moved) + " %)");
            } else {
                ++tally.passedUnmoved;
            }
        }
        Print("plan " + p.subject.folder + (p.subject.variant.empty() ? "" : ", " + p.subject.variant), tally);
    }
}

void RunDataCampaign(std::vector<Prepared>& prepared, int mutants, Damager& damager)
{
    Corvane intact;
    intact.Initialize();
    for (const SourceDataModel& entry : intact.sourceModels) {
        const std::string path = "SourceData/" + entry.fileName;
        const std::string original = corvane_test::ReadFileBytes(path);
        // Each subject checked with this model undamaged: the doses a damaged copy moves from.
        std::vector<Outcome> references;
        for (const Prepared& p : prepared) {
            UserSource check = p.check;
            check.sourceModelLabel = entry.label;
            const bool used = !p.baseline.refused && p.subject.variant.empty();
            references.push_back(used ? Check(intact, p.planFile, check) : p.baseline);
        }
        Tally tally;
        for (int m = 0; m < mutants; ++m) {
            std::string text = original;
            std::string what = damager.Damage(text);
            if (m % 2 == 1) {
                what += "; " + damager.Damage(text);
            }
            corvane_test::WriteFileBytes(path, text);
            ++tally.mutants;
            Corvane model;
            bool refused = false;
            std::string refusal;
            try {
                model.Initialize();
                refused = model.GetSourceModelFileName(entry.label) == "NA";
                if (refused) {
                    for (const SourceDataModel& e : model.sourceModels) {
                        if (e.label == entry.label) refusal = e.unavailableReason;
                    }
                }
            } catch (const std::runtime_error& error) {
                refused = true;
                refusal = error.what();
            }
            bool anyRefused = refused;
            bool allPass = !refused;
            double moved = 0.0;
            for (std::size_t s = 0; !refused && s < prepared.size(); ++s) {
                Prepared& p = prepared[s];
                if (p.baseline.refused || !p.subject.variant.empty()) continue;
                UserSource check = p.check;
                check.sourceModelLabel = entry.label;
                const Outcome outcome = Check(model, p.planFile, check);
                if (outcome.refused) {
                    anyRefused = true;
                    refusal = outcome.refusal;
                    break;
                }
                const Outcome& reference = references[s];
                // Rows are judged against the plan's planned doses where the model is the plan's
                // own, else against what the model gives undamaged.
                if (entry.label != p.subject.modelLabel) {
                    // Rows judged against this model's own undamaged doses.
                    for (std::size_t j = 0; j < outcome.doses.size(); ++j) {
                        const double difference = (outcome.doses[j] / reference.doses[j] - 1.0) * 100.0;
                        allPass = allPass && ShownWithin(difference);
                    }
                } else {
                    allPass = allPass && outcome.allPass;
                }
                moved = std::max(moved, LargestShiftPercent(outcome.doses, reference.doses));
            }
            if (anyRefused) {
                ++tally.refused;
                ++tally.refusals[RefusalKind(refusal)];
            } else if (!allPass) {
                ++tally.failingRow;
                if (moved > kShiftPercent) ++tally.shifted;
            } else {
                if (moved > kShiftPercent) {
                    ++tally.shifted;
                    tally.shiftedCases.push_back(what + " (moved " + GeneralNumberString(moved) + " %)");
                }
                if (moved > kThresholdPercent) {
                    ++tally.silent;
                    tally.silentCases.push_back(what + " (moved " + GeneralNumberString(moved) + " %)");
                } else {
                    ++tally.passedUnmoved;
                }
            }
        }
        corvane_test::WriteFileBytes(path, original);
        Print("data " + entry.fileName, tally);
        for (const std::string& c : tally.shiftedCases) std::cout << "    shifted, all rows pass: " << c << "\n";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int mutants = argc > 1 ? std::atoi(argv[1]) : 300;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u;
    if (!fs::is_directory(kPlans)) {
        std::cerr << "the shared plans are not at " << kPlans << "\n";
        return 1;
    }
    corvane_test::TempDir folder("corvane-campaign");
    fs::copy_file(kResources / "source_model_manifest.xml", fs::path(folder.Path()) / "source_model_manifest.xml");
    fs::copy(kResources / "SourceData", fs::path(folder.Path()) / "SourceData", fs::copy_options::recursive);
    setenv("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/", 1);
    corvane_test::ScopedChdir chdir(folder.Path());
    std::cerr.setstate(std::ios::failbit);  // the start's lines on left-out models

    Corvane model;
    model.Initialize();
    std::vector<Subject> subjects = kPlanSubjects;
    for (const char* variant : {kWithoutTotal, kMisspeltType}) {
        for (std::size_t s = 0; s < 3; ++s) {
            subjects.push_back(kPlanSubjects[s]);
            subjects.back().variant = variant;
        }
    }
    std::vector<Prepared> prepared;
    for (const Subject& subject : subjects) {
        Prepared p;
        p.subject = subject;
        Corvane reader;
        reader.Initialize();
        reader.ReadPlanFile((kPlans / subject.folder / "RP.dcm").string());
        p.check = PlanStrengthSource(reader.plan, subject.modelLabel);
        p.file = SubjectPlan(reader, subject, p.check);
        p.planFile = subject.folder + std::to_string(prepared.size()) + ".dcm";
        p.file->saveFile(p.planFile.c_str(), EXS_LittleEndianExplicit);
        // The variant's doses are judged against those of the plan as exported.
        p.baseline = Check(model, p.planFile, p.check);
        p.points = model.dosePoints;
        if (!subject.variant.empty()) {
            ApplyVariant(*p.file->getDataset(), subject.variant);
            p.file->saveFile(p.planFile.c_str(), EXS_LittleEndianExplicit);
            const Outcome variant = Check(model, p.planFile, p.check);
            std::cout << "  " << subject.folder << " " << subject.variant << ": "
                      << (variant.refused ? "refused: " + variant.refusal.substr(0, 100) : "checked") << "\n";
        }
        std::cout << "undamaged " << subject.folder << " with " << subject.modelLabel << ": "
                  << (p.baseline.refused ? "refused: " + p.baseline.refusal
                                         : std::to_string(p.baseline.doses.size()) + " points, " +
                                               (p.baseline.allPass ? "all pass" : "a row fails"))
                  << "\n";
        prepared.push_back(std::move(p));
    }
    Damager damager(seed);
    RunPlanCampaign(model, prepared, mutants, damager);
    RunDataCampaign(prepared, mutants, damager);
    return 0;
}
