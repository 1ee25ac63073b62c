// Layout functions, motion helpers, tokens, the icon cache, the ambient clock, the atmosphere
// painters, the reduced-motion preference, the bundled fonts and the URL opener.
#include "temp_dir.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "ui/components/ambient.h"
#include "ui/components/atmosphere.h"
#include "ui/components/glow_rings.h"
#include "ui/components/icons.h"
#include "ui/components/layout.h"
#include "ui/components/reduced_motion.h"
#include "ui/components/rounded_glow.h"
#include "ui/links/links.h"

#include <QDesktopServices>
#include <QEasingCurve>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtMath>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)

using namespace vantrel;
using namespace vantrel::ui;

// The screens read these switches in QML: they must see the instances the program sets.
TEST(QmlSingletons, ScreensSeeTheProcessWideMotionSwitches) {
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    QQmlComponent component(&engine);
    component.setData(
        "import QtQml\nimport Vantrel.Components\n"
        "QtObject { property QtObject motion: AmbientMotion\n"
        "           property QtObject reduced: ReducedMotion\n"
        "           property bool covered: AmbientMotion.covered\n"
        "           property bool active: AmbientMotion.active }",
        QUrl("qrc:/switches.qml"));
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    EXPECT_EQ(view->property("motion").value<QObject*>(), &AmbientMotion::instance());
    EXPECT_EQ(view->property("reduced").value<QObject*>(), &ReducedMotion::instance());

    AmbientMotion::instance().setCovered(true);
    EXPECT_TRUE(view->property("covered").toBool());
    EXPECT_FALSE(view->property("active").toBool());
    AmbientMotion::instance().setCovered(false);
    EXPECT_FALSE(view->property("covered").toBool());
    EXPECT_TRUE(view->property("active").toBool());
}

