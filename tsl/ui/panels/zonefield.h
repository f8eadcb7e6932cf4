#pragma once

#include <cstdint>
#include <optional>

#include "tsl/settings/registry.h"

class QCheckBox;
class QComboBox;

// The "Time zone" box and its list of offsets on the panels whose actions write capture dates:
// off by default; ticked, the new dates are said to be in the offset chosen
// (CaptureDateChange::zone). The list holds the computer's current offset first, then the
// offsets zones use, from -12:00 to +14:00. The combo is enabled only while the box is ticked.
// Kept as two values: the box (1 or 0) and the offset in minutes east of UTC. User-interface
// thread only.
class ZoneField {
public:
    // box and list may be null (a template without them): the field then gives no zone.
    ZoneField(QCheckBox* box, QComboBox* list);

    // Fills the list; call once.
    void Setup();
    // The zone chosen, in seconds east of UTC; nullopt while the box is clear.
    [[nodiscard]] std::optional<std::int64_t> Zone() const;

    // Restores the box and the offset; an offset missing or out of range is the computer's.
    void Load(const Registry& settings, const StoredValue& on, const StoredValue& minutes);
    void Save(Registry& settings, const StoredValue& on, const StoredValue& minutes) const;

    // Calls changed whenever the zone the field gives changes.
    template <typename Receiver, typename Slot> void OnChanged(Receiver* receiver, Slot slot);

private:
    void Select(int minutes);
    void FollowBox();

    QCheckBox* m_box;
    QComboBox* m_list;
};

// Stored when nothing is chosen yet: the computer's offset.
inline constexpr int ZoneMinutesUnset = 100000;

#include <QCheckBox>
#include <QComboBox>

template <typename Receiver, typename Slot>
void ZoneField::OnChanged(Receiver* receiver, Slot slot) {
    if (m_box)
        QObject::connect(m_box, &QCheckBox::toggled, receiver, slot);
    if (m_list)
        QObject::connect(m_list, &QComboBox::currentIndexChanged, receiver, slot);
}
