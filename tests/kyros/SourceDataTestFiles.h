#pragma once

// Source data files written by the engine tests, and a private temporary folder for them.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/TempDir.h"

namespace engine_test {

// A private temporary folder for the files of one test.
class ScratchFolder {
public:
    // Writes the bytes as they stand (no line-end translation) and gives the file's path.
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = folder.Path() + "/" + name;
        corvane_test::WriteFileBytes(file, bytes);
        return file;
    }

    const std::string& Path() const { return folder.Path(); }

private:
    corvane_test::TempDir folder{"corvane-engine"};
};

// The three sections of a well-formed file. The header's numeric values carry their units,
// the radial table starts at 0.5 cm (a row r = 0 is added on reading), the anisotropy
// table starts at 0.25 cm with "-" cells, and there is one "point" row.
inline std::string ValidHeader()
{
    return "TG-43 Source Data: Test Source\n"
           "------------------------------\n"
           "Version: 2.1\n"
           "Reference: Test reference, 2004  \n"
           "Source Type: HDR\n"
           "Nuclide: Ir-192\n"
           "Vendor: Acme Medical\n"
           "Model: AX-1\n"
           "Dose Rate Constant (cGy/(h U)): 1.109 cGy/h/U\n"
           "Source Length (cm): 0.35\n";
}

inline std::string ValidRadialSection()
{
    return "\n"
           "Radial Dose Function\n"
           "r (cm),gL(r),gP(r)\n"
           "0.5,0.99,0.8\n"
           "1,1,1\n"
           "2,1.02,1.1\n"
           "4,1.04,1.2\n"
           "end radial dose function data\n";
}

inline std::string ValidAnisotropySection()
{
    return "\n"
           "Anisotropy Function\n"
           "-------------------\n"
           "theta \\ r (cm),0.25,0.5,1,2\n"
           "0,-,0.6,0.65,0.7\n"
           "10,-,0.9,0.95,1.0\n"
           "90,1,1,1,1\n"
           "180,-,-,0.7,0.75\n"
           "point,0.9,0.95,0.97,0.98\n"
           "end anisotropy function data\n";
}

inline std::string ValidSourceData()
{
    return ValidHeader() + ValidRadialSection() + ValidAnisotropySection();
}

// The same text with CR LF line ends.
inline std::string WithCrLf(const std::string& text)
{
    std::string converted;
    for (char c : text) {
        if (c == '\n') {
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

// The published consensus table of one source (stem and ending as in tests/data/tg43/). The
// tables ship with the tests, so a missing one is an error.
inline std::ifstream ConsensusTable(const std::string& stem, const std::string& ending)
{
    const std::string path = std::string(CORVANE_TEST_DATA) + "/tg43/" + stem + ending;
    std::ifstream table(path);
    if (!table) {
        throw std::runtime_error("consensus table " + path + " cannot be read");
    }
    return table;
}

// A source data file made from the consensus data of one source. g_P is taken equal to g_L.
// The two innermost anisotropy columns hold values inside or at the source in the sheets; the
// file leaves them to the reader's "-" fill.
inline std::string ConsensusSourceData(const std::string& stem)
{
    std::ifstream params = ConsensusTable(stem, "__params.txt");
    std::ifstream radial = ConsensusTable(stem, "__gL.csv");
    std::ifstream anisotropy = ConsensusTable(stem, "__F.csv");
    std::string line;
    std::string doseRateConstant;
    std::string sourceLength;
    while (std::getline(params, line)) {
        const std::size_t colon = line.find(':');
        if (line.rfind("Lambda", 0) == 0) {
            doseRateConstant = line.substr(colon + 1);
        } else if (line.rfind("L_cm", 0) == 0) {
            sourceLength = line.substr(colon + 1);
        }
    }
    std::ostringstream text;
    text << "TG-43 data: " << stem << "\n-----\nVersion: 1.0\nReference: consensus data\n"
         << "Source Type: HDR\nNuclide: Ir-192\nVendor: test\nModel: " << stem << "\n"
         << "Dose Rate Constant:" << doseRateConstant << "\nSource Length (cm):" << sourceLength << "\n"
         << "\nRadial Dose Function\nr,gL,gP\n";
    std::getline(radial, line);  // column names
    while (std::getline(radial, line)) {
        text << line << line.substr(line.find(',')) << "\n";
    }
    text << "end radial dose function data\n\nAnisotropy Function\n---\n";
    std::getline(anisotropy, line);
    text << line << "\n";
    while (std::getline(anisotropy, line)) {
        const std::size_t first = line.find(',');
        const std::size_t third = line.find(',', line.find(',', first + 1) + 1);
        text << line.substr(0, first) << ",-,-" << line.substr(third) << "\n";
    }
    text << "end anisotropy function data\n";
    return text.str();
}

const char* const kBadStream = "BrachyDoseTG43 Error: bad ifstream";
const char* const kHeaderFormat = "BrachyDoseTG43 Error: file header format incorrect";
const char* const kRadialFormat = "BrachyDoseTG43 Error: radial dose function file format incorrect";
const char* const kRadialMissing = "BrachyDoseTG43 Error: radial dose function data missing";
const char* const kAnisotropyFormat = "BrachyDoseTG43 Error: anisotropy function file format incorrect";
const char* const kAnisotropyMissing = "BrachyDoseTG43 Error: anisotropy function data missing";

}  // namespace engine_test
