#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

namespace platform {

// The folder of Tessel's own state: $XDG_STATE_HOME/tessel, or ~/.local/state/tessel.
[[nodiscard]] QString StateFolder();

// Where this process keeps files that nobody else may see or choose the names of: the new
// versions ExifTool writes, temporary copies, and the records of writes into photos that are
// under way. It is a folder of its own inside StateFolder()/work, made on first use (mode
// 0700, owned by the running user, no link on the way) and locked for as long as the process
// lives, so that a later start can tell the folders of ended processes from those of running
// ones. nullopt, with the reason in error, when no such folder can be had.
[[nodiscard]] std::optional<QString> PrivateWorkFolder(QString& error);

// The work folder of a process that has ended, locked for its claimer while the object lives:
// its contents are the claimer's to settle. Remove() deletes it with everything in it.
class EndedWorkFolder {
public:
    EndedWorkFolder(QString path, int lockFd) : m_path(std::move(path)), m_lockFd(lockFd) {}
    EndedWorkFolder(EndedWorkFolder&& other) noexcept;
    EndedWorkFolder& operator=(EndedWorkFolder&&) = delete;
    EndedWorkFolder(const EndedWorkFolder&) = delete;
    EndedWorkFolder& operator=(const EndedWorkFolder&) = delete;
    ~EndedWorkFolder();

    [[nodiscard]] const QString& Path() const { return m_path; }
    void Remove();

private:
    QString m_path;
    int m_lockFd = -1;
};
[[nodiscard]] std::vector<EndedWorkFolder> ClaimEndedWorkFolders();

// Makes a folder that only the running user can enter (0700), or checks that an existing one
// is such a folder: a real folder, not a link, owned by the running user, with no rights for
// anyone else. False with errno set otherwise (EPERM for a folder that fails the check).
[[nodiscard]] bool EnsurePrivateFolder(const QByteArray& path);

// Makes path, a folder inside the state folder (or the state folder itself), with the folders
// on the way, and checks each from the state folder down to path with EnsurePrivateFolder
// before going into it: a link anywhere from the state folder down is refused (EPERM), never
// followed, and nothing is made or changed through it. The folders above the state folder are
// the user's own and made as they are needed. False with errno set (EINVAL for a path that
// is not inside the state folder).
[[nodiscard]] bool MakePrivateStateFolder(const QByteArray& path);
// Whether path, inside the state folder (or the state folder itself), and every folder from
// the state folder down to it are real folders (no link) owned by the running user. Makes and
// changes nothing; for reading what Tessel keeps there.
[[nodiscard]] bool IsOwnStateFolder(const QByteArray& path);

// Removes a tree without following links; for folders of our own.
void RemoveTree(const QByteArray& path);

} // namespace platform
