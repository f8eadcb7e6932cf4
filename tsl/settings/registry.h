#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "platform/product.h"

class QSettings;

// A stored value: its name, and what it reads as when it is not stored at all. (A value that
// is stored but is not a 32-bit integer reads as -1, as ReadInt says.)
struct StoredValue {
    const char* name;
    int missing;
    [[nodiscard]] QString Name() const { return QString::fromLatin1(name); }
};

// Every stored value, each named once, with what a missing one reads as. Check boxes store 1
// and 0.
namespace RegistryValue {
inline constexpr StoredValue LastActionIndex{"LastActionIndex", 0};       // the first
inline constexpr StoredValue Files{"Files", 1};                           // checked
inline constexpr StoredValue Folders{"Folders", 1};                       // checked
inline constexpr StoredValue Subfolders{"Subfolders", 1};                 // checked
inline constexpr StoredValue FollowLinks{"FollowLinks", 0};               // links met in folders
inline constexpr StoredValue SetExifJPEG_DateOn{"SetExifJPEG_DateOn", 1}; // checked
inline constexpr StoredValue SetExifJPEG_TimeOn{"SetExifJPEG_TimeOn", 1}; // checked
inline constexpr StoredValue SetExifJPEG_AgreeOn{"SetExifJPEG_AgreeOn", 0};
inline constexpr StoredValue SetExifJPEG_KeepModified{"SetExifJPEG_KeepModified", 0};
inline constexpr StoredValue CopyRawOrJPEG_ConvertFromUtf8ToLocal{
    "CopyRawOrJPEG_ConvertFromUtf8ToLocal", 0};
inline constexpr StoredValue CopyRawOrJPEG_ChangeModifiedDate{"CopyRawOrJPEG_ChangeModifiedDate",
                                                              0};
inline constexpr StoredValue CopyRawOrJPEG_ChangeAccessedDate{"CopyRawOrJPEG_ChangeAccessedDate",
                                                              0};
inline constexpr StoredValue CopyFileCreationDate_UseCreatedDate{
    "CopyFileCreationDate_UseCreatedDate", 1}; // chosen
inline constexpr StoredValue CopyFileCreationDate_UseModifiedDate{
    "CopyFileCreationDate_UseModifiedDate", 1};
inline constexpr StoredValue CopyFileCreationDate_UseFileName{"CopyFileCreationDate_UseFileName",
                                                              0};
inline constexpr StoredValue CopyFileCreationDate_AgreeOn{"CopyFileCreationDate_AgreeOn", 0};
inline constexpr StoredValue AdjustJpegExif_Duration{"AdjustJpegExif_Duration", 0}; // seconds
inline constexpr StoredValue AdjustJpegExif_AddOn{"AdjustJpegExif_AddOn", 1};       // forwards
inline constexpr StoredValue AdjustJpegExif_AgreeOn{"AdjustJpegExif_AgreeOn", 0};
inline constexpr StoredValue AdjustJpegExif_KeepModified{"AdjustJpegExif_KeepModified", 0};
// "One step apart" of Set: on or off, and the step in signed whole seconds.
inline constexpr StoredValue SetExifJPEG_StepOn{"SetExifJPEG_StepOn", 0};
inline constexpr StoredValue SetExifJPEG_Step{"SetExifJPEG_Step", 60}; // a minute
// The "Time zone" box of the panels (clear) and its offset, in minutes east of UTC (missing:
// the computer's).
inline constexpr StoredValue SetExifJPEG_ZoneOn{"SetExifJPEG_ZoneOn", 0};
inline constexpr StoredValue SetExifJPEG_ZoneMinutes{"SetExifJPEG_ZoneMinutes", 100000};
inline constexpr StoredValue AdjustJpegExif_ZoneOn{"AdjustJpegExif_ZoneOn", 0};
inline constexpr StoredValue AdjustJpegExif_ZoneMinutes{"AdjustJpegExif_ZoneMinutes", 100000};
inline constexpr StoredValue CopyFileCreationDate_ZoneOn{"CopyFileCreationDate_ZoneOn", 0};
inline constexpr StoredValue CopyFileCreationDate_ZoneMinutes{"CopyFileCreationDate_ZoneMinutes",
                                                              100000};
inline constexpr StoredValue NumberOfChildren{"NumberOfChildren", 0};
} // namespace RegistryValue

inline constexpr const char* SettingsPrefix = "Software\\" TSL_VENDOR_NAME "\\";
inline constexpr const char* SettingsName = TSL_PRODUCT_NAME;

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
    // A value of the table above: ReadInt's answer when the value is stored, otherwise what a
    // missing value reads as.
    [[nodiscard]] int Read(const StoredValue& value) const;
    int Write(const StoredValue& value, int number) { return WriteInt(value.Name(), number); }

    [[nodiscard]] const QString& Name() const { return m_name; }
    [[nodiscard]] int ChildCount() const { return static_cast<int>(m_children.size()); }
    [[nodiscard]] Registry* Child(int index) const;

    // The QSettings group of this key, for stores that live under it (grid layouts).
    [[nodiscard]] QSettings& Settings() const { return *m_settings; }

private:
    Registry(Registry* parent, const QString& name);
    [[nodiscard]] QString Key(const QString& valueName) const;
    void AddChild(std::unique_ptr<Registry> child);

    std::vector<std::unique_ptr<Registry>> m_children;
    Registry* m_parent = nullptr;
    QString m_name;
    std::unique_ptr<QSettings> m_settings;
    QString m_group; // "" for the root key, "0", "1", ... for children
};
