// Reading standard input as text: line ends, Ctrl-Z, the line limit, errors.
#include "text/text_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_names.h"
#include "fakes.h"

namespace pagevet::text {
namespace {

using Kind = TextReader::Kind;
using namespace std::string_literals;

// A line as the reader hands it out: "L:" for a line, "N:" for a line holding a NUL byte,
// "X:" for an overlong line's head.
std::vector<std::string> readAll(TextReader& reader) {
    std::vector<std::string> lines;
    for (auto line = reader.next(); line.kind != Kind::end; line = reader.next()) {
        const char* kind = line.kind == Kind::overlong ? "X:" : line.holdsNul ? "N:" : "L:";
        lines.push_back(kind + std::string(line.text));
    }
    return lines;
}

std::vector<std::string> readAll(std::vector<std::string> chunks, bool endsAtCtrlZ = true) {
    testing::ChunkSource source(std::move(chunks));
    // A small buffer makes lines straddle refills.
    TextReader reader(source, ',', endsAtCtrlZ, 1024);
    return readAll(reader);
}

// Everything the reader says about a line: kind, text, NUL and the tally of its commas.
std::string described(const TextReader::Line& line) {
    const char* kind = line.kind == Kind::overlong ? "X:" : line.holdsNul ? "N:" : "L:";
    return kind + std::string(line.text) + " commas " + std::to_string(line.separators.count) +
           " last " + std::to_string(line.separators.lastAt);
}

// The tally is that of the line's text as handed out, the line end included.
void expectSeparatorsOfItsText(const TextReader::Line& line) {
    const bytes::SeparatorCount counted =
        bytes::countSeparators(line.text.data(), line.text.size(), ',');
    EXPECT_EQ(line.separators.count, counted.count) << line.text;
    EXPECT_EQ(line.separators.lastAt, counted.lastAt) << line.text;
}

std::vector<std::string> describeAll(platform::ByteSource& source, bool endsAtCtrlZ,
                                     std::size_t bufferSize) {
    TextReader reader(source, ',', endsAtCtrlZ, bufferSize);
    std::vector<std::string> lines;
    for (auto line = reader.next(); line.kind != Kind::end; line = reader.next()) {
        lines.push_back(described(line));
        expectSeparatorsOfItsText(line);
    }
    lines.push_back("read error " + std::to_string(reader.readError()));
    return lines;
}

// Read once from a source that reads into the reader's own buffer, and once from one that
// hands over buffers of its own with the kept bytes somewhere else each time.
struct BothWays {
    std::vector<std::string> plain;
    std::vector<std::string> swapped;
    int refills = 0;
};

BothWays readBothWays(const std::vector<std::string>& chunks, bool endsAtCtrlZ = true,
                      int errorAtEnd = 0, std::size_t bufferSize = 1024) {
    testing::ChunkSource plain(chunks, errorAtEnd);
    testing::SwappingChunkSource swapping(chunks, errorAtEnd);
    BothWays read{describeAll(plain, endsAtCtrlZ, bufferSize),
                  describeAll(swapping, endsAtCtrlZ, bufferSize)};
    read.refills = swapping.refills;
    return read;
}

const std::string c508(508, 'a');
const std::string c509(509, 'b');

struct ReaderCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const ReaderCase& readerCase, std::ostream* out) {
    *out << readerCase.name;
}

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, SplitsAndTranslates) {
    EXPECT_EQ(readAll(GetParam().chunks), GetParam().lines) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reader,
    ::testing::Values(
        ReaderCase{"empty", {}, {}}, ReaderCase{"lf", {"a\nbc\n"}, {"L:a\n", "L:bc\n"}},
        ReaderCase{"crlf", {"a\r\nb\r\n"}, {"L:a\n", "L:b\n"}},
        ReaderCase{"crlf split across reads", {"a\r", "\nb"}, {"L:a\n", "L:b"}},
        ReaderCase{"lone cr kept", {"a\rb\n\r"}, {"L:a\rb\n", "L:\r"}},
        ReaderCase{"cr cr lf", {"a\r\r\n"}, {"L:a\r\n"}},
        ReaderCase{"last line without end", {"a\nlast"}, {"L:a\n", "L:last"}},
        ReaderCase{"empty lines", {"\n\n"}, {"L:\n", "L:\n"}},
        ReaderCase{"ctrl-z after last line end", {"a\n\x1a", "more\n"}, {"L:a\n"}},
        ReaderCase{"ctrl-z mid-line",
                   {"ab\x1a"
                    "cd\nef\n"},
                   {"L:ab"}},
        ReaderCase{"ctrl-z between cr and lf", {"ab\r\x1a\n"}, {"L:ab\r"}},
        ReaderCase{
            "nul kept for the caller", {std::string("a\0b\n", 4)}, {std::string("N:a\0b\n", 6)}},
        // The NUL is looked for once per read, not per line: only its own line is marked.
        ReaderCase{"nul marks its line only",
                   {"a\nb\0\nc\n\0\nd"s},
                   {"L:a\n", "N:b\0\n"s, "L:c\n", "N:\0\n"s, "L:d"}},
        ReaderCase{"nul in a line split across reads",
                   {"a\nbb", "b\0"s, "b\nc\n"},
                   {"L:a\n", "N:bbb\0b\n"s, "L:c\n"}},
        ReaderCase{"nul in the dropped rest of an overlong line",
                   {c509 + "cc\0\nnext\n"s},
                   {"X:" + c509, "L:next\n"}},
        ReaderCase{"nul after ctrl-z is never read", {"a\n\x1a\0\n"s}, {"L:a\n"}},
        ReaderCase{"508 and lf is whole", {c508 + "\n"}, {"L:" + c508 + "\n"}},
        ReaderCase{"508 and crlf is whole", {c508 + "\r\n"}, {"L:" + c508 + "\n"}},
        ReaderCase{"508 and crlf split", {c508 + "\r", "\nz\n"}, {"L:" + c508 + "\n", "L:z\n"}},
        ReaderCase{"509 at end of input", {c509}, {"L:" + c509}},
        ReaderCase{"509 then cr at end of input", {c508 + "\r"}, {"L:" + c508 + "\r"}},
        ReaderCase{"509 and lf is too long", {c509 + "\nnext\n"}, {"X:" + c509, "L:next\n"}},
        ReaderCase{"509 and crlf is too long", {c509 + "\r\nnext\n"}, {"X:" + c509, "L:next\n"}},
        ReaderCase{"long line dropped whole",
                   {c509 + std::string(3000, 'c'), std::string(2000, 'd') + "\r\nnext"},
                   {"X:" + c509, "L:next"}},
        ReaderCase{"long line ended by ctrl-z",
                   {c509 + "cc\x1a"
                           "after\n"},
                   {"X:" + c509}},
        ReaderCase{"long line ended by input end", {c509 + "ccc"}, {"X:" + c509}},
        ReaderCase{"byte by byte", {"a", "\r", "\n", "b", "\n"}, {"L:a\n", "L:b\n"}}),
    testing::NameOfCase());

