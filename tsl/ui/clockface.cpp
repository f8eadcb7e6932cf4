/*
 * Paints an analogue dial and turns mouse drags on it into minute-hand values. PointForValue maps
 * a scale value to a place on the widget and ValueAtPoint maps a place back to a value, so
 * painting and dragging share one geometry based on Centre and Radius. A left press inside the
 * dial sets m_tracking, moves and the release act only while it is set, and each step places the
 * hand before its signal goes out. The hour hand moves only through SetHourHand.
 */
#include "clockface.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int MinuteTicks = 60;
// Also the minutes in one unit of the scale: tick 35 is at 35 / 5 = 7.
constexpr int TicksPerHour = 5;
constexpr double MajorTickLength = 0.10; // of the radius
constexpr double MinorTickLength = 0.05;
constexpr double LabelRadius = 0.76;
constexpr double AmPmOffset = 0.38; // below the centre, of the radius
constexpr double FaceMargin = 2.0;  // pixels around the dial

// Angle in radians, clockwise from the top, of a scale value.
double AngleOf(double value) {
    return value / ClockFace::ScaleMax * 2.0 * std::numbers::pi;
}

} // namespace

ClockFace::ClockFace(QWidget* parent) : QWidget(parent) {
    setMinimumSize(60, 60);
    setMouseTracking(false);
}

QSize ClockFace::sizeHint() const {
    return {160, 160};
}

void ClockFace::SetMinuteHand(double value, int) {
    m_minuteHand = value;
    update();
}

void ClockFace::SetHourHand(double value, int) {
    m_hourHand = value;
    update();
}

void ClockFace::SetAmPmText(const QString& text) {
    m_amPm = text;
    update();
}

QPointF ClockFace::Centre() const {
    return QRectF(rect()).center();
}

double ClockFace::Radius() const {
    // The lower bound keeps the radius positive when the widget is smaller than its margins.
    return std::max(1.0, std::min(width(), height()) / 2.0 - FaceMargin);
}

QPointF ClockFace::PointForValue(double value, double radiusFraction) const {
    const double angle = AngleOf(value);
    const double r = Radius() * radiusFraction;
    // Widget y grows downwards, so the cosine is subtracted: value 0 points straight up and 3
    // points right.
    return Centre() + QPointF(r * std::sin(angle), -r * std::cos(angle));
}

double ClockFace::ValueAtPoint(const QPointF& point) const {
    const QPointF d = point - Centre();
    // The arguments are x and -y instead of the usual y and x, which puts zero at the top and
    // makes the angle grow clockwise.
    double angle = std::atan2(d.x(), -d.y()); // clockwise from the top, -pi..pi
    // The left half of the dial comes out negative; a full turn brings it into 0..2 pi.
    if (angle < 0)
        angle += 2.0 * std::numbers::pi;
    // A point straight right of the centre has angle pi / 2, which is 15 minutes, returned as 3.0.
    const double minutes = std::round(angle / (2.0 * std::numbers::pi) * MinuteTicks);
    return minutes / TicksPerHour;
}

// Later shapes cover earlier ones, so the order is dial, ticks, labels, hands and hub.
void ClockFace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = Centre();
    const double radius = Radius();
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    const QColor ink =
        pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);

    painter.setPen(QPen(pal.color(QPalette::Mid), 1.5));
    painter.setBrush(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Base));
    painter.drawEllipse(centre, radius, radius);

    for (int tick = 0; tick < MinuteTicks; ++tick) {
        const bool major = tick % TicksPerHour == 0;
        const double value = static_cast<double>(tick) / TicksPerHour;
        // Ticks end at 0.98 of the radius, so the 0.02 taken off here leaves their full length:
        // major ones start at 0.88, minor ones at 0.93.
        const double inner = 1.0 - (major ? MajorTickLength : MinorTickLength) - 0.02;
        painter.setPen(QPen(ink, major ? 2.0 : 1.0));
        painter.drawLine(PointForValue(value, inner), PointForValue(value, 0.98));
    }

    QFont labelFont = font();
    // The text scales with the dial but stays at least 7 pixels high.
    labelFont.setPixelSize(std::max(7, static_cast<int>(radius * 0.16)));
    painter.setFont(labelFont);
    painter.setPen(ink);
    const double box = radius * 0.3;
    for (int hour = 1; hour <= static_cast<int>(ScaleMax); ++hour) {
        const QPointF at = PointForValue(hour, LabelRadius);
        painter.drawText(QRectF(at.x() - box / 2, at.y() - box / 2, box, box), Qt::AlignCenter,
                         QString::number(hour));
    }

    const double amPmWidth = radius * 0.6;
    const QRectF amPmBox(centre.x() - amPmWidth / 2, centre.y() + radius * AmPmOffset - box / 2,
                         amPmWidth, box);
    painter.drawText(amPmBox, Qt::AlignCenter, m_amPm);

    const auto drawHand = [&](double value, double length, int width, const QColor& colour) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre, PointForValue(value, length));
    };
    drawHand(m_hourHand, HourHandLength, HourHandWidth, ink);
    // Drawn after the hour hand, so it stays visible when the two overlap.
    drawHand(m_minuteHand, MinuteHandLength, MinuteHandWidth,
             enabled ? pal.color(QPalette::Highlight) : ink);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(centre, 3.0, 3.0);
}

void ClockFace::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF d = event->position() - Centre();
    // The corners of the widget lie outside the dial; presses there go to the base class and start
    // no drag.
    if (std::hypot(d.x(), d.y()) > Radius()) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_tracking = true;
    const double value = ValueAtPoint(event->position());
    // The hand is set before the signal, so a slot that calls MinuteHand() gets the new value.
    SetMinuteHand(value);
    emit trackStarted(value);
}

void ClockFace::mouseMoveEvent(QMouseEvent* event) {
    // Ignores moves of a press that didn't start a drag. Distance isn't checked, so a drag goes on
    // outside the dial.
    if (!m_tracking)
        return;
    const double value = ValueAtPoint(event->position());
    // ValueAtPoint gives identical doubles for the same minute, so exact comparison suppresses
    // signals for moves within one minute.
    if (value == m_minuteHand)
        return;
    SetMinuteHand(value);
    emit tracked(value);
}

void ClockFace::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_tracking || event->button() != Qt::LeftButton)
        return;
    m_tracking = false;
    // The end is reported even when the value hasn't changed since the last move.
    const double value = ValueAtPoint(event->position());
    SetMinuteHand(value);
    emit trackFinished(value);
}

void ClockFace::changeEvent(QEvent* event) {
    // Disabling the face ends a drag without trackFinished, and later moves are ignored.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_tracking = false;
    QWidget::changeEvent(event);
}
