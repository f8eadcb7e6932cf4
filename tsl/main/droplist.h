#pragma once

#include <utility>

#include <QString>
#include <QStringList>

// The paths of one drop onto the main dialog (the URLs of a QDropEvent, made local paths).
// Paths are kept whole, whatever their length. Release forgets them once the drop has been
// read. A drop list is handed to CFileCollection::LoadDrop, whose loader thread reads it
// while the user-interface thread waits; it has no lock of its own.
class DropList {
public:
    DropList() = default;
    explicit DropList(QStringList paths) : m_paths(std::move(paths)) {}

    [[nodiscard]] int Count() const { return static_cast<int>(m_paths.size()); }
    // The path at index 0..Count()-1; empty text for any other index.
    [[nodiscard]] QString PathAt(int index) const {
        return index >= 0 && index < m_paths.size() ? m_paths.at(index) : QString();
    }
    void Release() { m_paths.clear(); }

private:
    QStringList m_paths;
};