TEST(Layout, SizeClassNarrowAndMarginAtTheBreakpoints) {
    struct Case {
        qreal width;
        SizeClass sizeClass;
        bool narrow;
        qreal margin;
    };
    const Case cases[] = {
        {339, SizeClass::compact, true, 14},  {340, SizeClass::compact, false, 18},
        {399, SizeClass::compact, false, 18}, {400, SizeClass::compact, false, 22},
        {599, SizeClass::compact, false, 22}, {600, SizeClass::medium, false, 28},
        {1023, SizeClass::medium, false, 28}, {1024, SizeClass::expanded, false, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(sizeClass(c.width), c.sizeClass);
        EXPECT_EQ(isNarrow(c.width), c.narrow);
        EXPECT_EQ(pagePadding(c.width), c.margin);
    }
}

TEST(Motion, BreatheIsATriangleWaveThroughEaseInOut) {
    EXPECT_DOUBLE_EQ(breathe(0, 1.1), 0);
    EXPECT_NEAR(breathe(1.1, 1.1), 1, 1e-9);
    EXPECT_NEAR(breathe(2.2, 1.1), 0, 1e-9);
    EXPECT_NEAR(breathe(0.55, 1.1), 0.5, 1e-6);                // symmetric curve: half way is half
    EXPECT_NEAR(breathe(-0.3, 1.0), breathe(0.3, 1.0), 1e-9);  // negative times wrap, never go below 0
    EXPECT_NEAR(breathe(0.8, 1.0), breathe(1.2, 1.0), 1e-9);   // falling half mirrors the rising one
    EXPECT_LT(breathe(0.1, 1.0), 0.1);                         // eased: slow at the ends
    EXPECT_EQ(stagger(0, 60), 0);
    EXPECT_EQ(stagger(3, 60), 180);
    EXPECT_EQ(stagger(25, 60), 600);  // capped at ten steps
}

// An entrance on the emphasis curve creeps up to 1 by less than the software scene graph's
// smallest opacity step; whatever the frame timing, the fade must end with a step it sees.
TEST(Motion, FadeEndsOnAStepTheSceneGraphSees) {
    QEasingCurve emphasis(QEasingCurve::BezierSpline);
    emphasis.addCubicBezierSegment(QPointF(0.16, 1), QPointF(0.3, 1), QPointF(1, 1));
    EXPECT_GT(emphasis.valueForProgress(0.97), 1 - 1e-5);  // what the raw curve would leave behind
    for (double start = 0; start < 16.7; start += 1.3) {
        SCOPED_TRACE(start);
        double lastBelowOne = 0;
        for (double ms = start; ms < 380; ms += 16.7) {
            const double shown = fade(emphasis.valueForProgress(ms / 380));
            if (shown < 1) lastBelowOne = shown;
        }
        EXPECT_LE(lastBelowOne, 0.999);
        EXPECT_EQ(fade(emphasis.valueForProgress(1)), 1);
    }
    EXPECT_EQ(fade(-0.2), 0);
    EXPECT_EQ(fade(0.5), 0.5);
    EXPECT_EQ(fade(1.3), 1);  // overshooting curves
}

TEST(Tokens, TonesVariantsAndStyles) {
    using theme::VtTone;
    EXPECT_EQ(theme::tonePalette(VtTone::success).foreground, QColor::fromRgba(0xFF62D399));
    EXPECT_EQ(theme::tonePalette(VtTone::info).border, QColor::fromRgba(0x402B7FFF));
    // The icon tile's neutral foreground is the muted text colour; pills keep the secondary.
    EXPECT_EQ(theme::tonePalette(VtTone::neutral).foreground, QColor::fromRgba(0xFFB7BFD0));
    EXPECT_EQ(theme::tonePalette(VtTone::neutral, true).foreground, QColor::fromRgba(theme::color::textMuted));
    EXPECT_EQ(theme::tonePalette(VtTone::purple, true).foreground, QColor::fromRgba(0xFFB89BFF));

    EXPECT_TRUE(theme::buttonPalette(theme::VtButtonVariant::success).opaqueWhenDisabled);
    EXPECT_FALSE(theme::buttonPalette(theme::VtButtonVariant::danger).opaqueWhenDisabled);
    EXPECT_TRUE(theme::buttonPalette(theme::VtButtonVariant::primary).glow);

    EXPECT_EQ(theme::toneNamed("warning"), VtTone::warning);
    EXPECT_FALSE(theme::toneNamed("Warning").has_value());
    EXPECT_EQ(theme::variantNamed("ghost"), theme::VtButtonVariant::ghost);

    EXPECT_EQ(theme::textStyle("label").letterSpacing, 1.5);
    EXPECT_EQ(theme::textStyle("bodyMuted").color, theme::color::textMuted);
    EXPECT_EQ(theme::textStyle("nonsense").size, theme::textStyle("body").size);
}

TEST(Icons, EveryIconDrawsAndEachStrokeWidthIsCachedOnce) {
    ASSERT_EQ(iconNames().size(), 29);
    for (const QString& name : iconNames()) {
        SCOPED_TRACE(name.toStdString());
        const QPainterPath outline = IconCache::outline(name, 1.75);
        ASSERT_FALSE(outline.isEmpty());
        // Everything stays on the 24-unit grid, stroke included.
        EXPECT_TRUE(QRectF(-0.5, -0.5, 25, 25).contains(outline.boundingRect())) << outline.boundingRect().x();
    }
    EXPECT_TRUE(IconCache::outline("noSuchIcon", 1.75).isEmpty());

    const int before = IconCache::builds();
    const QPainterPath thin = IconCache::outline("globe", 1.25);
    const QPainterPath thick = IconCache::outline("globe", 2.5);
    EXPECT_EQ(IconCache::builds(), before + 2);
    EXPECT_TRUE(IconCache::contains("globe@1.25"));
    EXPECT_TRUE(IconCache::contains("globe@2.5"));
    EXPECT_GT(thick.boundingRect().width(), thin.boundingRect().width());
    IconCache::outline("globe", 1.25);
    IconCache::outline("globe", 2.5);
    EXPECT_EQ(IconCache::builds(), before + 2);
}

namespace {
struct FakeTime {
    qint64 ns = 0;
    void advance(double seconds) { ns += static_cast<qint64>(seconds * 1e9); }
};
}  // namespace

TEST(AmbientClock, RunsOnlyWithListenersWhileActiveAndResumesWhereItStopped) {
    AmbientMotion motion(nullptr);
    FakeTime time;
    AmbientClock clock(motion, [&] { return time.ns; });

    EXPECT_TRUE(motion.active());
    EXPECT_FALSE(clock.isRunning());  // active, but nobody listens
    time.advance(5);
    EXPECT_EQ(clock.value(), 0);

    int ticks = 0;
    const int id = clock.addListener([&] { ++ticks; });
    EXPECT_TRUE(clock.isRunning());
    time.advance(2);
    clock.tick();
    EXPECT_EQ(ticks, 1);
    EXPECT_DOUBLE_EQ(clock.value(), 2);

    motion.setResumed(false);  // window inactive
    EXPECT_FALSE(clock.isRunning());
    time.advance(30);
    EXPECT_DOUBLE_EQ(clock.value(), 2);

    motion.setResumed(true);
    EXPECT_TRUE(clock.isRunning());
    EXPECT_DOUBLE_EQ(clock.value(), 2);  // continues from the same time, no jump
    time.advance(0.5);
    EXPECT_DOUBLE_EQ(clock.value(), 2.5);

    motion.setHeld(true);
    EXPECT_FALSE(clock.isRunning());
    motion.setHeld(false);
    EXPECT_TRUE(clock.isRunning());

    clock.removeListener(id);
    EXPECT_FALSE(clock.isRunning());
    time.advance(10);
    EXPECT_DOUBLE_EQ(clock.value(), 2.5);

    // Seeking sets the running time, paused or running, and the clock goes on from there.
    clock.seek(7);
    EXPECT_DOUBLE_EQ(clock.value(), 7);
    clock.addListener({});
    time.advance(1);
    clock.seek(14);
    EXPECT_DOUBLE_EQ(clock.value(), 14);
    time.advance(0.5);
    EXPECT_DOUBLE_EQ(clock.value(), 14.5);
}

TEST(AmbientClock, TimerTicksAtAboutThirtyHertzAndListenersMayLeaveDuringATick) {
    AmbientMotion motion(nullptr);
    AmbientClock clock(motion);
    int first = 0, second = 0;
    int secondId = 0;
    clock.addListener([&] {
        ++first;
        clock.removeListener(secondId);
    });
    secondId = clock.addListener([&] { ++second; });
    QSignalSpy ticked(&clock, &AmbientClock::ticked);
    ASSERT_TRUE(ticked.wait(1000));
    EXPECT_GE(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(AmbientClock::tickInterval.count(), 33333);
}

namespace {
struct FakeLayer : AmbientLayer {
    using AmbientLayer::AmbientLayer;
    double lagging = 0;
    int catchUps = 0;
    double lag() const override { return lagging; }
    void catchUp() override {
        ++catchUps;
        lagging = 0;
    }
};
}  // namespace

TEST(AmbientClock, LayersCatchUpTogetherOnceOneLagsByALevel) {
    AmbientMotion motion(nullptr);
    AmbientClock clock(motion, [] { return qint64{0}; });
    FakeLayer a(clock), b(clock), still(clock);
    bool sawTick = false;
    clock.addListener([&] {
        sawTick = clock.inTick();
        a.lagging += 0.4;  // a glow drifting under half a level per tick
        b.lagging += 0.3;
    });

    clock.tick();
    clock.tick();
    EXPECT_TRUE(sawTick);
    EXPECT_FALSE(clock.inTick());
    EXPECT_EQ(a.catchUps + b.catchUps, 0);  // nothing would show yet: no frame

    clock.tick();  // a lags by 1.2 levels: both catch up in the same frame
    EXPECT_EQ(a.catchUps, 1);
    EXPECT_EQ(b.catchUps, 1);
    EXPECT_EQ(still.catchUps, 0);  // nothing to show, nothing asked

    {
        FakeLayer gone(clock);
        gone.lagging = 5;
    }
    clock.tick();  // a layer that went away is never called
    EXPECT_EQ(a.catchUps, 1);
}

TEST(Atmosphere, HaloGradientMatchesItsOpacityModelAndHangsAboveTheTop) {
    const QColor blue = QColor::fromRgba(theme::color::accent);
    for (const qreal intensity : {1.0, 0.85, 1.3}) {
        SCOPED_TRACE(intensity);
        const HaloPainter halo{0, blue, intensity};
        const int side = 200;
        const QImage image = halo.gradient(side);
        ASSERT_EQ(image.size(), QSize(side, side));
        // The drawn texture and the model the frame gate measures with agree at every radius.
        const qreal radius = side / 2.0 / HaloPainter::gradientExtent(side);
        for (const qreal r : {0.0, 0.2, 0.45, 0.7, 0.95, 1.0}) {
            SCOPED_TRACE(r);
            const QPoint texel(qFloor(side / 2.0 + r * radius), side / 2);
            const qreal drawn = qAlpha(image.pixel(texel));
            EXPECT_NEAR(drawn, 255 * halo.opacityAt((texel.x() + 0.5 - side / 2.0) / radius), 1.5);
        }
        EXPECT_EQ(qAlpha(image.pixel(0, side / 2)), 0);  // a transparent margin for filtering
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }

    // On any page the centre stays above the top edge and the ellipse reaches down into it.
    for (const qreal phase : {0.0, 0.25, 0.5, 0.75}) {
        for (const QSizeF page : {QSizeF(519.5, 900), QSizeF(1040, 900), QSizeF(360, 640)}) {
            const HaloShape shape = HaloPainter{phase, blue, 1}.shape(page);
            EXPECT_LT(shape.centre.y(), 0);
            EXPECT_GT(shape.centre.y() + shape.radii.height(), 0);
            EXPECT_GT(shape.radii.width(), shape.radii.height());
        }
    }
    EXPECT_TRUE((HaloPainter{0, blue, 1}.shape(QSizeF(0, 900)).radii.isEmpty()));
}

TEST(Atmosphere, HaloChangeIsUnderALevelPerTickAndGrowsWithTheMove) {
    const QSizeF page(519.5, 900);
    const HaloPainter halo{0, QColor::fromRgba(theme::color::accent), 1};
    const HaloShape at = halo.shape(page);
    EXPECT_EQ(haloChange(halo, at, at, page), 0);

    // One tick of the 28-second drift moves the halo by well under a level.
    const double tick = AmbientClock::tickInterval.count() / 1e6 / 28;
    double most = 0;
    for (int i = 0; i < 100; ++i) {
        const HaloPainter a{i / 100.0, halo.hue, 1}, b{i / 100.0 + tick, halo.hue, 1};
        most = std::max(most, haloChange(a, a.shape(page), b.shape(page), page));
    }
    EXPECT_GT(most, 0.05);
    EXPECT_LT(most, AmbientClock::visibleStep);

    HaloShape moved = at;
    moved.centre += QPointF(0, 20);
    const double twenty = haloChange(halo, at, moved, page);
    EXPECT_GT(twenty, 5 * AmbientClock::visibleStep);
    EXPECT_NEAR(haloChange(HaloPainter{0, halo.hue, 0.5}, at, moved, page), twenty / 2, 0.1);
    moved.centre = QPointF(at.centre.x(), -2000);  // far above the page: nothing of it shows
    HaloShape gone = moved;
    gone.centre.rx() += 100;
    EXPECT_EQ(haloChange(halo, moved, gone, page), 0);
}

TEST(SoftGlow, TextureMatchesItsOpacityModelAndABreathingTickStaysUnderALevel) {
    const GlowShape shape{36, 12, 1};
    const QImage image = shape.image(Qt::white);
    ASSERT_EQ(image.width(), image.height());
    const int c = image.width() / 2;
    for (const int d : {0, 20, 35, 38, 41, 44, 46, 47, 48, 49}) {
        SCOPED_TRACE(d);
        EXPECT_NEAR(qAlpha(image.pixel(c + d, c)), 255 * shape.opacityAt(std::hypot(d + 0.5, 0.5)), 1.5);
    }
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, c)), 0);  // all of the glow fits in the image

    EXPECT_EQ(GlowShape::change(shape, shape), 0);
    EXPECT_NEAR(GlowShape::change({36, 12, 0.5}, {36, 12, 0.51}), 0.01 * 255, 1e-6);
    EXPECT_NEAR(GlowShape::change({36, 12, 0.5}, {36, 12, 0.51}, 20), 0.01 * 20, 1e-6);
    EXPECT_GT(GlowShape::change({36, 8, 0.06}, {36, 12, 0.06}), 2);  // a wider glow shows

    // A breathing ring (8 + 4b units at 0.05 + 0.03b, b = breathe(t, 2.6)) moves by well
    // under a level per tick, even in full contrast.
    const double tick = AmbientClock::tickInterval.count() / 1e6;
    double most = 0;
    for (double t = 0; t < 5.2; t += tick) {
        const double b0 = breathe(t, 2.6), b1 = breathe(t + tick, 2.6);
        most =
            std::max(most, GlowShape::change({36, 8 + 4 * b0, 0.05 + 0.03 * b0}, {36, 8 + 4 * b1, 0.05 + 0.03 * b1}));
    }
    EXPECT_GT(most, 0.05);
    EXPECT_LT(most, AmbientClock::visibleStep);
}

