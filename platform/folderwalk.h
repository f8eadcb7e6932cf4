#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "files.h"

namespace platform {

// What a walk meets in a folder, as the entry itself is: a link is not looked through to say
// what it is.
enum class EntryKind {
    Folder,
    Link,
    // A file, a pipe, a device, or an entry whose kind can't be told (a folder without search
    // permission): the caller treats it as a file, whose row then says what is wrong.
    Other,
};

struct WalkEntry {
    QString name;
    EntryKind kind = EntryKind::Other;
};

// A folder opened for a walk. Its entries are listed, looked at and entered through its
// descriptor, never through their paths: a walk goes as deep as the tree does whatever the
// length of the paths, and a folder swapped for a link while the walk is under way is not
// followed through its old name. The descriptor stays open while the object lives.
class WalkFolder {
public:
    // The folder a path names, links on the way and at its end followed (a path the user
    // named is taken where it leads). nullopt with the errno value in error.
    [[nodiscard]] static std::optional<WalkFolder> Open(const QString& path, int& error);

    WalkFolder(WalkFolder&& other) noexcept;
    WalkFolder& operator=(WalkFolder&& other) noexcept;
    WalkFolder(const WalkFolder&) = delete;
    WalkFolder& operator=(const WalkFolder&) = delete;
    ~WalkFolder();

    // The entries, "." and ".." left out, sorted as ListFolder sorts them. nullopt with the
    // errno value in error when the folder can't be read.
    [[nodiscard]] std::optional<std::vector<WalkEntry>> List(int& error) const;

    // The subfolder of that name; a link is followed only with followLink (otherwise ELOOP, or
    // ENOTDIR for anything that is not a folder).
    [[nodiscard]] std::optional<WalkFolder> OpenChild(const QString& name, bool followLink,
                                                      int& error) const;

    // Where the link of that name leads, as its text says (a relative text stays relative);
    // nullopt when it is no link or can't be read.
    [[nodiscard]] std::optional<QString> LinkText(const QString& name) const;
    // Whether the entry of that name leads to a folder, links followed.
    [[nodiscard]] bool LeadsToFolder(const QString& name) const;

    [[nodiscard]] const FolderIdentity& Identity() const { return m_identity; }
    // Whether this folder is the given one or lies below it, going up through "..".
    [[nodiscard]] bool IsAtOrBelow(const FolderIdentity& folder) const;

private:
    WalkFolder(int fd, const FolderIdentity& identity) : m_fd(fd), m_identity(identity) {}
    [[nodiscard]] static std::optional<WalkFolder> FromDescriptor(int fd, int& error);

    int m_fd = -1;
    FolderIdentity m_identity;
};

} // namespace platform
