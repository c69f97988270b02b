// Every window of the gallery, rendered under a private Xvfb display, matches its reference
// picture up to a colour fuzz of 2 % and a few stray pixels (ImageMagick's compare, metric AE).
// ZLV_GALLERY_UPDATE=1 writes the rendered pictures into gallery/references instead of comparing.

#include "testsupport/Tool.h"
#include "testsupport/peers/XvfbDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Differing pixels (beyond the fuzz) that still count as a match: antialiasing of a glyph edge.
const int kStrayPixels = 40;

// The path is fixed at compile time and points into the source tree, so an update run changes the
// sources themselves.
QString referenceDir()
{
    return QStringLiteral(ZLV_SOURCE_DIR "/gallery/references");
}

// Returns the non-empty lines of the program's output. On a time-out of two minutes, a crash or a
// non-zero exit, `error` receives its error output; otherwise `error` is left as it was.
QStringList run(const QStringList& arguments, const QProcessEnvironment& env, QString* error)
{
    QProcess gallery;
    gallery.setProcessEnvironment(env);
    gallery.start(QStringLiteral(ZLV_GALLERY_PROGRAM), arguments);
    if (!gallery.waitForFinished(120000) || gallery.exitStatus() != QProcess::NormalExit || gallery.exitCode() != 0)
        *error = QString::fromLocal8Bit(gallery.readAllStandardError());
    return QString::fromLocal8Bit(gallery.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList galleryWindows()
{
    QString error;
    const QStringList names = run({QStringLiteral("--list")}, QProcessEnvironment::systemEnvironment(), &error);
    return error.isEmpty() ? names : QStringList();
}

// Called while the tests are being registered, before any of them runs. If the list cannot be had,
// there are no picture tests at all, and the ASSERT_FALSE on an empty list in the test below is
// what reports it.
std::vector<std::string> windowNames()
{
    std::vector<std::string> names;
    for (const QString& name : galleryWindows())
        names.push_back(name.toStdString());
    return names;
}

// Differing pixels, or -1 when compare could not compare (sizes differ, a file is missing).
long differingPixels(const QString& reference, const QString& rendered, QString* report)
{
    // The metric is printed to the error stream, and "null:" discards the difference image.
    const SandboxResult compare = runTool(QStringLiteral("compare"),
                                          {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                                           QStringLiteral("2%"), reference, rendered, QStringLiteral("null:")});
    *report = QString::fromLocal8Bit(compare.err).trimmed();
    // compare exits with 0 for similar pictures, 1 for differing ones and 2 for an error, so 1 is
    // still a usable answer.
    if (!compare.setupError.isEmpty() || compare.exitCode < 0 || compare.exitCode > 1)
        return -1;
    bool ok = false;
    // Read as a double because large counts may be printed with an exponent: "1.2e+06" gives
    // 1200000. The first word is enough, as some versions add a second value in brackets.
    const long count = report->section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? count : -1;
}

TEST(GalleryReferences, EveryWindowHasOneAndNoReferenceIsLeftOver)
{
    QStringList references = QDir(referenceDir()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    QStringList windows = galleryWindows();
    for (QString& window : windows)
        window += QStringLiteral(".png");
    // Sorted after the suffix is added, to agree with the directory listing: "a-b.png" comes
    // before "a.png", although "a" comes before "a-b".
    windows.sort();
    ASSERT_FALSE(windows.isEmpty());
    EXPECT_EQ(references, windows);
}

// The parameter is the name of a gallery window.
class GalleryWindowTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GalleryWindowTest, MatchesItsReference)
{
    const QString name = QString::fromStdString(GetParam());
    XvfbDisplay display;
    QString error;
    ASSERT_TRUE(display.start(&error)) << error.toStdString();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());

    // The program gets the output directory and one window name, and is expected to leave name.png
    // there.
    run({out.path(), name}, display.clientEnvironment(), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QString rendered = out.filePath(name + QStringLiteral(".png"));
    const QString reference = QDir(referenceDir()).filePath(name + QStringLiteral(".png"));
    ASSERT_TRUE(QFile::exists(rendered));

    if (qEnvironmentVariableIsSet("ZLV_GALLERY_UPDATE")) {
        // QFile::copy() does not overwrite, so the old reference has to go first.
        QFile::remove(reference);
        ASSERT_TRUE(QFile::copy(rendered, reference));
        return;
    }
    QString report;
    const long differing = differingPixels(reference, rendered, &report);
    // Needed beside the upper limit, because the -1 of a failed comparison would pass that one.
    EXPECT_GE(differing, 0) << report.toStdString();
    EXPECT_LE(differing, kStrayPixels) << "differing pixels: " << report.toStdString() << "; the rendered picture: "
                                       << rendered.toStdString();
    // The message above names the rendered picture, so its directory is kept for inspection after
    // a failure.
    if (HasFailure())
        out.setAutoRemove(false);
}

INSTANTIATE_TEST_SUITE_P(Windows, GalleryWindowTest, ::testing::ValuesIn(windowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold letters, digits and underscores:
                             // "page-waiting-s1" becomes "page_waiting_s1". Two windows must not
                             // differ in punctuation alone, or their test names would collide.
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