// The glow's texture is stretched as a nine-patch: past the border every row (and column) of
// the middle is the same, so stretching shows no seam; the blur fits inside the margin; the
// edge of the shape sits halfway up the fade.
TEST(RoundedGlow, NinePatchStretchesWithoutSeamsAndFadesWithinItsMargin) {
    const QColor color = QColor::fromRgbF(0.17f, 0.5f, 1.0f, 0.5f);
    const struct {
        RoundedGlowShape shape;
        int scale;
    } cases[] = {{{12, 9}, 1}, {{14, 9}, 2}, {{10, 4}, 1}, {{0, 9}, 1}, {{26, 12}, 1}};
    for (const auto& [shape, scale] : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << shape.radius << " blur " << shape.blur << " scale " << scale);
        const QImage image = shape.image(color, scale);
        const int n = shape.side() * scale, b = shape.border() * scale, m = shape.margin() * scale;
        ASSERT_EQ(image.size(), QSize(n, n));
        EXPECT_GE(shape.margin(), shape.blur);
        const auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(alpha(i, 0) + alpha(0, i) + alpha(i, n - 1) + alpha(n - 1, i), 0)
                << "the glow reaches the image's edge at " << i;
            for (int j = b; j < n - b; ++j) {
                ASSERT_EQ(image.pixel(j, i), image.pixel(b, i)) << "row " << i << " changes in the middle at " << j;
                ASSERT_EQ(image.pixel(i, j), image.pixel(i, b)) << "column " << i << " changes in the middle at " << j;
            }
        }
        EXPECT_NEAR(alpha(n / 2, n / 2), 128, 1) << "full strength inside: the colour's own alpha";
        EXPECT_NEAR(alpha(m, n / 2), 64, 10) << "half strength on the shape's edge";
        for (int x = 1; x < b; ++x) EXPECT_GE(alpha(x, n / 2), alpha(x - 1, n / 2)) << "fades outward at " << x;
    }

    const RoundedGlowShape shape{12, 9};
    const qreal b = shape.border(), s = shape.side();
    const auto wide = shape.axis(200);
    EXPECT_EQ(wide.position, (std::array<qreal, 4>{0, b, 200 - b, 200}));
    EXPECT_EQ(wide.texture, (std::array<qreal, 4>{0, b / s, 1 - b / s, 1}));
    // Shorter than two borders: each half comes from its own end, meeting in the middle.
    const auto short_ = shape.axis(40);
    EXPECT_EQ(short_.position, (std::array<qreal, 4>{0, 20, 20, 40}));
    EXPECT_EQ(short_.texture, (std::array<qreal, 4>{0, 20 / s, 1 - 20 / s, 1}));
}

