// Standard input read as text, one line at a time: CR LF becomes LF, Ctrl-Z can end the
// input, and no line is longer than the limit. The raw bytes come from a ByteSource.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "bytes/byte_blocks.h"
#include "platform/platform.h"

namespace pagevet::text {

class TextReader {
  public:
    // The most characters one line may have, its line end counted.
    static constexpr std::size_t lineLimit = 509;

    enum class Kind {
        line,      // a whole line, its line end (LF) included when it had one
        overlong,  // the first lineLimit characters of a longer line
        end,       // no more input; readError() tells whether an error ended it
    };
    struct Line {
        Kind kind = Kind::end;
        std::string_view text;  // valid until the next call of next()
        bool holdsNul = false;  // a NUL byte among the characters of text
        // The separators in the text: how many, and where the last one is (text.size()
        // for none). Finding the line end looks at every byte anyway; counting on the way
        // saves the caller a second look.
        bytes::SeparatorCount separators;
    };

    // separator: the byte that each line's separators are counted of, as the caller's
    // format has it (a listing's comma).
    TextReader(platform::ByteSource& source, char separator, bool endsAtCtrlZ,
               std::size_t bufferSize = std::size_t{128} * 1024);

    // The next line. After an overlong line the rest of it, through its line end, is read
    // and dropped first, so that no piece of it ever comes back as a line of its own.
    // Inline for the common case, a whole line already in the buffer: it runs once for
    // every line of a listing.
    Line next() {
        if (!skipping_) {
            char* const start = buffer_.data() + begin_;
            const std::size_t span = std::min(available(), lineLimit + 1);
            const bytes::LineScan scan = bytes::scanLine(start, span, separator_);
            if (scan.lineEnd != span) {
                if (const std::size_t length = lengthOfLineEndingAt(start, scan.lineEnd);
                    length != 0) {
                    return take(scan.lineEnd + 1, length, Kind::line,
                                ofLineOf(scan.separators, length));
                }
            }
        }
        return nextAfterRead();
    }

    // Whether next() would wait for input that has not come yet: no whole line is left in
    // the buffer, and the source has nothing more at hand.
    [[nodiscard]] bool wouldWait();

    // The platform's error code when a read error ended the input, else 0.
    [[nodiscard]] int readError() const { return error_; }

  private:
    // Bytes at the end of the buffer that are never filled: looking for the line end sixteen
    // bytes at a time may look up to fifteen bytes past the last byte read.
    static constexpr std::size_t scanSlack = bytes::lineScanSlack;

    [[nodiscard]] std::size_t available() const { return end_ - begin_; }
    Line nextAfterRead();
    void fill();
    void skipRestOfOverlongLine();

    // The length of the line that ends with the LF at `at` in text, or 0 when its characters
    // pass the limit. CR LF counts as one character, the LF, which is written over the CR.
    static std::size_t lengthOfLineEndingAt(char* text, std::size_t at) {
        if (at > 0 && text[at - 1] == '\r') {
            text[at - 1] = '\n';
            return at;
        }
        return at < lineLimit ? at + 1 : 0;
    }

    Line take(std::size_t rawLength, std::size_t textLength, Kind kind,
              bytes::SeparatorCount separators) {
        const Line line{kind, std::string_view(buffer_.data() + begin_, textLength),
                        nextNul_ < begin_ + textLength, separators};
        consume(rawLength);
        return line;
    }

    // The separators before the line end, as those of a line of textLength characters: the
    // line end itself is never a separator, so only "none" moves to the new length.
    static bytes::SeparatorCount ofLineOf(bytes::SeparatorCount separators,
                                          std::size_t textLength) {
        return {separators.count, separators.count == 0 ? textLength : separators.lastAt};
    }

    void consume(std::size_t count) {
        begin_ += count;
        if (nextNul_ < begin_) {
            findNul(begin_);
        }
    }

    [[nodiscard]] bytes::SeparatorCount separatorsIn(const char* text, std::size_t length) const;
    void findNul(std::size_t from);

    platform::ByteSource& source_;
    bool endsAtCtrlZ_;
    unsigned char separator_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last byte read
    // The first NUL byte at or after begin_, or end_ when there is none before it. A NUL is
    // rare, so looking for it once per read costs next to nothing, where looking in every
    // line would cost a scan of every line.
    std::size_t nextNul_ = 0;
    bool exhausted_ = false;  // end of input, Ctrl-Z or an error: never read again
    bool skipping_ = false;   // the rest of an overlong line is still to be dropped
    int error_ = 0;
};

}  // namespace pagevet::text
