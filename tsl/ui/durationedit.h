#pragma once

#include <QWidget>

class QSpinBox;
class QToolButton;

// A time span entered as days, hours, minutes and seconds, each with spin buttons, and a
// sign button for spans that go backwards. The value is the span in days (fraction for the
// time of day). A value given with SetValue is kept exactly (0.5 seconds stays 0.5 seconds)
// until the user edits a field; the fields show it rounded to the nearest second.
//
// The fields hold at most MaxSeconds either way, 24855 days 03:14:07, the largest signed
// 32-bit count of seconds: each field's maximum is what the other fields leave (with 24855
// days, hours go up to 3; with 24854 days and 23 hours, days can't go up), so no field ever
// changes another's value. A longer value given with SetValue is kept as it is, for the
// caller to refuse, while the fields show the longest span they hold.
// User-interface thread only.
class DurationEdit : public QWidget {
    Q_OBJECT
public:
    enum class Part { Days, Hours, Minutes, Seconds };
    static constexpr long long MaxSeconds = 2147483647;
    static constexpr int MaxDays = static_cast<int>(MaxSeconds / 86400);

    explicit DurationEdit(QWidget* parent = nullptr);

    [[nodiscard]] double Value() const { return m_value; }
    void SetValue(double days);

    [[nodiscard]] QSpinBox* Field(Part part) const;

signals:
    void valueChanged(double days);

private:
    void ShowValue();
    void TakeFields();
    // Sets each field's maximum to what the others leave of MaxSeconds.
    void LimitFields();

    double m_value = 0.0;
    QToolButton* m_sign;
    QSpinBox* m_days;
    QSpinBox* m_hours;
    QSpinBox* m_minutes;
    QSpinBox* m_seconds;
};
