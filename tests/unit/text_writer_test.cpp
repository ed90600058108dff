// Writing text: CR LF line ends, the message formatter, buffering and write errors.
#include "text/text_writer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "fakes.h"

namespace pagevet::text {
namespace {

std::string printed(std::string_view format, std::initializer_list<FormatArg> args) {
    testing::StringSink sink;
    TextWriter writer(sink, TextWriter::Flush::afterEachWrite);
    writer.print(format, args);
    return sink.text;
}

TEST(TextWriter, EveryLineFeedGoesOutAsCrLf) {
    testing::StringSink sink;
    TextWriter writer(sink, TextWriter::Flush::afterEachWrite);
    writer.write("a\nb\r\n\n\rc");
    EXPECT_EQ(sink.text, "a\r\nb\r\r\n\r\n\rc");
}

TEST(TextWriter, FormatsLikePrintf) {
    EXPECT_EQ(printed("Bytes were: %2x, %2x\n", {0, 7}), "Bytes were:  0,  7\r\n");
    EXPECT_EQ(printed("Bytes were: %2x, %2x\n", {0xE9, 0x10}), "Bytes were: e9, 10\r\n");
    EXPECT_EQ(printed("Skipping %d Fields\n", {-2147483647 - 1}),
              "Skipping -2147483648 Fields\r\n");
    EXPECT_EQ(printed("%s|%s", {"a\nb", std::string_view("c\0d", 3)}), "a\r\nb|c");
    EXPECT_EQ(printed("100%% %q %", {}), "100% %q %");
    EXPECT_EQ(printed("%s and %s", {"one"}), "one and ");
}

std::string printedToTerminal(std::string_view format, std::initializer_list<FormatArg> args) {
    testing::StringSink sink;
    TextWriter writer(sink, TextWriter::Flush::afterEachWrite, 4096,
                      TextWriter::Controls::shownAsQuestionMarks);
    writer.print(format, args);
    return sink.text;
}

struct ControlCase {
    const char* label;
    std::string text;   // a name or line that a message shows
    std::string shown;  // as a terminal gets it
};

// CTest lists each case by its label, not by its bytes.
void PrintTo(const ControlCase& c, std::ostream* out) {
    *out << c.label;
}

class ControlBytes : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlBytes, ShowAsQuestionMarksOnATerminalOnly) {
    const ControlCase& c = GetParam();
    EXPECT_EQ(printedToTerminal("Bad File Encountered: %s\n", {c.text}),
              "Bad File Encountered: " + c.shown + "\r\n");
    // Anywhere else every byte goes out as it is, LF as CR LF.
    std::string asIs;
    for (const char byte : c.text) {
        asIs += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    }
    EXPECT_EQ(printed("%s", {c.text}), asIs);
}

INSTANTIATE_TEST_SUITE_P(
    TextWriter, ControlBytes,
    ::testing::Values(ControlCase{"EscapeSequence", "/d/\x1b]0;owned\x07X.DAT",
                                  "/d/?]0;owned?X.DAT"},
                      ControlCase{"EveryControlButTabCrLf",
                                  std::string("\x01\x08\x0b\x0c\x0e\x1a\x1f", 7), "???????"},
                      ControlCase{"Delete",
                                  "A\x7f"
                                  "B",
                                  "A?B"},
                      ControlCase{"TabCrLfStay", "a\tb\rc\n", "a\tb\rc\r\n"},
                      ControlCase{"HighBytesStay", "\xe9T\xe9\x9b\xff", "\xe9T\xe9\x9b\xff"},
                      ControlCase{"PrintableAsciiStays", " ~!,;/\\", " ~!,;/\\"}),
    [](const ::testing::TestParamInfo<ControlCase>& param) { return param.param.label; });

TEST(TextWriter, OnATerminalOnlyTextArgumentsAreMasked) {
    // The format's own text and the numbers are the program's, never a listing's.
    EXPECT_EQ(printedToTerminal("\x07%s %2x\n", {"\x1b", 7}), "\x07?  7\r\n");
}

TEST(TextWriter, BufferedOutputGoesOutInFullBlocks) {
    testing::StringSink sink;
    TextWriter writer(sink, TextWriter::Flush::whenFull, 16);
    for (int i = 0; i < 10; ++i) {
        writer.write("abcde\n");  // 7 bytes on the wire each
    }
    EXPECT_EQ(sink.writes, 4);  // 70 bytes: four blocks of 16 so far
    EXPECT_EQ(sink.text.size(), 64U);
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(sink.writes, 5);
    EXPECT_EQ(sink.text.size(), 70U);
}

TEST(TextWriter, CrLfIsNeverSplitWrongAcrossBlocks) {
    testing::StringSink sink;
    TextWriter writer(sink, TextWriter::Flush::whenFull, 4);
    writer.write("abc\nd\n");
    writer.flush();
    EXPECT_EQ(sink.text, "abc\r\nd\r\n");
}

// A passed line is copied whole when it fits, and split across blocks like any other text
// when it does not: either way the blocks are full and the bytes are those of write().
TEST(TextWriter, LinesGoOutLikeAnyOtherText) {
    testing::StringSink lines;
    testing::StringSink texts;
    TextWriter lineWriter(lines, TextWriter::Flush::whenFull, 16);
    TextWriter textWriter(texts, TextWriter::Flush::whenFull, 16);
    for (const char* line :
         {"abc\n", "0123456789abcd\n", "", "\n", "x", "0123456789abcdefghij\n", "last"}) {
        lineWriter.writeLine(line);
        textWriter.write(line);
    }
    lineWriter.close();
    textWriter.close();
    EXPECT_EQ(lines.text, texts.text);
    EXPECT_EQ(lines.writes, texts.writes);
    EXPECT_EQ(lines.text, "abc\r\n0123456789abcd\r\n\r\nx0123456789abcdefghij\r\nlast");
}

// Records each block handed to it, to see where the writer cut its output.
class BlockSink final : public platform::ByteSink {
  public:
    platform::IoResult write(std::span<const char> bytes) override {
        blocks.emplace_back(bytes.data(), bytes.size());
        return {bytes.size(), 0};
    }

