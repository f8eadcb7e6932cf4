#pragma once

#include <memory>
#include <vector>

#include <QString>

class QSettings;

// Names of the stored values, each defined once.
namespace RegistryValue {
inline constexpr const char* LastActionIndex = "LastActionIndex";
inline constexpr const char* Files = "Files";
inline constexpr const char* Folders = "Folders";
inline constexpr const char* Subfolders = "Subfolders";
inline constexpr const char* SetExifJPEG_DateOn = "SetExifJPEG_DateOn";
inline constexpr const char* SetExifJPEG_TimeOn = "SetExifJPEG_TimeOn";
inline constexpr const char* SetExifJPEG_AgreeOn = "SetExifJPEG_AgreeOn";
inline constexpr const char* CopyRawOrJPEG_ConvertFromUtf8ToLocal = "CopyRawOrJPEG_ConvertFromUtf8ToLocal";
inline constexpr const char* CopyRawOrJPEG_ChangeModifiedDate = "CopyRawOrJPEG_ChangeModifiedDate";
inline constexpr const char* CopyRawOrJPEG_ChangeAccessedDate = "CopyRawOrJPEG_ChangeAccessedDate";
inline constexpr const char* CopyFileCreationDate_UseCreatedDate = "CopyFileCreationDate_UseCreatedDate";
inline constexpr const char* CopyFileCreationDate_UseModifiedDate = "CopyFileCreationDate_UseModifiedDate";
inline constexpr const char* CopyFileCreationDate_AgreeOn = "CopyFileCreationDate_AgreeOn";
inline constexpr const char* AdjustJpegExif_Duration = "AdjustJpegExif_Duration";
inline constexpr const char* AdjustJpegExif_AddOn = "AdjustJpegExif_AddOn";
inline constexpr const char* AdjustJpegExif_AgreeOn = "AdjustJpegExif_AgreeOn";
inline constexpr const char* NumberOfChildren = "NumberOfChildren";
} // namespace RegistryValue

inline constexpr const char* SettingsPrefix = "Software\\Oakhollow\\";
inline constexpr const char* SettingsName = "Tessel";

// The per-user settings store: 32-bit integer values in one key. The key
// "Software\Oakhollow\Tessel" is QSettings("Oakhollow", "Tessel") in its native format
// (~/.config/Oakhollow/Tessel.conf, honouring XDG_CONFIG_HOME). Numbered child keys are
// groups "0", "1", ... counted by "NumberOfChildren". Used on the user-interface thread only.
class Registry {
public:
    Registry(const QString& name = QString::fromLatin1(SettingsName),
             const QString& prefix = QString::fromLatin1(SettingsPrefix));
    virtual ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The value, or -1 when it is missing or not a 32-bit integer.
    [[nodiscard]] int ReadInt(const QString& valueName) const;
    // 0 on success, otherwise a nonzero code.
    int WriteInt(const QString& valueName, int value);

    [[nodiscard]] const QString& Name() const { return m_name; }
    [[nodiscard]] int ChildCount() const { return static_cast<int>(m_children.size()); }
    [[nodiscard]] Registry* Child(int index) const;

    // The QSettings group of this key, for stores that live under it (grid layouts).
    [[nodiscard]] QSettings& Settings() const { return *m_settings; }

private:
    Registry(Registry* parent, const QString& name);
    void AddChild(std::unique_ptr<Registry> child);

    std::vector<std::unique_ptr<Registry>> m_children;
    Registry* m_parent = nullptr;
    QString m_name;
    std::unique_ptr<QSettings> m_settings;
    QString m_group; // "" for the root key, "0", "1", ... for children
};
