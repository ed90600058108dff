// How often a separator byte occurs in a span of text, and where the last one is: what a
// listing line's commas say about its fields. On its own, so that the code that reads the
// count need not see how it is made.
#pragma once

#include <cstddef>

namespace pagevet::bytes {

struct SeparatorCount {
    std::size_t count = 0;
    // The position of the last separator; the span's length when there is none.
    std::size_t lastAt = 0;
};

}  // namespace pagevet::bytes
