#include "tsl/ui/panels/basechangedlg.h"

#include <algorithm>
#include <tuple>

#include <QKeyEvent>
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
    hide();
    deleteLater();
}

void CBaseChildDlg::done(int) {}

void CBaseChildDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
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
        return std::tuple(a == agreement, a->y(), a->x()) <
               std::tuple(b == agreement, b->y(), b->x());
    });
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

bool CBaseChangeDlg::ConfirmRisk(bool agreed, QWidget* parent) {
    if (agreed)
        return true;
    CConfirmWarningDlg dialog(parent);
    dialog.exec();
    return false;
}
