/*
 * Gives hosted panes their common behaviour: they ignore the closing keys, keep their settings and
 * fit wrapped notices to the width. OnInitDialog creates the store before it calls the virtual
 * LoadSettings, and DestroyWindow saves before the pane goes. The layout code rests on m_drawn,
 * the children's tops and heights recorded once, at the first LeastWidth or FlowNotices. OpenRows
 * must run before that, or its moves would be undone at the next resize.
 */
#include "tsl/ui/panels/basechangedlg.h"

#include <algorithm>
#include <tuple>

#include <QKeyEvent>
#include <QFrame>
#include <QLabel>

#include "tsl/ui/panels/confirmwarningdlg.h"
#include "tsl/actions/execute.h"
#include "tsl/settings/registry.h"
#include "tsl/ui/anchorlayout.h"

CBaseChildDlg::CBaseChildDlg(int templateId) : TemplateDialog(templateId, nullptr) {}

CBaseChildDlg::~CBaseChildDlg() = default;

bool CBaseChildDlg::OnInitDialog() {
    return true;
}

void CBaseChildDlg::DestroyWindow() {
    // Hidden at once, since the deletion waits for the event loop.
    hide();
    deleteLater();
}

// QDialog's accept() and reject() both finish through done(), so the empty body stops both.
void CBaseChildDlg::done(int) {}

void CBaseChildDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Accepted, so that the key does not travel on to the parent dialog and act as its OK or
        // Cancel.
        event->accept();
        return;
    default:
        TemplateDialog::keyPressEvent(event);
    }
}

CBaseChangeDlg::~CBaseChangeDlg() = default;

bool CBaseChangeDlg::OnInitDialog() {
    CBaseChildDlg::OnInitDialog();
    m_settings = std::make_unique<Registry>();
    LoadSettings();
    return true;
}

void CBaseChangeDlg::DestroyWindow() {
    SaveSettings();
    CBaseChildDlg::DestroyWindow();
}

void CBaseChangeDlg::OnOptionChanged() {
    SaveSettings();
    if (IPaneHost* host = Host())
        host->ReloadRows();
}

void CBaseChangeDlg::OnNewDateOptionChanged() {
    if (IPaneHost* host = Host())
        host->RefreshNewDates(this);
}

void CBaseChangeDlg::SetRiskNoticeTexts() {
    if (auto* notice = ControlAs<QLabel>(PanelControl::RiskNotice))
        notice->setText(QString::fromUtf8(PanelText::RiskNotice));
    if (auto* details = ControlAs<QLabel>(PanelControl::RiskDetails))
        details->setText(QString::fromUtf8(PanelText::RiskDetails));
    for (int id : {PanelControl::RiskNotice, PanelControl::RiskDetails})
        if (QWidget* w = Control(id))
            Anchors().Add(w, AnchorSpec{0, 0, 100, 0});
    Anchors().Apply();
}

std::vector<QWidget*> CBaseChangeDlg::ReadingOrder() const {
    std::vector<QWidget*> order = LeadingParts();
    std::vector<QWidget*> rest;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow() && std::find(order.begin(), order.end(), w) == order.end())
            rest.push_back(w);
    const QWidget* agreement = Control(PanelControl::Agreement);
    std::stable_sort(rest.begin(), rest.end(), [agreement](const QWidget* a, const QWidget* b) {
        // The first element is false for all but the agreement box, which puts that box last
        // wherever it stands. The others compare by top, then left, so controls share a row only
        // if their tops are equal.
        return std::tuple(a == agreement, a->y(), a->x()) <
               std::tuple(b == agreement, b->y(), b->x());
    });
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

namespace {

// A text that wraps: it can narrow and grow taller.
bool Wraps(const QWidget* w) {
    const auto* label = qobject_cast<const QLabel*>(w);
    return label && label->wordWrap();
}

// Lines that stretch with the panel.
bool Stretches(const QWidget* w) {
    const auto* frame = qobject_cast<const QFrame*>(w);
    return frame && !qobject_cast<const QLabel*>(w) && frame->frameShape() == QFrame::HLine;
}

// The least width of a wrapping text, in dialog units.
constexpr int LeastTextWidthDu = 80;

} // namespace

void CBaseChangeDlg::RecordDrawnPlaces() {
    // Recorded once: after the first flow the positions include growth, and recording them again
    // would add it twice.
    if (!m_drawn.empty())
        return;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow())
            m_drawn.push_back({w, w->y(), w->height()});
    std::stable_sort(m_drawn.begin(), m_drawn.end(),
                     [](const DrawnPlace& a, const DrawnPlace& b) { return a.top < b.top; });
}

int CBaseChangeDlg::LeastWidth() {
    RecordDrawnPlaces();
    const int leastText = MapDialogRect(QRect(0, 0, LeastTextWidthDu, 0)).width();
    const int margin = MapDialogRect(QRect(0, 0, 4, 0)).width();
    int least = 0;
    for (const DrawnPlace& place : m_drawn) {
        const QWidget* w = place.widget;
        if (!w || Stretches(w))
            continue;
        // A wrapping text counts with at most the least text width. At x 10, 400 wide and with a
        // least width of 140 it needs 150, while a button whose last pixel is 219 needs 220.
        least = std::max(least, Wraps(w) ? w->x() + std::min(w->width(), leastText)
                                         : w->geometry().right() + 1);
    }
    return least + margin;
}

void CBaseChangeDlg::resizeEvent(QResizeEvent* event) {
    CBaseChildDlg::resizeEvent(event);
    FlowNotices();
}

// After the anchors have placed the controls for the panel's width: each text that needs
// more lines than drawn grows, and what lies under it moves down as much.
void CBaseChangeDlg::FlowNotices() {
    RecordDrawnPlaces();
    std::vector<std::pair<int, int>> grown; // drawn bottom, extra height
    int bottom = 0;
    // Goes from the top down, so the growth of the texts above is known when a control is reached.
    for (const DrawnPlace& place : m_drawn) {
        QWidget* w = place.widget;
        if (!w)
            continue;
        int down = 0;
        for (const auto& [grownBottom, extra] : grown)
            if (place.top >= grownBottom)
                down += extra;
        int height = place.height;
        if (Wraps(w) && !w->isHidden()) {
            const int needed = w->heightForWidth(w->width());
            if (needed > height) {
                // The 2 pixels let a control that slightly overlaps the text's drawn bottom count
                // as under it. A text drawn at 100, 30 high and needing 45, records (128, 15): a
                // control drawn at 130 moves to 145, one at 110 stays.
                grown.emplace_back(place.top + place.height - 2, needed - height);
                height = needed;
            }
        }
        // Starts from the drawn top, not the present one, so repeated resizes do not add up.
        w->setGeometry(w->x(), place.top + down, w->width(), height);
        if (!w->isHidden())
            bottom = std::max(bottom, place.top + down + height);
    }
    const int least = bottom + MapDialogRect(QRect(0, 0, 0, 2)).height();
    // Set only on a change, as a larger minimum can resize the panel and lead back here.
    if (minimumHeight() != least)
        setMinimumHeight(least);
}

bool CBaseChangeDlg::ConfirmRisk(bool agreed, QWidget* parent) {
    if (agreed)
        return true;
    CConfirmWarningDlg dialog(parent);
    // The dialog's result is not used; only the agreed flag lets an action go ahead.
    dialog.exec();
    return false;
}

void CBaseChangeDlg::OpenRows(int top, int height) {
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow() && w->y() >= top)
            w->move(w->x(), w->y() + height);
    resize(width(), this->height() + height);
}
