#include "kyros/DcmtkRead.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmrt/drtplan.h>
#include <dcmtk/oflog/oflog.h>

#include "kyros/Calendar.h"
#include "kyros/DicomFile.h"
#include "kyros/RadioactiveDecay.h"
#include "kyros/TextEncoding.h"
#include "kyros/TextForm.h"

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

// Total Reference Air Kerma is air kerma at 1 m from the source, in microgray.
const char* const kKermaUnit = "\xC2\xB5Gy at 1 m";

template <typename Item>
using TextGetter = OFCondition (Item::*)(OFString&, const signed long) const;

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

// Every value of the attribute as the file holds it, separated by "\"; "" when absent or empty.
template <typename Item>
std::string AllValues(const Item& item, TextGetter<Item> getter)
{
    OFString value;
    if ((item.*getter)(value, -1).bad()) {
        return "";
    }
    return std::string(value.c_str(), value.length());
}

std::vector<std::string> SplitValues(const std::string& text)
{
    std::vector<std::string> values(1);
    for (const char c : text) {
        if (c == '\\') {
            values.emplace_back();
        } else {
            values.back() += c;
        }
    }
    return values;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t SkipDigits(const std::string& text, size_t i, size_t last)
{
    while (i < last && IsDigit(text[i])) {
        ++i;
    }
    return i;
}

// One whole DICOM decimal string: blanks around, an optional sign, digits with at most one
// ".", an optional exponent. Reading the leading number alone would take "3.085.56" as 3.085
// and "1,37" as 1. The conversion ignores the locale, whose decimal point may be a comma. No
// length limit: planning systems write longer values than DICOM's 16 characters.
std::optional<double> DecimalString(const std::string& padded)
{
    const std::string text = Trimmed(padded);
    if (text.empty()) {
        return std::nullopt;
    }
    const size_t first = 0;
    const size_t last = text.size();
    size_t i = first + ((text[first] == '+' || text[first] == '-') ? 1 : 0);
    const size_t integerEnd = SkipDigits(text, i, last);
    size_t digits = integerEnd - i;
    i = integerEnd;
    if (i < last && text[i] == '.') {
        const size_t fractionEnd = SkipDigits(text, i + 1, last);
        digits += fractionEnd - (i + 1);
        i = fractionEnd;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < last && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < last && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const size_t exponentEnd = SkipDigits(text, i, last);
        if (exponentEnd == i) {
            return std::nullopt;
        }
        i = exponentEnd;
    }
    if (i != last) {
        return std::nullopt;
    }
    const char* begin = text.data() + first + (text[first] == '+' ? 1 : 0);  // from_chars takes no "+"
    const char* end = text.data() + last;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// One whole DICOM integer string: blanks around, an optional sign, digits, within 32 bits.
std::optional<int> IntegerString(const std::string& padded)
{
    const std::string text = Trimmed(padded);
    if (text.empty()) {
        return std::nullopt;
    }
    const size_t first = 0;
    const size_t last = text.size();
    const bool negative = text[first] == '-';
    const size_t digitsStart = first + ((text[first] == '+' || negative) ? 1 : 0);
    if (digitsStart == last || SkipDigits(text, digitsStart, last) != last) {
        return std::nullopt;
    }
    long long value = 0;
    for (size_t i = digitsStart; i < last; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > -static_cast<long long>(std::numeric_limits<int>::min())) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::runtime_error MissingNumber(const std::string& attribute, const std::string& where)
{
    return std::runtime_error("Error: " + attribute + " is absent or empty in " + where + " of the RT Plan.");
}

// The attribute's `count` values; nothing when it is absent or empty. Anything but exactly
// `count` whole numbers fails the read with a text that names the attribute, the item and
// the text found.
template <typename Value, typename Item>
std::optional<std::vector<Value>> Numbers(const Item& item, TextGetter<Item> getter, size_t count,
                                          const std::string& attribute, const std::string& where)
{
    constexpr bool integers = std::is_same_v<Value, int>;
    const std::string text = AllValues(item, getter);
    if (text.find_first_not_of(' ') == std::string::npos) {
        return std::nullopt;
    }
    const std::vector<std::string> parts = SplitValues(text);
    std::vector<Value> values;
    for (const std::string& part : parts) {
        std::optional<Value> value;
        if constexpr (integers) {
            value = IntegerString(part);
        } else {
            value = DecimalString(part);
        }
        if (!value) {
            break;
        }
        values.push_back(*value);
    }
    if (parts.size() != count || values.size() != count) {
        const std::string kind = integers ? "integer" : "decimal number";
        const std::string expected = count == 1 ? (integers ? "an " : "a ") + kind
                                                : std::to_string(count) + " " + kind + "s separated by \"\\\"";
        throw std::runtime_error("Error: " + attribute + " in " + where + " of the RT Plan is not " + expected +
                                 ": \"" + ValidUtf8(text) + "\".");
    }
    return values;
}

// Nothing when the value is absent or empty.
template <typename Item>
std::optional<int> Integer(const Item& item, TextGetter<Item> getter, const std::string& attribute,
                           const std::string& where)
{
    const auto values = Numbers<int>(item, getter, 1, attribute, where);
    return values ? std::optional<int>(values->front()) : std::nullopt;
}

// Nothing when the value is absent or empty.
template <typename Item>
std::optional<double> Decimal(const Item& item, TextGetter<Item> getter, const std::string& attribute,
                              const std::string& where)
{
    const auto values = Numbers<double>(item, getter, 1, attribute, where);
    return values ? std::optional<double>(values->front()) : std::nullopt;
}

template <typename Item>
double RequiredDecimal(const Item& item, TextGetter<Item> getter, const std::string& attribute,
                       const std::string& where)
{
    const std::optional<double> value = Decimal(item, getter, attribute, where);
    if (!value) {
        throw MissingNumber(attribute, where);
    }
    return *value;
}

// The three values as x, y, z.
template <typename Item>
Vec3<double> RequiredTriple(const Item& item, TextGetter<Item> getter, const std::string& attribute,
                            const std::string& where)
{
    const auto xyz = Numbers<double>(item, getter, 3, attribute, where);
    if (!xyz) {
        throw MissingNumber(attribute, where);
    }
    return Vec3<double>((*xyz)[0], (*xyz)[1], (*xyz)[2]);
}

std::string ItemText(const char* sequence, size_t index)
{
    return std::string(sequence) + " item " + std::to_string(index + 1);
}

// Exactly `count` digits at text[first] as a number in [lowest, highest]. Only digits are
// taken: a sign or a separator, as in "2018-03-20", would otherwise shift the parts silently.
std::optional<int> DigitsAt(const std::string& text, size_t first, size_t count, int lowest, int highest)
{
    if (text.size() < first + count) {
        return std::nullopt;
    }
    int value = 0;
    for (size_t i = first; i < first + count; ++i) {
        if (!IsDigit(text[i])) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    if (value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// DICOM DA: exactly YYYYMMDD, a day that exists (20180229 does not). "2025072" is no date:
// read by places it would be the 2nd of July.
bool ReadDicomDate(const std::string& date, std::tm& record)
{
    if (date.size() != 8) {
        return false;
    }
    const std::optional<int> year = DigitsAt(date, 0, 4, 0, 9999);
    const std::optional<int> month = DigitsAt(date, 4, 2, 1, 12);
    const std::optional<int> day = DigitsAt(date, 6, 2, 1, 31);
    if (!year || !month || !day || *day > DaysInMonth(*year, *month)) {
        return false;
    }
    record.tm_year = *year - 1900;
    record.tm_mon = *month - 1;
    record.tm_mday = *day;
    return true;
}

// DICOM TM: HH, HHMM, HHMMSS or HHMMSS.F with 1 to 6 fraction digits, padded with trailing
// blanks at most; a real time (second 60 is a leap second). The fraction is dropped.
bool ReadDicomTime(const std::string& text, std::tm& record)
{
    const size_t end = text.find_last_not_of(' ');
    const std::string time = end == std::string::npos ? "" : text.substr(0, end + 1);
    size_t length = time.size();
    const size_t point = time.find('.');
    if (point != std::string::npos) {
        const size_t fractionDigits = time.size() - point - 1;
        if (point != 6 || fractionDigits < 1 || fractionDigits > 6 ||
            !DigitsAt(time, point + 1, fractionDigits, 0, 999999)) {
            return false;
        }
        length = point;
    }
    if (length != 2 && length != 4 && length != 6) {
        return false;
    }
    const std::optional<int> hour = DigitsAt(time, 0, 2, 0, 23);
    const std::optional<int> minute = length >= 4 ? DigitsAt(time, 2, 2, 0, 59) : 0;
    const std::optional<int> second = length >= 6 ? DigitsAt(time, 4, 2, 0, 60) : 0;
    if (!hour || !minute || !second) {
        return false;
    }
    record.tm_hour = *hour;
    record.tm_min = *minute;
    record.tm_sec = *second;
    return true;
}

// The one reader of a date and time of the plan: a local calendar record, or nothing unless
// both are what the standard writes.
std::optional<std::tm> DicomDateTime(const std::string& date, const std::string& time)
{
    std::tm record{};
    record.tm_isdst = -1;  // local time; mktime decides on daylight saving
    if (!ReadDicomDate(date, record) || !ReadDicomTime(time, record)) {
        return std::nullopt;
    }
    return record;
}

std::tm ReferenceDateTime(const std::string& date, const std::string& time, const std::string& sourceText)
{
    const std::optional<std::tm> record = DicomDateTime(date, time);
    if (!record) {
        throw std::runtime_error("Error: the Source Strength Reference Date (300A,022C) and Time (300A,022E) of " +
                                 sourceText +
                                 " are not a date YYYYMMDD and a time HH, HHMM, HHMMSS or HHMMSS.FFFFFF: date \"" +
                                 date + "\", time \"" + time + "\".");
    }
    return *record;
}

// What the reader learns of a channel beyond its record: the last control point's Cumulative
// Dose Reference Coefficient by Referenced Dose Reference Number, and what the Total Reference
// Air Kerma check needs.
struct ChannelFacts {
    std::optional<int> applicationSetupNumber;
    std::map<int, double> coefficients;
    std::vector<int> ambiguous;  // numbers listed more than once
    std::optional<int> channelNumber;
    std::optional<int> referencedSourceNumber;
    std::optional<int> numberOfPulses;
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

// Items find one another by number: a number given to two items would let one stand for
// the other (a setup counted twice, a channel's coefficients taken for another's).
class UniqueNumbers {
public:
    // attribute: "Application Setup Number (300A,0234)"; kind: "application setup"; within:
    // where the items sit, "" for the plan itself.
    UniqueNumbers(std::string attribute, std::string kind, std::string within = "")
        : attribute(std::move(attribute)), kind(std::move(kind)), within(std::move(within))
    {
    }

    void Add(const std::optional<int>& number, size_t position)
    {
        if (!number) {
            return;
        }
        const auto [first, isNew] = firstItemOfNumber.emplace(*number, position);
        if (!isNew) {
            throw std::runtime_error("Error: " + attribute + " " + std::to_string(*number) +
                                     " is given to more than one " + kind + " (" + ItemText(kind.c_str(), first->second) +
                                     " and " + ItemText(kind.c_str(), position) + ")" +
                                     (within.empty() ? "" : " of " + within) + " of the RT Plan; each " + kind +
                                     " needs a number of its own.");
        }
    }

private:
    std::string attribute;
    std::string kind;
    std::string within;
    std::map<int, size_t> firstItemOfNumber;
};

std::vector<FractionGroup> ReadFractionGroups(DRTPlanIOD& rtPlan, std::vector<SetupDose>& firstGroupDoses)
{
    using GroupItem = DRTFractionGroupSequence::Item;
    using SetupItem = DRTReferencedBrachyApplicationSetupSequenceInRTFractionSchemeModule::Item;
    std::vector<FractionGroup> groups;
    ForEachItem(rtPlan.getFractionGroupSequence(), [&](const GroupItem& item, size_t groupPosition) {
        const std::string where = ItemText("fraction group", groupPosition);
        FractionGroup group;
        group.fractionGroupNumber =
            Integer(item, &GroupItem::getFractionGroupNumber, "Fraction Group Number (300A,0071)", where).value_or(0);
        group.numberOfFractionsPlanned =
            Integer(item, &GroupItem::getNumberOfFractionsPlanned, "Number of Fractions Planned (300A,0078)", where)
                .value_or(0);
        group.fractionGroupType = "Brachy";
        ForEachItem(item.getReferencedBrachyApplicationSetupSequence(), [&](const SetupItem& setup, size_t position) {
            const std::string setupWhere = where + ", " + ItemText("referenced brachy application setup", position);
            SetupDose setupDose;
            setupDose.dose = Decimal(setup, &SetupItem::getBrachyApplicationSetupDose,
                                     "Brachy Application Setup Dose (300A,00A4)", setupWhere);
            setupDose.applicationSetupNumber =
                Integer(setup, &SetupItem::getReferencedBrachyApplicationSetupNumber,
                        "Referenced Brachy Application Setup Number (300C,000C)", setupWhere);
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

template <typename Item>
std::optional<int> DoseReferenceNumber(const Item& item, size_t position)
{
    return Integer(item, &Item::getDoseReferenceNumber, "Dose Reference Number (300A,0012)",
                   ItemText("dose reference", position));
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
        const std::string where = ItemText("dose reference", position);
        const std::optional<int> number = DoseReferenceNumber(item, position);
        const std::optional<double> dose =
            Decimal(item, &Item::getTargetPrescriptionDose, "Target Prescription Dose (300A,0026)", where);
        ReferenceDosePoint point;
        point.doseReferenceNumber = number.value_or(0);
        point.position = RequiredTriple(item, &Item::getDoseReferencePointCoordinates,
                                        "Dose Reference Point Coordinates (300A,0018)", where);
        point.targetPrescriptionDose = dose.value_or(std::numeric_limits<double>::quiet_NaN());
        if (!dose && number) {
            withoutDose.push_back(points.size());
        }
        points.push_back(point);
    });
    return points;
}

std::vector<BrachySource> ReadSources(DRTPlanIOD& rtPlan, std::vector<std::optional<int>>& sourceNumbers)
{
    using Item = DRTSourceSequence::Item;
    std::vector<BrachySource> sources;
    ForEachItem(rtPlan.getSourceSequence(), [&](const Item& item, size_t position) {
        const std::string where = ItemText("source", position);
        const std::optional<int> number = Integer(item, &Item::getSourceNumber, "Source Number (300A,0212)", where);
        BrachySource source;
        source.sourceNumber = number.value_or(0);
        source.sourceType = Text(item, &Item::getSourceType);
        source.sourceIsotopeName = Text(item, &Item::getSourceIsotopeName);
        source.sourceIsotopeHalfLife =
            Decimal(item, &Item::getSourceIsotopeHalfLife, "Source Isotope Half Life (300A,0228)", where).value_or(0.0);
        source.sourceStrengthUnits = Text(item, &Item::getSourceStrengthUnits);
        source.referenceAirKermaRate =
            RequiredDecimal(item, &Item::getReferenceAirKermaRate, "Reference Air Kerma Rate (300A,022A)", where);
        const std::string sourceText =
            number ? "source number " + std::to_string(*number) + " (" + where + ")" : where;
        source.sourceStrengthReferenceDateTime =
            ReferenceDateTime(Text(item, &Item::getSourceStrengthReferenceDate),
                              Text(item, &Item::getSourceStrengthReferenceTime), sourceText);
        sources.push_back(std::move(source));
        sourceNumbers.push_back(number);
    });
    return sources;
}

void ReadLastControlPointCoefficients(const DRTBrachyControlPointSequence::Item& lastPoint, const std::string& where,
                                      ChannelFacts& result)
{
    using Item = DRTBrachyReferencedDoseReferenceSequence::Item;
    ForEachItem(lastPoint.getBrachyReferencedDoseReferenceSequence(), [&](const Item& item, size_t position) {
        const std::string itemWhere = where + ", " + ItemText("brachy referenced dose reference", position);
        const std::optional<int> number = Integer(item, &Item::getReferencedDoseReferenceNumber,
                                                  "Referenced Dose Reference Number (300C,0051)", itemWhere);
        const std::optional<double> coefficient =
            Decimal(item, &Item::getCumulativeDoseReferenceCoefficient,
                    "Cumulative Dose Reference Coefficient (300A,010C)", itemWhere);
        if (number && coefficient && !result.coefficients.emplace(*number, *coefficient).second) {
            result.ambiguous.push_back(*number);
        }
    });
    for (int number : result.ambiguous) {
        result.coefficients.erase(number);
    }
}

// The dose walk tells dwells from a moving source by the defined terms: any other text, a
// misspelt STEPWISE among them, would turn its dwell time into a moving source, and so would a
// type that is absent or empty (DICOM requires it), however damaged the dwells.
void RequireDefinedMovementType(const std::string& type, const std::string& where)
{
    const std::string term = Trimmed(type);
    if (term == "STEPWISE" || term == "FIXED" || term == "OSCILLATING" || term == "UNIDIRECTIONAL") {
        return;
    }
    const std::string found = term.empty() ? "absent or empty" : "\"" + type + "\"";
    throw std::runtime_error("Error: Source Movement Type (300A,0288) in " + where + " of the RT Plan is " + found +
                             ", not one of the defined terms STEPWISE, FIXED, OSCILLATING and UNIDIRECTIONAL.");
}

BrachyChannel ReadChannel(const DRTChannelSequence::Item& item, const std::string& where, ChannelFacts& facts)
{
    using Item = DRTChannelSequence::Item;
    using PointItem = DRTBrachyControlPointSequence::Item;
    BrachyChannel channel;
    facts.channelNumber = Integer(item, &Item::getChannelNumber, "Channel Number (300A,0282)", where);
    channel.channelNumber = facts.channelNumber.value_or(0);
    channel.channelLength =
        Decimal(item, &Item::getChannelLength, "Channel Length (300A,0284)", where).value_or(0.0);
    channel.channelTotalTime = RequiredDecimal(item, &Item::getChannelTotalTime, "Channel Total Time (300A,0286)", where);
    channel.sourceMovementType = Text(item, &Item::getSourceMovementType);
    RequireDefinedMovementType(channel.sourceMovementType, where);
    facts.referencedSourceNumber =
        Integer(item, &Item::getReferencedSourceNumber, "Referenced Source Number (300C,000E)", where);
    channel.referencedSourceNumber = facts.referencedSourceNumber.value_or(0);
    facts.numberOfPulses = Integer(item, &Item::getNumberOfPulses, "Number of Pulses (300A,028A)", where);
    channel.finalCumulativeTimeWeight = RequiredDecimal(item, &Item::getFinalCumulativeTimeWeight,
                                                        "Final Cumulative Time Weight (300A,02C8)", where);
    const PointItem* lastPoint = nullptr;
    std::string lastPointWhere;
    ForEachItem(item.getBrachyControlPointSequence(), [&](const PointItem& pointItem, size_t position) {
        const std::string pointWhere = where + ", " + ItemText("control point", position);
        BrachyControlPoint point;
        point.controlPointIndex =
            Integer(pointItem, &PointItem::getControlPointIndex, "Control Point Index (300A,0112)", pointWhere)
                .value_or(0);
        point.position = RequiredTriple(pointItem, &PointItem::getControlPoint3DPosition,
                                        "Control Point 3D Position (300A,02D4)", pointWhere);
        point.controlPointRelativePosition =
            Decimal(pointItem, &PointItem::getControlPointRelativePosition,
                    "Control Point Relative Position (300A,02D2)", pointWhere)
                .value_or(0.0);
        point.cumulativeTimeWeight = RequiredDecimal(pointItem, &PointItem::getCumulativeTimeWeight,
                                                     "Cumulative Time Weight (300A,02D6)", pointWhere);
        channel.controlPoints.push_back(point);
        lastPoint = &pointItem;
        lastPointWhere = pointWhere;
    });
    if (lastPoint != nullptr) {
        ReadLastControlPointCoefficients(*lastPoint, lastPointWhere, facts);
    }
    return channel;
}

// totals: each setup's Total Reference Air Kerma (300A,0250), nothing where it is absent or empty.
std::vector<BrachyApplicator> ReadApplicators(DRTPlanIOD& rtPlan, std::vector<std::vector<ChannelFacts>>& facts,
                                              std::vector<std::optional<double>>& totals)
{
    using Item = DRTApplicationSetupSequence::Item;
    std::vector<BrachyApplicator> applicators;
    UniqueNumbers setupNumbers("Application Setup Number (300A,0234)", "application setup");
    ForEachItem(rtPlan.getApplicationSetupSequence(), [&](const Item& item, size_t setupPosition) {
        const std::string setupWhere = ItemText("application setup", setupPosition);
        const std::optional<int> setupNumber =
            Integer(item, &Item::getApplicationSetupNumber, "Application Setup Number (300A,0234)", setupWhere);
        setupNumbers.Add(setupNumber, setupPosition);
        BrachyApplicator applicator;
        applicator.applicationSetupNumber = setupNumber.value_or(0);
        applicator.applicationSetupType = Text(item, &Item::getApplicationSetupType);
        const std::optional<double> totalKerma =
            Decimal(item, &Item::getTotalReferenceAirKerma, "Total Reference Air Kerma (300A,0250)", setupWhere);
        applicator.totalReferenceAirKerma = totalKerma.value_or(0.0);
        std::vector<ChannelFacts> setupFacts;
        UniqueNumbers channelNumbers("Channel Number (300A,0282)", "channel", setupWhere);
        ForEachItem(item.getChannelSequence(), [&](const DRTChannelSequence::Item& channelItem, size_t position) {
            ChannelFacts channelFacts;
            channelFacts.applicationSetupNumber = setupNumber;
            const std::string where = setupWhere + ", " + ItemText("channel", position);
            applicator.channels.push_back(ReadChannel(channelItem, where, channelFacts));
            channelNumbers.Add(channelFacts.channelNumber, position);
            setupFacts.push_back(std::move(channelFacts));
        });
        applicators.push_back(std::move(applicator));
        facts.push_back(std::move(setupFacts));
        totals.push_back(totalKerma);
    });
    return applicators;
}

// Planned dose where the plan keeps it in the control points instead of Target Prescription
// Dose: over every channel, the last control point's Cumulative Dose Reference Coefficient for
// the point times the Brachy Application Setup Dose of the channel's setup in the first
// fraction group. A channel that lacks either leaves the dose unknown (NaN): a partial sum
// would understate the planned dose.
double PlannedDoseFromCoefficients(int doseReferenceNumber, const std::vector<std::vector<ChannelFacts>>& setups,
                                   const std::vector<SetupDose>& firstGroupDoses)
{
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    double doseGy = 0.0;
    bool anyChannel = false;
    for (const std::vector<ChannelFacts>& channels : setups) {
        for (const ChannelFacts& channel : channels) {
            anyChannel = true;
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
    }
    return anyChannel ? doseGy : unknown;
}

// Points and control point coefficients refer to dose references by number, so a number given
// twice would hand one reference's planned dose to the other.
void RequireUniqueDoseReferenceNumbers(DRTPlanIOD& rtPlan)
{
    using Item = DRTDoseReferenceSequence::Item;
    UniqueNumbers numbers("Dose Reference Number (300A,0012)", "dose reference");
    ForEachItem(rtPlan.getDoseReferenceSequence(), [&](const Item& item, size_t position) {
        numbers.Add(DoseReferenceNumber(item, position), position);
    });
}

// Total Reference Air Kerma (300A,0250) is the one check that no channel of a setup is missing
// or repeated, and DICOM requires it: a setup whose channels carry time may not go without it.
void RequireTotalReferenceAirKermaGiven(const BrachyApplicator& applicator, const std::optional<double>& total,
                                        const std::string& setupWhere)
{
    const bool carriesTime = std::any_of(applicator.channels.begin(), applicator.channels.end(),
                                         [](const BrachyChannel& channel) { return channel.channelTotalTime != 0.0; });
    if (!carriesTime || (total && *total > 0.0)) {
        return;
    }
    const std::string why = ", but its channels carry time: without it no check tells whether a channel is missing "
                            "or repeated.";
    if (!total) {
        throw std::runtime_error("Error: Total Reference Air Kerma (300A,0250) is absent or empty in " + setupWhere +
                                 " of the RT Plan" + why);
    }
    throw std::runtime_error("Error: Total Reference Air Kerma (300A,0250) of " + setupWhere + " of the RT Plan is " +
                             GeneralNumberText(*total) + " " + kKermaUnit + why);
}

// A sum of Reference Air Kerma Rate times time, with its unit and how far the plan's total lies
// from it.
std::string KermaSumText(double sum, double total)
{
    std::string text = GeneralNumberText(sum) + " " + kKermaUnit;
    if (sum > 0.0) {
        std::ostringstream percent;
        percent.imbue(std::locale::classic());
        percent << std::fixed << std::setprecision(2) << std::showpos << (total / sum - 1.0) * 100.0;
        text += " (the total differs by " + percent.str() + " %)";
    }
    return text;
}

// Total Reference Air Kerma (300A,0250) is what the setup's channels deliver at 1 m: the sum of
// their source's Reference Air Kerma Rate times Channel Total Time. A channel that is missing,
// repeated or holds the wrong time makes it disagree. Planning systems write it with the
// strength at its reference date or decayed to the plan's date, and for pulsed plans times the
// Number of Pulses; any of these within the tolerance passes.
void RequireTotalReferenceAirKerma(const std::vector<BrachyApplicator>& applicators,
                                   const std::vector<std::vector<ChannelFacts>>& facts,
                                   const std::vector<std::optional<double>>& totals,
                                   const std::vector<BrachySource>& sources,
                                   const std::vector<std::optional<int>>& sourceNumbers,
                                   const std::optional<std::tm>& planDateTime)
{
    constexpr double kTolerance = 0.001;
    if (sources.empty()) {
        return;  // nothing to check against; the dose calculation refuses a plan without sources
    }
    for (size_t a = 0; a < applicators.size(); ++a) {
        const BrachyApplicator& applicator = applicators[a];
        const std::string setupWhere = ItemText("application setup", a);
        RequireTotalReferenceAirKermaGiven(applicator, totals[a], setupWhere);
        if (!(applicator.totalReferenceAirKerma > 0.0)) {
            continue;
        }
        double plain = 0.0;
        double pulsed = 0.0;
        double decayed = 0.0;
        double decayedPulsed = 0.0;
        bool decayKnown = planDateTime.has_value();
        for (size_t c = 0; c < applicator.channels.size(); ++c) {
            const ChannelFacts& channel = facts[a][c];
            const std::string where = setupWhere + ", " + ItemText("channel", c);
            std::vector<size_t> named;
            for (size_t s = 0; s < sources.size(); ++s) {
                if (channel.referencedSourceNumber && sourceNumbers[s] == channel.referencedSourceNumber) {
                    named.push_back(s);
                }
            }
            if (named.size() != 1) {
                const std::string number = channel.referencedSourceNumber
                                               ? "Referenced Source Number (300C,000E) " +
                                                     std::to_string(*channel.referencedSourceNumber) + " of " + where
                                               : "the absent Referenced Source Number (300C,000E) of " + where;
                throw std::runtime_error("Error: " + number + " names " +
                                         (named.empty() ? std::string("no source")
                                                        : ItemText("source", named[0]) + " and " +
                                                              ItemText("source", named[1])) +
                                         " of the RT Plan, so the Total Reference Air Kerma (300A,0250) of " +
                                         setupWhere + " cannot be checked.");
            }
            const BrachySource& source = sources[named[0]];
            const double kerma =
                source.referenceAirKermaRate * applicator.channels[c].channelTotalTime / kSecondsPerHour;
            const double pulses = channel.numberOfPulses && *channel.numberOfPulses > 0 ? *channel.numberOfPulses : 1;
            plain += kerma;
            pulsed += kerma * pulses;
            if (decayKnown && source.sourceIsotopeHalfLife > 0.0) {
                Radionuclide nuclide("", "", source.sourceIsotopeHalfLife, "days");
                const double decay = nuclide.DecayFactor(source.sourceStrengthReferenceDateTime, *planDateTime);
                decayKnown = std::isfinite(decay) && decay > 0.0;
                decayed += kerma * decay;
                decayedPulsed += kerma * decay * pulses;
            } else {
                decayKnown = false;
            }
        }
        const double total = applicator.totalReferenceAirKerma;
        const auto agrees = [total](double sum) { return sum > 0.0 && std::abs(total / sum - 1.0) <= kTolerance; };
        if (agrees(plain) || agrees(pulsed) || (decayKnown && (agrees(decayed) || agrees(decayedPulsed)))) {
            continue;
        }
        std::string text = "Error: the Total Reference Air Kerma (300A,0250) of " + setupWhere + " is " +
                           GeneralNumberText(total) + " " + kKermaUnit + ", but its channels give " +
                           KermaSumText(plain, total) +
                           " (Reference Air Kerma Rate (300A,022A) times Channel Total Time (300A,0286) over "
                           "3600 s, summed over the channels";
        if (pulsed != plain) {
            text += "; " + KermaSumText(pulsed, total) + " times the Number of Pulses (300A,028A)";
        }
        if (decayKnown) {
            text += "; " + KermaSumText(decayed, total) + " decayed to the RT Plan Date and Time";
            if (decayedPulsed != decayed) {
                text += "; " + KermaSumText(decayedPulsed, total) + " decayed and times the Number of Pulses";
            }
        }
        throw std::runtime_error(text + "): a channel is missing, repeated or has another time.");
    }
}

// A file of another kind (a structure set picked by mistake) is refused by its own name: the
// toolkit's "Invalid Value" for it does not say that the file is no plan.
void RequireRtPlan(DcmDataset& dataset, const std::string& fileName)
{
    OFString sopClass;
    OFString modality;
    dataset.findAndGetOFString(DCM_SOPClassUID, sopClass);
    dataset.findAndGetOFString(DCM_Modality, modality);
    const bool planClass = sopClass == UID_RTPlanStorage;
    if (planClass || (sopClass.empty() && (modality.empty() || modality == "RTPLAN"))) {
        return;
    }
    std::string what;
    if (!sopClass.empty()) {
        const char* name = dcmFindNameOfUID(sopClass.c_str(), nullptr);
        what = "SOP Class " + (name != nullptr ? std::string(name) + " (" + sopClass.c_str() + ")"
                                               : std::string(sopClass.c_str()));
    }
    if (!modality.empty()) {
        what += (what.empty() ? "" : ", ") + std::string("Modality ") + modality.c_str();
    }
    throw std::runtime_error("Error: \"" + fileName + "\" is not a DICOM RT Plan: it is " + what);
}

}  // namespace

BrachyPlan DcmtkReadBrachyPlan(const std::string& fileName)
{
    DcmtkWarningsQuiet quiet;

    DcmFileFormat file;
    const OFCondition loaded = file.loadFile(fileName.c_str());
    if (loaded.bad()) {
        ThrowUnloadable(fileName,
                        std::string("Error: file is not DICOM or could not be read. DCMTK Error: ") + loaded.text());
    }
    RequireRtPlan(*file.getDataset(), fileName);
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

    std::vector<std::optional<int>> sourceNumbers;
    plan.sources = ReadSources(*rtPlan, sourceNumbers);

    std::vector<std::vector<ChannelFacts>> channelFacts;
    std::vector<std::optional<double>> totalKermas;
    plan.applicators = ReadApplicators(*rtPlan, channelFacts, totalKermas);
    RequireTotalReferenceAirKerma(
        plan.applicators, channelFacts, totalKermas, plan.sources, sourceNumbers,
        DicomDateTime(Text(*rtPlan, &DRTPlanIOD::getRTPlanDate), Text(*rtPlan, &DRTPlanIOD::getRTPlanTime)));

    for (size_t index : pointsWithoutDose) {
        ReferenceDosePoint& point = plan.referenceDosePoints[index];
        point.targetPrescriptionDose =
            PlannedDoseFromCoefficients(point.doseReferenceNumber, channelFacts, firstGroupDoses);
    }
    return plan;
}

}  // namespace kyros
