/*
 * Makes temporary files by letting the exclusive create decide whether a name is free, so no gap
 * lies between checking a name and taking it.
 */
#include "tempfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QRandomGenerator>

#include "files.h"
#include "nativepath.h"

namespace platform {

QString TempFolder() {
    return PathFromNative(QByteArray::fromStdString(NativeTempFolder()));
}

int CreateExclusiveFile(const QString& path) {
    return open(NativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0600);
}

std::optional<QString> CreateUniqueTempFile(const QString& folder, const QString& prefix) {
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    for (int attempt = 0; attempt < 100; ++attempt) {
        // At most eight hex digits, since the largest number is 3fffffff.
        const QString candidate =
            base + prefix + QString::number(QRandomGenerator::global()->bounded(1u << 30), 16);
        const int fd = CreateExclusiveFile(candidate);
        if (fd >= 0) {
            close(fd);
            return candidate;
        }
        // Only a taken name is worth another try; a missing folder or denied access would fail all
        // 100 times.
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace platform
