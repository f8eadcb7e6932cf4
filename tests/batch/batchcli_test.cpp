// The command lines of `tsl`, `tsl --batch` and `tessel-open` as scripts and shells use them,
// run as their own processes on real photos with the real exiftool: the forms of options and
// values, lists of names on standard input (with names that are not UTF-8 and names with
// line feeds), records printed as files finish, reports read back by Python's own json and
// csv modules, exit codes and write errors on standard output.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "../actions/actionfixtures.h"
#include "testsupport.h"

namespace {

using namespace actionfixtures;
using testsupport::TempDir;

using Result = testsupport::ProgramResult;

QString Bin(const char* name) {
    return testsupport::BinDir() + QLatin1Char('/') + QLatin1String(name);
}

struct Run {
    QString program = Bin("tsl");
    QStringList arguments;
    QByteArray input;     // written to standard input, which is then closed
    QString folder;       // the working folder, when set
    QString outputFile;   // standard output goes there, when set
    QStringList extraEnv; // NAME=value
};

Result Exec(const Run& run) {
    testsupport::Program program(run.program, run.arguments);
    for (const QString& setting : run.extraEnv)
        program.setEnv.push_back(QFile::encodeName(setting));
    program.input = run.input;
    program.folder = run.folder;
    program.outputFile = run.outputFile;
    return testsupport::RunProgram(program, std::chrono::minutes(5));
}

Result Batch(const QStringList& arguments, const QByteArray& input = {}) {
    return Exec(
        {Bin("tsl"), QStringList{QStringLiteral("--batch")} + arguments, input, {}, {}, {}});
}

QStringList Args(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

// Reads a report with Python's json or csv module and prints, for each record, the bytes of
// its path (os.fsencode: the stray bytes of a name that is not UTF-8 come back as they were),
// in hexadecimal, a tab and its status.
constexpr char ReadReport[] = R"(
import csv, io, json, os, sys
kind, data = sys.argv[1], sys.stdin.buffer.read()
if kind == 'jsonl':
    records = [json.loads(line) for line in data.split(b'\n') if line]
elif kind == 'json':
    records = json.loads(data)
else:
    rows = list(csv.reader(io.StringIO(data.decode('utf-8', 'surrogateescape'), newline='')))
    assert rows[0] == ['path', 'status', 'taken_on', 'created', 'modified', 'new_date', 'message'], rows[0]
    assert all(len(row) == 7 for row in rows), rows
    # Each record ends in CR LF (RFC 4180); a line feed inside a quoted name is the name's.
    assert data.endswith(b'\r\n') and data.count(b'\r\n') == len(rows), data
    records = [dict(zip(rows[0], row)) for row in rows[1:]]
for r in records:
    print(os.fsencode(r['path']).hex() + '\t' + r['status'])
)";

// path bytes (hex) -> status, as Python reads the report.
std::map<QByteArray, QString> ReadBack(const QByteArray& report, const char* kind) {
    const Result r =
        Exec({QStringLiteral("python3"),
              {QStringLiteral("-c"), QString::fromLatin1(ReadReport), QLatin1String(kind)},
              report,
              {},
              {},
              {}});
    EXPECT_EQ(r.exitCode, 0) << kind << ": " << r.err.toStdString() << report.toStdString();
    std::map<QByteArray, QString> records;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty())
            records[line.split('\t').value(0)] = QString::fromUtf8(line.split('\t').value(1));
    return records;
}

// A JSON Lines report's records, parsed by Qt.
QList<QJsonObject> JsonLines(const QByteArray& out) {
    QList<QJsonObject> records;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        records << doc.object();
    }
    return records;
}

class BatchCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(Bin("tsl"))) << "the tsl program is not built";
        ASSERT_TRUE(StartMetadataEngine());
    }
    QString Photo(const QString& name, const char* date = "2014:07:04 10:00:00") {
        const QString path = dir.File(name);
        EXPECT_TRUE(MakeJpeg(path));
        EXPECT_TRUE(SetCaptureDate(path, date));
        return path;
    }

    testsupport::ScopedTimeZone zone{"UTC0"};
    TempDir dir;
};