TEST_P(Reader, GivesTheSameLinesFromBuffersSwappedIn) {
    const BothWays read = readBothWays(GetParam().chunks);
    EXPECT_EQ(read.swapped, read.plain) << GetParam().name;
    EXPECT_GT(read.refills, 0) << GetParam().name;
    testing::SwappingChunkSource swapping(GetParam().chunks);
    TextReader reader(swapping, ',', true, 1024);
    EXPECT_EQ(readAll(reader), GetParam().lines) << GetParam().name;
}

TEST(Reader, GivesTheSameLinesFromBuffersSwappedInUpToAReadError) {
    const BothWays read = readBothWays({"a,b\nparti", "al,", "ly"}, true, 21);
    EXPECT_EQ(read.swapped, read.plain);
    EXPECT_EQ(read.swapped.back(), "read error 21");
}

TEST(Reader, GivesTheSameLinesFromBuffersSwappedInOverManyRandomInputs) {
    // Lines of every length up to past the limit, with commas, CR LF, lone CRs, and in some
    // rounds NUL bytes and Ctrl-Z too, the last line with or without its line end, cut into
    // chunks of random sizes: many lines cross chunks and refills, and every refill moves
    // the kept bytes elsewhere.
    std::uint32_t state = 5;
    const auto below = [&state](std::uint32_t limit) {
        state = state * 1103515245U + 12345U;
        return (state >> 16) % limit;
    };
    static constexpr char alphabet[] = {',', ',', 'a', 'b', ' ', '\r', '\0', '\x1a'};
    for (int round = 0; round < 200; ++round) {
        std::string input;
        const auto letters = static_cast<std::uint32_t>(6 + round % 3);
        const std::uint32_t lines = 1 + below(60);
        for (std::uint32_t i = 0; i < lines; ++i) {
            const std::uint32_t length = below(4) == 0 ? below(700) : below(40);
            for (std::uint32_t j = 0; j < length; ++j) {
                input += alphabet[below(letters)];
            }
            input += below(3) == 0 ? "\r\n" : "\n";
        }
        if (below(2) == 0) {
            input.erase(input.size() - 1 - below(3));
        }
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t size = 1 + below(below(2) == 0 ? 8 : 1500);
            chunks.push_back(input.substr(at, size));
            at += size;
        }
        const BothWays read = readBothWays(chunks, round % 2 == 0, 0, round % 4 == 1 ? 4096 : 1024);
        ASSERT_EQ(read.swapped, read.plain) << "round " << round;
    }
}

