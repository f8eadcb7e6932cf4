#include "filedescriptor.h"

// Until the metadata engine exists, no file has metadata.
COleDateTime CFileDescriptor::GetCaptureDate(bool) { return m_captureDate; }
bool CFileDescriptor::CanReadMetadata() { return false; }
bool CFileDescriptor::IsCaptureDateType() const { return false; }
void CFileDescriptor::ForgetMetadata() {
    m_captureDate = COleDateTime();
    m_created = COleDateTime();
    m_modified = COleDateTime();
}
