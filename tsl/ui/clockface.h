#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>

// An analogue clock face: 60 minute ticks, the hour labels 1 to 12, a minute hand and an
// hour hand on one scale from 0 to 12 that starts at the top and runs clockwise, and an
// "AM"/"PM" label. The minute hand can be dragged with the mouse; the face then reports
// the start, each step and the end of the drag with the hand's value on the 0..12 scale
// in whole minutes (steps of 0.2; just left of the top rounds to 12, just right of it to
// 0). A press inside the dial starts a drag and puts the hand at the pressed mark. A minute
// value m is shown at m / 5.
// User-interface thread only.
class ClockFace : public QWidget {
    Q_OBJECT
public:
    static constexpr double ScaleMax = 12.0;
    static constexpr double ScaleStep = 0.2;             // one minute
    static constexpr double MinuteHandLength = 0.949495; // of the radius
    static constexpr double HourHandLength = 0.595960;
    static constexpr int MinuteHandWidth = 2;
    static constexpr int HourHandWidth = 3;

    explicit ClockFace(QWidget* parent = nullptr);

    // The hands' values on the 0..12 scale. The animation time is accepted for the kit's
    // interface; the hand is drawn at its new place at once.
    void SetMinuteHand(double value, int animationMs = 0);
    void SetHourHand(double value, int animationMs = 0);
    [[nodiscard]] double MinuteHand() const { return m_minuteHand; }
    [[nodiscard]] double HourHand() const { return m_hourHand; }

    void SetAmPmText(const QString& text);
    [[nodiscard]] const QString& AmPmText() const { return m_amPm; }

    // The point in widget coordinates at a scale value and a fraction of the radius from
    // the centre: where the mouse must be to put the minute hand at that value.
    [[nodiscard]] QPointF PointForValue(double value, double radiusFraction = 0.8) const;
    // The scale value (snapped to whole minutes, 0..12) of the direction from the centre to
    // a point.
    [[nodiscard]] double ValueAtPoint(const QPointF& point) const;

    [[nodiscard]] QSize sizeHint() const override;

signals:
    void trackStarted(double value);
    void tracked(double value);
    void trackFinished(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] QPointF Centre() const;
    [[nodiscard]] double Radius() const;

    double m_minuteHand = 0.0;
    double m_hourHand = 0.0;
    QString m_amPm = QStringLiteral("AM");
    bool m_tracking = false;
};
