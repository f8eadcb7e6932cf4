#include "nativedates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/nativepath.h"

namespace nativedates {

namespace {

using exiflocator::Field;
using exiflocator::Ifd;
using exiflocator::Location;

// The bytes at the start of a file that hold the metadata of nearly every photo: read at once,
// so that the walk over them is one read.
constexpr std::size_t HeadBytes = 128 * 1024;
// The unit the file system writes whole: one write within it changes all of it or nothing.
constexpr std::uint64_t PageBytes = 4096;

// A copy's group and tag as ExifTool names them; null for a field that is no copy it lists
// (the sub-seconds) or that sits where this part does not follow ExifTool's order.
struct CopyName {
    const char* group;
    const char* tag;
};
std::optional<CopyName> NameOf(const Field& field) {
    using namespace exiflocator;
    switch (field.tag) {
    case ModifyDateTag:
        if (field.ifd == Ifd::Ifd0)
            return CopyName{"IFD0", "ModifyDate"};
        if (field.ifd == Ifd::Ifd1)
            return CopyName{"IFD1", "ModifyDate"};
        return std::nullopt;
    case DateTimeOriginalTag:
        return CopyName{"ExifIFD", "DateTimeOriginal"};
    case CreateDateTag:
        return CopyName{"ExifIFD", "CreateDate"};
    case OffsetTimeOriginalTag:
        return CopyName{"ExifIFD", "OffsetTimeOriginal"};
    case OffsetTimeDigitizedTag:
        return CopyName{"ExifIFD", "OffsetTimeDigitized"};
    case OffsetTimeTag:
        return CopyName{"ExifIFD", "OffsetTime"};
    default:
        return std::nullopt;
    }
}

bool IsListedTag(std::uint16_t tag) {
    using namespace exiflocator;
    return tag == ModifyDateTag || tag == DateTimeOriginalTag || tag == CreateDateTag ||
           tag == OffsetTimeOriginalTag || tag == OffsetTimeDigitizedTag || tag == OffsetTimeTag;
}

bool IsOffsetTag(std::uint16_t tag) {
    using namespace exiflocator;
    return tag == OffsetTimeOriginalTag || tag == OffsetTimeDigitizedTag || tag == OffsetTimeTag;
}

bool Digits(std::string_view text, std::initializer_list<std::size_t> at) {
    return std::all_of(at.begin(), at.end(),
                       [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; });
}

// "YYYY:MM:DD HH:MM:SS", digits only (a zero date included: ExifTool prints it as stored).
bool IsPlainDate(std::string_view text) {
    return text.size() == 19 && text[4] == ':' && text[7] == ':' && text[10] == ' ' &&
           text[13] == ':' && text[16] == ':' &&
           Digits(text, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18});
}

// "+HH:MM" or "-HH:MM".
bool IsPlainOffset(std::string_view text) {
    return text.size() == 6 && (text[0] == '+' || text[0] == '-') && text[3] == ':' &&
           Digits(text, {1, 2, 4, 5});
}

// Whether a field's text is the plain form of its tag, filling its bytes but for the NUL: the
// form ExifTool lists unchanged and writes back into the same bytes.
bool IsPlainField(std::uint16_t tag, std::string_view text, std::uint32_t count) {
    if (count != text.size() + 1)
        return false;
    return IsOffsetTag(tag) ? IsPlainOffset(text) : IsPlainDate(text);
}

int OpenForReading(const QString& path) {
    const QByteArray name = platform::NativePath(path);
    // Only a regular file is opened: opening a device can have effects of its own.
    struct stat st {};
    if (stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    // Reading leaves the accessed time where the system lets us say so.
    int fd = open(name.constData(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = open(name.constData(), flags);
    return fd;
}

// Reads exactly into.size() bytes at offset; 0 or the errno value (EIO for a short file).
int ReadExactly(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n =
            pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::optional<Location> LocateFast(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // One read of the file's head; what lies beyond it is read where the walk goes.
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, HeadBytes)));
    if (ReadExactly(fd, 0, head) != 0)
        return std::nullopt;
    const exiflocator::ReadAt read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset <= head.size() && into.size() <= head.size() - offset) {
            std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(offset), into.size(),
                        into.begin());
            return true;
        }
        return ReadExactly(fd, offset, into) == 0;
    };
    return exiflocator::Locate(read, size);
}

