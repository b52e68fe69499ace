// Truncated and bit-flipped copies of a plan fed to both DICOM readers: each read either
// succeeds or throws std::runtime_error with a text; nothing crashes (the sanitizer build
// turns any memory fault into a failure).

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dcmtk/oflog/oflog.h>

#include "DicomFixture.h"
#include "kyros/DcmtkRead.h"
#include "kyros/DicomModule.h"

namespace {

struct Outcomes {
    int read = 0;
    int rejected = 0;
};

// Both readers on one file; anything but success or a runtime_error with a text fails.
void ReadBoth(const std::string& path, const std::string& label, Outcomes& outcomes)
{
    try {
        const kyros::BrachyPlan plan = kyros::DcmtkReadBrachyPlan(path);
        ++outcomes.read;
    } catch (const std::runtime_error& error) {
        EXPECT_STRNE(error.what(), "") << label;
        ++outcomes.rejected;
    } catch (...) {
        ADD_FAILURE() << label << ": the plan reader threw something other than std::runtime_error";
    }
    try {
        kyros::PatientModule patient;
        kyros::RTGeneralPlanModule plan;
        patient.Read(path);
        plan.Read(path);
    } catch (const std::runtime_error& error) {
        EXPECT_STRNE(error.what(), "") << label;
    } catch (...) {
        ADD_FAILURE() << label << ": the module reader threw something other than std::runtime_error";
    }
}

struct Encoding {
    const char* name;
    E_TransferSyntax transferSyntax;
    E_EncodingType sequenceLengths;
};

const Encoding kEncodings[] = {
    {"explicit VR, defined lengths", EXS_LittleEndianExplicit, EET_ExplicitLength},
    {"implicit VR, undefined lengths", EXS_LittleEndianImplicit, EET_UndefinedLength},
};

class CorruptPlans : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The toolkit's error lines for thousands of broken files would bury the test output.
        OFLog::getLogger("dcmtk").setLogLevel(OFLogger::OFF_LOG_LEVEL);
    }
    void TearDown() override { OFLog::getLogger("dcmtk").setLogLevel(dcmtk::log4cplus::NOT_SET_LOG_LEVEL); }

    std::vector<char> Fixture(const Encoding& encoding)
    {
        DcmDataset dataset;
        fixture::FillRichPlan(dataset);
        const std::string path = folder.File("fixture.dcm");
        fixture::WriteDicom(dataset, path, encoding.transferSyntax, encoding.sequenceLengths);
        Outcomes intact;
        ReadBoth(path, "intact fixture", intact);
        EXPECT_EQ(intact.read, 1) << encoding.name;
        return fixture::ReadBytes(path);
    }

    fixture::TempFolder folder;
};

TEST_F(CorruptPlans, TruncatedCopies)
{
    for (const Encoding& encoding : kEncodings) {
        const std::vector<char> bytes = Fixture(encoding);
        ASSERT_GT(bytes.size(), 1000u);
        Outcomes outcomes;
        const std::string path = folder.File("truncated.dcm");
        // Every length through the preamble and meta header, then every third byte.
        for (size_t length = 0; length < bytes.size(); length += (length < 400 ? 1 : 3)) {
            fixture::WriteBytes(path, std::vector<char>(bytes.begin(), bytes.begin() + length));
            ReadBoth(path, std::string(encoding.name) + ", truncated to " + std::to_string(length) + " bytes",
                     outcomes);
        }
        EXPECT_GT(outcomes.rejected, 0) << encoding.name;
    }
}

TEST_F(CorruptPlans, BitFlippedCopies)
{
    std::mt19937 random(20240229u);
    for (const Encoding& encoding : kEncodings) {
        const std::vector<char> bytes = Fixture(encoding);
        Outcomes outcomes;
        const std::string path = folder.File("flipped.dcm");
        // Past the 128-byte preamble, which nothing reads.
        std::uniform_int_distribution<size_t> position(128, bytes.size() - 1);
        std::uniform_int_distribution<int> bit(0, 7);
        std::uniform_int_distribution<int> flipCount(1, 6);
        for (int copy = 0; copy < 1500; ++copy) {
            std::vector<char> flipped = bytes;
            std::string label = std::string(encoding.name) + ", bits flipped at";
            for (int flip = flipCount(random); flip > 0; --flip) {
                const size_t at = position(random);
                const int which = bit(random);
                flipped[at] = static_cast<char>(flipped[at] ^ (1 << which));
                label += " " + std::to_string(at) + ":" + std::to_string(which);
            }
            fixture::WriteBytes(path, flipped);
            ReadBoth(path, label, outcomes);
        }
        EXPECT_GT(outcomes.read, 0) << encoding.name;
        EXPECT_GT(outcomes.rejected, 0) << encoding.name;
    }
}

}  // namespace
