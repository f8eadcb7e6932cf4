#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QByteArray>
#include <QString>

#include "platform/oledatetime.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/actions/capturedateexecute.h"

// "Set JPEG EXIF Timestamp": writes a chosen date, time of day, or both into the capture
// date of each image; the seconds written are 00. With a step ("one step apart"), the n-th
// file the action takes in list order (counted from 0: folders, links not followed and types
// without a capture date left out) gets that date plus n steps, so that scanned prints keep
// their order in programs that sort by date. With a zone, the date is the wall-clock time in
// that zone, and the new text carries it ("2015:01:02 08:30:00+09:00").
//
// Threads: constructed, CanStart and the adapter on the user-interface thread; ProcessFile
// and ComputeNewDateText on the worker (and for the grid's "New date" column on the
// user-interface thread), reading only the options fixed at construction.
class CSetJPEGExifExecute : public CCaptureDateExecute {
public:
    struct Options {
        COleDateTime chosen; // the moment whose date and/or time is written
        bool changeDate = true;
        bool changeTime = true;
        bool agreed = false;          // the risk was accepted on the panel
        std::int64_t stepSeconds = 0; // between one file and the next; 0: the same date
        bool keepModified = false;    // each file keeps its modified date
        // The zone the chosen date is in (seconds east of UTC): the files' dates are said to
        // be in it (CaptureDateChange::zone); nullopt: the computer's, offsets kept as they are.
        std::optional<std::int64_t> zoneSeconds = std::nullopt;
    };

    CSetJPEGExifExecute(const DisplayList* files, const Options& options);
    // Stops a run that still goes on: the overrides ProcessFile calls are gone once this
    // destructor ends.
    ~CSetJPEGExifExecute() override;

    void PrepareRecords(std::span<CFileDescriptor* const> records) override;
    [[nodiscard]] std::unique_ptr<CVirtualFileListParent> CreateFileListParent() override;

    // The capture-date text the action would write into the file, or nullopt with the
    // reason in message. Reads the file's capture date only when one part is kept.
    [[nodiscard]] std::optional<QByteArray> ComputeNewDateText(CFileDescriptor& file,
                                                               QString& message) override;
    // An invalid chosen date, or neither date nor time chosen.
    [[nodiscard]] std::optional<QString> StartRefusal() const override;

    [[nodiscard]] const Options& GetOptions() const { return m_options; }

private:
    const Options m_options;
    // With a step: each listed file's place among the files the action takes, by path.
    std::unordered_map<QString, std::int64_t> m_places;
};

// Columns "Name", "Taken on" and the message. The adapter of "Adjust JPEG EXIF timestamp"
// shows the same under its own section name.
class CSetJPEGExifFileListParent : public CActionFileListParent {
public:
    using CActionFileListParent::CActionFileListParent;

    [[nodiscard]] QString GetSectionName() const override;
    [[nodiscard]] QString GetCellText(int row, int column) override;
    void SetupColumns(IFileListGrid& grid) override;
};

namespace SetExifText {
inline constexpr const char* InvalidDate = "Specified Date/Time value is invalid.";
inline constexpr const char* NoPartChosen =
    "You must select at least one of date and time options.";
} // namespace SetExifText
