#include "actionfixtures.h"

#include <chrono>
#include <thread>

#include <QImage>
#include <QStringList>

#include "testsupport.h"
#include "tsl/actions/execute.h"

namespace actionfixtures {

namespace {
const QString ExifTool = QStringLiteral("/usr/bin/exiftool");
}

bool MakeJpeg(const QString& path) {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    return image.save(path, "JPG");
}

bool SetCaptureDate(const QString& path, const QByteArray& dateText) {
    return testsupport::Run({ExifTool, QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                             QStringLiteral("-DateTimeOriginal=") + QString::fromLatin1(dateText), path}) == 0;
}

QByteArray ReadCaptureDate(const QString& path) {
    QByteArray output;
    if (testsupport::Run({ExifTool, QStringLiteral("-s3"), QStringLiteral("-DateTimeOriginal"), path}, &output) != 0)
        return {};
    return output.trimmed();
}

bool RunToEnd(CExecute& executor) {
    if (!executor.Start())
        return false;
    while (executor.IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    executor.WaitForWorker();
    return true;
}

} // namespace actionfixtures
