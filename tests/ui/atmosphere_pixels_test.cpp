// The gallery's atmosphere page at four moments of the halo's cycle, in both looks, against
// reference screenshots kept in tests/ui/references. The gallery runs on the X server the test
// was started under (Qt Quick on OpenGL there), with the ambient clock held at each moment.
// VANTREL_WRITE_REFERENCES=1 rewrites the references instead of comparing.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr double cycleSeconds = 28;
constexpr int tolerance = 3;  // per channel

// At 1280×900 the page starts right of the 240-pixel navigation and holds two scaffolds 519.5
// pixels wide and 1 apart: the inactive look on the left, the active one on the right. The
// crops keep the whole pixels of each and the top 560 rows, where the halo and the grid are.
struct Look {
    const char* name;
    QRect rect;
};
const Look looks[] = {{"inactive", QRect(240, 0, 519, 560)}, {"active", QRect(761, 0, 519, 560)}};

QString referencePath(const Look& look, double phase) {
    return QDir(qEnvironmentVariable("VANTREL_SOURCE_DIR"))
        .filePath(QString("tests/ui/references/atmosphere-%1-%2.png")
                      .arg(look.name)
                      .arg(qRound(phase * 100), 3, 10, QChar('0')));
}

QImage screenshot(double phase, const QString& dir) {
    QProcess gallery;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");       // the X server, not the offscreen platform of the tests
    env.insert("PATH", "/nonexistent");  // no gsettings: the desktop cannot ask for reduced motion
    gallery.setProcessEnvironment(env);
    gallery.start(
        qEnvironmentVariable("VANTREL_GALLERY"),
        {"--page", "atmosphere", "--inactive", "--clock", QString::number(phase * cycleSeconds), "--screenshot", dir});
    if (!gallery.waitForFinished(60000) || gallery.exitCode() != 0) {
        ADD_FAILURE() << "gallery failed: " << gallery.readAllStandardError().toStdString();
        return {};
    }
    return QImage(QDir(dir).filePath("atmosphere.png")).convertToFormat(QImage::Format_RGB32);
}

/// Neighbouring pixels this far apart (per channel) are an edge of text, not halo or grid.
constexpr int textEdgeContrast = 24;

struct Difference {
    int max = 0;
    QPoint at;
};

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

/// Glyph edges of the page's captions: the halo and the grid change by a level or less from
/// one pixel to the next, text by far more. Text antialiased over a backdrop that moved by one
/// level lands a few levels off, and the captions are not what this test is about.
bool onTextEdge(const QImage& image, int x, int y) {
    const QRgb c = image.pixel(x, y);
    for (const QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
        const QPoint n(x + step.x(), y + step.y());
        if (image.rect().contains(n) && channelDistance(c, image.pixel(n)) > textEdgeContrast) return true;
    }
    return false;
}

Difference difference(const QImage& a, const QImage& reference) {
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int m = channelDistance(pa[x], pb[x]);
            if (m > d.max && !onTextEdge(reference, x, y)) d = {m, QPoint(x, y)};
        }
    }
    return d;
}

}  // namespace

TEST(AtmospherePixels, PageMatchesTheReferencesAtFourPhasesInBothLooks) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    const bool write = qEnvironmentVariableIsSet("VANTREL_WRITE_REFERENCES");
    QTemporaryDir tmp;
    for (const double phase : {0.0, 0.25, 0.5, 0.75}) {
        SCOPED_TRACE(phase);
        const QString dir = tmp.filePath(QString::number(phase));
        const QImage shot = screenshot(phase, dir);
        ASSERT_EQ(shot.size(), QSize(1280, 900));
        for (const Look& look : looks) {
            SCOPED_TRACE(look.name);
            const QImage crop = shot.copy(look.rect);
            const QString path = referencePath(look, phase);
            if (write) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
                ASSERT_TRUE(crop.save(path));
                continue;
            }
            const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(reference.size(), crop.size()) << path.toStdString();
            const Difference d = difference(crop, reference);
            EXPECT_LE(d.max, tolerance) << "at " << d.at.x() << "," << d.at.y() << " of " << path.toStdString();
            if (d.max > tolerance) crop.save(tmp.filePath(QString("%1-%2.png").arg(look.name).arg(phase)));
        }
    }
    if (HasFailure()) {
        tmp.setAutoRemove(false);
        std::printf("screenshots kept in %s\n", qPrintable(tmp.path()));
    }
}
