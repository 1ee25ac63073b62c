#pragma once
// The soft halo and the faint grid behind the atmosphere pages, each its own painted layer.
#include <QColor>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <atomic>

class QPainter;

namespace vantrel::ui {

/// Draws the drifting halo for a phase in 0…1, a hue and an intensity.
struct HaloPainter {
    qreal phase = 0;
    QColor hue;
    qreal intensity = 1;

    void paint(QPainter& painter, QSizeF size) const;
    /// Only a change of phase, hue or intensity needs a repaint.
    bool shouldRepaint(const HaloPainter& previous) const;
};

/// Draws the unchanging grid near the top centre.
struct GridPainter {
    void paint(QPainter& painter, QSizeF size) const;
};

/// The halo layer; repaints only when its painter's inputs change.
class HaloItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal phase READ phase WRITE setPhase NOTIFY changed)
    Q_PROPERTY(QColor hue READ hue WRITE setHue NOTIFY changed)
    Q_PROPERTY(qreal intensity READ intensity WRITE setIntensity NOTIFY changed)

public:
    explicit HaloItem(QQuickItem* parent = nullptr);
    qreal phase() const { return _painter.phase; }
    void setPhase(qreal phase);
    QColor hue() const { return _painter.hue; }
    void setHue(const QColor& hue);
    qreal intensity() const { return _painter.intensity; }
    void setIntensity(qreal intensity);
    /// Number of paints so far.
    int paints() const { return _paints.load(); }
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

protected:
    void geometryChange(const QRectF& next, const QRectF& previous) override;

private:
    void replace(const HaloPainter& next);
    HaloPainter _painter{0, QColor(0x2B, 0x7F, 0xFF), 1};
    std::atomic<int> _paints{0};
};

/// The grid layer; painted once per size.
class GridItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit GridItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

}  // namespace vantrel::ui
