#pragma once

// Building blocks of the DICOM files that tests write with DCMTK.

#include <stdexcept>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>

#include "tests/support/TempDir.h"

namespace corvane_test {

// A fresh folder for a test's files, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "corvane-dicom") : folder(prefix), path(folder.Path()) {}

    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    TempDir folder;

public:
    const std::string path;
};

inline void Put(DcmItem& item, const DcmTagKey& tag, const std::string& value)
{
    if (item.putAndInsertString(tag, value.c_str()).bad()) {
        throw std::runtime_error("cannot put " + std::string(tag.toString().c_str()));
    }
}

// Appends a new item to the sequence (created when absent).
inline DcmItem& AddItem(DcmItem& parent, const DcmTagKey& sequence)
{
    DcmItem* item = nullptr;
    if (parent.findOrCreateSequenceItem(sequence, item, -2).bad() || item == nullptr) {
        throw std::runtime_error("cannot add an item to " + std::string(sequence.toString().c_str()));
    }
    return *item;
}

}  // namespace corvane_test
