// Each case runs `tsl --batch adjust --add 1h` over files made to go wrong and then checks
// what must hold for every photo: the run ends (no hang, no crash), every listed file has
// an outcome, a failure says why, a failed file is byte for byte as before, and a changed
// file still decodes to the same pixels.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "platform/files.h"
#include "testsupport.h"

namespace {

using namespace actionfixtures;
using testsupport::TempDir;

constexpr int RunBoundMs = 180000;

struct Record {
    QString status;
    QString message;
};

struct RunResult {
    bool finished = false;
    int exitCode = -1;
    std::map<QString, Record> records;
    QByteArray err;
};

RunResult RunAdjust(const QStringList& paths, const QStringList& extraEnv = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extraEnv)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.start(testsupport::BinDir() + QStringLiteral("/tsl"),
            QStringList{QStringLiteral("--batch"), QStringLiteral("adjust"), QStringLiteral("--add"),
                        QStringLiteral("1h"), QStringLiteral("--accept-risk"),
                        QStringLiteral("--no-folders"), QStringLiteral("--report"),
                        QStringLiteral("json"), QStringLiteral("--")} +
                paths);
    RunResult r;
    r.finished = p.waitForFinished(RunBoundMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError();
    for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        const QJsonObject o = v.toObject();
        r.records[o[QStringLiteral("path")].toString()] = {o[QStringLiteral("status")].toString(),
                                                           o[QStringLiteral("message")].toString()};
    }
    return r;
}

// The bytes of every regular file below a folder (links not followed).
std::map<QString, QByteArray> Snapshot(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (info.isSymLink())
            continue;
        if (info.isDir())
            files.merge(Snapshot(info.filePath()));
        else if (info.isFile() && info.isReadable())
            files[info.filePath()] = testsupport::ReadFile(info.filePath());
    }
    return files;
}

// What must hold after any run.
void ExpectNothingLost(const RunResult& r, const std::map<QString, QByteArray>& before) {
    ASSERT_TRUE(r.finished) << "the run did not end";
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "exit " << r.exitCode << ": " << r.err.toStdString();
    for (const auto& [path, record] : r.records) {
        EXPECT_TRUE(record.status == QLatin1String("ok") || record.status == QLatin1String("failed"))
            << path.toStdString() << ": " << record.status.toStdString();
        if (record.status == QLatin1String("failed")) {
            EXPECT_FALSE(record.message.isEmpty()) << path.toStdString() << " failed without a reason";
        }
    }
    for (const auto& [path, bytes] : before) {
        const QByteArray now = testsupport::ReadFile(path);
        const auto it = r.records.find(path);
        const bool changed = it != r.records.end() && it->second.status == QLatin1String("ok");
        if (!changed) {
            EXPECT_EQ(now, bytes) << path.toStdString() << " changed although it was not processed";
            continue;
        }
        QImage a, b;
        EXPECT_TRUE(a.loadFromData(bytes) && b.loadFromData(now)) << path.toStdString();
        EXPECT_EQ(a, b) << path.toStdString() << ": the pixels changed";
    }
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QFile::exists(testsupport::BinDir() + QStringLiteral("/tsl"))); }
    QString Photo(const QString& relative, const char* dateText = "2014:07:04 10:00:00") {
        const QString path = dir.File(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(MakeJpeg(path));
        if (dateText) {
            EXPECT_TRUE(SetCaptureDate(path, dateText));
        }
        return path;
    }
    TempDir dir;
};

