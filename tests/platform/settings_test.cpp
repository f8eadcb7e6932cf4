/*
 * Checks that integers written through Registry come back through a second instance and land in a
 * configuration file below the scoped settings folder, and that ReadModuleVersion yields a
 * library's four numbers, or zeros where there is no version block. Each Registry test creates its
 * ScopedSettings before it opens a Registry or a QSettings. Where a test writes values first, the
 * writer's block ends before the reader is made, because QSettings stores pending changes when it
 * is destroyed.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "testsupport.h"
#include "tsl/settings/moduleversion.h"
#include "tsl/settings/registry.h"

namespace {

TEST(Registry, MissingValuesReadMinusOneAndWrittenOnesReadBack) {
    testsupport::ScopedSettings settings;
    {
        Registry registry;
        EXPECT_EQ(registry.ReadInt(QStringLiteral("LastActionIndex")), -1);
        EXPECT_EQ(registry.WriteInt(QStringLiteral("LastActionIndex"), 3), 0);
        // A negative number must survive the round trip, since -1 alone doubles as the answer for
        // a missing value.
        EXPECT_EQ(registry.WriteInt(QStringLiteral("AdjustJpegExif_Duration"), -90061), 0);
    }
    Registry again;
    EXPECT_EQ(again.ReadInt(QStringLiteral("LastActionIndex")), 3);
    EXPECT_EQ(again.ReadInt(QStringLiteral("AdjustJpegExif_Duration")), -90061);
    EXPECT_TRUE(QFile::exists(settings.Path() + QStringLiteral("/Oakhollow/Tessel.conf")));
}

TEST(Registry, NonIntegerValuesReadMinusOne) {
    testsupport::ScopedSettings settings;
    {
        QSettings raw(QStringLiteral("Oakhollow"), QStringLiteral("Tessel"));
        raw.setValue(QStringLiteral("Files"), QStringLiteral("yes"));
        // Text that parses as an integer counts as one, unlike "yes" above.
        raw.setValue(QStringLiteral("Folders"), QStringLiteral("0"));
    }
    Registry registry;
    EXPECT_EQ(registry.ReadInt(QStringLiteral("Files")), -1);
    EXPECT_EQ(registry.ReadInt(QStringLiteral("Folders")), 0);
}

TEST(Registry, OpensTheNumberedChildKeysAndKeepsTheirCount) {
    testsupport::ScopedSettings settings;
    {
        QSettings raw(QStringLiteral("Oakhollow"), QStringLiteral("Tessel"));
        // The stored number decides the count: child 0 has no values of its own and still exists,
        // while index 2 is past the end and gives null.
        raw.setValue(QStringLiteral("NumberOfChildren"), 2);
        raw.setValue(QStringLiteral("1/Files"), 0);
    }
    Registry registry;
    ASSERT_EQ(registry.ChildCount(), 2);
    EXPECT_EQ(registry.Child(0)->Name(), QStringLiteral("0"));
    EXPECT_EQ(registry.Child(1)->ReadInt(QStringLiteral("Files")), 0);
    EXPECT_EQ(registry.ReadInt(QStringLiteral("NumberOfChildren")), 2);
    EXPECT_EQ(registry.Child(2), nullptr);
}

TEST(ModuleVersion, ReadsTheEmbeddedBlockOfTheLibrary) {
    const QString library = testsupport::BinDir() + QStringLiteral("/libtsl.so");
    if (!QFile::exists(library))
        GTEST_SKIP() << "libtsl.so is not part of this build";
    const ModuleVersion v = ReadModuleVersion(library);
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.build, 20u);
    EXPECT_EQ(v.revision, 0u);
}

TEST(ModuleVersion, FilesWithoutABlockReadZero) {
    testsupport::TempDir dir;
    const QString text = dir.File(QStringLiteral("plain.txt"));
    ASSERT_TRUE(testsupport::WriteFile(text, "not a program"));
    for (const QString& path :
         {text, QStringLiteral("/bin/true"), dir.File(QStringLiteral("missing"))}) {
        const ModuleVersion v = ReadModuleVersion(path);
        EXPECT_EQ(v.major + v.minor + v.build + v.revision, 0u) << path.toStdString();
    }
}

} // namespace
