/*
 * Turns three check boxes into the options of a copy run and works out whether the listed files'
 * file systems let creation dates be changed. CreateExecute does both in a fixed order: it
 * refreshes the note, may tick the modified box because of it, and then reads the boxes. The flag
 * m_timesUnchosen links the methods: LoadSettings sets it from the store, a click on either times
 * box clears it, and CreateExecute obeys it.
 */
#include "copyraworjpegdlg.h"

#include <map>

#include <QCheckBox>
#include <QLabel>
#include <QStringList>

#include "platform/files.h"
#include "tsl/actions/copyraworjpeg.h"
#include "tsl/main/filedescriptor.h"
#include "tsl/resources/dialogtemplate.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/anchorlayout.h"

namespace {

// A box missing from the template counts as unticked.
bool IsChecked(const QCheckBox* box) {
    return box && box->isChecked();
}

} // namespace

CCopyRawOrJPEGDlg::CCopyRawOrJPEGDlg()
    : CBaseChangeDlg(Template::CopyRawOrJPEG),
      m_utcToLocal(ControlAs<QCheckBox>(CopyRawControl::UtcToLocal)),
      m_changeModified(ControlAs<QCheckBox>(CopyRawControl::ChangeModified)),
      m_changeAccessed(ControlAs<QCheckBox>(CopyRawControl::ChangeAccessed)),
      m_fileSystemNote(ControlAs<QLabel>(CopyRawControl::FileSystemNote)) {
    if (m_utcToLocal)
        connect(m_utcToLocal, &QCheckBox::clicked, this, &CBaseChangeDlg::OnOptionChanged);
    // The automatic tick in CreateExecute uses setChecked, which doesn't emit clicked, so it isn't
    // mistaken for a choice by the user.
    for (QCheckBox* box : {m_changeModified, m_changeAccessed})
        if (box)
            connect(box, &QCheckBox::clicked, this, [this] { m_timesUnchosen = false; });
}

bool CCopyRawOrJPEGDlg::OnInitDialog() {
    CBaseChangeDlg::OnInitDialog();
    for (int id : {PanelControl::RiskNotice, PanelControl::RiskDetails,
                   PanelControl::DescriptionLine, CopyRawControl::FileSystemNote})
        if (QWidget* w = Control(id))
            Anchors().Add(w, AnchorSpec{0, 0, 100, 0});
    Anchors().Apply();
    return true;
}

std::unique_ptr<CExecute> CCopyRawOrJPEGDlg::CreateExecute(const DisplayList* files) {
    // A new executor comes with every change of the list: the note follows it.
    const QString note = FileSystemNote(files);
    if (m_fileSystemNote) {
        m_fileSystemNote->setText(note);
        m_fileSystemNote->setVisible(!note.isEmpty());
    }
    // The first options where creation dates can't be changed are ones that succeed there.
    if (m_timesUnchosen && !note.isEmpty() && m_changeModified)
        m_changeModified->setChecked(true);
    // The boxes are read after the automatic tick above, so this executor already has it in its
    // options.
    CCopyRawOrJPEGExecute::Options options;
    options.utcToLocal = IsChecked(m_utcToLocal);
    // The creation date is the purpose of the action and is always set; the other two dates are
    // optional.
    options.setCreated = true;
    options.setModified = IsChecked(m_changeModified);
    options.setAccessed = IsChecked(m_changeAccessed);
    return std::make_unique<CCopyRawOrJPEGExecute>(files, options);
}

QString CCopyRawOrJPEGDlg::FileSystemNote(const DisplayList* files) {
    if (!files)
        return {};
    // Whether creation dates can be changed is the same for every file of a file system:
    // one look per file system, found through one look per folder.
    std::map<QString, bool> folderLeft; // the folder's files keep their creation dates
    std::map<dev_t, bool> deviceLeft;
    QStringList names;
    int listed = 0;
    int left = 0;
    for (const auto& record : *files) {
        // Skipped records add to neither count, so they can't turn "The listed files" into "Some
        // listed files" below.
        if (!record || record->IsLeftAlone())
            continue;
        ++listed;
        const QString folder =
            record->GetFolder().isEmpty() ? QStringLiteral("/") : record->GetFolder();
        auto known = folderLeft.find(folder);
        if (known == folderLeft.end()) {
            bool isLeft = false;
            // When the folder can't be identified, isLeft stays false and the folder adds nothing
            // to the note. That answer is cached too, so a failing folder isn't asked again for
            // its next file.
            if (const auto identity = platform::GetFolderIdentity(folder)) {
                auto device = deviceLeft.find(identity->device);
                if (device == deviceLeft.end()) {
                    // The first folder met on a device answers for the other folders on it.
                    const auto support = platform::GetCreationDateSupport(folder);
                    // An unknown answer counts as changeable: the note needs a definite statement
                    // that the dates can't be changed.
                    const bool keeps = support && !support->changeable;
                    // Two devices with the same kind of file system put its name into the note
                    // once.
                    if (keeps && !support->fileSystem.isEmpty() &&
                        !names.contains(support->fileSystem))
                        names.append(support->fileSystem);
                    device = deviceLeft.emplace(identity->device, keeps).first;
                }
                isLeft = device->second;
            }
            known = folderLeft.emplace(folder, isLeft).first;
        }
        if (known->second)
            ++left;
    }
    // This also settles an empty list, where 0 left of 0 listed would otherwise pass the test for
    // "all of them" below.
    if (left == 0)
        return {};
    // Names A and B give " (A, B)", with the leading space included, so that without names the
    // sentence closes up with no gap.
    const QString which =
        names.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")));
    // With 3 files listed, 3 left gives the first sentence and 1 left gives the second.
    if (left == listed)
        return QStringLiteral("The listed files lie on file systems that keep no changeable "
                              "creation date%1; only their modified and accessed dates can be set.")
            .arg(which);
    return QStringLiteral("Some listed files lie on file systems that keep no changeable creation "
                          "date%1; only the modified and accessed dates can be set for them.")
        .arg(which);
}

void CCopyRawOrJPEGDlg::LoadSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    const auto restore = [settings](const StoredValue& value, QCheckBox* box) {
        if (box)
            box->setChecked(settings->Read(value) == 1);
    };
    restore(RegistryValue::CopyRawOrJPEG_ConvertFromUtf8ToLocal, m_utcToLocal);
    restore(RegistryValue::CopyRawOrJPEG_ChangeModifiedDate, m_changeModified);
    restore(RegistryValue::CopyRawOrJPEG_ChangeAccessedDate, m_changeAccessed);
    // A result of -1 stands for nothing stored. SaveSettings writes 0 or 1 for both values, so a
    // load that finds them leaves the flag false.
    m_timesUnchosen =
        settings->ReadInt(RegistryValue::CopyRawOrJPEG_ChangeModifiedDate.Name()) == -1 &&
        settings->ReadInt(RegistryValue::CopyRawOrJPEG_ChangeAccessedDate.Name()) == -1;
}

void CCopyRawOrJPEGDlg::SaveSettings() {
    Registry* settings = Settings();
    if (!settings)
        return;
    const auto store = [settings](const StoredValue& value, const QCheckBox* box) {
        settings->Write(value, IsChecked(box) ? 1 : 0);
    };
    store(RegistryValue::CopyRawOrJPEG_ConvertFromUtf8ToLocal, m_utcToLocal);
    store(RegistryValue::CopyRawOrJPEG_ChangeModifiedDate, m_changeModified);
    store(RegistryValue::CopyRawOrJPEG_ChangeAccessedDate, m_changeAccessed);
}
