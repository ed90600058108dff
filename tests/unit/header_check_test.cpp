// The verdict on a file's first bytes: the signatures, the file control record rules of /V
// held and broken one at a time, and reads that come back short.
#include "filter/header_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "fakes.h"

namespace pagevet {
namespace {

enum Asks : unsigned {
    v5 = 1,      // /5
    v6 = 2,      // /6
    verify = 4,  // /V
};

RunSettings settingsFor(unsigned asks) {
    RunSettings settings;
    settings.check5 = (asks & v5) != 0;
    settings.check6 = (asks & v6) != 0;
    settings.verifyHeaders = (asks & verify) != 0;
    return settings;
}

// The sixteen bytes a 5.x file starts with: the signature, bytes 2 and 3, then the page
// size at offset 8, little-endian. The other bytes are not zero, to show that no rule
// looks at them.
std::string record5(unsigned pageSize, char byte2 = 0, char byte3 = 0) {
    std::string bytes("\0\0", 2);
    bytes += byte2;
    bytes += byte3;
    bytes += "\x11\x22\x33\x44";
    bytes += static_cast<char>(pageSize & 0xFFU);
    bytes += static_cast<char>(pageSize >> 8U);
    bytes += "\x55\x66\x77\x88\x99\xAA";
    return bytes;
}

std::string record6(char byte2 = 0, char byte3 = 0) {
    std::string bytes = "FC";
    bytes += byte2;
    bytes += byte3;
    bytes += std::string(12, '\x5A');
    return bytes;
}

constexpr std::int32_t threeGiB = -1073741824;  // 3 GiB as the 32-bit length reads it

struct HeaderCase {
    const char* name;
    unsigned asks;
    std::string header;  // what the read gave
    std::int32_t length;
    FileVerdict verdict;
};

// A failure names its case, not its bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << c.name;
}

class JudgeHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(JudgeHeader, GivesItsVerdict) {
    const HeaderCase& c = GetParam();
    const std::vector<unsigned char> bytes(c.header.begin(), c.header.end());
    EXPECT_EQ(judgeHeader(settingsFor(c.asks), bytes, c.length), c.verdict);
}

using enum FileVerdict;

INSTANTIATE_TEST_SUITE_P(
    Table, JudgeHeader,
    ::testing::Values(
        // Without /V the two signature bytes decide alone, whatever follows them.
        HeaderCase{"Plain5xSignature", v5, std::string("\0\0", 2), 512, passes},
        HeaderCase{"Plain5xSignatureWithBadRecord", v5, record5(0, 7, 7), 1024, passes},
        HeaderCase{"Plain6xSignature", v6, "FC", 512, passes},
        HeaderCase{"Plain6xSignatureWithBadRecord", v6, "FC\x01\x01", 512, passes},
        HeaderCase{"PlainLowerCaseFcIsNoSignature", v5 | v6, "fc", 512, wrongSignature},
        HeaderCase{"Plain5xSignatureWithOnly6", v6, std::string("\0\0", 2), 512, wrongSignature},
        HeaderCase{"Plain6xSignatureWithOnly5", v5, "FC", 512, wrongSignature},
        HeaderCase{"PlainNoSignatureAskedFor", 0, "FC", 512, wrongSignature},
        HeaderCase{"PlainEmptyRead", v5 | v6, "", 0, shortRead},
        HeaderCase{"PlainOneByte", v5 | v6, std::string(1, '\0'), 512, shortRead},

        // 5.x records that fit: page sizes 512 to 4096, lengths of whole pages.
        HeaderCase{"V5Page512FourPages", v5 | verify, record5(512), 2048, passes},
        HeaderCase{"V5Page1024ThreePages", v5 | verify, record5(1024), 3072, passes},
        HeaderCase{"V5Page4096ThreePages", v5 | verify, record5(4096), 12288, passes},
        HeaderCase{"V5Page1536ThreePages", v5 | verify, record5(1536), 4608, passes},
        HeaderCase{"V5Page512OnePage", v5 | verify, record5(512), 512, passes},
        HeaderCase{"V5WithBothSignaturesAskedFor", v5 | v6 | verify, record5(2048), 4096, passes},
        // From 2 GiB up the length is negative, but its bits are the true length.
        HeaderCase{"V5Page1536ThreeGiB", v5 | verify, record5(1536), threeGiB, passes},
        HeaderCase{"V5Page4096ThreeGiB", v5 | verify, record5(4096), threeGiB, passes},
        HeaderCase{"V5Page3584NotDividingThreeGiB", v5 | verify, record5(3584), threeGiB,
                   notBtrieveHeader},

        // 5.x records with one rule broken.
        HeaderCase{"V5Byte2NotZero", v5 | verify, record5(512, 1, 0), 2048, notBtrieveHeader},
        HeaderCase{"V5Byte3NotZero", v5 | verify, record5(512, 0, '\x80'), 2048, notBtrieveHeader},
        HeaderCase{"V5PageSizeZero", v5 | verify, record5(0), 4096, notBtrieveHeader},
        HeaderCase{"V5PageSizeBelow512", v5 | verify, record5(256), 4096, notBtrieveHeader},
        HeaderCase{"V5PageSizeSmallNumber", v5 | verify, record5(4), 8192, notBtrieveHeader},
        HeaderCase{"V5PageSizeNotMultipleOf512", v5 | verify, record5(768), 1536, notBtrieveHeader},
        HeaderCase{"V5PageSizeAbove4096", v5 | verify, record5(4608), 9216, notBtrieveHeader},
        HeaderCase{"V5PageSize8192", v5 | verify, record5(8192), 16384, notBtrieveHeader},
        // 512 written big-endian reads as 0x0002 little-endian.
        HeaderCase{"V5PageSizeBigEndian", v5 | verify, record5(0x0002), 2048, notBtrieveHeader},
        HeaderCase{"V5LengthNotWholePages", v5 | verify, record5(4096), 6144, notBtrieveHeader},
        HeaderCase{"V5LengthBelowOnePage", v5 | verify, record5(1024), 512, notBtrieveHeader},
        HeaderCase{"V5AllZeros", v5 | verify, std::string(16, '\0'), 32768, notBtrieveHeader},

        // 6.x records.
        HeaderCase{"V6Fits", v6 | verify, record6(), 4096, passes},
        HeaderCase{"V6IgnoresThePageSizeOf5x", v6 | verify, "FC" + std::string(14, '\0'), 512,
                   passes},
        HeaderCase{"V6ThreeGiB", v6 | verify, record6(), threeGiB, passes},
        HeaderCase{"V6Byte2NotZero", v6 | verify, record6(2, 0), 4096, notBtrieveHeader},
        HeaderCase{"V6Byte3NotZero", v6 | verify, record6(0, 'C'), 4096, notBtrieveHeader},
        HeaderCase{"V6WithBothSignaturesAskedFor", v5 | v6 | verify, record6(), 1024, passes},

        // A record of one version is not judged for a run that asks only for the other.
        HeaderCase{"V5RecordWithOnly6", v6 | verify, record5(512), 2048, wrongSignature},
        HeaderCase{"V6RecordWithOnly5", v5 | verify, record6(), 2048, wrongSignature},
        HeaderCase{"VerifyNoSignature", v5 | v6 | verify,
                   "\x7F"
                   "ELF\x02\x01\x01",
                   4096, wrongSignature},

        // Reads that came back short: fewer than two bytes is a bad read as ever; from two
        // on, a rule whose bytes are missing fails.
        HeaderCase{"VerifyEmptyRead", v5 | v6 | verify, "", 0, shortRead},
        HeaderCase{"VerifyOneByte", v5 | v6 | verify, std::string(1, '\0'), 512, shortRead},
        HeaderCase{"VerifyTwoBytesOf5x", v5 | verify, std::string(2, '\0'), 512, notBtrieveHeader},
        HeaderCase{"VerifyTwoBytesOf6x", v6 | verify, "FC", 512, notBtrieveHeader},
        HeaderCase{"VerifyThreeBytesOf6x", v6 | verify, std::string("FC\0", 3), 512,
                   notBtrieveHeader},
        HeaderCase{"VerifyFourBytesOf6x", v6 | verify, record6().substr(0, 4), 512, passes},
        HeaderCase{"VerifyNineBytesOf5x", v5 | verify, record5(512).substr(0, 9), 512,
                   notBtrieveHeader},
        HeaderCase{"VerifyTenBytesOf5x", v5 | verify, record5(512).substr(0, 10), 512, passes},
        HeaderCase{"VerifyTwoBytesNoSignature", v5 | v6 | verify, "fc", 512, wrongSignature}),
    [](const ::testing::TestParamInfo<HeaderCase>& test) { return std::string(test.param.name); });

// Records the size of every read, for the check's one read per file.
class ReadSizes final : public platform::FileSystem {
  public:
    explicit ReadSizes(platform::FileSystem& files) : files_(files) {}