constexpr char AsItWas[] = "; the file was left as it was";
constexpr char ChangedText[] =
    "The file was changed by another program since its dates were read; it was left as it was.";

} // namespace

bool IsNativeType(const QString& path) {
    static constexpr std::array<std::string_view, 9> types = {
        ".jpg", ".jpeg", ".tif", ".tiff", ".dng", ".nef", ".nrw", ".cr2", ".pef"};
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return false;
    const std::string extension = path.mid(dot).toLower().toStdString();
    return std::find(types.begin(), types.end(), extension) != types.end();
}

std::optional<std::vector<DateCopy>> CopiesOf(const Location& location) {
    if (!location.CoversEveryDate())
        return std::nullopt;
    // In the order ExifTool lists them: by the order of the tags asked for, and within a tag
    // in the order of the file's IFDs (IFD0 before IFD1).
    static constexpr std::uint16_t order[] = {
        exiflocator::DateTimeOriginalTag,    exiflocator::CreateDateTag,
        exiflocator::ModifyDateTag,          exiflocator::OffsetTimeOriginalTag,
        exiflocator::OffsetTimeDigitizedTag, exiflocator::OffsetTimeTag};
    for (const Field& field : location.fields) {
        if (!IsListedTag(field.tag))
            continue;
        // A copy where ExifTool would list it in another order (a capture date in IFD0, say),
        // or in a form it would not print as it stands, is left to ExifTool.
        if (!NameOf(field) || (field.tag != exiflocator::ModifyDateTag && field.ifd != Ifd::Exif))
            return std::nullopt;
        if (!IsPlainField(field.tag, field.text, field.count))
            return std::nullopt;
    }
    std::vector<DateCopy> copies;
    for (const std::uint16_t tag : order)
        for (const Ifd ifd : {Ifd::Ifd0, Ifd::Exif, Ifd::Ifd1})
            if (const Field* field = location.Find(tag, ifd))
                copies.push_back({NameOf(*field)->group, NameOf(*field)->tag, field->text});
    return copies;
}

std::optional<std::vector<DateCopy>> ReadCopies(int fd, const QString& path) {
    if (!IsNativeType(path))
        return std::nullopt;
    const std::optional<Location> location = LocateFast(fd);
    if (!location)
        return std::nullopt;
    return CopiesOf(*location);
}

std::optional<std::vector<DateCopy>> ReadCopies(const QString& path) {
    if (!IsNativeType(path))
        return std::nullopt;
    const int fd = OpenForReading(path);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<DateCopy>> copies = ReadCopies(fd, path);
    close(fd);
    return copies;
}

std::optional<PatchBytes> PreparePatch(const PhotoLock& photo,
                                       const std::vector<CopyAssignment>& assignments,
                                       std::string& error) {
    error.clear();
    if (assignments.empty() || !IsNativeType(photo.Path()))
        return std::nullopt;
    // A file that changed since it was locked (by a program that takes no lock) was read
    // before its change: the dates to write were worked out from what it no longer holds.
    if (!photo.Unchanged()) {
        error = ChangedText;
        return std::nullopt;
    }
    const int fd = photo.Descriptor();
    const std::optional<Location> location = LocateFast(fd);
    if (!location || !CopiesOf(*location))
        return std::nullopt;
    // Each assignment to the field it names, with the field's new text.
    struct Change {
        const Field* field;
        std::string text;
    };
    std::vector<Change> changes;
    for (const CopyAssignment& a : assignments) {
        const auto field =
            std::find_if(location->fields.begin(), location->fields.end(), [&](const Field& f) {
                const std::optional<CopyName> name = NameOf(f);
                return IsListedTag(f.tag) && name && a.group == name->group && a.tag == name->tag;
            });
        if (field == location->fields.end() || !IsPlainField(field->tag, a.text, field->count))
            return std::nullopt;
        if (std::any_of(changes.begin(), changes.end(),
                        [&](const Change& c) { return c.field == &*field; }))
            return std::nullopt;
        changes.push_back({&*field, a.text});
    }
    std::uint64_t first = UINT64_MAX;
    std::uint64_t end = 0;
    for (const Change& change : changes) {
        first = std::min(first, change.field->offset);
        end = std::max(end, change.field->offset + change.field->count);
    }
    if (first / PageBytes != (end - 1) / PageBytes)
        return std::nullopt;
    // The bytes from the first field to the end of the last, as they are now: the fields must
    // still hold their old texts (nobody changed them since they were located), and the bytes
    // between them are written back as they are.
    PatchBytes patch{first, std::vector<std::uint8_t>(static_cast<std::size_t>(end - first))};
    if (const int read = ReadExactly(fd, first, patch.bytes); read != 0) {
        error = std::string("The file could not be read: ") + std::strerror(read) + AsItWas;
        return std::nullopt;
    }
    for (Change& change : changes) {
        std::uint8_t* at = patch.bytes.data() + (change.field->offset - first);
        if (std::memcmp(at, change.field->text.data(), change.field->text.size()) != 0 ||
            at[change.field->text.size()] != 0)
            return std::nullopt;
        std::memcpy(at, change.text.data(), change.text.size());
    }
    return patch;
}

