#pragma once

#include <QWidget>

class QSpinBox;
class QToolButton;

// A time span entered as days, hours, minutes and seconds, each with spin buttons, and a
// sign button for spans that go backwards. The value is the span in days (fraction for the
// time of day). A value given with SetValue is kept exactly (0.5 seconds stays 0.5 seconds)
// until the user edits a field; the fields show it rounded to the nearest second.
// User-interface thread only.
class DurationEdit : public QWidget {
    Q_OBJECT
public:
    enum class Part { Days, Hours, Minutes, Seconds };
    static constexpr int MaxDays = 99999;

    explicit DurationEdit(QWidget* parent = nullptr);

    [[nodiscard]] double Value() const { return m_value; }
    void SetValue(double days);

    [[nodiscard]] QSpinBox* Field(Part part) const;
    [[nodiscard]] QToolButton* SignButton() const { return m_sign; }

signals:
    void valueChanged(double days);

private:
    void ShowValue();
    void TakeFields();

    double m_value = 0.0;
    QToolButton* m_sign;
    QSpinBox* m_days;
    QSpinBox* m_hours;
    QSpinBox* m_minutes;
    QSpinBox* m_seconds;
};
