/*
 * Carries out the capture-date actions' shared step for one file: a record with an outcome taken
 * ahead returns it at once, and any other goes to WriteCaptureDate with the subclass's date, span
 * and keep-modified choice.
 */
#include "capturedateexecute.h"

CCaptureDateExecute::CCaptureDateExecute(const DisplayList* files, bool riskAgreed,
                                         bool keepModified)
    : CExecute(files), m_riskAgreed(riskAgreed), m_keepModified(keepModified) {}

bool CCaptureDateExecute::ProcessFile(CFileDescriptor& file) {
    if (bool succeeded = false; TakeOutcomeAhead(file, succeeded))
        return succeeded;
    // The date goes in as a callback, so WriteCaptureDate chooses when ComputeNewDateText runs.
    return WriteCaptureDate(
        file,
        [this](CFileDescriptor& record, QString& message) {
            return ComputeNewDateText(record, message);
        },
        ShiftSeconds(), m_keepModified);
}

bool CCaptureDateExecute::CanStart() {
    return RunStartCheck(m_prompt, StartRefusal(), m_riskAgreed);
}

std::optional<std::int32_t> CCaptureDateExecute::ShiftSeconds() const {
    return std::nullopt;
}