bool WritePatch(const PhotoLock& photo, const PatchBytes& patch, std::string& error) {
    if (!photo.Unchanged()) {
        error = ChangedText;
        return false;
    }
    KillPointBeforeWrite(patch.bytes.size());
    ssize_t written = -1;
    do
        written = pwrite(photo.Descriptor(), patch.bytes.data(), patch.bytes.size(),
                         static_cast<off_t>(patch.offset));
    while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(patch.bytes.size()))
        return true;
    const int why = written < 0 ? errno : EIO;
    error = std::string("The new dates could not be written: ") + std::strerror(why);
    // A short write within one page is not known to happen; say what may be left.
    if (written > 0)
        error += "; the file may hold part of them";
    else
        error += AsItWas;
    return false;
}

std::vector<std::string> MakeDurable(std::span<const PhotoLock* const> photos) {
    std::vector<std::string> errors(photos.size());
    // The files by the file system they are on: one of several is made durable with the
    // whole file system, which waits for the disk once instead of once per file.
    std::vector<bool> done(photos.size(), false);
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (done[i])
            continue;
        std::vector<std::size_t> same;
        for (std::size_t k = i; k < photos.size(); ++k)
            if (!done[k] && photos[k]->Stamp().device == photos[i]->Stamp().device) {
                same.push_back(k);
                done[k] = true;
            }
        const int fd = photos[i]->Descriptor();
        if ((same.size() == 1 ? fdatasync(fd) : syncfs(fd)) == 0)
            continue;
        const std::string error =
            std::string("The new dates could not be made durable: ") + std::strerror(errno);
        for (const std::size_t k : same)
            errors[k] = error;
    }
    return errors;
}

bool ConfirmPatch(const PhotoLock& photo, const PatchBytes& patch, bool keepModified,
                  std::string& error) {
    std::vector<std::uint8_t> back(patch.bytes.size());
    if (ReadExactly(photo.Descriptor(), patch.offset, back) != 0 || back != patch.bytes) {
        error = "The new dates did not read back as written; the file may hold part of them.";
        return false;
    }
    // The write moved the modified time to now.
    if (keepModified)
        photo.PutModifiedTimeBack();
    return true;
}

PatchResult Patch(const PhotoLock& photo, const std::vector<CopyAssignment>& assignments,
                  bool keepModified, std::string& error) {
    const std::optional<PatchBytes> patch = PreparePatch(photo, assignments, error);
    if (!patch)
        return error.empty() ? PatchResult::NotNative : PatchResult::Failed;
    if (!WritePatch(photo, *patch, error))
        return PatchResult::Failed;
    const PhotoLock* const one[] = {&photo};
    if (std::string durable = MakeDurable(one).front(); !durable.empty()) {
        error = std::move(durable);
        return PatchResult::Failed;
    }
    return ConfirmPatch(photo, *patch, keepModified, error) ? PatchResult::Written
                                                            : PatchResult::Failed;
}

} // namespace nativedates
