/*
 * Builds DICOM datasets for the tests with DCMTK and writes them to disk: a brachytherapy RT Plan,
 * a minimal CT image and an RT Structure Set. The Fill functions only populate a DcmDataset the
 * caller owns, and WriteDicom then saves it with a chosen transfer syntax and sequence length
 * encoding. Sequence items are built through AddItemWith, and AddChannel, AddControlPoint and
 * AddCoefficient each narrow it to one record. ItemAt finds an item already written, so
 * coefficients can be attached to a control point after all of a channel's points exist.
 * ReadBytes, WriteBytes and WriteText let a test rewrite a saved file as raw bytes or as text, and
 * every checked failure throws std::runtime_error.
 */
#pragma once

// DICOM files written by the tests themselves with DCMTK: a brachytherapy RT Plan that
// exercises every record of the plan reader, and a small CT image.

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "tests/support/DicomTestFiles.h"

namespace fixture {

using corvane_test::AddItem;
using corvane_test::Put;
using corvane_test::TempFolder;

// An existing item, counted from 0.
inline DcmItem& ItemAt(DcmItem& parent, const DcmTagKey& sequence, int index)
{
    // A missing sequence or an index past its end either makes the call fail or leaves the pointer
    // null; both cases throw with the index and the sequence tag, so no reference to a missing
    // item is ever returned.
    DcmItem* item = nullptr;
    if (parent.findAndGetSequenceItem(sequence, item, index).bad() || item == nullptr) {
        throw std::runtime_error("no item " + std::to_string(index) + " in " + sequence.toString().c_str());
    }
    return *item;
}

inline void Remove(DcmItem& item, const DcmTagKey& tag)
{
    // With DCMTK's default arguments only this item's own level is searched, not nested sequences,
    // and an absent tag counts as a failure, so removing an attribute that is not there throws.
    if (item.findAndDeleteElement(tag).bad()) {
        throw std::runtime_error("cannot remove " + std::string(tag.toString().c_str()));
    }
}

inline void WriteDicom(DcmDataset& dataset, const std::string& path,
                       E_TransferSyntax transferSyntax = EXS_LittleEndianExplicit,
                       E_EncodingType sequenceLengths = EET_ExplicitLength)
{
    // The defaults give explicit VR little endian with explicit sequence lengths; passing
    // EET_UndefinedLength writes the same dataset with undefined-length sequences instead.
    DcmFileFormat file(&dataset);
    const OFCondition status = file.saveFile(path.c_str(), transferSyntax, sequenceLengths);
    if (status.bad()) {
        throw std::runtime_error(std::string("cannot write ") + path + ": " + status.text());
    }
}

inline std::vector<char> ReadBytes(const std::string& path)
{
    // Reads the whole file as raw bytes in one pass; a file that cannot be opened yields an empty
    // vector and raises no error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<char>& bytes)
{
    // std::ios::trunc drops any earlier content, so ReadBytes, an edit of the vector and
    // WriteBytes rewrite a saved DICOM file byte by byte; write failures are not checked.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text)
{
    // The temporary text-mode stream replaces any earlier content of the file and is closed when
    // the statement ends.
    std::ofstream(path) << text;
}

// A new item of the sequence holding the attributes given.
inline DcmItem& AddItemWith(DcmItem& parent, const DcmTagKey& sequence,
                            std::initializer_list<std::pair<DcmTagKey, const char*>> attributes)
{
    // Each pair is put on the new item in list order, and the returned reference lets callers nest
    // further sequences in it, as AddChannel's result later receives control points.
    DcmItem& item = AddItem(parent, sequence);
    for (const auto& attribute : attributes) {
        Put(item, attribute.first, attribute.second);
    }
    return item;
}

inline DcmItem& AddChannel(DcmItem& setup, const char* number, const char* totalTime, const char* movement,
                           const char* controlPoints, const char* sourceNumber, const char* finalWeight)
{
    // The values are DICOM text. Referenced Source Number ties the channel to the Source Sequence
    // item with that Source Number. The control points' Cumulative Time Weight values are shares
    // of Final Cumulative Time Weight.
    return AddItemWith(setup, DCM_ChannelSequence,
                       {{DCM_ChannelNumber, number},
                        {DCM_ChannelTotalTime, totalTime},
                        {DCM_SourceMovementType, movement},
                        {DCM_NumberOfControlPoints, controlPoints},
                        {DCM_ReferencedSourceNumber, sourceNumber},
                        {DCM_FinalCumulativeTimeWeight, finalWeight}});
}

inline void AddControlPoint(DcmItem& channel, const char* index, const char* position, const char* relativePosition,
                            const char* weight)
{
    // Control Point Relative Position is one distance along the channel, while 3D Position is an
    // "x\y\z" triple, so a test can make the two disagree.
    AddItemWith(channel, DCM_BrachyControlPointSequence,
                {{DCM_ControlPointIndex, index},
                 {DCM_ControlPointRelativePosition, relativePosition},
                 {DCM_ControlPoint3DPosition, position},
                 {DCM_CumulativeTimeWeight, weight}});
}

// Cumulative Dose Reference Coefficient of a control point for one dose reference.
inline void AddCoefficient(DcmItem& controlPoint, const char* doseReferenceNumber, const char* coefficient)
{
    // A control point may carry one of these items per dose reference, as the last item of channel
    // 1 does for references 2 and 5.
    AddItemWith(controlPoint, DCM_BrachyReferencedDoseReferenceSequence,
                {{DCM_CumulativeDoseReferenceCoefficient, coefficient},
                 {DCM_ReferencedDoseReferenceNumber, doseReferenceNumber}});
}

// Reference point 5 has no Target Prescription Dose; the last control point of every
// channel gives its coefficient, so its planned dose is
// 7.0 * (0.5 + 0.25) + 3.5 * (0.2 + 0.1) = 6.3 Gy.
constexpr double kRichPlanDerivedDoseGy = 6.3;

// An RT Plan with two fraction groups, dose references of every structure type, two
// treatment machines, two sources and two application setups of two channels each, one
// channel with its Control Point Index values out of order.
inline void FillRichPlan(DcmDataset& d)
{
    // The UIDs are fixed text, so every plan this function writes has the same SOP Instance UID.
    Put(d, DCM_SOPClassUID, UID_RTPlanStorage);
    Put(d, DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7433.1.1");
    Put(d, DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7433.1.2");
    Put(d, DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7433.1.3");
    Put(d, DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.9.7433.1.4");
    Put(d, DCM_Modality, "RTPLAN");
    Put(d, DCM_PatientName, "LAST^FIRST");
    Put(d, DCM_PatientID, "ID-17");
    Put(d, DCM_PatientBirthDate, "19600131");
    Put(d, DCM_PatientSex, "F");
    Put(d, DCM_RTPlanLabel, "Cervix HDR");
    Put(d, DCM_RTPlanName, "Tandem and ovoids");
    Put(d, DCM_RTPlanDescription, "Fixture plan");
    Put(d, DCM_RTPlanDate, "20240301");
    Put(d, DCM_RTPlanTime, "101500");
    Put(d, DCM_RTPlanGeometry, "PATIENT");
    // The referenced structure set UID ends in .1.5, which is not the SOP Instance UID that
    // FillStructureSet writes.
    DcmItem& structureSet = AddItem(d, DCM_ReferencedStructureSetSequence);
    Put(structureSet, DCM_ReferencedSOPClassUID, UID_RTStructureSetStorage);
    Put(structureSet, DCM_ReferencedSOPInstanceUID, "1.2.826.0.1.3680043.9.7433.1.5");

    // Dose references: only the COORDINATES items (2 and 5) are reference dose points.
    using Attributes = std::initializer_list<std::pair<DcmTagKey, const char*>>;
    // Multi-valued strings use the DICOM backslash separator, written "\\" in C++. Items 4 and 6
    // carry coordinates without the COORDINATES type, item 6 has no structure type at all, and
    // items 4, 5 and 6 have no Target Prescription Dose.
    const Attributes doseReferences[] = {
        {{DCM_DoseReferenceNumber, "1"}, {DCM_DoseReferenceStructureType, "SITE"}, {DCM_TargetPrescriptionDose, "7"}},
        {{DCM_DoseReferenceNumber, "2"},
         {DCM_DoseReferenceStructureType, "COORDINATES"},
         {DCM_DoseReferencePointCoordinates, "10.5\\-20\\30.25"},
         {DCM_TargetPrescriptionDose, "6.5"}},
        {{DCM_DoseReferenceNumber, "3"}, {DCM_DoseReferenceStructureType, "VOLUME"}, {DCM_TargetPrescriptionDose, "8"}},
        {{DCM_DoseReferenceNumber, "4"},
         {DCM_DoseReferenceStructureType, "POINT"},
         {DCM_DoseReferencePointCoordinates, "1\\1\\1"}},
        {{DCM_DoseReferenceNumber, "5"},
         {DCM_DoseReferenceStructureType, "COORDINATES"},
         {DCM_DoseReferencePointCoordinates, "-1.5\\2\\-3"}},
        {{DCM_DoseReferenceNumber, "6"}, {DCM_DoseReferencePointCoordinates, "9\\9\\9"}},
    };
    // Items are appended in array order, so Dose Reference Numbers 1 to 6 match their positions in
    // the sequence.
    for (const Attributes& attributes : doseReferences) {
        AddItemWith(d, DCM_DoseReferenceSequence, attributes);
    }

    // Setup 1 carries 7.0 Gy and setup 2 carries 3.5 Gy; these are the two factors in
    // kRichPlanDerivedDoseGy.
    DcmItem& group1 = AddItemWith(d, DCM_FractionGroupSequence,
                                  {{DCM_FractionGroupNumber, "1"},
                                   {DCM_NumberOfFractionsPlanned, "5"},
                                   {DCM_NumberOfBeams, "0"},
                                   {DCM_NumberOfBrachyApplicationSetups, "2"}});
    AddItemWith(group1, DCM_ReferencedBrachyApplicationSetupSequence,
                {{DCM_BrachyApplicationSetupDose, "7.0"}, {DCM_ReferencedBrachyApplicationSetupNumber, "1"}});
    AddItemWith(group1, DCM_ReferencedBrachyApplicationSetupSequence,
                {{DCM_BrachyApplicationSetupDose, "3.5"}, {DCM_ReferencedBrachyApplicationSetupNumber, "2"}});
    DcmItem& group2 = AddItemWith(d, DCM_FractionGroupSequence,
                                  {{DCM_FractionGroupNumber, "2"},
                                   {DCM_NumberOfFractionsPlanned, "1"},
                                   {DCM_NumberOfBeams, "0"},
                                   {DCM_NumberOfBrachyApplicationSetups, "0"}});
    // Group 2 references no setup: the sequence is inserted with zero items, matching its count of
    // 0, so it is present but empty rather than absent.
    group2.insert(new DcmSequenceOfItems(DCM_ReferencedBrachyApplicationSetupSequence));

    Put(d, DCM_BrachyTreatmentTechnique, "INTRACAVITARY");
    Put(d, DCM_BrachyTreatmentType, "HDR");
    AddItemWith(d, DCM_TreatmentMachineSequence, {{DCM_TreatmentMachineName, "Afterloader A"}});
    AddItemWith(d, DCM_TreatmentMachineSequence, {{DCM_TreatmentMachineName, "Afterloader B"}});

    // Source 1 is the one channels 1, 3 and 4 reference; its Reference Air Kerma Rate of 40700
    // enters both Total Reference Air Kerma values below.
    AddItemWith(d, DCM_SourceSequence,
                {{DCM_SourceNumber, "1"},
                 {DCM_SourceType, "LINE"},
                 {DCM_SourceIsotopeName, "Ir-192"},
                 {DCM_SourceIsotopeHalfLife, "73.83"},
                 {DCM_SourceStrengthUnits, "AIR_KERMA_RATE"},
                 {DCM_ReferenceAirKermaRate, "40700"},
                 {DCM_SourceStrengthReferenceDate, "20240229"},
                 {DCM_SourceStrengthReferenceTime, "143005.123"}});
    // Source 2 omits Source Strength Units, and its reference time has no fractional seconds,
    // unlike source 1's 143005.123. Only channel 2 uses it.
    AddItemWith(d, DCM_SourceSequence,
                {{DCM_SourceNumber, "2"},
                 {DCM_SourceType, "POINT"},
                 {DCM_SourceIsotopeName, "Co-60"},
                 {DCM_SourceIsotopeHalfLife, "1925.28"},
                 {DCM_ReferenceAirKermaRate, "20000.5"},
                 {DCM_SourceStrengthReferenceDate, "20231115"},
                 {DCM_SourceStrengthReferenceTime, "083000"}});

    // Total Reference Air Kerma of a setup: its channels' Reference Air Kerma Rate times Channel
    // Total Time over 3600 s, (40700 * 120.5 + 20000.5 * 60) / 3600 and 40700 * (30.25 + 15) / 3600.
    DcmItem& setup1 = AddItemWith(d, DCM_ApplicationSetupSequence,
                                  {{DCM_ApplicationSetupType, "FLETCHER"},
                                   {DCM_ApplicationSetupNumber, "1"},
                                   {DCM_TotalReferenceAirKerma, "1695.66111111111"}});
    // Weights 0, 40, 40, 100 out of a final 100 give 40 % of 120.5 s, which is 48.2 s, at (0,0,0)
    // and 60 %, which is 72.3 s, at (0,0,5). The step between the two positions adds no weight.
    DcmItem& channel1 = AddChannel(setup1, "1", "120.5", "STEPWISE", "4", "1", "100");
    AddControlPoint(channel1, "0", "0\\0\\0", "0", "0");
    AddControlPoint(channel1, "1", "0\\0\\0", "0", "40");
    AddControlPoint(channel1, "2", "0\\0\\5", "5", "40");
    AddControlPoint(channel1, "3", "0\\0\\5", "5", "100");
    AddCoefficient(ItemAt(channel1, DCM_BrachyControlPointSequence, 3), "2", "0.4");
    AddCoefficient(ItemAt(channel1, DCM_BrachyControlPointSequence, 3), "5", "0.5");
    // Control Point Index values are written in the order 1, 0, 3, 2. Sorted by index, they run
    // along z from 4.5 to 9.5 with weights 0, 0.25, 0.5 and 1, out of a final weight of 1.
    DcmItem& channel2 = AddChannel(setup1, "2", "60", "STEPWISE", "4", "2", "1");
    AddControlPoint(channel2, "1", "10\\-2.5\\7", "2.5", "0.25");
    AddControlPoint(channel2, "0", "10\\-2.5\\4.5", "0", "0");
    AddControlPoint(channel2, "3", "10\\-2.5\\9.5", "5", "1");
    AddControlPoint(channel2, "2", "10\\-2.5\\7", "2.5", "0.5");
    // ItemAt counts items in written order, so position 3 is the fourth item written, the one
    // whose Control Point Index is 2.
    AddCoefficient(ItemAt(channel2, DCM_BrachyControlPointSequence, 3), "5", "0.25");

    DcmItem& setup2 = AddItemWith(d, DCM_ApplicationSetupSequence,
                                  {{DCM_ApplicationSetupType, "VAGINAL"},
                                   {DCM_ApplicationSetupNumber, "2"},
                                   {DCM_TotalReferenceAirKerma, "511.576388888889"}});
    // Both control points sit at (-4,0,1), so the weight step from 0 to 10 puts all 30.25 s at one
    // position.
    DcmItem& channel3 = AddChannel(setup2, "3", "30.25", "FIXED", "2", "1", "10");
    AddControlPoint(channel3, "0", "-4\\0\\1", "0", "0");
    AddControlPoint(channel3, "1", "-4\\0\\1", "0", "10");
    AddCoefficient(ItemAt(channel3, DCM_BrachyControlPointSequence, 1), "5", "0.2");
    // This channel mirrors channel 3 at (4,0,1): weights 0 then 2 out of a final 2 put all 15 s
    // there.
    DcmItem& channel4 = AddChannel(setup2, "4", "15", "FIXED", "2", "1", "2");
    AddControlPoint(channel4, "0", "4\\0\\1", "0", "0");
    AddControlPoint(channel4, "1", "4\\0\\1", "0", "2");
    AddCoefficient(ItemAt(channel4, DCM_BrachyControlPointSequence, 1), "5", "0.1");
}

// A 2 x 2 CT image: a DICOM file that is not an RT Plan.
inline void FillCtImage(DcmDataset& d)
{
    // Only SOP, patient and pixel module attributes are set, with no Image Position or
    // Orientation. The values are 16 bits allocated and stored and unsigned, so 0 to 300 fit
    // unchanged.
    Put(d, DCM_SOPClassUID, UID_CTImageStorage);
    Put(d, DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7433.2.1");
    Put(d, DCM_Modality, "CT");
    Put(d, DCM_PatientName, "IMAGE^PATIENT");
    Put(d, DCM_PatientID, "IMG-1");
    Put(d, DCM_Rows, "2");
    Put(d, DCM_Columns, "2");
    Put(d, DCM_BitsAllocated, "16");
    Put(d, DCM_BitsStored, "16");
    Put(d, DCM_HighBit, "15");
    Put(d, DCM_PixelRepresentation, "0");
    Put(d, DCM_SamplesPerPixel, "1");
    Put(d, DCM_PhotometricInterpretation, "MONOCHROME2");
    const Uint16 pixels[4] = {0, 100, 200, 300};
    // Four 16-bit values fill the single 2 x 2 frame row by row.
    d.putAndInsertUint16Array(DCM_PixelData, pixels, 4);
}

// An RT Structure Set with one ROI and the patient of a plan: the file most easily picked for a plan.
inline void FillStructureSet(DcmDataset& d)
{
    // The Patient Name matches FillRichPlan's, but the Patient ID is 12345 rather than ID-17.
    Put(d, DCM_SOPClassUID, UID_RTStructureSetStorage);
    Put(d, DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7433.2.2");
    Put(d, DCM_Modality, "RTSTRUCT");
    Put(d, DCM_PatientName, "LAST^FIRST");
    Put(d, DCM_PatientID, "12345");
    Put(d, DCM_StructureSetLabel, "Organs");
    Put(AddItem(d, DCM_StructureSetROISequence), DCM_ROIName, "Bladder");
}

}  // namespace fixture