// Every form of option, value and order that GNU tools and ExifTool's users write reaches the
// same options: shown by the date a preview would write.
TEST_F(BatchCommandLine, EveryFormOfOptionsGivesTheSameRun) {
    const QString photo = Photo(QStringLiteral("a.jpg"));
    ASSERT_TRUE(QFile::copy(photo, dir.File(QStringLiteral("--odd.jpg"))));
    struct Case {
        QStringList arguments; // after options for a preview in JSON Lines
        const char* newDate;
    };
    const QString p = photo;
    // clang-format off
    const std::vector<Case> cases = {
        {{"adjust", "--add", "1h", p}, "2014-07-04T11:00:00"},
        {{"adjust", "--add=1h", p}, "2014-07-04T11:00:00"},
        {{"--dry-run", "adjust", p, "--add", "1h"}, "2014-07-04T11:00:00"},
        {{"adjust", "--add", "-1h", p}, "2014-07-04T09:00:00"},
        {{"adjust", "--add=-90m", p}, "2014-07-04T08:30:00"},
        {{"adjust", "--remove", "-1h", p}, "2014-07-04T11:00:00"},
        {{"adjust", "--add", "PT1H30M", p}, "2014-07-04T11:30:00"},
        {{"adjust", "--add", "P2D", p}, "2014-07-06T10:00:00"},
        {{"adjust", "--remove", "P1DT2H", p}, "2014-07-03T08:00:00"},
        {{"adjust", "-j1", "--add", "0:01:00:00", p}, "2014-07-04T11:00:00"},
        {{"set", "--date", "2015-01-02", p}, "2015-01-02T10:00:00"},
        {{"set", "--date", "2015:01:02", p}, "2015-01-02T10:00:00"},
        {{"set", "--datetime", "2015-01-02T08:30", p}, "2015-01-02T08:30:00"},
        {{"set", "--datetime=2015:01:02 08:30", p}, "2015-01-02T08:30:00"},
        {{"set", p, "--time", "08:30:00"}, "2014-07-04T08:30:00"},
        {{"adjust", "--add", "1h", "--", "--odd.jpg"}, "2014-07-04T11:00:00"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Result r = Exec({Bin("tsl"),
                               Args({"--batch", "--dry-run", "--report", "jsonl"}) + c.arguments,
                               {},
                               dir.Path(),
                               {},
                               {}});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QList<QJsonObject> records = JsonLines(r.out);
        ASSERT_EQ(records.size(), 1) << r.out.toStdString();
        EXPECT_EQ(records[0][QStringLiteral("new_date")].toString(), QLatin1String(c.newDate));
        EXPECT_EQ(records[0][QStringLiteral("taken_on")].toString(),
                  QStringLiteral("2014-07-04T10:00:00"))
            << "the old date in the same form as the new";
        EXPECT_EQ(records[0][QStringLiteral("status")].toString(), QStringLiteral("would write"));
    }
}

// Help and version anywhere, and usage errors that say what is wrong in one line and how to
// get help, with exit status 2; tessel-open --help opens nothing.
TEST_F(BatchCommandLine, HelpVersionAndUsageErrors) {
    const QString photo = Photo(QStringLiteral("a.jpg"));
    const QByteArray before = testsupport::ReadFile(photo);
    TempDir temp; // tessel-open's list files would be written here
    struct Case {
        const char* program;
        QStringList arguments;
        int exitCode;
        const char* stdoutHas; // a regular expression, or null for an empty standard output
        const char* stderrHas; // the same for standard error (one line of error and a hint)
    };
    const QString p = photo;
    // clang-format off
    const std::vector<Case> cases = {
        {"tsl", {"--batch", "adjust", "--add", "1h", p, "--help"}, 0, "^usage: tsl --batch", nullptr},
        {"tsl", {"--batch", "-h"}, 0, "^usage: tsl --batch", nullptr},
        {"tsl", {"--batch", "--version"}, 0, "^tsl \\(Tessel\\) \\d+\\.\\d+\\.\\d+", nullptr},
        {"tsl", {"--version"}, 0, "^tsl \\(Tessel\\) \\d+\\.\\d+\\.\\d+\\S*\\n$", nullptr},
        {"tsl", {p, "--help"}, 0, "^usage: tsl ", nullptr},
        {"tsl", {"--bogus", p}, 2, nullptr, "^tsl: unknown option '--bogus'\\nTry 'tsl --help' for more information.\\n$"},
        {"tsl", {"--batch", "adjust", "--add", "1h", "--bogus", p}, 2, nullptr,
         "^tsl: unknown option '--bogus'\\nTry 'tsl --batch --help' for more information.\\n$"},
        {"tsl", {"--batch", "adjust", "--folders=yes", "--add", "1h", p}, 2, nullptr, "option '--folders' takes no value"},
        {"tsl", {"--batch", "adjust", p, "--add"}, 2, nullptr, "option '--add' needs a value"},
        {"tsl", {"--batch", "adjust", "--utc", "--add", "1h", p}, 2, nullptr, "--utc is not an option of adjust"},
        {"tsl", {"--batch", "adjust", "--add", "P1M", p}, 2, nullptr, "'P1M' is not a span"},
        {"tsl", {"--batch", "set", "--datetime", "2015-01-02", p}, 2, nullptr, "not a date and time"},
        {"tsl", {"--batch", "adjust", "--add", "1h", "-0", p}, 2, nullptr, "--files-from"},
        {"tsl", {"--batch", "rename", p}, 2, nullptr, "unknown action 'rename'"},
        {"tessel-open", {"--help"}, 0, "^usage: tessel-open", nullptr},
        {"tessel-open", {"--version"}, 0, "^tessel-open \\(Tessel\\) \\d+\\.\\d+", nullptr},
        {"tessel-open", {"--bogus", p}, 2, nullptr, "^tessel-open: unknown option '--bogus'\\nTry 'tessel-open --help'"},
        {"tessel-open", {"--drop"}, 2, nullptr, "option '--drop' needs a value"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2")
                         .arg(QLatin1String(c.program), c.arguments.join(QLatin1Char(' ')))
                         .toStdString());
        const Result r =
            Exec({Bin(c.program),
                  c.arguments,
                  {},
                  dir.Path(),
                  {},
                  {QStringLiteral("TMPDIR=") + temp.Path(), QStringLiteral("TMP=") + temp.Path()}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        const auto matches = [](const QByteArray& text, const char* pattern) {
            if (!pattern)
                return text.isEmpty();
            return QRegularExpression(QString::fromUtf8(pattern))
                .match(QString::fromUtf8(text))
                .hasMatch();
        };
        EXPECT_TRUE(matches(r.out, c.stdoutHas)) << r.out.toStdString();
        if (c.stderrHas) {
            EXPECT_TRUE(matches(r.err, c.stderrHas)) << r.err.toStdString();
        }
    }
    EXPECT_EQ(QDir(temp.Path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList())
        << "tessel-open made a list file for a window";
    EXPECT_EQ(testsupport::ReadFile(photo), before);
}

// find -print0 | tsl --batch ... -0 --files-from -: names with a line feed and bytes that are
// not UTF-8 reach the run byte for byte, every report gives them back byte for byte (read
// with Python's json and csv modules), and the files are written.
TEST_F(BatchCommandLine, NamesFromStandardInputComeBackByteForByte) {
    const QByteArray folder = QFile::encodeName(dir.Path());
    const std::vector<QByteArray> names = {"plain.jpg", "caf\xe9.jpg", "two\nlines.jpg",
                                           "\xff\xfe odd, \"quoted\".jpg"};
    QByteArray list;
    std::map<QByteArray, QByteArray> expected; // hex of the path -> a plain link to the file
    int n = 0;
    for (const QByteArray& name : names) {
        const QString plain = Photo(QStringLiteral("plain-%1.jpg").arg(n++));
        const QByteArray path = folder + '/' + name;
        ASSERT_EQ(rename(QFile::encodeName(plain).constData(), path.constData()), 0)
            << strerror(errno);
        ASSERT_EQ(link(path.constData(), QFile::encodeName(plain).constData()), 0);
        expected[path.toHex()] = QFile::encodeName(plain);
        list += path + '\0';
    }
    // A preview in each format first: nothing written, every name given back.
    for (const char* kind : {"jsonl", "json", "csv"}) {
        SCOPED_TRACE(kind);
        const Result r = Batch(Args({"adjust", "--add", "1h", "--dry-run", "-0", "--files-from",
                                     "-", "--report", kind}),
                               list);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const auto records = ReadBack(r.out, kind);
        ASSERT_EQ(records.size(), names.size()) << r.out.toStdString();
        for (const auto& [hex, link] : expected) {
            ASSERT_TRUE(records.contains(hex)) << QByteArray::fromHex(hex).toStdString();
            EXPECT_EQ(records.at(hex), QStringLiteral("would write"));
        }
    }
    // Plain lines keep the bytes too, one record per NUL with --null.
    Result r =
        Batch(Args({"adjust", "--add", "1h", "--dry-run", "--null", "--files-from=-", "-0"}), list);
    QList<QByteArray> lines = r.out.split('\0');
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(names.size())) << r.out.toStdString();
    for (const QByteArray& line : lines)
        EXPECT_TRUE(expected.contains(line.split('\t').value(1).toHex())) << line.toStdString();

    // The run itself writes every file.
    r = Batch(Args({"adjust", "-0", "--files-from", "-", "--add", "1h", "--accept-risk"}), list);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("Processed 4 files: 4 succeeded, 0 failed")) << r.err.toStdString();
    for (const auto& [hex, link] : expected)
        EXPECT_EQ(ReadCaptureDate(QFile::decodeName(link)), QByteArray("2014:07:04 11:00:00"))
            << QByteArray::fromHex(hex).toStdString();

    // One name per line from a file, whose own name need not be UTF-8 either.
    const QString listFile = dir.File(QStringLiteral("list.txt"));
    ASSERT_TRUE(
        testsupport::WriteFile(listFile, folder + "/plain.jpg\n" + folder + "/caf\xe9.jpg\n"));
    const QByteArray oddListFile = folder + "/list \xff.txt";
    ASSERT_EQ(link(QFile::encodeName(listFile).constData(), oddListFile.constData()), 0);
    for (const QByteArray& list : {QFile::encodeName(listFile), oddListFile}) {
        r = testsupport::RunProgram(
            testsupport::Program({QFile::encodeName(Bin("tsl")), "--batch", "adjust", "--add", "1h",
                                  "--dry-run", "--report", "jsonl", "--files-from", list}));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(ReadBack(r.out, "jsonl").size(), 2u) << list.toStdString();
    }
    // A list that can't be read says why.
    r = Batch(Args({"adjust", "--add", "1h", "--dry-run", "--files-from"}) << dir.Path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(": Is a directory\n")) << r.err.toStdString();
    r = Batch(Args({"adjust", "--add", "1h", "--dry-run", "--files-from"})
              << dir.File(QStringLiteral("no-list.txt")));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(": No such file or directory\n")) << r.err.toStdString();
}

// The dates of reports: a file's times with the offset from UTC that the local zone had at
// that moment (summer and winter time, offsets of half hours, zones behind UTC); the capture
// date as the file holds it, without one.
TEST_F(BatchCommandLine, FileTimesCarryTheOffsetOfTheirMoment) {
    const QString photo = Photo(QStringLiteral("a.jpg")); // taken 2014-07-04 10:00:00
    struct Case {
        const char* zone;
        long long modified; // seconds since 1970
        const char* modifiedText;
    };
    const Case cases[] = {
        {"Europe/Berlin", 1462360455, "2016-05-04T13:14:15+02:00"},
        {"Europe/Berlin", 1452345678, "2016-01-09T14:21:18+01:00"},
        {"America/St_Johns", 1462360455, "2016-05-04T08:44:15-02:30"},
        {"<+0530>-5:30", 1462360455, "2016-05-04T16:44:15+05:30"},
        {"UTC0", 1462360455, "2016-05-04T11:14:15+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_TRUE(testsupport::SetUnixTimes(photo, c.modified, c.modified));
        const Result r = Exec(
            {Bin("tsl"),
             Args({"--batch", "adjust", "--add", "1h", "--dry-run", "--report", "jsonl"}) << photo,
             {},
             {},
             {},
             {QStringLiteral("TZ=") + QLatin1String(c.zone)}});
        const QList<QJsonObject> records = JsonLines(r.out);
        ASSERT_EQ(records.size(), 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(records[0][QStringLiteral("modified")].toString(), QLatin1String(c.modifiedText));
        EXPECT_EQ(records[0][QStringLiteral("taken_on")].toString(),
                  QStringLiteral("2014-07-04T10:00:00"));
        EXPECT_EQ(records[0][QStringLiteral("new_date")].toString(),
                  QStringLiteral("2014-07-04T11:00:00"));
    }
}

// Paths that name nothing say so, also a pattern that the shell left unexpanded, and
// 100,000 of them; the summary counts in words that agree with the count.
TEST_F(BatchCommandLine, MissingPathsSaySoAndCountsReadRight) {
    const QString photo = Photo(QStringLiteral("a.jpg"));
    Result r = Batch({QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
                      QStringLiteral("--dry-run"), photo});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("Preview of 1 file: 1 would change, 0 failed"))
        << r.err.toStdString();

    const QString missing = dir.File(QStringLiteral("missing.jpg"));
    const QString pattern = dir.File(QStringLiteral("*.JPG"));
    r = Batch({QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
               QStringLiteral("--dry-run"), missing, photo, pattern});
    EXPECT_EQ(r.exitCode, 1);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_EQ(lines[0],
              "failed\t" + QFile::encodeName(missing) + "\t\t\t\t\tNo such file or directory");
    EXPECT_TRUE(lines[1].startsWith(
        "failed\t" + QFile::encodeName(pattern) +
        "\t\t\t\t\tNo such file or directory (the pattern was not expanded by the shell"))
        << lines[1].toStdString();
    // Dates in one ISO 8601 form, no labels: taken on, created (where the file system keeps
    // it), modified, new.
    const QString date = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d");
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^would write\\t%1\\t2014-07-04T10:00:00\\t(%2\\+00:00)?\\t"
                                   "%2\\+00:00\\t2014-07-04T11:00:00$")
                        .arg(QRegularExpression::escape(photo), date))
                    .match(QString::fromUtf8(lines[2]))
                    .hasMatch())
        << lines[2].toStdString();
    EXPECT_TRUE(r.err.contains("Preview of 3 files: 1 would change, 2 failed"))
        << r.err.toStdString();

    // A long list of missing paths, each listed twice: one record each, in the order given.
    // (How long it takes is bench/files_from_bench.sh's matter.)
    constexpr int Many = 100'000;
    QByteArray list;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < Many; ++i)
            list += QFile::encodeName(dir.File(QStringLiteral("gone/%1.jpg").arg(i))) + '\n';
    r = Batch({QStringLiteral("adjust"), QStringLiteral("--add"), QStringLiteral("1h"),
               QStringLiteral("--dry-run"), QStringLiteral("--files-from"), QStringLiteral("-")},
              list);
    EXPECT_EQ(r.exitCode, 1);
    const QList<QByteArray> records = r.out.split('\n');
    ASSERT_EQ(records.size(), Many + 1) << r.err.toStdString(); // and the empty end
    for (const int i : {0, 1, Many / 2, Many - 1})
        EXPECT_EQ(records[i],
                  "failed\t" + QFile::encodeName(dir.File(QStringLiteral("gone/%1.jpg").arg(i))) +
                      "\t\t\t\t\tNo such file or directory");
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const QByteArray& line) { return line.startsWith("failed\t"); }),
              Many);
    EXPECT_TRUE(r.err.contains("Preview of 100000 files: 0 would change, 100000 failed"))
        << r.err.toStdString();
}