// The power button's glow and rings are computed, not stroked: full colour inside, nothing
// in the hole or outside, edges that add up to the shape's area (also for lines thinner than a
// pixel, off-centre, and cut by the picture's edge), and later circles drawn over earlier ones.
TEST(GlowRings, CirclesCoverTheirAreaAndStackInOrder) {
    const auto difference = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                         std::abs(qAlpha(a) - qAlpha(b))});
    };
    const QColor green = QColor::fromRgbF(0.2f, 0.8f, 0.5f, 0.55f);
    const struct {
        QPointF centre;
        qreal outer, inner;
    } cases[] = {
        {{60, 60}, 50, 48}, {{60.3, 59.7}, 41.2, 40}, {{60, 60}, 30, 28.8}, {{60, 60}, 35, 0}, {{10, 60}, 40, 38}};
    for (const auto& [centre, outer, inner] : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << centre.x() << "," << centre.y() << " radii " << outer << "/"
                                        << inner);
        QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const Circle circle{outer, inner, green};
        paintCircles(image, centre, std::span(&circle, 1));

        double covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                covered += qAlpha(pixel) / (255.0 * green.alphaF());
                const double d = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
                if (d < outer - 0.75 && d > inner + 0.75) {
                    ASSERT_LE(difference(pixel, qPremultiply(green.rgba())), 1) << x << "," << y;
                } else if (d > outer + 0.75 || d < inner - 0.75) {
                    ASSERT_EQ(pixel, 0u) << x << "," << y;
                }
            }
        // The share of the shape that falls on the picture, by sampling it finely.
        double expected = 0;
        for (double y = 0.05; y < image.height(); y += 0.1)
            for (double x = 0.05; x < image.width(); x += 0.1) {
                const double d = std::hypot(x - centre.x(), y - centre.y());
                expected += (d <= outer && d >= inner) ? 0.01 : 0;
            }
        EXPECT_NEAR(covered, expected, 0.02 * expected);
    }

    // A ring over a disc: where both are whole, the ring's colour over the disc's.
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const Circle stack[] = {{45, 0, QColor::fromRgbF(0.2f, 0.4f, 1.0f, 0.08f)}, {40, 37, green}};
    paintCircles(image, QPointF(60, 60), stack);
    QImage reference(1, 1, QImage::Format_ARGB32_Premultiplied);
    reference.fill(stack[0].color);
    {
        QPainter painter(&reference);
        painter.fillRect(reference.rect(), green);
    }
    EXPECT_LE(difference(image.pixel(60 + 38, 60), reference.pixel(0, 0)), 1);
    EXPECT_LE(difference(image.pixel(60, 60), qPremultiply(stack[0].color.rgba())), 1)
        << "the disc alone in the middle";
}