TEST_F(Faults, BadFilesFailWithAReasonAndStayAsTheyWere) {
    const QString good = Photo(QStringLiteral("good.jpg"));
    const QByteArray jpeg = testsupport::ReadFile(good);
    ASSERT_TRUE(testsupport::WriteFile(dir.File(QStringLiteral("empty.jpg")), {}));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(QStringLiteral("truncated.jpg")), jpeg.left(jpeg.size() / 3)));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(QStringLiteral("text.jpg")), "just some words\n"));
    QImage(8, 8, QImage::Format_RGB32).save(dir.File(QStringLiteral("png.jpg")), "PNG");
    QByteArray corrupt = jpeg;
    const qsizetype exif = corrupt.indexOf("Exif");
    ASSERT_GT(exif, 0);
    for (qsizetype i = exif + 10; i < exif + 60 && i < corrupt.size(); ++i)
        corrupt[i] = static_cast<char>(0xff - static_cast<unsigned char>(corrupt[i]));
    ASSERT_TRUE(testsupport::WriteFile(dir.File(QStringLiteral("corrupt-exif.jpg")), corrupt));
    QDir().mkpath(dir.File(QStringLiteral("folder.jpg")));
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.File(QStringLiteral("pipe.jpg"))).constData(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", QFile::encodeName(dir.File(QStringLiteral("zero.jpg"))).constData()), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(dir.File(QStringLiteral("socket.jpg")));
    ASSERT_LT(socketPath.size(), static_cast<qsizetype>(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QDir().mkpath(dir.File(QStringLiteral("loop")));
    ASSERT_EQ(symlink("..", QFile::encodeName(dir.File(QStringLiteral("loop/back"))).constData()), 0);

    const auto before = Snapshot(dir.Path());
    const RunResult r = RunAdjust({dir.Path()});
    close(s);
    ExpectNothingLost(r, before);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.records.at(good).status, QStringLiteral("ok"));
    EXPECT_EQ(ReadCaptureDate(good), QByteArray("2014:07:04 11:00:00"));
    for (const char* name : {"empty.jpg", "truncated.jpg", "text.jpg", "png.jpg", "pipe.jpg", "zero.jpg", "socket.jpg"}) {
        const QString path = dir.File(QString::fromLatin1(name));
        ASSERT_TRUE(r.records.count(path)) << name << " has no outcome";
        EXPECT_EQ(r.records.at(path).status, QStringLiteral("failed")) << name;
    }
}

TEST_F(Faults, AwkwardNamesAreWrittenOrRefusedWithoutLoss) {
    QStringList names = {QStringLiteral("line\nfeed.jpg"), QStringLiteral("quote\"'.jpg"),
                         QStringLiteral("-leading-dash.jpg"), QStringLiteral("a space.jpg"),
                         QStringLiteral(u"\u6771\u4eac \U0001F4F7.jpg")};
    for (const QString& name : names)
        Photo(QStringLiteral("names/") + name);
    // A path longer than 1,024 characters.
    QString deep = QStringLiteral("names");
    while (deep.size() < 1100)
        deep += QStringLiteral("/a-rather-long-folder-name-for-depth");
    Photo(deep + QStringLiteral("/deep.jpg"));
    // Bytes that are not UTF-8 in a name.
    const QString plain = Photo(QStringLiteral("names/plain.jpg"));
    const QByteArray odd = QFile::encodeName(dir.File(QStringLiteral("names/"))) + "odd\xff\xfe.jpg";
    ASSERT_EQ(rename(QFile::encodeName(plain).constData(), odd.constData()), 0);

    const auto before = Snapshot(dir.File(QStringLiteral("names")));
    const RunResult r = RunAdjust({dir.File(QStringLiteral("names"))});
    ExpectNothingLost(r, before);
    for (const QString& name : names.mid(1)) {
        const QString path = dir.File(QStringLiteral("names/") + name);
        ASSERT_TRUE(r.records.count(path)) << name.toStdString();
        EXPECT_EQ(r.records.at(path).status, QStringLiteral("ok")) << name.toStdString() << ": "
                                                                  << r.records.at(path).message.toStdString();
    }
    EXPECT_EQ(ReadCaptureDate(dir.File(deep + QStringLiteral("/deep.jpg"))), QByteArray("2014:07:04 11:00:00"));
    // The name that is not UTF-8 was written through its own bytes.
    const QString oddPath = platform::PathFromNative(odd);
    ASSERT_TRUE(r.records.count(oddPath));
    EXPECT_EQ(r.records.at(oddPath).status, QStringLiteral("ok")) << r.records.at(oddPath).message.toStdString();
    const QString back = dir.File(QStringLiteral("names/odd-back.jpg"));
    ASSERT_EQ(rename(odd.constData(), QFile::encodeName(back).constData()), 0);
    EXPECT_EQ(ReadCaptureDate(back), QByteArray("2014:07:04 11:00:00"));
}

TEST_F(Faults, FilesThatCannotBeWrittenFailUntouched) {
    const QString readOnly = Photo(QStringLiteral("rights/read-only.jpg"));
    const QString inLockedFolder = Photo(QStringLiteral("rights/locked/in-locked.jpg"));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    QFile::setPermissions(dir.Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile::setPermissions(dir.File(QStringLiteral("rights")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                                  QFileDevice::ExeOther);
    QFile::setPermissions(dir.File(QStringLiteral("rights/locked")),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                              QFileDevice::ExeOther);
    QFile::setPermissions(inLockedFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther);
    const auto before = Snapshot(dir.File(QStringLiteral("rights")));
    // As nobody, so that the rights count.
    const int code = testsupport::RunAsNobody([&] {
        const RunResult r = RunAdjust({dir.File(QStringLiteral("rights"))}, {QStringLiteral("HOME=/tmp")});
        if (!r.finished || r.exitCode != 1)
            return 10;
        const auto it = r.records.find(readOnly);
        if (it == r.records.end() || it->second.status != QLatin1String("failed") || it->second.message.isEmpty())
            return 11;
        return 0;
    });
    EXPECT_EQ(code, 0);
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(testsupport::ReadFile(path), bytes) << path.toStdString();
}

TEST_F(Faults, WithoutExifToolEveryRowSaysWhy) {
    const QString photo = Photo(QStringLiteral("noexif/a.jpg"));
    const auto before = Snapshot(dir.File(QStringLiteral("noexif")));
    // The program is looked for beside the library first, then on PATH.
    if (QFile::exists(testsupport::BinDir() + QStringLiteral("/exiftool")))
        GTEST_SKIP() << "an exiftool lies beside the library";
    const RunResult r = RunAdjust({photo}, {QStringLiteral("PATH=/nonexistent")});
    ExpectNothingLost(r, before);
    ASSERT_TRUE(r.records.count(photo));
    EXPECT_EQ(r.records.at(photo).status, QStringLiteral("failed"));
    EXPECT_FALSE(r.records.at(photo).message.isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
