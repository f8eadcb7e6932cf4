/*
 * Places widgets by percentages of the owner's size change since each was added. Apply starts from
 * the stored base geometry, not the current one, so rounding doesn't build up over repeated
 * resizes.
 */
#include "tsl/ui/anchorlayout.h"

#include <algorithm>

void AnchorLayout::Add(QWidget* widget, AnchorSpec shape) {
    Remove(widget);
    m_items.push_back({widget, shape, widget->geometry(), m_owner->size()});
}

void AnchorLayout::Remove(QWidget* widget) {
    // Entries whose widget has been destroyed go too.
    std::erase_if(m_items,
                  [widget](const Item& item) { return item.widget == widget || !item.widget; });
}

void AnchorLayout::Apply() {
    const QSize now = m_owner->size();
    for (const Item& item : m_items) {
        if (!item.widget)
            continue;
        const int dx = now.width() - item.ownerBase.width();
        const int dy = now.height() - item.ownerBase.height();
        QRect r = item.base;
        // Division truncates: 50 percent of 101 pixels is 50.
        r.translate(dx * item.shape.moveX / 100, dy * item.shape.moveY / 100);
        r.setWidth(std::max(0, r.width() + dx * item.shape.growX / 100));
        r.setHeight(std::max(0, r.height() + dy * item.shape.growY / 100));
        item.widget->setGeometry(r);
    }
}
