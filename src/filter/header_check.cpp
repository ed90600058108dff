// The file control record rules. Two zero bytes and a length that is a multiple of 512 are
// common (disk images, zero-filled files, other engines' pages), so with /V the bytes after
// the signature must be what a Btrieve file of that version holds there.
#include "filter/header_check.h"

#include <algorithm>
#include <array>

namespace pagevet {
namespace {

using Header = std::span<const unsigned char>;

constexpr std::array<unsigned char, signatureBytes> btrieve5Signature{0x00, 0x00};
constexpr std::array<unsigned char, signatureBytes> btrieve6Signature{'F', 'C'};

// The 5.x page size: a little-endian 16-bit number at offset 8 of the record.
constexpr std::size_t pageSizeOffset = 8;
constexpr unsigned pageSizeStep = 512;
constexpr unsigned largestPageSize = 4096;

bool startsWith(Header header, const std::array<unsigned char, signatureBytes>& signature) {
    return std::ranges::equal(header.first(signatureBytes), signature);
}

// Both versions follow the signature with two zero bytes.
bool zerosFollowSignature(Header header) {
    return header.size() >= 4 && header[2] == 0 && header[3] == 0;
}

bool isPageSize(unsigned size) {
    return size >= pageSizeStep && size <= largestPageSize && size % pageSizeStep == 0;
}

// A 5.x file is made of whole pages. The 32-bit length is taken unsigned here: from 2 GiB
// up it wraps to a negative number, whose bits are still the file's true length, and a page
// size that is no power of two (1536) divides that length, not the negative number.
bool isBtrieve5Record(Header header, std::int32_t length) {
    if (!zerosFollowSignature(header) || header.size() < pageSizeOffset + 2) {
        return false;
    }
    const unsigned pageSize =
        header[pageSizeOffset] | static_cast<unsigned>(header[pageSizeOffset + 1]) << 8U;
    return isPageSize(pageSize) && static_cast<std::uint32_t>(length) % pageSize == 0;
}

bool isBtrieve6Record(Header header) {
    return zerosFollowSignature(header);
}

}  // namespace

FileVerdict judgeHeader(const RunSettings& settings, Header header, std::int32_t length) {
    if (header.size() < signatureBytes) {
        return FileVerdict::shortRead;
    }
    const bool btrieve5 = settings.check5 && startsWith(header, btrieve5Signature);
    const bool btrieve6 = settings.check6 && startsWith(header, btrieve6Signature);
    if (!btrieve5 && !btrieve6) {
        return FileVerdict::wrongSignature;
    }
    if (!settings.verifyHeaders) {
        return FileVerdict::passes;
    }
    const bool fits = btrieve5 ? isBtrieve5Record(header, length) : isBtrieve6Record(header);
    return fits ? FileVerdict::passes : FileVerdict::notBtrieveHeader;
}

}  // namespace pagevet
