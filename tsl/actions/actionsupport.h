#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/files.h"
#include "platform/oledatetime.h"
#include "tsl/actions/virtualfilelistparent.h"
#include "tsl/metadata/runjournal.h"
#include "tsl/metadata/exiftoolprotocol.h"

class CFileDescriptor;
class IFileListGrid;

// What the four actions share: their texts, the formats of their dates, the common part of
// their file-list adapters and the way their start checks speak to the user.

namespace ActionText {
inline constexpr const char* ExtensionNotSupported = "File extension not supported.";
inline constexpr const char* NoValidCaptureDate =
    "Failed to extract a valid date/time from the EXIF tag.";
inline constexpr const char* WriteFailed = "Failed to read EXIF info.";
inline constexpr const char* NoExifInformation = "No EXIF information found";
// A shifted or composed date that the date type can't hold (outside the years 100 to 9999).
inline constexpr const char* DateOutOfRange = "The new date lies outside the supported range.";
inline constexpr const char* FileNotFound =
    "The file was not found: it was moved or deleted after it was listed.";
// A creation date asked for where the file system keeps none (a file system without birth
// times); the modified date is never taken in its place.
inline constexpr const char* NoCreationDate =
    "The file system keeps no creation date for this file.";
// The message of a row that a stopped run never reached.
inline constexpr const char* NotProcessed = "Not processed: the run was stopped before this file.";
// The title of the column that shows what "Perform Changes" would write.
inline constexpr const char* NewDateColumn = "New date";
// The tooltip of the "Taken on" column of the action that makes it the creation date.
inline constexpr const char* TakenOnBecomesCreated =
    "When the picture was taken: \"Perform Changes\" makes this the file's new creation date";
} // namespace ActionText

// Why the record has no usable capture date: the file is gone or can't be looked at (the
// system's reason, such as "File name too long"), ExifTool gave no answer about it (the
// bridge's reason), or "Failed to extract a valid date/time from the EXIF tag.".
// Call after GetCaptureDate.
[[nodiscard]] QString NoCaptureDateMessage(const CFileDescriptor& file);

// The capture-date text that ExifTool writes: "YYYY:MM:DD HH:MM:SS".
[[nodiscard]] QByteArray FormatExifDateText(const COleDateTime::Fields& fields);
// The same with the zone after it ("2015:01:02 08:30:00+09:00") when one is given: the text of
// a new date that is said to be in that zone (seconds east of UTC).
[[nodiscard]] QByteArray FormatZonedDateText(const COleDateTime::Fields& fields,
                                             std::optional<std::int64_t> zone);
// A date in a grid cell: "%m/%d/%Y %I:%M:%S %p"; "Invalid DateTime" for an invalid date,
// empty for a null one.
[[nodiscard]] QString FormatCellDate(const COleDateTime& date);

// How an action computes the new capture date of a record: the date text, or nullopt with
// the reason in message.
using NewDateText = std::function<std::optional<QByteArray>(CFileDescriptor&, QString& message)>;

// Computes and writes the new capture date of the record's file. The read, computation and
// write hold the file's lock, so that another Tessel never writes the file in between: a
// capture date cached from a reading of the file as it no longer is (before another program
// wrote it) is read again under the lock and the date computed anew. On failure the record's
// message says why: compute's reason, the file's, or ExifTool's text ("Failed to read EXIF
// info." when it gave none). A text with a zone after it ("2015:01:02 08:30:00+09:00") names the
// zone of the new dates (CaptureDateChange::zone). The new date goes into every copy of the capture
// date that the file holds; with shiftSeconds, every copy moves by that span instead (and compute's
// date, the capture date moved so, is what the file then shows). Worker thread (or any thread not
// holding an executor's lock). With keepModified the file keeps its modified date; otherwise
// it is the moment of the write.
[[nodiscard]] bool WriteCaptureDate(CFileDescriptor& file, const NewDateText& compute,
                                    std::optional<std::int32_t> shiftSeconds = std::nullopt,
                                    bool keepModified = false);

// A capture date read ahead: the record it was given to, the file's stamp when it was read,
// and the file's stored dates then.
struct CaptureDateAhead {
    CFileDescriptor* record;
    platform::FileStamp stamp;
    std::vector<DateCopy> copies;
    // The modified and accessed times before the reading, for the journal.
    std::optional<JournalTimes> times;
    // Read in place, without ExifTool: its change is written in place too, file by file.
    bool inPlace = false;
};

// Reads the capture dates of records that are about to be processed ahead, several files per
// ExifTool request, as GetCaptureDate(utcToLocal) would find them; records of other types,
// with a date already cached, or whose date can't be read so, are left to GetCaptureDate.
// The dates given. Worker thread.
// With inPlaceOnly, only the dates that can be read in place are read.
std::vector<CaptureDateAhead> ReadCaptureDatesAhead(std::span<CFileDescriptor* const> records,
                                                    bool utcToLocal, bool inPlaceOnly = false);

