#include "durationedit.h"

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
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_sign);
    for (QSpinBox* box : {m_days, m_hours, m_minutes, m_seconds}) {
        layout->addWidget(box, 1);
        connect(box, &QSpinBox::valueChanged, this, [this] { TakeFields(); });
    }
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
    emit valueChanged(m_value);
}

void DurationEdit::ShowValue() {
    const QSignalBlocker blockSign(m_sign);
    const QSignalBlocker blockDays(m_days);
    const QSignalBlocker blockHours(m_hours);
    const QSignalBlocker blockMinutes(m_minutes);
    const QSignalBlocker blockSeconds(m_seconds);
    double seconds = std::round(std::fabs(m_value) * SecondsPerDay);
    const double maxSeconds = (static_cast<double>(MaxDays) + 1) * SecondsPerDay - 1;
    seconds = std::min(seconds, maxSeconds);
    const auto whole = static_cast<long long>(seconds);
    m_sign->setChecked(m_value < 0);
    m_sign->setText(m_value < 0 ? MinusSign : PlusSign);
    m_days->setValue(static_cast<int>(whole / SecondsPerDay));
    m_hours->setValue(static_cast<int>(whole % SecondsPerDay / SecondsPerHour));
    m_minutes->setValue(static_cast<int>(whole % SecondsPerHour / SecondsPerMinute));
    m_seconds->setValue(static_cast<int>(whole % SecondsPerMinute));
}

void DurationEdit::TakeFields() {
    const long long seconds = static_cast<long long>(m_days->value()) * SecondsPerDay +
                              m_hours->value() * SecondsPerHour +
                              m_minutes->value() * SecondsPerMinute + m_seconds->value();
    const double days = static_cast<double>(seconds) / SecondsPerDay;
    m_value = m_sign->isChecked() ? -days : days;
    emit valueChanged(m_value);
}
