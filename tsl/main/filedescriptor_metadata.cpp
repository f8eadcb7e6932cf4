#include "filedescriptor.h"

#include "platform/codepage.h"
#include "platform/files.h"
#include "tsl/metadata/capturedate.h"
#include "tsl/metadata/exiftoolbridge.h"

// A date once found stays until ForgetMetadata; an invalid one is kept without a new attempt;
// a file without a capture date is searched again on every call.
COleDateTime CFileDescriptor::GetCaptureDate(bool utcToLocal) {
    if (m_cachedOnly) {
        const bool stale = m_readAheadStamp && utcToLocal != m_readAheadUtc;
        if (stale || (IsUnsetDate(m_captureDate) && !m_captureLooked)) {
            m_captureWanted = true;
            return COleDateTime();
        }
        return m_captureDate;
    }
    if (m_readAheadStamp) {
        // A date read ahead holds only for the file as it was then.
        if (utcToLocal != m_readAheadUtc || platform::GetFileStamp(m_path) != m_readAheadStamp)
            m_captureDate = COleDateTime();
        m_readAheadStamp.reset();
    }
    if (IsUnsetDate(m_captureDate)) {
        std::string failure;
        // Taken before the reading: a file written meanwhile no longer matches it.
        m_captureStamp = platform::GetFileStamp(m_path);
        m_captureDate = ExtractCaptureDate(m_path, utcToLocal, &failure);
        m_captureDateFailure = QString::fromStdString(failure);
        m_captureLooked = true;
    }
    return m_captureDate;
}

void CFileDescriptor::SetReadAheadCaptureDate(const COleDateTime& date, bool utcToLocal,
                                              const platform::FileStamp& stamp) {
    m_captureDate = date;
    m_readAheadUtc = utcToLocal;
    m_readAheadStamp = stamp;
    m_captureStamp = stamp;
    m_captureLooked = true;
}

void CFileDescriptor::ForgetCaptureDate() {
    m_captureDate = COleDateTime();
    m_readAheadStamp.reset();
    m_captureStamp.reset();
    m_captureDateFailure.clear();
    m_captureLooked = false;
    ExifToolBridge::Instance().ForgetTagListing(ListingKey(m_path));
}

// Any file whose extension ExifTool is given counts as readable while the bridge runs.
bool CFileDescriptor::CanReadMetadata(QString* whyNot) {
    ExifToolFileName name(m_path, false);
    std::string error;
    const std::shared_ptr<const TagList> listing =
        ExifToolBridge::Instance().ReadTagListing(ListingKey(m_path), name.ToolPath(), &error);
    name.Finish();
    if (whyNot)
        *whyNot = listing ? QString() : QString::fromStdString(error);
    return listing != nullptr;
}

bool CFileDescriptor::IsCaptureDateType() const {
    return ExifToolBridge::Instance().IsCaptureDateType(
        platform::WideToAnsi(m_path.toLower()).toStdString());
}

void CFileDescriptor::ForgetMetadata() {
    m_captureDate = COleDateTime();
    m_readAheadStamp.reset();
    m_captureStamp.reset();
    m_captureDateFailure.clear();
    m_captureLooked = false;
    m_created = COleDateTime();
    m_modified = COleDateTime();
    ExifToolBridge::Instance().ForgetTagListing(ListingKey(m_path));
}
