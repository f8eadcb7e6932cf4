#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "platform/files.h"
#include "tsl/metadata/exiftoolbridge.h"

// How a new version gets into a photo. ExifTool never writes beside a photo: it writes the
// photo's new version into this process's private work folder (platform::PrivateWorkFolder),
// and InstallNewVersion copies it into the photo in place, so the photo keeps its inode, hard
// links, owner, mode, extended attributes and ACLs. Before the first byte of the photo
// changes, the room for the new version is reserved and a record of the write is made
// durable beside the new version; a write cut off at any instant (a kill, a crash, a power
// loss) is finished by RecoverInterruptedWrites at the next start.

// A photo opened for a change of its contents and locked (an advisory lock that every Tessel
// process takes), so that the read, computation and write of its new date in one process are
// never interleaved with those of another. Move-only; the lock goes with the object.
class PhotoLock {
public:
    // Opens and locks the regular file at path. With wait, waits while another process holds
    // the lock; without, fails at once then (error EWOULDBLOCK). nullopt with the errno value in
    // error when the file can't be opened for writing, is not a regular file (EINVAL) or can't
    // be locked.
    // Running as root, a file whose owner is not its folder's owner is refused (error
    // ForeignOwner) unless AllowAnyOwner was given.
    [[nodiscard]] static std::optional<PhotoLock> Acquire(const QString& path, bool wait,
                                                          int& error);
    static constexpr int ForeignOwner = -1;
    static void AllowAnyOwner(bool allow);
    // The text of an error of Acquire for the user.
    [[nodiscard]] static QString ErrorText(int error);

    PhotoLock(PhotoLock&& other) noexcept;
    PhotoLock& operator=(PhotoLock&& other) noexcept;
    PhotoLock(const PhotoLock&) = delete;
    PhotoLock& operator=(const PhotoLock&) = delete;
    ~PhotoLock();

    [[nodiscard]] const QString& Path() const { return m_path; }
    [[nodiscard]] int Descriptor() const { return m_fd; }
    // The file as it was when the lock was taken.
    [[nodiscard]] const platform::FileStamp& Stamp() const { return m_stamp; }
    // Whether the file is still as it was when locked, and its path still leads to it.
    [[nodiscard]] bool Unchanged() const;
    // Gives the file back the modified time it had when locked (a write moves it to now).
    // Only the owner (or root) may set it so; for another user who may write the file it
    // stays at the moment of writing.
    void PutModifiedTimeBack() const;
    // A name under /proc that opens the locked file itself, for this process and its children.
    [[nodiscard]] std::string DescriptorPath() const;

private:
    PhotoLock(QString path, int fd, const platform::FileStamp& stamp)
        : m_path(std::move(path)), m_fd(fd), m_stamp(stamp) {}
    QString m_path;
    int m_fd = -1;
    platform::FileStamp m_stamp;
};

// A folder of its own inside the private work folder for the files of one write; removed with
// everything in it when the object goes.
class NewVersionFolder {
public:
    // nullopt with the reason in error when there is no private work folder.
    [[nodiscard]] static std::optional<NewVersionFolder> Make(std::string& error);

    NewVersionFolder(NewVersionFolder&& other) noexcept;
    NewVersionFolder& operator=(NewVersionFolder&&) = delete;
    NewVersionFolder(const NewVersionFolder&) = delete;
    NewVersionFolder& operator=(const NewVersionFolder&) = delete;
    ~NewVersionFolder();

    // The folder, as file-system bytes.
    [[nodiscard]] const std::string& Path() const { return m_path; }
    // A link named name in the folder that leads to the locked file itself (through its
    // descriptor), for ExifTool to read the file by a name that holds only ASCII and the
    // file's extension; empty with errno set when it can't be made.
    [[nodiscard]] std::string LinkTo(const PhotoLock& photo, const std::string& name) const;

private:
    explicit NewVersionFolder(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

// The extension of a path ("jpg" for "/a/b.JPG" keeps its case: "JPG"), empty when none.
[[nodiscard]] std::string PathExtension(const QString& path);

// Copies the complete new version (a file of ours, in the private work folder) into the locked
// photo in place. Refused, with the photo as it was, when the photo changed since it was
// locked, or its room can't be reserved. On success the new version is gone. error gets the
// reason of a failure: whether the photo is as it was, or (after a failure midway, such as an
// I/O error) that the write is kept to be finished at the next start.
// With keepModified the photo's modified time is afterwards the one it had when locked, to
// the nanosecond (a failure to set it back is no failure of the write).
[[nodiscard]] bool InstallNewVersion(const PhotoLock& photo, const std::string& newVersion,
                                     std::string& error, bool keepModified = false);

// InstallNewVersion for several photos of one request, under one record: done or error for
// each.
struct NewVersionInstall {
    const PhotoLock* photo = nullptr;
    std::string newVersion;
    bool done = false;
    std::string error;
    // The photo keeps the modified time it had when locked (InstallNewVersion).
    bool keepModified = false;
};
void InstallNewVersions(std::vector<NewVersionInstall>& installs);

// Has ExifTool write the photo's new version with options (such as a tag assignment) into a
// folder of its own and installs it. Succeeds when ExifTool reported the new version made and
// it is now the photo; text then holds ExifTool's warnings. Otherwise the failure says how and
// text why (NotGiven, with no text, when the file is not a type ExifTool is given). The photo
// is then as it was, but for a failure midway of the install itself (NotWritten), which text
// names. ExifTool's texts name the photo, never the link it was given.
[[nodiscard]] ExifToolResult WriteNewVersion(ExifToolBridge& bridge,
                                             const std::vector<std::string>& options,
                                             const PhotoLock& photo, bool keepModified = false);

// For the fault tests (TSL_TEST_KILL_AFTER_BYTES): a write of size bytes into a photo made in
// one call, which a kill leaves whole or undone, is about to begin; the process is killed here
// when the bytes it may still write are fewer.
void KillPointBeforeWrite(std::size_t size);

// Finishes the writes into photos that processes which have since ended left under way, and
// removes everything else those processes left in their work folders. A photo is written only
// when it holds what the write could have left in it (its old bytes, its new version, or pages
// of each); one that was changed since by anyone else is left as it is, and its new version is
// set aside in the state folder's "kept" folder, for the user to use or delete. One line per
// photo for the user: which photo was finished, or why it could not be.
[[nodiscard]] std::vector<QString> RecoverInterruptedWrites();

// How many photos wait in writes that ended processes left under way; nothing is written.
[[nodiscard]] std::size_t CountInterruptedWrites();
