// Listing line parsing without copies: every field is a view into the line.
#include "filter/listing_parser.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "bytes/byte_blocks.h"
#include "text/c_locale.h"

namespace pagevet {
namespace {

constexpr std::size_t none = std::string_view::npos;

// The first comma at or after at, or none, looked for sixteen bytes at a time, in a line
// of sixteen bytes or more.
std::size_t nextCommaFurther(const char* text, std::size_t at, std::size_t size) {
    using bytes::byteBlockSize;
    for (; size - at >= byteBlockSize; at += byteBlockSize) {
        if (const std::uint32_t commaMarks = bytes::markBytes(text + at, listingSeparator);
            commaMarks != 0) {
            return at + static_cast<std::size_t>(std::countr_zero(commaMarks));
        }
    }
    if (at == size) {
        return none;
    }
    // The last sixteen bytes of the line, less those already looked at.
    const std::uint32_t commaMarks =
        bytes::markBytes(text + size - byteBlockSize, listingSeparator) >>
        (byteBlockSize - (size - at));
    return commaMarks == 0 ? none : at + static_cast<std::size_t>(std::countr_zero(commaMarks));
}

// The first comma at or after at, or none. Most fields end within sixteen bytes, which are
// looked at in one step, here, inline; near the end of the line the step looks at the
// line's last sixteen bytes instead.
inline std::size_t nextComma(const char* text, std::size_t at, std::size_t size) {
    using bytes::byteBlockSize;
    const std::size_t left = size - at;
    if (size < byteBlockSize) {
        const std::uint32_t commaMarks =
            bytes::markBytesOfShortBlock(text + at, size - at, listingSeparator);
        return commaMarks == 0 ? none : at + static_cast<std::size_t>(std::countr_zero(commaMarks));
    }
    const std::uint32_t commaMarks =
        left >= byteBlockSize ? bytes::markBytes(text + at, listingSeparator)
                              : bytes::markBytes(text + size - byteBlockSize, listingSeparator) >>
                                    (byteBlockSize - left);
    if (commaMarks != 0) {
        return at + static_cast<std::size_t>(std::countr_zero(commaMarks));
    }
    return left > byteBlockSize ? nextCommaFurther(text, at + byteBlockSize, size) : none;
}

std::size_t skipSpaces(const char* text, std::size_t at, std::size_t size) {
    while (at != size && text[at] == ' ') {
        ++at;
    }
    return at;
}

// The field from at up to the comma at end, without the spaces in front of it.
std::string_view fieldBefore(const char* text, std::size_t at, std::size_t end) {
    at = skipSpaces(text, at, end);
    return {text + at, end - at};
}

// The fields after the skipped ones whose commas parsing looks for: path, file name, and
// three that are not used, whose commas only tell where the size starts.
constexpr std::size_t fieldsTaken = 5;
constexpr int unusedFields = 3;

// The general way: the commas one by one, from the left.
ListingRecord parseFieldByField(std::string_view line, std::int32_t skipFields) {
    const char* const text = line.data();
    const std::size_t size = line.size();
    std::size_t at = 0;
    // A missing comma ends the skipping, however large the count.
    for (std::int32_t skipped = 0; skipped < skipFields; ++skipped) {
        const std::size_t comma = nextComma(text, at, size);
        if (comma == none) {
            break;
        }
        at = comma + 1;
    }

    // Skipping the spaces before a field never passes the comma that ends it.
    ListingRecord record;
    record.isCommaLine = true;
    if (const std::size_t pathEnd = nextComma(text, at, size); pathEnd != none) {
        record.path = fieldBefore(text, at, pathEnd);
        record.hasPath = true;
        at = pathEnd + 1;
        if (const std::size_t nameEnd = nextComma(text, at, size); nameEnd != none) {
            record.fileName = fieldBefore(text, at, nameEnd);
            record.hasFileName = true;
            at = nameEnd + 1;
            for (int unused = 0; unused < unusedFields; ++unused) {
                const std::size_t comma = nextComma(text, at, size);
                if (comma == none) {
                    break;
                }
                at = comma + 1;
            }
        }
    }
    at = skipSpaces(text, at, size);
    record.sizeText = std::string_view(text + at, size - at);
    return record;
}

}  // namespace

ListingRecord parseCommaLine(std::string_view line, bytes::SeparatorCount separators,
                             std::int32_t skipFields, FieldsNeeded needed) {
    const char* const text = line.data();
    const std::size_t size = line.size();
    // A line of a listing has no more commas than the fields it holds. Then each comma ends
    // a field, and the size is what follows the last one: knowing how many commas there
    // are and where the last one is spares finding them one by one, which is left to the
    // other lines, and to lines with fields to skip.
    if (skipFields > 0 || separators.count > fieldsTaken) {
        return parseFieldByField(line, skipFields);
    }
    ListingRecord record;
    record.isCommaLine = true;
    std::size_t sizeStart = 0;
    if (separators.count >= 1) {
        record.hasPath = true;
        sizeStart = separators.lastAt + 1;
    }
    if (separators.count >= 2) {
        record.hasFileName = true;
    }
    sizeStart = skipSpaces(text, sizeStart, size);
    record.sizeText = std::string_view(text + sizeStart, size - sizeStart);
    if (needed == FieldsNeeded::all && separators.count >= 1) {
        const std::size_t pathEnd = nextComma(text, 0, size);
        record.path = fieldBefore(text, 0, pathEnd);
        if (separators.count >= 2) {
            record.fileName = fieldBefore(text, pathEnd + 1, nextComma(text, pathEnd + 1, size));
        }
    }
    return record;
}

ListingRecord parseBareLine(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    ListingRecord record;
    record.path = line;
    record.hasPath = record.hasFileName = true;
    return record;
}

void reportListedSize(std::string_view sizeText, text::TextWriter& errors) {
    // The size text normally ends with the line end, so ">" starts a line of its own.
    errors.print("Size = <%s>, or %d\r\n", {sizeText, text::toInt32(sizeText)});
}

}  // namespace pagevet
