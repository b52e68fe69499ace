#pragma once

#include <string>
#include <utility>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>

class DcmDataset;

namespace kyros {

// A DICOM attribute that reads its own value from a data set. The operations of the base
// only warn: every concrete attribute overrides what it supports.
class BaseAttribute {
public:
    BaseAttribute() = default;

    virtual void ReadAttribute(DcmDataset* dataset);
    virtual void InsertAttribute(DcmDataset* dataset);
    // (tag text, value text)
    virtual std::pair<std::string, std::string> Print();

protected:
    // Attributes are members of their module and never deleted through this base.
    ~BaseAttribute() = default;
    BaseAttribute(const BaseAttribute&) = default;
    BaseAttribute& operator=(const BaseAttribute&) = default;
};

// One attribute holding the text of its first value; instantiated for std::string only.
template <typename T>
class SingleValueAttribute : public BaseAttribute {
public:
    T value;
    DcmTagKey tag;

    explicit SingleValueAttribute(const DcmTagKey& attributeTag);

    // Only the data set's top level is searched; the value is UTF-8 (bytes that are not are
    // marked with U+FFFD). An absent attribute, or one the toolkit
    // gives no text for (a sequence), leaves the value as it was.
    void ReadAttribute(DcmDataset* dataset) override;
    std::pair<std::string, std::string> Print() override;
    T GetValue() const;
};

extern template class SingleValueAttribute<std::string>;

// A named list of attributes read from one DICOM file. The list points at members of the
// derived module, so a module stays where it was built.
class DicomModule {
public:
    std::string shortName;
    std::string name;
    std::vector<BaseAttribute*> attributes;

    DicomModule() = default;
    DicomModule(const DicomModule&) = delete;
    DicomModule& operator=(const DicomModule&) = delete;

    // Loads the file, converts its texts to UTF-8 and reads every attribute. A file that cannot be loaded throws
    // std::runtime_error naming the file, and leaves every attribute unchanged.
    void Read(const std::string& fileName);
    void Read(DcmDataset* dataset);
};

class PatientModule : public DicomModule {
public:
    SingleValueAttribute<std::string> patientName;
    SingleValueAttribute<std::string> patientID;
    SingleValueAttribute<std::string> patientBirthDate;
    SingleValueAttribute<std::string> patientSex;

    PatientModule();
};

class RTGeneralPlanModule : public DicomModule {
public:
    SingleValueAttribute<std::string> rtPlanLabel;
    SingleValueAttribute<std::string> rtPlanName;
    SingleValueAttribute<std::string> rtPlanDescription;
    SingleValueAttribute<std::string> rtPlanDate;
    SingleValueAttribute<std::string> rtPlanTime;
    SingleValueAttribute<std::string> rtPlanGeometry;
    SingleValueAttribute<std::string> referencedStructureSetSequence;

    RTGeneralPlanModule();
};

}  // namespace kyros
