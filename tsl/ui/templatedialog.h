#pragma once

#include <map>

#include <QDialog>

#include "tsl/resources/dialogtemplate.h"

class AnchorLayout;

// A dialog (or a child pane) built from a template: every control is a real widget,
// placed by converting dialog units with the dialog font's metrics, and findable by its
// control number. Used on the user-interface thread only.
class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    TemplateDialog(int templateId, QWidget* parent);
    ~TemplateDialog() override;

    // The widget that bears the control number, or nullptr.
    [[nodiscard]] QWidget* Control(int id) const;
    template <typename T> [[nodiscard]] T* ControlAs(int id) const {
        return qobject_cast<T*>(Control(id));
    }
    // Puts widget where the control with that number is (same rectangle), destroys the
    // old one and gives the new widget the number. Returns the widget.
    QWidget* ReplaceControl(int id, QWidget* widget);
    // Rectangle of a control in this dialog's pixels.
    [[nodiscard]] QRect ControlRect(int id) const;

    // Dialog units to pixels with this dialog's font.
    [[nodiscard]] QRect MapDialogRect(const QRect& dialogUnits) const;

    // The anchor layout: on resize, controls move and grow by a percentage of the change
    // of the dialog's client width and height.
    [[nodiscard]] AnchorLayout& Anchors();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void NameControlsFromLabels(const DialogTemplate& t);

    std::map<int, QString> m_labelNames;
    std::map<int, QWidget*> m_controls;
    AnchorLayout* m_anchors;
};
