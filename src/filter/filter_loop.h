// The filter: read the listing line by line, decide each line's fate, pass or report.
#pragma once

#include <string_view>

#include "cli/run_settings.h"
#include "filter/file_check.h"
#include "filter/line_fate.h"
#include "filter/listing_parser.h"
#include "platform/byte_blocks.h"
#include "platform/platform.h"
#include "platform/text_writer.h"

namespace pagevet {

// Exit statuses of a filter run.
inline constexpr int exitFinished = 0;  // ran to the end of input
inline constexpr int exitIoError = 2;   // standard input or output failed

// Makes a line's fate out of it, and writes what that fate shows. Holds nothing between
// lines: a line's answer depends on the line and its file alone.
class LineFilter {
  public:
    LineFilter(const RunSettings& settings, platform::TextWriter& output,
               platform::TextWriter& errors);

    // A line as read, its line end included when it had one, holding no NUL byte, and
    // the count of its commas with where the last one is.
    [[nodiscard]] LineFate fateOf(std::string_view line, platform::ByteCount commas) const;

    // A line holding a NUL byte: text after a NUL could never be passed as read, nor named
    // to the system, so such a line is damaged, not a listing line.
    [[nodiscard]] static LineFate fateOfLineWithNul(std::string_view line);

    // The first characters of a line too long to be a listing line; the rest of it is
    // never seen here.
    [[nodiscard]] static LineFate fateOfOverlongLine(std::string_view head);

    // Writes everything the line's fate shows, in order: its listed size when debugging,
    // then the pass or the message of its route. name and file: the file's joined name
    // and what checking it found, for a line routed to the file check.
    void answer(const LineFate& fate, const JoinedName& name, const FileCheckResult& file);

  private:
    void answerFileCheck(std::string_view line, const JoinedName& name,
                         const FileCheckResult& file);
    void passLine(std::string_view line);
    void reportLineWithItsOwnEnd(std::string_view line);
    void reportLineAddingAnEnd(std::string_view text);

    const RunSettings& settings_;
    platform::TextWriter& output_;
    platform::TextWriter& errors_;
    FieldsNeeded fieldsNeeded_;
};

// Filters standard input to standard output until the input ends or output fails.
// Returns the exit status.
int runFilter(const RunSettings& settings, const platform::Console& console,
              platform::TextWriter& errors);

}  // namespace pagevet
