#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "platform/oledatetime.h"
#include "tsl/actions/actionsupport.h"
#include "tsl/actions/execute.h"
#include "tsl/main/filedescriptor.h"

// "Copy RAW or JPEG EXIF timestamp to creation date": sets the file-system creation date
// (and, by option, the modified and accessed dates) of each photo or video to its capture
// date. The file's contents are never changed, and no time that was not asked for changes
// (but for one the new creation date would otherwise be later than). Where the file system
// keeps no changeable creation date, the modified and accessed dates asked for are still set
// and the row is partly done, saying that the creation date was left; with neither asked for
// the file fails untouched, with the reason as its message. A date the file system can't hold
// as a modified or accessed date (outside its range) leaves that time as it was too, and the
// row says so with the range the file system keeps.
//
// Threads: constructed, CanStart and the adapter on the user-interface thread; ProcessFile
// and ComputeNewDate on the worker, reading only the options fixed at construction.
class CCopyRawOrJPEGExecute : public CExecute {
public:
    struct Options {
        bool utcToLocal = false; // the stored capture date is UTC
        bool setCreated = true;  // always
        bool setModified = false;
        bool setAccessed = false;
    };

    CCopyRawOrJPEGExecute(const DisplayList* files, const Options& options);
    // Stops a run that still goes on: ProcessFile is gone once this destructor ends.
    ~CCopyRawOrJPEGExecute() override;

    [[nodiscard]] bool ProcessFile(CFileDescriptor& file) override;
    void PrepareRecords(std::span<CFileDescriptor* const> records) override;
    [[nodiscard]] std::unique_ptr<CVirtualFileListParent> CreateFileListParent() override;
    // Always true: this action writes no image contents.
    [[nodiscard]] bool CanStart() override;

    // The local date the file's times would be set to, or nullopt with the reason.
    [[nodiscard]] std::optional<COleDateTime> ComputeNewDate(CFileDescriptor& file,
                                                             QString& message);
    // What setting the file's times would come to, without writing: Succeeded, Partly with
    // the text its row would show, or Failed with the reason, as far as the file system
    // tells beforehand.
    [[nodiscard]] FileOutcome PreviewTimes(const CFileDescriptor& file, QString& message) const;
    // The new date is the local date of ComputeNewDate, and the outcome PreviewTimes's.
    [[nodiscard]] ChangePreview PreviewChange(CFileDescriptor& file) override;
    // Only the file times: the owner sets them without write access to the contents.
    [[nodiscard]] bool WritesContents() const override { return false; }

    [[nodiscard]] const Options& GetOptions() const { return m_options; }

private:
    // The row's text when the creation date was left and the other times asked for set;
    // beforehand, what a preview says of it.
    [[nodiscard]] QString PartlyDoneText(bool beforehand) const;
    // The row's text after SetFileTimes did part of what was asked: each time left and why,
    // then the times set.
    [[nodiscard]] QString PartlyDoneText(const CFileDescriptor& file) const;

    const Options m_options;
};

// Columns "Name", "Taken on" (converted from UTC with the executor's option), "Created",
// "New date" (the date the file's times would be set to, or why they would not be) and the
// message.
class CCopyRawOrJPEGFileListParent : public CActionFileListParent {
public:
    using CActionFileListParent::CActionFileListParent;

    [[nodiscard]] QString GetSectionName() const override;
    [[nodiscard]] QString GetCellText(int row, int column) override;
    void SetupColumns(IFileListGrid& grid) override;

private:
    // The "New date" cell, with the options of the executor's NewDateSource.
    [[nodiscard]] QString NewDateText(CFileDescriptor& record);
};
