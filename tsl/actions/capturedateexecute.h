#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

#include "tsl/actions/actionsupport.h"
#include "tsl/actions/execute.h"

// The base of the actions that write a new capture date into image files ("Set JPEG EXIF
// Timestamp", the copy of a file date to the capture date, "Adjust JPEG EXIF timestamp").
// Their run takes the same steps for every file: a record that PrepareRecords wrote ahead
// takes that outcome; any other has its new date computed and written under the file's lock
// (WriteCaptureDate). Their start check is the same too: the action's own refusal, then the
// risk confirmation. A subclass gives the new date (ComputeNewDateText), its refusal where
// its options can refuse a run (StartRefusal), and the span of a write that moves every copy
// of the date instead of setting it (ShiftSeconds).
//
// Threads: as CExecute. A subclass stops a run that still goes on in its own destructor,
// since ProcessFile calls its overrides.
class CCaptureDateExecute : public CExecute {
public:
    [[nodiscard]] bool ProcessFile(CFileDescriptor& file) final;
    [[nodiscard]] bool CanStart() final;
    [[nodiscard]] std::optional<QByteArray> ComputeNewDateText(CFileDescriptor& file,
                                                               QString& message) override = 0;

    void SetStartPrompt(IStartPrompt* prompt) { m_prompt = prompt; }

protected:
    // riskAgreed: the risk of writing into image files was accepted on the panel;
    // keepModified: each file keeps its modified date (otherwise it is the moment of writing).
    CCaptureDateExecute(const DisplayList* files, bool riskAgreed, bool keepModified = false);

    [[nodiscard]] bool KeepsModifiedDates() const { return m_keepModified; }

    // The span by which a write moves every copy of the capture date (the computed date is
    // then what the file shows afterwards); nullopt for a write that sets the computed date,
    // as the default has it.
    [[nodiscard]] virtual std::optional<std::int32_t> ShiftSeconds() const;

private:
    const bool m_riskAgreed;
    const bool m_keepModified;
    IStartPrompt* m_prompt = nullptr;
};
