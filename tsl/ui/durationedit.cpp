/*
 * Keeps a span in days in step with a sign button and four spin boxes. SetValue stores the number
 * and ShowValue splits it over the fields with their signals blocked, so showing a value never
 * changes it. A user's edit goes the other way: LimitFields adjusts the maxima, then TakeFields
 * rebuilds m_value from the fields and emits valueChanged.
 */
#include "durationedit.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

namespace {

constexpr int SecondsPerDay = 86400;
constexpr int SecondsPerHour = 3600;
constexpr int SecondsPerMinute = 60;
const QString PlusSign = QStringLiteral("+");
const QString MinusSign = QStringLiteral("\u2212");

QSpinBox* MakeField(QWidget* parent, int max, const QString& suffix) {
    auto* box = new QSpinBox(parent);
    box->setRange(0, max);
    box->setSuffix(suffix);
    box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    box->setAccelerated(true);
    return box;
}

} // namespace

DurationEdit::DurationEdit(QWidget* parent)
    : QWidget(parent), m_sign(new QToolButton(this)),
      m_days(MakeField(this, MaxDays, QStringLiteral("d"))),
      m_hours(MakeField(this, 23, QStringLiteral("h"))),
      m_minutes(MakeField(this, 59, QStringLiteral("m"))),
      m_seconds(MakeField(this, 59, QStringLiteral("s"))) {
    m_sign->setCheckable(true);
    m_sign->setText(PlusSign);
    m_sign->setToolTip(tr("Backwards"));
    m_sign->setAccessibleName(tr("Backwards"));
    m_sign->setObjectName(QStringLiteral("sign"));
    m_days->setAccessibleName(tr("Days"));
    m_hours->setAccessibleName(tr("Hours"));
    m_minutes->setAccessibleName(tr("Minutes"));
    m_seconds->setAccessibleName(tr("Seconds"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_sign);
    for (QSpinBox* box : {m_days, m_hours, m_minutes, m_seconds}) {
        layout->addWidget(box, 1);
        connect(box, &QSpinBox::valueChanged, this, [this] {
            // The limits come first, so listeners to valueChanged find the fields' maxima already
            // up to date.
            LimitFields();
            TakeFields();
        });
    }
    // The sign doesn't affect the limits, since they apply to the size of the span alone.
    connect(m_sign, &QToolButton::toggled, this, [this] {
        m_sign->setText(m_sign->isChecked() ? MinusSign : PlusSign);
        TakeFields();
    });
}

QSpinBox* DurationEdit::Field(Part part) const {
    switch (part) {
    case Part::Days:
        return m_days;
    case Part::Hours:
        return m_hours;
    case Part::Minutes:
        return m_minutes;
    case Part::Seconds:
        return m_seconds;
    }
    return nullptr;
}

void DurationEdit::SetValue(double days) {
    m_value = days;
    ShowValue();
    // Emitted even when the value is the same as before, once the fields show it.
    emit valueChanged(m_value);
}

void DurationEdit::ShowValue() {
    // Unblocked, the first setValue would run TakeFields on half-filled fields and overwrite
    // m_value.
    const QSignalBlocker blockSign(m_sign);
    const QSignalBlocker blockDays(m_days);
    const QSignalBlocker blockHours(m_hours);
    const QSignalBlocker blockMinutes(m_minutes);
    const QSignalBlocker blockSeconds(m_seconds);
    // Only the display is limited; m_value stays as given.
    double seconds = std::round(std::fabs(m_value) * SecondsPerDay);
    // Capping before the conversion keeps very large spans within the range of long long.
    seconds = std::min(seconds, static_cast<double>(MaxSeconds));
    const auto whole = static_cast<long long>(seconds);
    m_sign->setChecked(m_value < 0);
    // The toggled handler is blocked here, so the text has to be set directly.
    m_sign->setText(m_value < 0 ? MinusSign : PlusSign);
    // The fields' own limits first, so that no value of the new span is cut by the old one's.
    m_days->setMaximum(MaxDays);
    m_hours->setMaximum(23);
    m_minutes->setMaximum(59);
    m_seconds->setMaximum(59);
    // For -1.5 days, whole is 129600: 1 day, then 43200 / 3600 = 12 hours, no minutes or seconds,
    // and the sign button checked.
    m_days->setValue(static_cast<int>(whole / SecondsPerDay));
    m_hours->setValue(static_cast<int>(whole % SecondsPerDay / SecondsPerHour));
    m_minutes->setValue(static_cast<int>(whole % SecondsPerHour / SecondsPerMinute));
    m_seconds->setValue(static_cast<int>(whole % SecondsPerMinute));
    // The maxima were opened fully above, so they must be narrowed again to fit the new span.
    LimitFields();
}

void DurationEdit::LimitFields() {
    // Changing a maximum must not start the edit handler again, which would call back into this
    // method.
    const QSignalBlocker blockDays(m_days);
    const QSignalBlocker blockHours(m_hours);
    const QSignalBlocker blockMinutes(m_minutes);
    const QSignalBlocker blockSeconds(m_seconds);
    // unit is the seconds in one step of the box; own is its highest value when the total leaves
    // enough room.
    struct Limit {
        QSpinBox* box;
        long long unit;
        int own;
    };
    const Limit limits[] = {{m_days, SecondsPerDay, MaxDays},
                            {m_hours, SecondsPerHour, 23},
                            {m_minutes, SecondsPerMinute, 59},
                            {m_seconds, 1, 59}};
    long long total = 0;
    for (const Limit& limit : limits)
        total += limit.box->value() * limit.unit;
    // The fields hold at most MaxSeconds together, so each value stays within its new maximum.
    for (const Limit& limit : limits) {
        const long long others = total - limit.box->value() * limit.unit;
        // With 24855 days and the rest zero, 2147483647 - 2147472000 leaves 11647 seconds: 3 hours
        // at most. Once 3 hours are set, 847 seconds are left, so minutes stop at 14.
        const long long room = (MaxSeconds - others) / limit.unit;
        limit.box->setMaximum(static_cast<int>(std::min<long long>(limit.own, room)));
    }
}

void DurationEdit::TakeFields() {
    // The 64-bit cast comes before the multiplication, so the sum is not computed in int.
    const long long seconds = static_cast<long long>(m_days->value()) * SecondsPerDay +
                              m_hours->value() * SecondsPerHour +
                              m_minutes->value() * SecondsPerMinute + m_seconds->value();
    const double days = static_cast<double>(seconds) / SecondsPerDay;
    // From here on m_value is what the fields show: a fraction of a second or an overlong span
    // given to SetValue is replaced, even if only the sign was toggled. With all fields at zero
    // and the sign checked the result is -0.0, which compares equal to 0.
    m_value = m_sign->isChecked() ? -days : days;
    emit valueChanged(m_value);
}
