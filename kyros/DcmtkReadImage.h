#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dctagkey.h>

#include <itkImage.h>

#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace kyros {

namespace detail {

// Stream extraction: leading blanks skipped, the longest leading number taken (an integer
// stops at a decimal point); text that does not begin with a number gives 0.
template <typename T>
T ParseDicomNumber(const OFString& text)
{
    std::istringstream stream(text.c_str());
    stream.imbue(std::locale::classic());
    T value = T(0);
    stream >> value;
    return value;
}

}  // namespace detail

// First value of a top-level attribute as a number; 0 when the attribute is absent or empty.
template <typename T>
T GetDicomValue(DcmDataset* dataset, const DcmTagKey& tag)
{
    OFString text;
    if (dataset == nullptr || dataset->findAndGetOFString(tag, text, 0).bad() || text.empty()) {
        return T(0);
    }
    return detail::ParseDicomNumber<T>(text);
}

// The first count values of a top-level attribute, always count elements. A position without
// text repeats the number before it; with no first value the first number is 0.
template <typename T>
std::vector<T> GetDicomArray(DcmDataset* dataset, const DcmTagKey& tag, int count)
{
    std::vector<T> values;
    T last = T(0);
    for (int i = 0; i < count; ++i) {
        OFString text;
        if (dataset != nullptr && dataset->findAndGetOFString(tag, text, i).good() && !text.empty()) {
            last = detail::ParseDicomNumber<T>(text);
        }
        values.push_back(last);
    }
    return values;
}

// Builds one volume from single-frame image files of one series, given in any order; slices are
// stacked by ascending slice position. Complaints go to standard error; never throws for bad files.
itk::Image<float, 3>::Pointer DcmtkReadImageSeries(const std::vector<std::string>& files,
                                                    std::function<void(float)> progress);

// Builds one volume from a multi-frame RT Dose file with 32-bit unsigned pixels, scaled by
// Dose Grid Scaling. Complaints go to standard error; never throws for bad files.
itk::Image<float, 3>::Pointer DcmtkReadRTDose(const std::string& file, std::function<void(float)> progress);

// Silences DCMTK's warnings (harmless remarks about the files read); its errors still show.
void QuietDcmtkWarnings();

}  // namespace kyros
