// The tsl program's command line, without a display: it reads (and deletes) a list file
// and says clearly that there is no display instead of crashing.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QFile>

#include "testsupport.h"

namespace {

QByteArray ListFile(const QStringList& paths) {
    QByteArray bytes("\xff\xfe", 2);
    for (const QString& path : paths) {
        const QString line = path + QLatin1Char('\n');
        bytes.append(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
    }
    return bytes;
}

// Runs tsl with no display in its environment.
int RunWithoutDisplay(const QStringList& args, QByteArray* output) {
    QStringList argv{QStringLiteral("env"),
                     QStringLiteral("-u"),
                     QStringLiteral("DISPLAY"),
                     QStringLiteral("-u"),
                     QStringLiteral("WAYLAND_DISPLAY"),
                     QStringLiteral("-u"),
                     QStringLiteral("QT_QPA_PLATFORM"),
                     QStringLiteral("sh"),
                     QStringLiteral("-c"),
                     QStringLiteral("\"$0\" \"$@\" 2>&1"),
                     testsupport::BinDir() + QStringLiteral("/tsl")};
    return testsupport::Run(argv + args, output);
}

TEST(Host, WithoutADisplayItSaysSoAndDeletesTheListFile) {
    testsupport::TempDir dir;
    const QString list = dir.File(QStringLiteral("list.txt"));
    ASSERT_TRUE(testsupport::WriteFile(list, ListFile({dir.File(QStringLiteral("a.jpg"))})));
    QByteArray output;
    EXPECT_EQ(RunWithoutDisplay({list}, &output), 1);
    EXPECT_TRUE(output.contains("no display")) << output.constData();
    EXPECT_FALSE(QFile::exists(list));

    ASSERT_TRUE(testsupport::WriteFile(list, ListFile({dir.File(QStringLiteral("b.jpg"))})));
    EXPECT_EQ(RunWithoutDisplay({QStringLiteral("-droplet"), dir.File(QStringLiteral("x")),
                                 QStringLiteral("-file"), list},
                                &output),
              1);
    EXPECT_FALSE(QFile::exists(list));
    EXPECT_EQ(RunWithoutDisplay({QStringLiteral("photo.jpg")}, &output), 1);
    EXPECT_TRUE(output.contains("no display"));
}

TEST(Host, HelpAndUnknownOptions) {
    QByteArray output;
    EXPECT_EQ(RunWithoutDisplay({QStringLiteral("--help")}, &output), 0);
    EXPECT_TRUE(output.contains("-droplet PATH -file LISTFILE"));
    EXPECT_EQ(RunWithoutDisplay({QStringLiteral("--bogus")}, &output), 2);
}

} // namespace
