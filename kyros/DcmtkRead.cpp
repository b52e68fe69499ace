#include "kyros/DcmtkRead.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmrt/drtplan.h>
#include <dcmtk/oflog/oflog.h>

#include "kyros/TextEncoding.h"

namespace kyros {

DcmtkWarningsQuiet::DcmtkWarningsQuiet()
{
    // Every DCMTK module logs below "dcmtk" and inherits its level. A stricter level stays.
    OFLogger logger = OFLog::getLogger("dcmtk");
    previousLevel = logger.getLogLevel();
    if (logger.getChainedLogLevel() < OFLogger::ERROR_LOG_LEVEL) {
        logger.setLogLevel(OFLogger::ERROR_LOG_LEVEL);
    }
}

DcmtkWarningsQuiet::~DcmtkWarningsQuiet()
{
    OFLog::getLogger("dcmtk").setLogLevel(previousLevel);
}

namespace {

template <typename Item>
using TextGetter = OFCondition (Item::*)(OFString&, const signed long) const;
template <typename Item>
using IntegerGetter = OFCondition (Item::*)(Sint32&, const unsigned long) const;
template <typename Item>
using DecimalGetter = OFCondition (Item::*)(Float64&, const unsigned long) const;

// First value as UTF-8 text; absent or empty gives "".
template <typename Item>
std::string Text(const Item& item, TextGetter<Item> getter)
{
    OFString value;
    if ((item.*getter)(value, 0).bad()) {
        return "";
    }
    return ValidUtf8(std::string(value.c_str(), value.length()));
}

// Nothing when the value is absent, empty or not an integer.
template <typename Item>
std::optional<int> Integer(const Item& item, IntegerGetter<Item> getter)
{
    Sint32 value = 0;
    if ((item.*getter)(value, 0).bad()) {
        return std::nullopt;
    }
    return value;
}

// Nothing when the value is absent, empty or not a number. DS has no NaN or infinity.
template <typename Item>
std::optional<double> Decimal(const Item& item, DecimalGetter<Item> getter, unsigned long position = 0)
{
    Float64 value = 0.0;
    if ((item.*getter)(value, position).bad() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::runtime_error MissingNumber(const std::string& attribute, const std::string& where)
{
    return std::runtime_error("Error: " + attribute + " is absent, empty or not a number in " + where +
                              " of the RT Plan.");
}

template <typename Item>
double RequiredDecimal(const Item& item, DecimalGetter<Item> getter, const std::string& attribute,
                       const std::string& where)
{
    const std::optional<double> value = Decimal(item, getter);
    if (!value) {
        throw MissingNumber(attribute, where);
    }
    return *value;
}

// The first three values as x, y, z.
template <typename Item>
Vec3<double> RequiredTriple(const Item& item, DecimalGetter<Item> getter, const std::string& attribute,
                            const std::string& where)
{
    double xyz[3];
    for (unsigned long i = 0; i < 3; ++i) {
        const std::optional<double> value = Decimal(item, getter, i);
        if (!value) {
            throw MissingNumber(attribute, where);
        }
        xyz[i] = *value;
    }
    return Vec3<double>(xyz[0], xyz[1], xyz[2]);
}

std::string ItemText(const char* sequence, size_t index)
{
    return std::string(sequence) + " item " + std::to_string(index + 1);
}

// Reads text[first, first + count) (shorter at the end of the text) as a number in
// [lowest, highest]. Only digits are taken: a sign or a separator, as in "2018-03-20",
// would otherwise shift the parts silently and give another date.
std::optional<int> IntegerAt(const std::string& text, size_t first, size_t count, int lowest, int highest)
{
    if (text.size() <= first) {
        return std::nullopt;
    }
    const std::string part = text.substr(first, count);
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// DICOM DA YYYYMMDD and TM HHMMSS[.FFFFFF] to a local calendar record; the fraction is dropped.
std::tm ReferenceDateTime(const std::string& date, const std::string& time, const std::string& sourceText)
{
    const std::optional<int> second = IntegerAt(time, 4, 2, 0, 60);  // 60: a leap second
    const std::optional<int> minute = IntegerAt(time, 2, 2, 0, 59);
    const std::optional<int> hour = IntegerAt(time, 0, 2, 0, 23);
    const std::optional<int> day = IntegerAt(date, 6, 2, 1, 31);
    const std::optional<int> month = IntegerAt(date, 4, 2, 1, 12);
    const std::optional<int> year = IntegerAt(date, 0, 4, 0, 9999);
    if (!second || !minute || !hour || !day || !month || !year) {
        throw std::runtime_error("Error: the Source Strength Reference Date (300A,022C) and Time (300A,022E) of " +
                                 sourceText + " are not a date YYYYMMDD and a time HHMMSS: date \"" + date +
                                 "\", time \"" + time + "\".");
    }
    std::tm record{};
    record.tm_isdst = -1;  // local time; mktime decides on daylight saving
    record.tm_sec = *second;
    record.tm_min = *minute;
    record.tm_hour = *hour;
    record.tm_mday = *day;
    record.tm_mon = *month - 1;
    record.tm_year = *year - 1900;
    return record;
}

// What a channel's last control point says about the reference doses: Cumulative Dose
// Reference Coefficient by Referenced Dose Reference Number.
struct ChannelCoefficients {
    std::optional<int> applicationSetupNumber;
    std::map<int, double> coefficients;
    std::vector<int> ambiguous;  // numbers listed more than once
};

struct SetupDose {
    std::optional<int> applicationSetupNumber;
    std::optional<double> dose;
};

// Calls visit(item, position) for every item of the sequence, in file order. Walking by
// position avoids the empty default item that the toolkit's gotoNextItem() reports past the end.
template <typename Sequence, typename Visit>
void ForEachItem(const Sequence& sequence, Visit visit)
{
    if (!sequence.isValid()) {
        return;
    }
    for (size_t i = 0; i < sequence.getNumberOfItems(); ++i) {
        const auto& item = sequence.getItem(i);
        if (item.isValid()) {
            visit(item, i);
        }
    }
}

std::vector<FractionGroup> ReadFractionGroups(DRTPlanIOD& rtPlan, std::vector<SetupDose>& firstGroupDoses)
{
    using GroupItem = DRTFractionGroupSequence::Item;
    using SetupItem = DRTReferencedBrachyApplicationSetupSequenceInRTFractionSchemeModule::Item;
    std::vector<FractionGroup> groups;
    ForEachItem(rtPlan.getFractionGroupSequence(), [&](const GroupItem& item, size_t) {
        FractionGroup group;
        group.fractionGroupNumber = Integer(item, &GroupItem::getFractionGroupNumber).value_or(0);
        group.numberOfFractionsPlanned = Integer(item, &GroupItem::getNumberOfFractionsPlanned).value_or(0);
        group.fractionGroupType = "Brachy";
        ForEachItem(item.getReferencedBrachyApplicationSetupSequence(), [&](const SetupItem& setup, size_t) {
            SetupDose setupDose;
            setupDose.dose = Decimal(setup, &SetupItem::getBrachyApplicationSetupDose);
            setupDose.applicationSetupNumber = Integer(setup, &SetupItem::getReferencedBrachyApplicationSetupNumber);
            group.brachyApplicationSetupDoses.push_back(setupDose.dose.value_or(0.0));
            group.referencedBrachyApplicationSetupNumbers.push_back(setupDose.applicationSetupNumber.value_or(0));
            if (groups.empty()) {
                firstGroupDoses.push_back(setupDose);
            }
        });
        groups.push_back(std::move(group));
    });
    return groups;
}

// Reference dose points with their Target Prescription Dose; NaN where the item has none.
// withoutDose lists those points (by position in the result) whose Dose Reference Number is known.
std::vector<ReferenceDosePoint> ReadReferenceDosePoints(DRTPlanIOD& rtPlan, std::vector<size_t>& withoutDose)
{
    using Item = DRTDoseReferenceSequence::Item;
    std::vector<ReferenceDosePoint> points;
    ForEachItem(rtPlan.getDoseReferenceSequence(), [&](const Item& item, size_t position) {
        if (Text(item, &Item::getDoseReferenceStructureType) != "COORDINATES") {
            return;
        }
        const std::optional<int> number = Integer(item, &Item::getDoseReferenceNumber);
        const std::optional<double> dose = Decimal(item, &Item::getTargetPrescriptionDose);
        ReferenceDosePoint point;
        point.doseReferenceNumber = number.value_or(0);
        point.position = RequiredTriple(item, &Item::getDoseReferencePointCoordinates,
                                        "Dose Reference Point Coordinates (300A,0018)",
                                        ItemText("dose reference", position));
        point.targetPrescriptionDose = dose.value_or(std::numeric_limits<double>::quiet_NaN());
        if (!dose && number) {
            withoutDose.push_back(points.size());
        }
        points.push_back(point);
    });
    return points;
}

std::vector<BrachySource> ReadSources(DRTPlanIOD& rtPlan)
{
    using Item = DRTSourceSequence::Item;
    std::vector<BrachySource> sources;
    ForEachItem(rtPlan.getSourceSequence(), [&](const Item& item, size_t position) {
        const std::string where = ItemText("source", position);
        const std::optional<int> number = Integer(item, &Item::getSourceNumber);
        BrachySource source;
        source.sourceNumber = number.value_or(0);
        source.sourceType = Text(item, &Item::getSourceType);
        source.sourceIsotopeName = Text(item, &Item::getSourceIsotopeName);
        source.sourceIsotopeHalfLife = Decimal(item, &Item::getSourceIsotopeHalfLife).value_or(0.0);
        source.sourceStrengthUnits = Text(item, &Item::getSourceStrengthUnits);
        source.referenceAirKermaRate =
            RequiredDecimal(item, &Item::getReferenceAirKermaRate, "Reference Air Kerma Rate (300A,022A)", where);
        const std::string sourceText =
            number ? "source number " + std::to_string(*number) + " (" + where + ")" : where;
        source.sourceStrengthReferenceDateTime =
            ReferenceDateTime(Text(item, &Item::getSourceStrengthReferenceDate),
                              Text(item, &Item::getSourceStrengthReferenceTime), sourceText);
        sources.push_back(std::move(source));
    });
    return sources;
}

void ReadLastControlPointCoefficients(const DRTBrachyControlPointSequence::Item& lastPoint,
                                      ChannelCoefficients& result)
{
    using Item = DRTBrachyReferencedDoseReferenceSequence::Item;
    ForEachItem(lastPoint.getBrachyReferencedDoseReferenceSequence(), [&](const Item& item, size_t) {
        const std::optional<int> number = Integer(item, &Item::getReferencedDoseReferenceNumber);
        const std::optional<double> coefficient = Decimal(item, &Item::getCumulativeDoseReferenceCoefficient);
        if (number && coefficient && !result.coefficients.emplace(*number, *coefficient).second) {
            result.ambiguous.push_back(*number);
        }
    });
    for (int number : result.ambiguous) {
        result.coefficients.erase(number);
    }
}

BrachyChannel ReadChannel(const DRTChannelSequence::Item& item, const std::string& where,
                          ChannelCoefficients& coefficients)
{
    using Item = DRTChannelSequence::Item;
    using PointItem = DRTBrachyControlPointSequence::Item;
    BrachyChannel channel;
    channel.channelNumber = Integer(item, &Item::getChannelNumber).value_or(0);
    channel.channelLength = Decimal(item, &Item::getChannelLength).value_or(0.0);
    channel.channelTotalTime = RequiredDecimal(item, &Item::getChannelTotalTime, "Channel Total Time (300A,0286)", where);
    channel.sourceMovementType = Text(item, &Item::getSourceMovementType);
    channel.referencedSourceNumber = Integer(item, &Item::getReferencedSourceNumber).value_or(0);
    channel.finalCumulativeTimeWeight = RequiredDecimal(item, &Item::getFinalCumulativeTimeWeight,
                                                        "Final Cumulative Time Weight (300A,02C8)", where);
    const PointItem* lastPoint = nullptr;
    ForEachItem(item.getBrachyControlPointSequence(), [&](const PointItem& pointItem, size_t position) {
        const std::string pointWhere = where + ", " + ItemText("control point", position);
        BrachyControlPoint point;
        point.controlPointIndex = Integer(pointItem, &PointItem::getControlPointIndex).value_or(0);
        point.position = RequiredTriple(pointItem, &PointItem::getControlPoint3DPosition,
                                        "Control Point 3D Position (300A,02D4)", pointWhere);
        point.controlPointRelativePosition =
            Decimal(pointItem, &PointItem::getControlPointRelativePosition).value_or(0.0);
        point.cumulativeTimeWeight = RequiredDecimal(pointItem, &PointItem::getCumulativeTimeWeight,
                                                     "Cumulative Time Weight (300A,02D6)", pointWhere);
        channel.controlPoints.push_back(point);
        lastPoint = &pointItem;
    });
    if (lastPoint != nullptr) {
        ReadLastControlPointCoefficients(*lastPoint, coefficients);
    }
    return channel;
}

std::vector<BrachyApplicator> ReadApplicators(DRTPlanIOD& rtPlan, std::vector<ChannelCoefficients>& coefficients)
{
    using Item = DRTApplicationSetupSequence::Item;
    std::vector<BrachyApplicator> applicators;
    ForEachItem(rtPlan.getApplicationSetupSequence(), [&](const Item& item, size_t setupPosition) {
        const std::optional<int> setupNumber = Integer(item, &Item::getApplicationSetupNumber);
        BrachyApplicator applicator;
        applicator.applicationSetupNumber = setupNumber.value_or(0);
        applicator.applicationSetupType = Text(item, &Item::getApplicationSetupType);
        applicator.totalReferenceAirKerma = Decimal(item, &Item::getTotalReferenceAirKerma).value_or(0.0);
        ForEachItem(item.getChannelSequence(), [&](const DRTChannelSequence::Item& channelItem, size_t position) {
            ChannelCoefficients channelCoefficients;
            channelCoefficients.applicationSetupNumber = setupNumber;
            const std::string where = ItemText("application setup", setupPosition) + ", " + ItemText("channel", position);
            applicator.channels.push_back(ReadChannel(channelItem, where, channelCoefficients));
            coefficients.push_back(std::move(channelCoefficients));
        });
        applicators.push_back(std::move(applicator));
    });
    return applicators;
}

// Planned dose where the plan keeps it in the control points instead of Target Prescription
// Dose: over every channel, the last control point's Cumulative Dose Reference Coefficient for
// the point times the Brachy Application Setup Dose of the channel's setup in the first
// fraction group. A channel that lacks either leaves the dose unknown (NaN): a partial sum
// would understate the planned dose.
double PlannedDoseFromCoefficients(int doseReferenceNumber, const std::vector<ChannelCoefficients>& channels,
                                   const std::vector<SetupDose>& firstGroupDoses)
{
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    if (channels.empty()) {
        return unknown;
    }
    double doseGy = 0.0;
    for (const ChannelCoefficients& channel : channels) {
        const auto coefficient = channel.coefficients.find(doseReferenceNumber);
        if (coefficient == channel.coefficients.end() || !channel.applicationSetupNumber) {
            return unknown;
        }
        const SetupDose* match = nullptr;
        for (const SetupDose& setup : firstGroupDoses) {
            if (setup.applicationSetupNumber == channel.applicationSetupNumber) {
                if (match != nullptr) {
                    return unknown;  // the setup is listed twice
                }
                match = &setup;
            }
        }
        if (match == nullptr || !match->dose) {
            return unknown;
        }
        doseGy += coefficient->second * *match->dose;
    }
    return doseGy;
}

// Points and control point coefficients refer to dose references by number, so a number given
// twice would hand one reference's planned dose to the other.
void RequireUniqueDoseReferenceNumbers(DRTPlanIOD& rtPlan)
{
    using Item = DRTDoseReferenceSequence::Item;
    std::map<int, size_t> firstItemOfNumber;
    ForEachItem(rtPlan.getDoseReferenceSequence(), [&](const Item& item, size_t position) {
        const std::optional<int> number = Integer(item, &Item::getDoseReferenceNumber);
        if (!number) {
            return;
        }
        const auto [first, isNew] = firstItemOfNumber.emplace(*number, position);
        if (!isNew) {
            throw std::runtime_error("Error: Dose Reference Number (300A,0012) " + std::to_string(*number) +
                                     " is given to more than one dose reference (" +
                                     ItemText("dose reference", first->second) + " and " +
                                     ItemText("dose reference", position) +
                                     ") of the RT Plan; each dose reference needs a number of its own.");
        }
    });
}

}  // namespace

BrachyPlan DcmtkReadBrachyPlan(const std::string& fileName)
{
    DcmtkWarningsQuiet quiet;

    DcmFileFormat file;
    const OFCondition loaded = file.loadFile(fileName.c_str());
    if (loaded.bad()) {
        throw std::runtime_error(std::string("Error: file is not DICOM or could not be read. DCMTK Error: ") +
                                 loaded.text());
    }
    ConvertTextToUtf8(file);
    // The IOD object is large; keep it off the stack.
    auto rtPlan = std::make_unique<DRTPlanIOD>();
    const OFCondition interpreted = rtPlan->read(*file.getDataset());
    if (interpreted.bad()) {
        throw std::runtime_error(std::string("Error obtaining DICOM data set. DCMTK Error: ") + interpreted.text());
    }

    BrachyPlan plan;
    std::vector<SetupDose> firstGroupDoses;
    plan.fractionGroups = ReadFractionGroups(*rtPlan, firstGroupDoses);
    std::vector<size_t> pointsWithoutDose;
    RequireUniqueDoseReferenceNumbers(*rtPlan);
    plan.referenceDosePoints = ReadReferenceDosePoints(*rtPlan, pointsWithoutDose);

    DRTTreatmentMachineSequenceInRTBrachyApplicationSetupsModule& machines = rtPlan->getTreatmentMachineSequence();
    if (machines.isValid() && machines.getNumberOfItems() > 0) {
        using MachineItem = DRTTreatmentMachineSequenceInRTBrachyApplicationSetupsModule::Item;
        plan.treatmentMachineName = Text(machines.getItem(0), &MachineItem::getTreatmentMachineName);
    }
    plan.brachyTreatmentTechnique = Text(*rtPlan, &DRTPlanIOD::getBrachyTreatmentTechnique);
    plan.brachyTreatmentType = Text(*rtPlan, &DRTPlanIOD::getBrachyTreatmentType);

    plan.sources = ReadSources(*rtPlan);

    std::vector<ChannelCoefficients> coefficients;
    plan.applicators = ReadApplicators(*rtPlan, coefficients);

    for (size_t index : pointsWithoutDose) {
        ReferenceDosePoint& point = plan.referenceDosePoints[index];
        point.targetPrescriptionDose =
            PlannedDoseFromCoefficients(point.doseReferenceNumber, coefficients, firstGroupDoses);
    }
    return plan;
}

}  // namespace kyros