TEST(Atmosphere, GridIsFaintAndStaysAboveItsDepth) {
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        GridPainter{}.paint(p, image.size());
    }
    // A vertical line falls on the horizontal centre; the grid fades out above its depth.
    EXPECT_GT(qAlpha(image.pixel(400, 10)), 0);
    EXPECT_EQ(qAlpha(image.pixel(416, 10)), 0);
    EXPECT_LE(qAlpha(image.pixel(400, 10)), qRound(0.04 * 255) + 1);  // faint: 4 % white at most
    const int depth = qCeil(GridPainter::depth(image.size()));
    EXPECT_EQ(depth, 360);
    for (int y = depth; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
}

// The power button's patch stands for the atmosphere under it: the window must look the same
// with it as without it, wherever it stands; where it cannot copy the atmosphere exactly
// (scaled, or faded with its page) it draws nothing.
TEST(AtmospherePatch, WindowLooksTheSameWithItOrWithout) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    AmbientMotion::instance().setHeld(true);  // the halo moves only when told
    const std::shared_ptr<void> release(nullptr, [](void*) { AmbientMotion::instance().setHeld(false); });
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Vantrel.Components
Rectangle {
    width: 640
    height: 420
    color: "#10141B"
    Atmosphere { id: atmosphere; active: true; backdrop: parent.color }
    Item {
        objectName: "holder"
        x: 150.48
        y: 40.5
        AtmospherePatch {
            objectName: "patch"
            width: 201
            height: 200
            halo: atmosphere.halo
            grid: atmosphere.grid
            backdrop: atmosphere.backdrop
        }
    }
}
)",
                      QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    QQuickWindow window;
    window.resize(640, 420);
    root->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* holder = root->findChild<QQuickItem*>(QStringLiteral("holder"));
    auto* patch = root->findChild<AtmospherePatchItem*>(QStringLiteral("patch"));
    auto* halo = root->findChild<HaloItem*>(QStringLiteral("halo"));
    ASSERT_TRUE(holder && patch && halo);

    // The first frame after each change, with the patch shown before it, against the same
    // without the patch; the patch must show where expected.
    auto compare = [&](const char* what, bool shows) -> QImage {
        const QImage with = window.grabWindow();
        EXPECT_EQ(patch->showing(), shows) << what;
        patch->setVisible(false);
        const QImage without = window.grabWindow();
        patch->setVisible(true);
        window.grabWindow();  // shown again before the next change
        if (with.size() != without.size()) {
            ADD_FAILURE() << what << ": the grabs differ in size";
            return with;
        }
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    ADD_FAILURE() << what << ": differs at " << x << "," << y;
                    return with;
                }
        return with;
    };
    const QImage first = compare("at a corner between pixels", true);
    halo->setPhase(0.37);
    EXPECT_NE(compare("after the halo moved", true), first);
    holder->setPosition(QPointF(301.25, 180));
    compare("moved with its parent, over the grid's edge", true);
    root->setProperty("color", QColor(0xF4, 0xF6, 0xF9));
    compare("over another colour", true);
    holder->setOpacity(0.6);
    compare("faded", false);
    holder->setOpacity(1);
    holder->setScale(1.5);
    compare("scaled", false);
}