    platform::OpenFile openRegular(const char* name) override { return files_.openRegular(name); }
    platform::IoResult read(platform::FileHandle file, std::span<unsigned char> buffer) override {
        sizes.push_back(buffer.size());
        return files_.read(file, buffer);
    }
    void close(platform::FileHandle file) override { files_.close(file); }

    std::vector<std::size_t> sizes;

  private:
    platform::FileSystem& files_;
};

TEST(FileCheck, ReadsTwoBytesOrWithVSixteenInOneRead) {
    testing::FakeFileSystem fake;
    fake.add("/d/V5", record5(1024), 2048);
    fake.add("/d/ZEROS", std::string(16, '\0'), 2048);
    fake.add("/d/ODD", record5(512), 700);
    ReadSizes files(fake);

    EXPECT_EQ(checkFile(settingsFor(v5), files, "/d/ZEROS").verdict, FileVerdict::passes);
    EXPECT_EQ(checkFile(settingsFor(v5 | verify), files, "/d/V5").verdict, FileVerdict::passes);
    EXPECT_EQ(checkFile(settingsFor(v5 | verify), files, "/d/ZEROS").verdict,
              FileVerdict::notBtrieveHeader);
    // A length that rules the file out costs no read, with /V as without.
    EXPECT_EQ(checkFile(settingsFor(v5 | verify), files, "/d/ODD").verdict,
              FileVerdict::wrongLength);
    EXPECT_EQ(files.sizes, (std::vector<std::size_t>{2, 16, 16}));
    EXPECT_EQ(fake.openCount, 0);
}

TEST(FileCheck, KeepsTheSignatureBytesForTheReport) {
    testing::FakeFileSystem fake;
    fake.add("/d/E9", "\xE9\x10\x00\x00", 512);
    const FileCheckResult result = checkFile(settingsFor(v5 | v6 | verify), fake, "/d/E9");
    EXPECT_EQ(result.verdict, FileVerdict::wrongSignature);
    EXPECT_EQ(result.header[0], 0xE9);
    EXPECT_EQ(result.header[1], 0x10);
}

}  // namespace
}  // namespace pagevet
