/*
 * Stores integers through QSettings and keeps numbered child keys as groups of the same store. The
 * root constructor reads the stored count and builds that many children, each with its own
 * QSettings object on the root's organisation and application. Key adds the group prefix on reads
 * and writes alike, so the same value name can exist in the root and in each child.
 */
#include "registry.h"

#include <QSettings>

namespace {

// "Software\Oakhollow\" + "Tessel" -> organisation "Oakhollow", application "Tessel".
QString Organisation(const QString& prefix) {
    QStringList parts = prefix.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

} // namespace

Registry::Registry(const QString& name, const QString& prefix)
    : m_name(name),
      m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             Organisation(prefix), name)) {
    // The count is taken before the loop because AddChild rewrites NumberOfChildren as it goes (1,
    // 2, 3 for a count of 3). A count that reads as -1 makes no children.
    const int count = Read(RegistryValue::NumberOfChildren);
    for (int i = 0; i < count; ++i)
        AddChild(std::unique_ptr<Registry>(new Registry(this, QString::number(i))));
}

Registry::Registry(Registry* parent, const QString& name)
    : m_parent(parent), m_name(name),
      m_settings(std::make_unique<QSettings>(parent->m_settings->organizationName(),
                                             parent->m_settings->applicationName())),
      m_group(name) {}

Registry::~Registry() {
    if (m_settings)
        m_settings->sync();
}

void Registry::AddChild(std::unique_ptr<Registry> child) {
    m_children.push_back(std::move(child));
    Write(RegistryValue::NumberOfChildren, static_cast<int>(m_children.size()));
}

Registry* Registry::Child(int index) const {
    return index >= 0 && index < ChildCount() ? m_children[static_cast<size_t>(index)].get()
                                              : nullptr;
}

QString Registry::Key(const QString& valueName) const {
    return m_group.isEmpty() ? valueName : m_group + QLatin1Char('/') + valueName;
}

int Registry::ReadInt(const QString& valueName) const {
    const QVariant value = m_settings->value(Key(valueName));
    if (!value.isValid())
        return -1;
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    // Signed and unsigned 32-bit numbers both pass and keep their bit pattern: 4294967295 becomes
    // -1.
    if (!ok || n < INT32_MIN || n > UINT32_MAX)
        return -1;
    return static_cast<int>(static_cast<qint32>(static_cast<quint32>(n)));
}

int Registry::Read(const StoredValue& value) const {
    // A stored value can itself read as -1, so only contains can tell that it is missing.
    return m_settings->contains(Key(value.Name())) ? ReadInt(value.Name()) : value.missing;
}

int Registry::WriteInt(const QString& valueName, int value) {
    m_settings->setValue(Key(valueName), value);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError ? 0 : 1;
}