// Each file's record is on standard output as soon as the file is done: the first arrives
// while the last photo of the run is still as it was.
TEST_F(BatchCommandLine, RecordsArriveWhileTheRunGoesOn) {
    const QString first = Photo(QStringLiteral("p000.jpg"));
    const QByteArray photo = testsupport::ReadFile(first);
    QStringList photos{first};
    for (int i = 1; i < 300; ++i) {
        photos << dir.File(QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(testsupport::WriteFile(photos.last(), photo));
    }
    for (const char* report : {"jsonl", "lines"}) {
        SCOPED_TRACE(report);
        const QByteArray lastBefore = testsupport::ReadFile(photos.last());
        testsupport::StartedProgram p{testsupport::Program(
            Bin("tsl"),
            Args({"--batch", "adjust", "--add", "1h", "--accept-risk", "--jobs", "1", "--report"})
                << QLatin1String(report) << photos)};
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(p.ReadUntil([](const QByteArray& out) { return out.contains('\n'); },
                                std::chrono::minutes(2)));
        const bool lastUntouched = testsupport::ReadFile(photos.last()) == lastBefore;
        EXPECT_TRUE(p.Running()) << "the first record came only at the end";
        EXPECT_TRUE(lastUntouched);
        const Result r = p.Finish(std::chrono::minutes(5));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.count('\n'), photos.size());
    }
}

