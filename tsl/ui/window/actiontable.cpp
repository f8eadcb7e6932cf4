/*
 * Supplies the main dialog's default actions as one shared table, whose factories create a new
 * panel at each call; CMainDlg::CreateChildPane then gives that panel its parent.
 */
#include "tsl/ui/window/actiontable.h"

#include "tsl/ui/panels/adjustjpegexiftimestampdlg.h"
#include "tsl/ui/panels/copyfilecreationdatetoexifdlg.h"
#include "tsl/ui/panels/copyraworjpegdlg.h"
#include "tsl/ui/panels/setexifjpegtimestampdlg.h"
#include "tsl/resources/dialogtemplate.h"

// The selector position is saved as LastActionIndex, so reordering the entries makes a stored
// index open another action.
const std::vector<ActionEntry>& DefaultActions() {
    // Static because CMainDlg keeps the table's address after this call returns.
    static const std::vector<ActionEntry> actions = {
        {QStringLiteral("Set JPEG EXIF Timestamp"),
         [] { return static_cast<CBaseChangeDlg*>(new CSetExifJPEGTimestampDlg()); },
         Template::SetExifJPEG},
        {QStringLiteral("Copy RAW or JPEG EXIF timestamp to creation date"),
         [] { return static_cast<CBaseChangeDlg*>(new CCopyRawOrJPEGDlg()); },
         Template::CopyRawOrJPEG},
        {QStringLiteral("Copy file creation or modified date to JPEG EXIF timestamp"),
         [] { return static_cast<CBaseChangeDlg*>(new CCopyFileCreationDateToExifDlg()); },
         Template::CopyFileCreationDate},
        {QStringLiteral("Adjust JPEG EXIF timestamp"),
         [] { return static_cast<CBaseChangeDlg*>(new CAdjustJpegExifTimestampDlg()); },
         Template::AdjustJpegExif},
    };
    return actions;
}