    [[nodiscard]] std::string text() const {
        std::string all;
        for (const std::string& block : blocks) {
            all += block;
        }
        return all;
    }

    std::vector<std::string> blocks;
};

// A line is copied whole only when it fits in the room left, its LF counted as the two
// bytes CR LF it becomes. At the buffer's edge, for every room left in small buffers and
// lines of every length around it, with and without a line end: the bytes are the line's,
// and they go out in blocks of exactly the buffer's size, each as soon as it is full. A
// line that fits only without its CR would write one byte past the buffer (the address
// sanitizer says where) and hold back a block one byte too long.
TEST(TextWriter, LinesAtTheBuffersEdgeGoOutInFullBlocks) {
    for (std::size_t bufferSize = 2; bufferSize <= 24; ++bufferSize) {
        for (std::size_t filled = 0; filled < bufferSize; ++filled) {
            const std::size_t room = bufferSize - filled;
            for (std::size_t length = room > 2 ? room - 2 : 0; length <= room + 2; ++length) {
                for (const bool ended : {false, true}) {
                    BlockSink sink;
                    TextWriter writer(sink, TextWriter::Flush::whenFull, bufferSize);
                    writer.write(std::string(filled, 'f'));
                    const std::string line = std::string(length, 'x') + (ended ? "\n" : "");
                    writer.writeLine(line);
                    const std::string expected =
                        std::string(filled, 'f') + std::string(length, 'x') + (ended ? "\r\n" : "");
                    const std::string what = "buffer " + std::to_string(bufferSize) + ", " +
                                             std::to_string(filled) + " used, line of " +
                                             std::to_string(line.size()) +
                                             (ended ? " with its LF" : " without a line end");
                    ASSERT_EQ(sink.blocks.size(), expected.size() / bufferSize) << what;
                    for (const std::string& block : sink.blocks) {
                        ASSERT_EQ(block.size(), bufferSize) << what;
                    }
                    writer.writeLine("next\n");
                    EXPECT_TRUE(writer.close()) << what;
                    EXPECT_EQ(sink.text(), expected + "next\r\n") << what;
                }
            }
        }
    }
}

TEST(TextWriter, AWriteErrorIsKeptAndStopsFurtherWrites) {
    testing::StringSink sink;
    sink.failFromWrite = 2;
    TextWriter writer(sink, TextWriter::Flush::afterEachWrite);
    writer.write("one\n");
    EXPECT_EQ(writer.error(), 0);
    writer.write("two\n");
    EXPECT_EQ(writer.error(), 28);
    writer.write("three\n");
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(sink.writes, 2);
    EXPECT_EQ(sink.text, "one\r\n");
}

TEST(TextWriter, AnErrorInTheLastBlockShowsAtClose) {
    testing::StringSink sink;
    sink.failFromWrite = 1;
    TextWriter writer(sink, TextWriter::Flush::whenFull);
    writer.write("held back\n");
    EXPECT_EQ(writer.error(), 0);
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(writer.error(), 28);
}

}  // namespace
}  // namespace pagevet::text