// A report that can't be written is an error, said on standard error, and the run stops:
// a full disk (/dev/full) and a closed pipe.
TEST_F(BatchCommandLine, WriteErrorsOnStandardOutputFailTheRun) {
    const QString a = Photo(QStringLiteral("a.jpg"));
    const QString b = Photo(QStringLiteral("b.jpg"));
    Result r = Exec({Bin("tsl"),
                     Args({"--batch", "adjust", "--add", "1h", "--dry-run"}) << a << b,
                     {},
                     {},
                     QStringLiteral("/dev/full"),
                     {}});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.exitCode, 1) << "a write error, not a crash";
    EXPECT_TRUE(r.err.contains("cannot write to standard output: No space left on device"))
        << r.err.toStdString();

    // The reader is gone before the first record (the pipe's read end is closed before tsl
    // starts): the run ends by SIGPIPE, as any program writing there would (the shell sees
    // 141), and says no more than its summary; a caller that ignores SIGPIPE gets the error
    // instead.
    const QString script = QStringLiteral(
        "import os, subprocess, sys\n"
        "r, w = os.pipe()\n"
        "os.close(r)\n"
        "code = subprocess.call(sys.argv[2:], stdout=w, restore_signals=sys.argv[1] == 'as-is')\n"
        "sys.exit(128 - code if code < 0 else code)\n");
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        r = Exec({QStringLiteral("python3"),
                  QStringList{QStringLiteral("-c"), script,
                              QLatin1String(ignored ? "ignored" : "as-is"), Bin("tsl")}
                      << Args({"--batch", "adjust", "--add", "1h", "--dry-run"}) << a << b,
                  {},
                  {},
                  {},
                  {}});
        EXPECT_EQ(r.exitCode, ignored ? 1 : 128 + SIGPIPE) << r.err.toStdString();
        EXPECT_EQ(r.err.contains("cannot write to standard output: Broken pipe"), ignored)
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(ignored ? "(stopped: standard output could not be written)"
                                           : "(stopped: standard output was closed)"))
            << r.err.toStdString();
    }
}

