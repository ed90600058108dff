// Names for the cases of parameterised tables: each case's test is named after what it
// shows, the same in every build, so that CTest lists it readably and `ctest -R` can pick it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace pagevet::testing {

// A case's description as a test name may spell it: letters and digits are kept, and
// anything else starts a new word with a capital ("crlf split across reads" becomes
// CrlfSplitAcrossReads; a name already spelt that way stays as it is).
inline std::string testNameOf(std::string_view description) {
    std::string name;
    bool wordStarts = true;
    for (const char c : description) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) == 0) {
            wordStarts = true;
            continue;
        }
        name += wordStarts ? static_cast<char>(std::toupper(byte)) : c;
        wordStarts = false;
    }
    return name;
}

// The name generator of a table whose cases carry their description as `name`.
struct NameOfCase {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return testNameOf(info.param.name);
    }
};

}  // namespace pagevet::testing
