/*
 * Lets the user pick an offset from UTC in a combo box that a check box switches on. The list and
 * the settings hold minutes, while Zone gives seconds, so an entry of 60 comes out as 3600. The
 * choice lives in the combo's current item: Select finds or adds it, Zone and Save read it. Setup
 * has to run before Load, because it appends entries and then selects the first.
 */
#include "zonefield.h"

#include <QDateTime>

#include "tsl/metadata/datecopies.h"

namespace {

// The offsets from UTC that zones use, in minutes.
constexpr int ZoneMinutes[] = {-720, -660, -600, -570, -540, -480, -420, -360, -300, -240,
                               -210, -180, -120, -60,  0,    60,   120,  180,  210,  240,
                               270,  300,  330,  345,  360,  390,  420,  480,  525,  540,
                               570,  600,  630,  660,  720,  765,  780,  840};

int ComputerMinutes() {
    return QDateTime::currentDateTime().offsetFromUtc() / 60;
}

QString MinutesText(int minutes) {
    return QString::fromStdString(ZoneText(static_cast<std::int64_t>(minutes) * 60));
}

} // namespace

ZoneField::ZoneField(QCheckBox* box, QComboBox* list) : m_box(box), m_list(list) {}

void ZoneField::Setup() {
    if (!m_list)
        return;
    const int here = ComputerMinutes();
    m_list->addItem(MinutesText(here), here);
    // The computer's offset is already the first entry, so it is skipped here and each offset is
    // listed once.
    for (int minutes : ZoneMinutes)
        if (minutes != here)
            m_list->addItem(MinutesText(minutes), minutes);
    m_list->setCurrentIndex(0);
    m_list->setToolTip(QStringLiteral("The offset from UTC of the zone the new dates are in; "
                                      "the first is this computer's now"));
    if (m_box) {
        m_box->setToolTip(QStringLiteral(
            "Write the new dates for this time zone: the EXIF offsets, the XMP dates' offsets "
            "and QuickTime's UTC dates. Clear: the computer's zone, and the offsets a file "
            "holds stay"));
        // The lambda holds a plain pointer to this object, which must therefore stay at its
        // address while the box can send signals.
        QObject::connect(m_box, &QCheckBox::toggled, m_list, [this] { FollowBox(); });
    }
    FollowBox();
}

void ZoneField::FollowBox() {
    if (m_list)
        m_list->setEnabled(m_box && m_box->isChecked());
}

std::optional<std::int64_t> ZoneField::Zone() const {
    if (!m_box || !m_list || !m_box->isChecked() || m_list->currentIndex() < 0)
        return std::nullopt;
    return static_cast<std::int64_t>(m_list->currentData().toInt()) * 60;
}

void ZoneField::Select(int minutes) {
    if (!m_list)
        return;
    int found = m_list->findData(minutes);
    if (found < 0) {
        // An offset of no zone in the list (such as one a newer version kept): shown too.
        m_list->addItem(MinutesText(minutes), minutes);
        found = m_list->count() - 1;
    }
    m_list->setCurrentIndex(found);
}

void ZoneField::Load(const Registry& settings, const StoredValue& on, const StoredValue& minutes) {
    const int stored = settings.Read(minutes);
    // 840 is kept, but 841 or ZoneMinutesUnset gives the computer's offset.
    Select(stored >= -14 * 60 && stored <= 14 * 60 ? stored : ComputerMinutes());
    // Ticked after the offset is selected, so that slots run by the tick read the loaded offset
    // from Zone.
    if (m_box)
        m_box->setChecked(settings.Read(on) == 1);
    FollowBox();
}

void ZoneField::Save(Registry& settings, const StoredValue& on, const StoredValue& minutes) const {
    settings.Write(on, m_box && m_box->isChecked() ? 1 : 0);
    // Written even while the box is clear, so the offset is there again when the box is next
    // ticked.
    settings.Write(minutes, m_list && m_list->currentIndex() >= 0 ? m_list->currentData().toInt()
                                                                  : ZoneMinutesUnset);
}