// What the reader must hand out, worked out the plainest way, one byte after the other: the
// input ends at the first Ctrl-Z when it counts and at its end; a line runs through its LF,
// where CR LF counts as the one character LF; a line of more than the limit's characters
// comes out as its first lineLimit bytes, and the rest of it never; a last line without a
// line end is a line too. Each line as describedFully() tells it, then the read error.
std::string describedFully(Kind kind, std::string_view text, bool holdsNul, std::size_t commas,
                           std::size_t last) {
    return (kind == Kind::overlong ? "X:" : "L:") + std::string(text) + (holdsNul ? " nul" : "") +
           " commas " + std::to_string(commas) + " last " + std::to_string(last);
}

std::string describedFully(const TextReader::Line& line) {
    return describedFully(line.kind, line.text, line.holdsNul, line.separators.count,
                          line.separators.lastAt);
}

void handOutPlainly(std::string raw, std::vector<std::string>& lines) {
    if (raw.size() >= 2 && raw.ends_with("\r\n")) {
        raw.erase(raw.size() - 2, 1);
    }
    const bool tooLong = raw.size() > TextReader::lineLimit;
    const Kind kind = tooLong ? Kind::overlong : Kind::line;
    if (tooLong) {
        raw.resize(TextReader::lineLimit);
    }
    std::size_t commas = 0;
    std::size_t last = raw.size();
    bool holdsNul = false;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        holdsNul = holdsNul || raw[at] == '\0';
        if (raw[at] == ',') {
            ++commas;
            last = at;
        }
    }
    lines.push_back(describedFully(kind, raw, holdsNul, commas, last));
}

std::vector<std::string> readPlainly(const std::string& input, bool endsAtCtrlZ, int errorAtEnd) {
    std::vector<std::string> lines;
    std::string raw;
    bool stoppedAtCtrlZ = false;
    for (const char c : input) {
        if (endsAtCtrlZ && c == '\x1a') {
            stoppedAtCtrlZ = true;
            break;
        }
        raw += c;
        if (c == '\n') {
            handOutPlainly(raw, lines);
            raw.clear();
        }
    }
    if (!raw.empty()) {
        handOutPlainly(raw, lines);
    }
    lines.push_back("read error " + std::to_string(stoppedAtCtrlZ ? 0 : errorAtEnd));
    return lines;
}

std::vector<std::string> readFully(platform::ByteSource& source, bool endsAtCtrlZ,
                                   std::size_t bufferSize) {
    TextReader reader(source, ',', endsAtCtrlZ, bufferSize);
    std::vector<std::string> lines;
    for (auto line = reader.next(); line.kind != Kind::end; line = reader.next()) {
        lines.push_back(describedFully(line));
    }
    lines.push_back("read error " + std::to_string(reader.readError()));
    return lines;
}

// Where two readings part: the first line that differs, both ways, or "" when none does.
std::string firstDifference(const std::vector<std::string>& got,
                            const std::vector<std::string>& expected) {
    for (std::size_t at = 0; at < std::max(got.size(), expected.size()); ++at) {
        const std::string gotLine = at < got.size() ? got[at] : "(nothing)";
        const std::string expectedLine = at < expected.size() ? expected[at] : "(nothing)";
        if (gotLine != expectedLine) {
            return "line " + std::to_string(at + 1) + " is\n  " + gotLine + "\nnot\n  " +
                   expectedLine;
        }
    }
    return "";
}

