/*
 * Reads named groups of text attributes from DICOM files. Each module's constructor binds its
 * attribute members to their tags and lists pointers to them. Read loads the file inside a
 * DcmtkWarningsQuiet scope, converts its text, then hands the data set to each listed attribute in
 * list order. The base attribute's operations only print a warning, so an attribute type that does
 * not override ReadAttribute reads nothing.
 */
#include "kyros/DicomModule.h"

#include <iostream>
#include <stdexcept>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include "kyros/DcmtkRead.h"
#include "kyros/DicomFile.h"
#include "kyros/TextEncoding.h"

namespace kyros {

void BaseAttribute::ReadAttribute(DcmDataset*)
{
    std::cout << "Warning: BaseAttribute ReadAttribute not defined\n";
}

void BaseAttribute::InsertAttribute(DcmDataset*)
{
    std::cout << "Warning: BaseAttribute InsertAttribute not defined\n";
}

std::pair<std::string, std::string> BaseAttribute::Print()
{
    std::cout << "Warning: BaseAttribute Print not defined\n";
    return {"NA", "NA"};
}

template <typename T>
SingleValueAttribute<T>::SingleValueAttribute(const DcmTagKey& attributeTag) : value(), tag(attributeTag)
{
}

template <typename T>
void SingleValueAttribute<T>::ReadAttribute(DcmDataset* dataset)
{
    if (dataset == nullptr) {
        return;
    }
    OFString text;
    // Top level only: an attribute of the same tag inside a sequence is another thing.
    if (dataset->findAndGetOFString(tag, text, 0, OFFalse).good()) {
        // The length is passed along, so text holding a zero byte is kept whole rather than cut at
        // that byte.
        value = ValidUtf8(std::string(text.c_str(), text.length()));
    }
}

template <typename T>
std::pair<std::string, std::string> SingleValueAttribute<T>::Print()
{
    return {tag.toString().c_str(), value};
}

template <typename T>
T SingleValueAttribute<T>::GetValue() const
{
    return value;
}

// The only instantiation: every module attribute is text.
template class SingleValueAttribute<std::string>;

void DicomModule::Read(const std::string& fileName)
{
    // Lives until the function returns, so it covers both the load and the text conversion.
    DcmtkWarningsQuiet quiet;
    DcmFileFormat file;
    const OFCondition loaded = file.loadFile(fileName.c_str());
    if (loaded.bad()) {
        // ThrowUnloadable never returns, so a failed load leaves every attribute as it was.
        ThrowUnloadable(fileName, std::string("Error reading DICOM file. DCMTK Error: ") + loaded.text() +
                                      " (file \"" + fileName + "\")");
    }
    // Runs before the attributes read, so each one receives the converted text.
    ConvertTextToUtf8(file);
    Read(file.getDataset());
}

void DicomModule::Read(DcmDataset* dataset)
{
    for (BaseAttribute* attribute : attributes) {
        attribute->ReadAttribute(dataset);
    }
}

PatientModule::PatientModule()
    : patientName(DCM_PatientName),
      patientID(DCM_PatientID),
      patientBirthDate(DCM_PatientBirthDate),
      patientSex(DCM_PatientSex)
{
    shortName = "Patient";
    name = "Patient";
    // These pointers point into this object; a module cannot be copied, so they stay valid for its
    // lifetime.
    attributes = {&patientName, &patientID, &patientBirthDate, &patientSex};
}

RTGeneralPlanModule::RTGeneralPlanModule()
    : rtPlanLabel(DCM_RTPlanLabel),
      rtPlanName(DCM_RTPlanName),
      rtPlanDescription(DCM_RTPlanDescription),
      rtPlanDate(DCM_RTPlanDate),
      rtPlanTime(DCM_RTPlanTime),
      rtPlanGeometry(DCM_RTPlanGeometry),
      referencedStructureSetSequence(DCM_ReferencedStructureSetSequence)
{
    shortName = "Plan";
    name = "RT General Plan";
    // The sequence is listed like the text attributes, but the toolkit gives it no text, so its
    // value keeps the empty string it started with.
    attributes = {&rtPlanLabel,  &rtPlanName,     &rtPlanDescription, &rtPlanDate,
                  &rtPlanTime,   &rtPlanGeometry, &referencedStructureSetSequence};
}

}  // namespace kyros
