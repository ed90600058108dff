// Taking a listing line apart: the comma-delimited format a directory lister writes, and
// the bare format of one whole file name per line.
#pragma once

#include <cstdint>
#include <string_view>

#include "bytes/separator_count.h"
#include "filter/listing_record.h"
#include "text/text_writer.h"

namespace pagevet {

// The field separator of the comma format.
inline constexpr char listingSeparator = ',';

// What a caller needs of a comma line. Live mode without debugging decides by the listed
// size alone and never shows a name, so finding where path and file name lie would be
// work for nothing on every line.
enum class FieldsNeeded {
    all,
    sizeOnly,  // which fields were found, and sizeText; path and fileName are left empty
};

// Comma format: skipFields leading fields, then path, file name, three unused fields, and
// the rest of the line as the listed size. Spaces before a field are skipped; a field is
// taken only when a comma ends it. There is no quoting. separators: the line's commas as
// the text reader counted them, how many and where the last one is (line.size() for none).
ListingRecord parseCommaLine(std::string_view line, bytes::SeparatorCount separators,
                             std::int32_t skipFields, FieldsNeeded needed);

// Bare format: the line without its line end is the whole name; nothing is trimmed.
ListingRecord parseBareLine(std::string_view line);

// The debugging view of the listed size: the text as taken and the value it gives.
void reportListedSize(std::string_view sizeText, text::TextWriter& errors);

}  // namespace pagevet