// Lines of about the limit's length: most of 505 to 515 characters, so that lines of 508,
// 509 and 510 characters with either line end come often, and many follow another line in
// the same read; between them short lines and a few far too long. Commas, lone CRs, and
// in some inputs NUL bytes and Ctrl-Z.
std::string linesAroundTheLimit(std::uint32_t seed, bool withNulAndCtrlZ) {
    std::uint32_t state = seed;
    const auto below = [&state](std::uint32_t limit) {
        state = state * 1103515245U + 12345U;
        return (state >> 16) % limit;
    };
    std::string input;
    const std::uint32_t lines = 8 + below(40);
    for (std::uint32_t i = 0; i < lines; ++i) {
        const std::uint32_t kind = below(16);
        const std::uint32_t length = kind < 12   ? 505 + below(11)
                                     : kind < 15 ? below(30)
                                                 : 600 + below(1500);
        for (std::uint32_t j = 0; j < length; ++j) {
            const std::uint32_t pick = below(withNulAndCtrlZ ? 2000 : 1990);
            input += pick < 1900   ? 'a'
                     : pick < 1960 ? ','
                     : pick < 1990 ? '\r'
                     : pick < 1997 ? '\0'
                                   : '\x1a';
        }
        input += below(2) == 0 ? "\r\n" : "\n";
    }
    if (below(3) == 0) {
        input.erase(input.size() - 1 - below(2));  // the last line without its line end
    }
    return input;
}

std::vector<std::string> cutAt(const std::string& input, std::uint32_t seed,
                               std::uint32_t largest) {
    std::vector<std::string> chunks;
    std::uint32_t state = seed;
    for (std::size_t at = 0; at < input.size();) {
        state = state * 1103515245U + 12345U;
        const std::size_t size = 1 + (state >> 16) % largest;
        chunks.push_back(input.substr(at, size));
        at += size;
    }
    return chunks;
}

// Every buffer size from the smallest the reader takes to one line's length past it, so
// that the lines around the limit meet the end of the buffer at every place, with reads as
// large as the buffer has room for and reads of random sizes, from the reader's own buffer
// and from buffers swapped in; and the sizes it is used with.
TEST(Reader, AgreesWithAPlainByteByByteReadingOfLinesAroundTheLimit) {
    constexpr std::size_t smallest = 2 * (TextReader::lineLimit + 1);
    std::vector<std::size_t> bufferSizes;
    for (std::size_t size = smallest; size <= smallest + TextReader::lineLimit + 16; ++size) {
        bufferSizes.push_back(size);
    }
    bufferSizes.insert(bufferSizes.end(), {4096, std::size_t{128} * 1024});
    for (const std::size_t bufferSize : bufferSizes) {
        const auto seed = static_cast<std::uint32_t>(bufferSize);
        const bool endsAtCtrlZ = bufferSize % 3 != 0;
        const int errorAtEnd = bufferSize % 5 == 0 ? 5 : 0;
        const std::string input = linesAroundTheLimit(seed, bufferSize % 4 == 0);
        const std::vector<std::string> expected = readPlainly(input, endsAtCtrlZ, errorAtEnd);
        for (const auto& chunks : {std::vector<std::string>{input}, cutAt(input, seed, 1400)}) {
            const std::string what = "buffer of " + std::to_string(bufferSize) + ", " +
                                     std::to_string(chunks.size()) + " chunks";
            testing::ChunkSource plain(chunks, errorAtEnd);
            ASSERT_EQ(firstDifference(readFully(plain, endsAtCtrlZ, bufferSize), expected), "")
                << what;
            testing::SwappingChunkSource swapping(chunks, errorAtEnd);
            ASSERT_EQ(firstDifference(readFully(swapping, endsAtCtrlZ, bufferSize), expected), "")
                << what << ", swapped in";
        }
    }
}

// The commas of each whole line: how many, and the last one's place in the line's text, the
// line's own length when it has none. A line is read whole in one go, or pieced together
// when it arrives a byte at a time, from the reader's own buffer or from one swapped in.
struct SeparatorCase {
    const char* name;
    std::string input;
    std::vector<std::pair<std::size_t, std::size_t>> counts;  // count, last; one per line
};

void PrintTo(const SeparatorCase& separatorCase, std::ostream* out) {
    *out << separatorCase.name;
}

class Separators : public ::testing::TestWithParam<SeparatorCase> {};

std::vector<std::pair<std::size_t, std::size_t>> separatorsOfEachLine(
    platform::ByteSource& source) {
    TextReader reader(source, ',', true, 1024);
    std::vector<std::pair<std::size_t, std::size_t>> counts;
    for (auto line = reader.next(); line.kind != Kind::end; line = reader.next()) {
        counts.emplace_back(line.separators.count, line.separators.lastAt);
        expectSeparatorsOfItsText(line);
    }
    return counts;
}

std::vector<std::string> byteByByte(const std::string& input) {
    std::vector<std::string> chunks;
    for (const char c : input) {
        chunks.emplace_back(1, c);
    }
    return chunks;
}

