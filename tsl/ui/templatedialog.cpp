/*
 * Builds a dialog from a template found by its number: each control is made, its rectangle turned
 * from dialog units into pixels, and the widget filed under its id. Labels then lend their names
 * to controls without text. Callers reach the widgets by id through Control and swap them with
 * ReplaceControl, which also updates the anchors and the name. After each resize the anchor layout
 * is applied. An unknown template number leaves an empty dialog in which Control finds nothing.
 */
#include "tsl/ui/templatedialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>

#include "tsl/resources/bitmaps.h"
#include "tsl/ui/anchorlayout.h"

namespace {

QWidget* MakeControl(const ControlTemplate& c, QWidget* parent) {
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case ControlKind::Label:
    case ControlKind::RightLabel: {
        auto* label = new QLabel(text, parent);
        label->setWordWrap(true);
        label->setAlignment((c.kind == ControlKind::RightLabel ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignTop);
        return label;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::RadioButton:
        return new QRadioButton(text, parent);
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
        auto* button = new QPushButton(text, parent);
        // Push buttons in a QDialog are auto-default unless told otherwise, and would take over
        // Enter when focused. Turning it off leaves Enter to the template's default button.
        button->setAutoDefault(false);
        button->setDefault(c.kind == ControlKind::DefaultPushButton);
        return button;
    }
    case ControlKind::DropDownList:
        return new QComboBox(parent);
    case ControlKind::Edit:
        return new QLineEdit(text, parent);
    case ControlKind::Frame:
    case ControlKind::GrayRect: {
        auto* frame = new QFrame(parent);
        frame->setFrameShape(c.kind == ControlKind::Frame ? QFrame::Box : QFrame::Panel);
        frame->setFrameShadow(QFrame::Sunken);
        return frame;
    }
    case ControlKind::EtchedHLine:
    case ControlKind::EtchedVLine: {
        auto* line = new QFrame(parent);
        line->setFrameShape(c.kind == ControlKind::EtchedHLine ? QFrame::HLine : QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(parent);
        // An icon's text is its resource number in digits; text that is not a number is read as 0.
        label->setPixmap(LoadIconResource(QString::fromUtf8(c.text).toInt()).pixmap(32, 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    }
    // A kind without a case above becomes a plain widget, which still holds the place and id that
    // ReplaceControl needs.
    return new QWidget(parent);
}

// A label's text as a name: without the mnemonic marks and the closing colon.
QString NameFromLabel(QString text) {
    text.remove(QLatin1Char('&'));
    // Trimmed before the colon is looked for, since a trailing space would hide it: "&Name: "
    // becomes "Name".
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text;
}

} // namespace

TemplateDialog::TemplateDialog(int templateId, QWidget* parent)
    : QDialog(parent), m_anchors(new AnchorLayout(this)) {
    const DialogTemplate* t = FindDialogTemplate(templateId);
    if (!t)
        return;
    // Qt::Widget takes away the window flags QDialog sets, so a child template is embedded in its
    // parent instead of opening as a window.
    if (t->child)
        setWindowFlags(Qt::Widget);
    else
        setWindowTitle(QString::fromUtf8(t->caption));
    for (const ControlTemplate& c : t->controls) {
        QWidget* widget = MakeControl(c, this);
        QRect r = MapDialogRect(QRect(c.x, c.y, c.width, c.height));
        if (c.kind == ControlKind::DropDownList) // the template gives the height of the open list
            r.setHeight(widget->sizeHint().height());
        if (c.kind == ControlKind::EtchedHLine)
            r.setHeight(std::max(r.height(), 2));
        // Rounding can leave less than the two pixels kept for the sunken line: one unit at an
        // average letter width of 5 gives 1.
        if (c.kind == ControlKind::EtchedVLine)
            r.setWidth(std::max(r.width(), 2));
        widget->setGeometry(r);
        widget->setVisible(!c.hidden);
        // Controls with the id -1 cannot be looked up later. If an id occurs twice, the later
        // control is the one found.
        if (c.id != -1) {
            widget->setObjectName(QStringLiteral("ctl_%1").arg(c.id));
            m_controls[c.id] = widget;
        }
        if (c.id == 1 || c.id == 2) { // OK and Cancel end the dialog as their names say
            if (auto* button = qobject_cast<QPushButton*>(widget))
                connect(button, &QPushButton::clicked, this,
                        c.id == 1 ? &QDialog::accept : &QDialog::reject);
        }
    }
    resize(MapDialogRect(QRect(0, 0, t->width, t->height)).size());
    // Needs m_controls filled, because the names are set on the widgets found there.
    NameControlsFromLabels(*t);
}

// Controls without a text of their own (lists, fields) are named by the label beside them:
// the nearest label on their left on the same line, else the nearest one just above, so that
// assistive technology can say what each one is for.
void TemplateDialog::NameControlsFromLabels(const DialogTemplate& t) {
    for (const ControlTemplate& c : t.controls) {
        // A control that is replaced at run time (a button's place taken by a field) passes
        // its own text on as the name.
        if (c.id != -1 && *c.text && c.kind != ControlKind::Icon)
            m_labelNames[c.id] = NameFromLabel(QString::fromUtf8(c.text));
        // Text must be an empty string, not null, for a control without any, since its first
        // character is read here.
        if (c.id == -1 || *c.text || c.kind == ControlKind::Label ||
            c.kind == ControlKind::RightLabel || c.kind == ControlKind::Icon ||
            c.kind == ControlKind::EtchedHLine || c.kind == ControlKind::EtchedVLine)
            continue;
        const ControlTemplate* best = nullptr;
        int bestDistance = 0;
        for (const ControlTemplate& l : t.controls) {
            if ((l.kind != ControlKind::Label && l.kind != ControlKind::RightLabel) || !*l.text)
                continue;
            int distance = -1;
            const bool sameLine = l.y < c.y + c.height && c.y < l.y + l.height;
            if (sameLine && l.x + l.width <= c.x + 2)
                distance = c.x - (l.x + l.width);
            else if (l.y + l.height <= c.y + 2 && c.y - (l.y + l.height) <= 8 &&
                     l.x < c.x + c.width && c.x < l.x + l.width)
                distance = 1000 + c.y - (l.y + l.height);
            // The smallest distance wins, and on a tie the label that comes first in the template.
            // Labels above start from 1000, so one on the left is preferred: with a control at x
            // 50, a label ending at 47 scores 3, while one ending 2 units above it scores 1002.
            if (distance >= 0 && (!best || distance < bestDistance)) {
                best = &l;
                bestDistance = distance;
            }
        }
        QWidget* control = Control(c.id);
        if (!best || !control)
            continue;
        m_labelNames[c.id] = NameFromLabel(QString::fromUtf8(best->text));
        control->setAccessibleName(m_labelNames[c.id]);
    }
}

// Runs before the base class deletes the child controls, so the anchor layout goes while they
// still exist.
TemplateDialog::~TemplateDialog() {
    delete m_anchors;
}

QWidget* TemplateDialog::Control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// Puts widget in the place of the control with this id and deletes the old one, so pointers to the
// old control must not be used afterwards. Only its geometry, id and label name pass on.
// Connections do not: a new widget for id 1 or 2 has to be connected to accept or reject by the
// caller. Anchors are removed too, even when widget is the old control itself, and must be set
// again. If the id is unknown, widget is just registered and keeps its own geometry.
QWidget* TemplateDialog::ReplaceControl(int id, QWidget* widget) {
    QWidget* old = Control(id);
    if (widget->parentWidget() != this)
        widget->setParent(this);
    if (old) {
        widget->setGeometry(old->geometry());
        m_anchors->Remove(old);
        if (old != widget)
            delete old;
    }
    widget->setObjectName(QStringLiteral("ctl_%1").arg(id));
    m_controls[id] = widget;
    // The new control keeps the name the label beside the old one gave it.
    if (const auto named = m_labelNames.find(id);
        named != m_labelNames.end() && widget->accessibleName().isEmpty())
        widget->setAccessibleName(named->second);
    return widget;
}

// An unknown id gives a null rectangle.
QRect TemplateDialog::ControlRect(int id) const {
    const QWidget* w = Control(id);
    return w ? w->geometry() : QRect();
}

QRect TemplateDialog::MapDialogRect(const QRect& du) const {
    // Dialog base units: the average width of the Latin letters and the line height.
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetricsF metrics(font());
    // Four horizontal units make one average letter and eight vertical units one line. With a
    // letter width of 6 and a line height of 16, a size of 50 by 14 units becomes 75 by 28 pixels.
    // The dialog's current font is measured on each call, so a later font change gives other
    // results than the constructor got.
    const double baseX = metrics.horizontalAdvance(letters) / letters.size();
    const double baseY = metrics.height();
    auto x = [&](int v) { return qRound(v * baseX / 4.0); };
    auto y = [&](int v) { return qRound(v * baseY / 8.0); };
    return QRect(x(du.x()), y(du.y()), x(du.width()), y(du.height()));
}

AnchorLayout& TemplateDialog::Anchors() {
    return *m_anchors;
}

void TemplateDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Applied after the base class has handled the event; m_anchors is already set in the
    // constructor's initializer list, before the first resize.
    m_anchors->Apply();
}
