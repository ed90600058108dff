// What one listing line says: views into the line, valid while the line is.
#pragma once

#include <string_view>

namespace pagevet {

struct ListingRecord {
    std::string_view path;      // directory, normally ending with its separator
    std::string_view fileName;  // appended to path as it stands
    // The three fields between the file name and the size are not kept: nothing is
    // decided by them.
    std::string_view sizeText;  // the rest of the line, line end included
    bool hasPath = false;       // a path field was found
    bool hasFileName = false;   // a file name field was found
    // The line is in the comma format, and sizeText is its listed size; a bare line has
    // no size.
    bool isCommaLine = false;

    // A line names a file only when both path and file name were taken from it.
    [[nodiscard]] bool namesFile() const { return hasPath && hasFileName; }
};

}  // namespace pagevet