TEST(ReducedMotion, ParsesGsettingsOutput) {
    EXPECT_EQ(ReducedMotion::parseEnableAnimations("true\n"), true);
    EXPECT_EQ(ReducedMotion::parseEnableAnimations("enable-animations: false"), false);
    EXPECT_FALSE(ReducedMotion::parseEnableAnimations("No such schema").has_value());
    EXPECT_FALSE(ReducedMotion::parseEnableAnimations("").has_value());
}

TEST(ReducedMotion, FollowsTheDesktopSettingThroughGsettings) {
    if (QStandardPaths::findExecutable("gsettings").isEmpty()) GTEST_SKIP() << "gsettings is not installed";
    test::TempDir home;
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", home.qpath().toUtf8());
    auto gsettings = [](const QString& value) {
        QProcess p;
        p.start("gsettings", {"set", "org.gnome.desktop.interface", "enable-animations", value});
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    gsettings("false");

    ReducedMotion motion(nullptr);
    QSignalSpy changed(&motion, &ReducedMotion::reducedChanged);
    motion.start();
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(motion.reduced());

    // A change on the desktop reaches the running application. `gsettings monitor` reports only
    // changes made once it watches, which a loaded machine may reach late: toggle until one comes.
    bool arrived = false;
    for (int attempt = 0; attempt < 20 && !arrived; ++attempt) {
        if (attempt > 0) gsettings("false");
        gsettings("true");
        arrived = changed.count() > 1 || changed.wait(1000);
    }
    ASSERT_TRUE(arrived);
    EXPECT_FALSE(motion.reduced());
    motion.stop();
}

TEST(ReducedMotion, WithoutGsettingsAnimationsStayOn) {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    ReducedMotion motion(nullptr);
    motion.start();
    QSignalSpy changed(&motion, &ReducedMotion::reducedChanged);
    EXPECT_FALSE(changed.wait(300));
    EXPECT_FALSE(motion.reduced());
    motion.stop();
    qputenv("PATH", path);
}

TEST(Fonts, BundledFacesAreRegisteredUnderTheThemeNames) {
    const QString dir = QString::fromStdString((test::binaryDir() / "assets" / "fonts").string());
    if (!QDir(dir).exists() || QDir(dir).entryList({"*.ttf"}).isEmpty()) GTEST_SKIP() << "fonts not built";
    EXPECT_GT(theme::registerFonts(dir), 0);
    EXPECT_EQ(QFontInfo(QFont(theme::sansFamily)).family(), "Geist");
    // The files call the mono face "Geist Mono"; the styles ask for "GeistMono".
    const QFontInfo mono{QFont(theme::monoFamily)};
    EXPECT_EQ(mono.family(), "Geist Mono");
    EXPECT_TRUE(mono.fixedPitch());
    // And again with a doubled em, for sizes between whole pixels.
    EXPECT_TRUE(QFontDatabase::hasFamily(theme::sansHalfFamily));
    EXPECT_TRUE(QFontDatabase::hasFamily(theme::monoHalfFamily));
}

TEST(Fonts, DoubledEmCopyDrawsTheFaceAtHalfItsPixelSize) {
    const QString file =
        QString::fromStdString((test::binaryDir() / "assets" / "fonts" / "Geist-Regular.ttf").string());
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) GTEST_SKIP() << "fonts not built";
    const QByteArray original = source.readAll();
    const QByteArray doubled = theme::doubleEmFace(original, "Geist Test", "Regular");
    ASSERT_FALSE(doubled.isEmpty());

    const QRawFont at14_5(original, 14.5, QFont::PreferNoHinting);
    const QRawFont at29(doubled, 29, QFont::PreferNoHinting);
    ASSERT_TRUE(at29.isValid());
    EXPECT_EQ(at29.familyName(), "Geist Test");
    EXPECT_EQ(at29.styleName(), "Regular");
    EXPECT_EQ(at29.unitsPerEm(), 2 * at14_5.unitsPerEm());
    EXPECT_NEAR(at29.ascent(), at14_5.ascent(), 0.01);
    const auto glyphs = at29.glyphIndexesForString("Browse 1111.11 GB");
    ASSERT_EQ(glyphs, at14_5.glyphIndexesForString("Browse 1111.11 GB"));
    const auto wide = at29.advancesForGlyphIndexes(glyphs);
    const auto narrow = at14_5.advancesForGlyphIndexes(glyphs);
    for (int i = 0; i < glyphs.size(); ++i) EXPECT_NEAR(wide[i].x(), narrow[i].x(), 0.01) << i;

    // Anything but a font file is refused, a cut-off one included.
    EXPECT_TRUE(theme::doubleEmFace("not a font at all", "X", "Regular").isEmpty());
    EXPECT_TRUE(theme::doubleEmFace(original.left(40), "X", "Regular").isEmpty());
}

namespace {
class Catcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};
}  // namespace

TEST(Links, OpenExternalHandsTheUrlToTheDesktopOpener) {
    Catcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QQuickItem page;
    EXPECT_TRUE(openExternal(&page, "https://127.0.0.1/panel/membership/m%2F1"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString(QUrl::FullyEncoded), "https://127.0.0.1/panel/membership/m%2F1");
    QDesktopServices::unsetUrlHandler("https");

    EXPECT_FALSE(openExternal(&page, ""));  // nothing to open, and no message area to tell
    EXPECT_EQ(Links::instance().page("/privacy-policy"), Links::instance().origin() + "/privacy-policy");
    EXPECT_TRUE(Links::instance().purchaseLinks());
}

#include "visual_test.moc"
