#pragma once

#include <vector>

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

// Move and grow by percent: each registered widget keeps the geometry it had when it was
// registered and, on every Apply, moves and grows by a percentage of how much the owner's
// client size changed since then. User-interface thread only.
struct AnchorSpec {
    int moveX = 0; // percent of the width change
    int moveY = 0; // percent of the height change
    int growX = 0;
    int growY = 0;
};

class AnchorLayout {
public:
    explicit AnchorLayout(QWidget* owner) : m_owner(owner) {}

    // Registers (or registers again, from its current geometry) a widget.
    void Add(QWidget* widget, AnchorSpec shape);
    void Remove(QWidget* widget);
    // Places every registered widget for the owner's current size.
    void Apply();

private:
    struct Item {
        QPointer<QWidget> widget;
        AnchorSpec shape;
        QRect base;
        QSize ownerBase;
    };
    QWidget* m_owner;
    std::vector<Item> m_items;
};