// tsl ... | head -1: once the reader has gone, the run stops as on Ctrl+C (the files in
// progress finished, the rest not processed, the run's journal whole, so that undo takes back
// all it wrote) and ends by SIGPIPE, as cat and find do: the shell sees 141.
TEST_F(BatchCommandLine, AReaderThatGoesAwayStopsTheRun) {
    const QString folder = dir.File(QStringLiteral("many"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString first = Photo(QStringLiteral("many/p000.jpg"));
    const QByteArray dated = testsupport::ReadFile(first);
    QStringList photos{first};
    for (int i = 1; i < 600; ++i) {
        photos << folder + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(testsupport::WriteFile(photos.last(), dated));
    }
    const TempDir state;
    const QStringList env = {QStringLiteral("XDG_STATE_HOME=") + state.Path()};
    Result r = Exec({QStringLiteral("bash"),
                     {QStringLiteral("-c"),
                      QStringLiteral("\"$0\" --batch adjust --add 1h --accept-risk \"$1\" | "
                                     "head -1; exit ${PIPESTATUS[0]}"),
                      Bin("tsl"), folder},
                     {},
                     {},
                     {},
                     env});
    EXPECT_EQ(r.exitCode, 128 + SIGPIPE) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("ok\t" + QFile::encodeName(first) + "\n")) << r.out.toStdString();
    EXPECT_EQ(r.out.count('\n'), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Processed 600 files: [1-9]\\d* succeeded, 0 "
                                                  "failed, [1-9]\\d* not processed \\(stopped: "
                                                  "standard output was closed\\)\\n$"))
                    .match(QString::fromUtf8(r.err))
                    .hasMatch())
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("cannot write")) << r.err.toStdString();
    QStringList written;
    for (const QString& photo : photos)
        if (testsupport::ReadFile(photo) != dated)
            written << photo;
    EXPECT_GT(written.size(), 0);
    EXPECT_LT(written.size(), photos.size()) << "the run went on after the reader had gone";

    // The journal holds every write: undo takes them all back.
    r = Exec({Bin("tsl"),
              {QStringLiteral("--batch"), QStringLiteral("undo"), QStringLiteral("--accept-risk")},
              {},
              {},
              {},
              env});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QByteArray listing; // the dates of all photos, from one exiftool
    ASSERT_EQ(testsupport::RunExifTool({QStringLiteral("exiftool"), QStringLiteral("-q"),
                                        QStringLiteral("-j"), QStringLiteral("-DateTimeOriginal"),
                                        folder},
                                       &listing),
              0);
    const QJsonArray dates = QJsonDocument::fromJson(listing).array();
    ASSERT_EQ(dates.size(), photos.size()) << listing.left(300).toStdString();
    for (const QJsonValue& file : dates)
        EXPECT_EQ(file.toObject()[QStringLiteral("DateTimeOriginal")].toString(),
                  QStringLiteral("2014:07:04 10:00:00"))
            << file.toObject()[QStringLiteral("SourceFile")].toString().toStdString();
}

} // namespace
