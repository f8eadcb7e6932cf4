#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include "tsl/actions/actionsupport.h"
#include "tsl/actions/capturedateexecute.h"

// "Copy file creation or modified date to JPEG EXIF timestamp": writes the file's creation
// date, its last-modified date, the date in its name, the moment of its GPS fix or its EXIF
// digitized date (CreateDate) as its capture date (seconds included), in local time or in
// the zone chosen. A file whose modified date is copied keeps it.
//
// Threads: constructed, CanStart and the adapter on the user-interface thread; ProcessFile
// and ComputeNewDateText on the worker (and for the grid's "New date" column on the
// user-interface thread), reading only the options fixed at construction.
class CCopyFileCreationDateExecute : public CCaptureDateExecute {
public:
    // The values are the ones the panel's setting keeps.
    enum class DateSource { Created = 0, Modified = 1, Name = 2, Gps = 3, Digitized = 4 };
    struct Options {
        DateSource source = DateSource::Created;
        bool agreed = false;
        // The zone the new dates are said to be in (seconds east of UTC;
        // CaptureDateChange::zone): a UTC moment (GPS, PXL_ names) and a file time are written
        // as their moment's wall-clock time in that zone, a wall-clock date (a name's, the
        // digitized date) as it is. nullopt: local time, offsets kept as they are.
        std::optional<std::int64_t> zoneSeconds = std::nullopt;
    };

    CCopyFileCreationDateExecute(const DisplayList* files, const Options& options);
    // Stops a run that still goes on: the overrides ProcessFile calls are gone once this
    // destructor ends.
    ~CCopyFileCreationDateExecute() override;

    [[nodiscard]] std::unique_ptr<CVirtualFileListParent> CreateFileListParent() override;

    // The capture-date text the action would write, or nullopt with the reason (the
    // system's text when the file's times can't be read; "The file system keeps no creation
    // date for this file." for the creation date of a file system without one; "The file
    // name holds no date.", "The file holds no GPS date." or "The file holds no EXIF
    // digitized date." when the source chosen gives none).
    [[nodiscard]] std::optional<QByteArray> ComputeNewDateText(CFileDescriptor& file,
                                                               QString& message) override;

    [[nodiscard]] const Options& GetOptions() const { return m_options; }

private:
    const Options m_options;
};

// Columns "Name", "Taken on", "Created or Modified" (the date the executor copies) and the
// message.
class CCopyFileCreationDateFileListParent : public CActionFileListParent {
public:
    using CActionFileListParent::CActionFileListParent;

    [[nodiscard]] QString GetSectionName() const override;
    [[nodiscard]] QString GetCellText(int row, int column) override;
    void SetupColumns(IFileListGrid& grid) override;
};
