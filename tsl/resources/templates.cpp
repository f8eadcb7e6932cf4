/*
 * Holds the layout of each dialog and pane as a table and hands it out by number. The tables are
 * built together on the first lookup, kept in a map for the rest of the process and never changed,
 * so callers share them by pointer. The main window reserves two places, one for an action panel
 * and one for the file selection, and the child panes are sized against these. Positions are fixed
 * numbers, so moving or widening one control means checking its neighbours by hand.
 */
#include "tsl/resources/dialogtemplate.h"

#include <map>

#include "platform/product.h"

#include "tsl/resources/aboutcontrols.h"
#include "tsl/resources/adjustjpegexifcontrols.h"
#include "tsl/resources/confirmwarningcontrols.h"
#include "tsl/resources/copyfilecreationdatecontrols.h"
#include "tsl/resources/copyraworjpegcontrols.h"
#include "tsl/resources/editdatecontrols.h"
#include "tsl/resources/fileselectioncontrols.h"
#include "tsl/resources/maincontrols.h"
#include "tsl/resources/panelcontrols.h"
#include "tsl/resources/setexifjpegcontrols.h"

namespace {

using K = ControlKind;

// The template number is written twice, as the map key and as the first field. Lookup uses only
// the key, so a mismatch would go unnoticed there. Texts are kept as bare pointers, which holds
// because they are string literals; one built at run time would have to outlive the map.
std::map<int, DialogTemplate> MakeTemplates() {
    std::map<int, DialogTemplate> t;

    // The product name is joined to "About " by the compiler, so TSL_PRODUCT_NAME must be a string
    // literal and not a variable.
    t[Template::About] = {
        Template::About,
        "About " TSL_PRODUCT_NAME,
        180,
        62,
        false,
        {
            {-1, K::Label, TSL_PRODUCT_NAME, 10, 8, 160, 9},
            {AboutControl::Version, K::Label, "Version:", 10, 20, 160, 9},
            {-1, K::Label, "Changes the capture dates of photos in batches.", 10, 32, 160, 9},
            {1, K::DefaultPushButton, "OK", 120, 44, 50, 14},
        }};

    // The divider at x = 307 splits the window: places for panes on the left up to 305, the file
    // list from 308 to 562 on the right. The panel place covers y 36 to 244 and the file selection
    // 248 to 272, with an etched line at 247 between them. The small buttons are 13 wide and 14
    // apart, so another in that row would start at x = 354.
    t[Template::MainDialog] = {
        Template::MainDialog,
        TSL_PRODUCT_NAME,
        562,
        298,
        false,
        {
            {MainControl::ActionSelector, K::DropDownList, "", 50, 12, 243, 98},
            {-1, K::RightLabel, "Action:", 5, 14, 36, 8},
            {MainControl::PanelPlace, K::Frame, "", 0, 36, 305, 208},
            {MainControl::FileSelectionPlace, K::Frame, "", 0, 248, 305, 24},
            {MainControl::FileList, K::Frame, "", 308, 0, 254, 258},
            {MainControl::AddButton, K::PushButton, "", 312, 260, 13, 11},
            {MainControl::RemoveButton, K::PushButton, "", 326, 260, 13, 11},
            {MainControl::ClearButton, K::PushButton, "", 340, 260, 13, 11},
            {MainControl::PerformButton, K::DefaultPushButton, "Perform Changes", 471, 280, 84, 15},
            {MainControl::ActionLine, K::EtchedHLine, "", 2, 34, 307, 1},
            {MainControl::PanelLine, K::EtchedHLine, "", 2, 247, 306, 1},
            {MainControl::BottomLine, K::EtchedHLine, "", 1, 273, 308, 2},
            {MainControl::GridLine, K::EtchedHLine, "", 308, 257, 254, 1},
            {MainControl::ButtonsLine, K::EtchedHLine, "", 304, 273, 258, 1},
            {MainControl::DividerLine, K::EtchedVLine, "", 307, 0, 1, 274},
        }};

    // This pane is 305 by 22 and goes into a place of 305 by 24. The row is almost full: the last
    // box ends at 244 + 60 = 304, so a longer text needs room taken from the others.
    t[Template::FileSelection] = {
        Template::FileSelection,
        "",
        305,
        22,
        true,
        {
            {-1, K::RightLabel, "Process:", 5, 8, 36, 8},
            {FileSelectionControl::Files, K::CheckBox, "Files", 49, 8, 30, 9},
            {FileSelectionControl::Folders, K::CheckBox, "Folders", 84, 8, 39, 9},
            {FileSelectionControl::Subfolders, K::CheckBox, "Subfolders and their contents", 130, 8,
             111, 9},
            {FileSelectionControl::FollowLinks, K::CheckBox, "Follow links", 244, 8, 60, 9},
        }};

    // The edit field and the Cancel button both end at x = 129 (53 + 76 and 89 + 40); change them
    // together to keep that edge.
    t[Template::EditDate] = {Template::EditDate,
                             "Edit date",
                             136,
                             55,
                             false,
                             {
                                 {-1, K::Label, "YYYY-MM-DD", 57, 10, 61, 9},
                                 {-1, K::Label, "Date:", 7, 23, 34, 9},
                                 {EditDateControl::Date, K::Edit, "", 53, 20, 76, 15},
                                 {1, K::DefaultPushButton, "OK", 55, 37, 32, 14},
                                 {2, K::PushButton, "Cancel", 89, 37, 40, 14},
                             }};

    // The icon's text is its resource number in digits and must stay equal to
    // Resource::WarningIcon, which is 1045. Two labels are empty here and have fixed room: the
    // instruction ends at y = 99, ten units above the button.
    t[Template::ConfirmWarning] = {
        Template::ConfirmWarning,
        "Please Confirm",
        250,
        129,
        false,
        {
            {1, K::DefaultPushButton, "OK", 189, 109, 54, 17},
            {-1, K::Icon, "1045", 17, 23, 21, 20},
            {ConfirmControl::Heading, K::Label,
             "Please confirm that you are using this feature at your own risk and discretion.", 52,
             15, 191, 20},
            {ConfirmControl::Warning, K::Label, "", 52, 41, 191, 15},
            {ConfirmControl::Instruction, K::Label, "", 52, 63, 191, 36},
        }};

    // The pane is declared 217 high, but only 208 fit in the main window, so the controls must end
    // by then: the agreement box ends at 197 + 10 = 207. One more line of text would push it out
    // of view. The calendar's placeholder is the only control in these tables that is marked
    // hidden.
    t[Template::SetExifJPEG] = {
        Template::SetExifJPEG,
        "",
        306,
        217,
        true,
        {
            {SetExifControl::ChangeDate, K::CheckBox, "Change date", 43, 6, 65, 12},
            {SetExifControl::CalendarPlaceholder, K::Frame, "", 18, 20, 117, 95, true},
            {SetExifControl::ChangeTime, K::CheckBox, "Change time", 175, 6, 65, 12},
            {SetExifControl::Clock, K::GrayRect, "", 150, 17, 117, 99},
            {SetExifControl::DateField, K::PushButton, "Date", 48, 118, 57, 15},
            {SetExifControl::TimeField, K::PushButton, "Time", 179, 118, 57, 15},
            // The panel's place in the main window is 208 units high: the texts below the
            // box that keeps modified dates sit close.
            {PanelControl::KeepModified, K::CheckBox, "Keep the files' modified dates", 18, 134,
             210, 10},
            {PanelControl::RiskNotice, K::Label, "The JPEG picture...", 18, 145, 283, 16},
            {PanelControl::RiskDetails, K::Label, "Changing this timestamp...", 18, 162, 283, 34},
            {PanelControl::Agreement, K::CheckBox,
             "I accept the full responsibility for using this feature", 18, 197, 210, 10},
            {PanelControl::ZoneOn, K::CheckBox, "Time zone", 176, 134, 48, 10},
            {PanelControl::ZoneList, K::DropDownList, "", 226, 132, 50, 120},
        }};

    // Unlike the other three action panels, this one has no agreement box and no time zone
    // controls, and its two risk labels hold a description instead. Code that handles the shared
    // numbers for every panel must allow for their absence.
    t[Template::CopyRawOrJPEG] = {
        Template::CopyRawOrJPEG,
        "",
        245,
        199,
        true,
        {
            {PanelControl::RiskNotice, K::Label,
             "This feature allows you to sync the file creation dates of your JPEG EXIF and RAW "
             "image files to the date and time the pictures were actually taken.",
             18, 6, 220, 29},
            {PanelControl::RiskDetails, K::Label,
             "This will ensure that your picture files are sorted correctly in the Windows "
             "Explorer when you choose to sort by \"Created Date\".",
             18, 39, 220, 27},
            {PanelControl::DescriptionLine, K::EtchedHLine, "", 18, 67, 220, 1},
            {CopyRawControl::UtcToLocal, K::CheckBox, "Convert from UTC to local time", 41, 75, 162,
             10},
            {CopyRawControl::ChangeModified, K::CheckBox, "Change Last modified date", 41, 91, 162,
             10},
            {CopyRawControl::ChangeAccessed, K::CheckBox, "Change Last accessed date", 41, 107, 162,
             10},
            // Filled in while listed files lie where the creation date can't be changed.
            {CopyRawControl::FileSystemNote, K::Label, "", 18, 125, 220, 36},
        }};

    // Control numbers repeat between templates: 1043 is "Modified date" here and "Perform Changes"
    // in the main window. A number therefore identifies a control only together with its template.
    t[Template::CopyFileCreationDate] = {
        Template::CopyFileCreationDate,
        "",
        316,
        206,
        true,
        {
            {-1, K::Label, "Use", 18, 11, 17, 10},
            {CopyFileDateControl::UseCreated, K::RadioButton, "Created date", 39, 9, 61, 12},
            {CopyFileDateControl::UseModified, K::RadioButton, "Modified date", 107, 9, 74, 12},
            {CopyFileDateControl::UseName, K::RadioButton, "File name", 185, 9, 60, 12},
            {PanelControl::ZoneOn, K::CheckBox, "Time zone", 18, 28, 48, 10},
            {PanelControl::ZoneList, K::DropDownList, "", 68, 26, 50, 120},
            {PanelControl::RiskNotice, K::Label, "The JPEG picture...", 18, 44, 272, 17},
            {PanelControl::RiskDetails, K::Label, "Changing this timestamp...", 18, 72, 272, 33},
            {PanelControl::Agreement, K::CheckBox,
             "I accept the full responsibility for using this feature", 18, 110, 210, 10},
        }};

    // The notice, the details and the agreement box stand 11 units lower than in the panel above
    // (55, 83 and 121 against 44, 72 and 110), with the same spacing. The pane is wider than the
    // 305 units of its place, but its controls end at 290.
    t[Template::AdjustJpegExif] = {
        Template::AdjustJpegExif,
        "",
        316,
        183,
        true,
        {
            {AdjustControl::AddTime, K::RadioButton, "Add time", 18, 6, 48, 11},
            {AdjustControl::RemoveTime, K::RadioButton, "Remove time", 67, 6, 61, 11},
            {AdjustControl::Duration, K::PushButton, "Duration", 18, 21, 109, 13},
            {PanelControl::KeepModified, K::CheckBox, "Keep the files' modified dates", 18, 40, 210,
             10},
            {PanelControl::RiskNotice, K::Label, "The JPEG picture...", 18, 55, 272, 17},
            {PanelControl::RiskDetails, K::Label, "Changing this timestamp...", 18, 83, 272, 33},
            {PanelControl::Agreement, K::CheckBox,
             "I accept the full responsibility for using this feature", 18, 121, 210, 10},
            {PanelControl::ZoneOn, K::CheckBox, "Time zone", 176, 40, 48, 10},
            {PanelControl::ZoneList, K::DropDownList, "", 226, 38, 50, 120},
        }};
    return t;
}

} // namespace

const DialogTemplate* FindDialogTemplate(int id) {
    // Built once, on the first call, and safely so when several threads make that call together,
    // as the language guarantees for a local static.
    static const std::map<int, DialogTemplate> templates = MakeTemplates();
    const auto it = templates.find(id);
    // The pointer leads into the map, which is const, so it stays valid while the program runs.
    // The caller must not delete it.
    return it == templates.end() ? nullptr : &it->second;
}