TEST_P(Separators, CountsTheCommasOfEachLine) {
    const SeparatorCase& tally = GetParam();
    testing::ChunkSource whole({tally.input});
    EXPECT_EQ(separatorsOfEachLine(whole), tally.counts) << tally.name << ", read whole";
    testing::ChunkSource bytes(byteByByte(tally.input));
    EXPECT_EQ(separatorsOfEachLine(bytes), tally.counts) << tally.name << ", read byte by byte";
    testing::SwappingChunkSource swapped({tally.input});
    EXPECT_EQ(separatorsOfEachLine(swapped), tally.counts) << tally.name << ", swapped in whole";
    testing::SwappingChunkSource swappedBytes(byteByByte(tally.input));
    EXPECT_EQ(separatorsOfEachLine(swappedBytes), tally.counts)
        << tally.name << ", swapped in bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Separators,
    ::testing::Values(
        SeparatorCase{"no comma: last is the length", "abc\n\n", {{0, 4}, {0, 1}}},
        SeparatorCase{"one comma", "a,b\n,\n", {{1, 1}, {1, 0}}},
        SeparatorCase{"five commas", "p,n,d,t,a,512\n", {{5, 9}}},
        SeparatorCase{"six commas", ",,,,,,\n", {{6, 5}}},
        SeparatorCase{
            "commas across blocks",
            std::string(40, 'x') + "," + std::string(30, 'y') + "," + std::string(20, 'z') + "\n",
            {{2, 71}}},
        SeparatorCase{
            "crlf: the text ends in its lf", "a,b\r\nxy\r\n,\r\n", {{1, 1}, {0, 3}, {1, 0}}},
        SeparatorCase{"last line without line end", "a\nb,c,d", {{0, 2}, {2, 3}}},
        SeparatorCase{"last line without line end or comma", "a,\nbcd", {{1, 1}, {0, 3}}},
        SeparatorCase{"a lone cr is no line end", "a,\rb,c\n", {{2, 4}}},
        SeparatorCase{"a line with a nul", "a,\0,b\n"s, {{2, 3}}},
        SeparatorCase{"overlong: the head's commas",
                      std::string(500, 'a') + ",bcdefgh," + std::string(100, ',') + "\nz,\n",
                      {{2, 508}, {1, 1}}}),
    testing::NameOfCase());

TEST(Reader, TalliesTheByteItIsGiven) {
    testing::ChunkSource source({"a;b,c;d\n"});
    TextReader reader(source, ';', true, 1024);
    const TextReader::Line line = reader.next();
    EXPECT_EQ(line.separators.count, 2U);
    EXPECT_EQ(line.separators.lastAt, 5U);
}

TEST(Reader, CtrlZIsOrdinaryOnATerminal) {
    EXPECT_EQ(readAll({"a\x1a"
                       "b\n"},
                      false),
              std::vector<std::string>{"L:a\x1a"
                                       "b\n"});
}

TEST(Reader, StopsReadingAtCtrlZ) {
    // The writer of a pipe may keep it open: after Ctrl-Z the source must not be asked again.
    testing::ChunkSource source({"a\n\x1a", "never read\n"});
    TextReader reader(source, ',', true, 1024);
    EXPECT_EQ(readAll(reader), std::vector<std::string>{"L:a\n"});
    EXPECT_EQ(source.reads, 1);
}

TEST(Reader, HandsOutLinesBeforeReadingMore) {
    // An interactive writer must see each line handled as soon as it is complete.
    testing::ChunkSource source({"a\n", "b\n"});
    TextReader reader(source, ',', true, 1024);
    EXPECT_EQ(reader.next().text, "a\n");
    EXPECT_EQ(source.reads, 1);
}

TEST(Reader, KeepsWhatArrivedBeforeAReadError) {
    testing::ChunkSource source({"a\nparti", "al"}, 21);
    TextReader reader(source, ',', true, 1024);
    EXPECT_EQ(readAll(reader), (std::vector<std::string>{"L:a\n", "L:partial"}));
    EXPECT_EQ(reader.readError(), 21);
}

TEST(Reader, PlainEndOfInputIsNoError) {
    testing::ChunkSource source({"a\n"});
    TextReader reader(source, ',', true, 1024);
    readAll(reader);
    EXPECT_EQ(reader.readError(), 0);
}

TEST(Reader, ManyLinesThroughASmallBuffer) {
    std::string input;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = std::string(static_cast<std::size_t>(i % 509), 'x');
        input += line + ((i % 2) != 0 ? "\r\n" : "\n");
        expected.push_back("L:" + line + "\n");
    }
    EXPECT_EQ(readAll({input}), expected);
}

}  // namespace
}  // namespace pagevet::text