// Writes the new capture dates of records read ahead, as a shift by seconds, in one ExifTool
// request for the files whose shift moves the same copies, where that writes exactly what the
// usual write would: a JPEG whose dates that the shift moves are all in EXIF, in the plain form,
// and stay so; newText(record) is the date the record then shows. The files of one request are
// together no bigger than ShiftRequestBytes (but for a single big one, which is left to the
// usual write). Each record written or failed so carries its outcome
// ahead (see TakeOutcomeAhead); the others are left to the usual write. Worker thread.
inline constexpr std::int64_t ShiftRequestBytes = 64 << 20;
// With keepModified each file keeps its modified time.
void ShiftCaptureDatesAhead(
    const std::vector<CaptureDateAhead>& dates, std::int32_t seconds,
    const std::function<std::optional<QByteArray>(CFileDescriptor&)>& newText,
    bool keepModified = false);

// Writes the new capture dates of records read in place ahead (CaptureDateAhead::inPlace) in
// place, together (WriteInPlaceTogether): newText(record) is the date the record then shows, and
// the change is the one the usual write makes of it, with shiftSeconds. A file with sidecars,
// or whose change touches other copies than the usual ones, is left to the usual write, as is
// every file that does not qualify there. Each record written or failed so carries its outcome
// ahead (see TakeOutcomeAhead). Worker thread.
void WriteInPlaceAhead(const std::vector<CaptureDateAhead>& dates,
                       std::optional<std::int32_t> shiftSeconds,
                       const std::function<std::optional<QByteArray>(CFileDescriptor&)>& newText,
                       bool keepModified);

// Whether the record was written ahead; then succeeded tells the outcome and a failure's
// reason is the record's message.
[[nodiscard]] bool TakeOutcomeAhead(CFileDescriptor& file, bool& succeeded);

// The text of the "Taken on" cell: empty for a folder, a link not followed and a type without
// capture date, the bridge's reason when ExifTool could not be asked (such as "ExifTool could
// not be started: ..."), "No EXIF information found" when ExifTool found none, otherwise the
// date.
// While a grid's CellDateReader is current on the calling thread, the text is that reader's
// answer, and empty until it has one.
// User-interface thread.
[[nodiscard]] QString CaptureDateCellText(CFileDescriptor& file, bool utcToLocal);

// How an executor's start check speaks to the user. The panels give the executors a
// prompt that shows message boxes and the "Please Confirm" dialog; without a prompt the
// refusals are silent and an unconfirmed risk refuses. User-interface thread.
class IStartPrompt {
public:
    virtual ~IStartPrompt() = default;
    // A message box without owner and caption, with the error icon.
    virtual void ShowError(const QString& text) = 0;
    // The confirmation rule of the actions that write into image files: agreed gives true;
    // otherwise the user is shown "Please Confirm" and the answer is false.
    [[nodiscard]] virtual bool ConfirmRisk(bool agreed) = 0;
};

// The start check of an action: refusal is the action's own reason not to start (none
// when its options are fine), then the risk confirmation when the action writes into image
// files.
[[nodiscard]] bool RunStartCheck(IStartPrompt* prompt, const std::optional<QString>& refusal,
                                 std::optional<bool> riskAgreed);

struct ColumnSpec {
    const char* title;
    int width;
    const char* toolTip = nullptr; // of the column's header
};

// The text of the "New date" cell: the date a run with the executor's NewDateSource would
// write into the record's file, computed by the code that writes it; the reason where the
// file would fail (FileRefusal, the action's reason, or WriteRefusal where the file could
// not be written now); empty for a folder, a link not followed and while the capture date
// it needs has not been read
// (the "Taken on" cell reads it: this cell never makes ExifTool read a file). A row that the
// executor's run changed shows the capture date its file holds now (what the run wrote).
// User-interface thread.
[[nodiscard]] QString NewDateCellText(CExecute& executor, CFileDescriptor& file);

// The adapter part common to the four actions: the row record (the processed copy when
// the executor holds one for the row's path, otherwise the display-list record, both found
// under the executor's lock), the images in column 0 (a ring for a row that a stopped run
// never reached), the message column's text and the column set-up. User-interface thread.
class CActionFileListParent : public CVirtualFileListParent {
public:
    using CVirtualFileListParent::CVirtualFileListParent;

    [[nodiscard]] int GetImageIndex(int row, int column) override;

protected:
    // nullptr when the row is out of range.
    [[nodiscard]] CFileDescriptor* RowRecord(int row) const;
    // The record's message, or for a row that the ended run never reached, that it was not
    // processed.
    [[nodiscard]] QString MessageText(const CFileDescriptor& record) const;
    void SetupColumnsOf(IFileListGrid& grid, std::span<const ColumnSpec> columns);
};

// The width a grid cell needs for the widest date FormatCellDate gives, in the grid's font.
[[nodiscard]] int WidestCellDateWidth(const IFileListGrid& grid);

// Column widths shared by the adapters, in pixels. A column of DateColumnWidth is widened to
// WidestCellDateWidth, and every column to its title, where the font needs more.
inline constexpr int NameColumnWidth = 150;
// The title of the column of each row's message.
inline constexpr const char* MessageColumnTitle = "Message";
inline constexpr int DateColumnWidth = 120;
inline constexpr int MessageColumnWidth = 150;
