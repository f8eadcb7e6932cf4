// The EXIF locator over whole files: whatever the bytes, every read stays inside the file,
// each field it reports lies inside the file and holds exactly the text it reports (up to a
// NUL), fields never share bytes, and the walk over a file on disk finds what the walk over the
// same bytes in memory finds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "fuzz/fuzzcheck.h"
#include "tsl/metadata/exiflocator.h"

namespace {

bool SameLocation(const std::optional<exiflocator::Location>& a,
                  const std::optional<exiflocator::Location>& b) {
    if (!a || !b)
        return !a && !b;
    return a->bigEndian == b->bigEndian && a->fields == b->fields && a->xmp == b->xmp &&
           a->extendedXmp == b->extendedXmp && a->iptc == b->iptc &&
           a->secondExif == b->secondExif && a->makerNote == b->makerNote &&
           a->subIfds == b->subIfds && a->moreIfds == b->moreIfds &&
           a->otherDirectory == b->otherDirectory && a->otherSegment == b->otherSegment &&
           a->trailer == b->trailer && a->make == b->make;
}

bool IsReported(const exiflocator::Field& field) {
    using namespace exiflocator;
    switch (field.tag) {
    case ModifyDateTag:
    case DateTimeOriginalTag:
    case CreateDateTag:
    case OffsetTimeTag:
    case OffsetTimeOriginalTag:
    case OffsetTimeDigitizedTag:
    case SubSecTimeTag:
    case SubSecTimeOriginalTag:
    case SubSecTimeDigitizedTag:
    case PreviewDateTimeTag:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::optional<exiflocator::Location> inMemory = exiflocator::LocateInBytes(bytes);

    // Every read the walk asks for lies inside the file.
    const exiflocator::ReadAt checkedRead = [bytes](std::uint64_t offset,
                                                    std::span<std::uint8_t> into) {
        FUZZ_CHECK(offset <= bytes.size() && into.size() <= bytes.size() - offset);
        std::memcpy(into.data(), bytes.data() + offset, into.size());
        return true;
    };
    FUZZ_CHECK(SameLocation(exiflocator::Locate(checkedRead, size), inMemory));

    if (inMemory) {
        const std::vector<exiflocator::Field>& fields = inMemory->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const exiflocator::Field& f = fields[i];
            FUZZ_CHECK(IsReported(f));
            FUZZ_CHECK(f.count > 0 && f.offset <= size && f.count <= size - f.offset);
            FUZZ_CHECK(f.text.size() <= f.count);
            FUZZ_CHECK(std::memcmp(data + f.offset, f.text.data(), f.text.size()) == 0);
            FUZZ_CHECK(f.text.find('\0') == std::string::npos);
            if (f.text.size() < f.count)
                FUZZ_CHECK(data[f.offset + f.text.size()] == 0);
            for (std::size_t j = 0; j < i; ++j) {
                FUZZ_CHECK(!(fields[j].tag == f.tag && fields[j].ifd == f.ifd));
                FUZZ_CHECK(f.offset + f.count <= fields[j].offset ||
                           fields[j].offset + fields[j].count <= f.offset);
            }
        }
        FUZZ_CHECK(!inMemory->CoversEveryDate() ||
                   !(inMemory->xmp || inMemory->iptc || inMemory->secondExif));
    }

    // The same walk over the bytes as a file.
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd >= 0) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (done == size)
            FUZZ_CHECK(SameLocation(exiflocator::LocateInFile(fd), inMemory));
        close(fd);
    }
    return 0;
}
