#pragma once
// The outline icon set on a 24-unit grid, its process-wide cache of stroked outlines, and
// the item that shows one icon.
#include <QColor>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>

namespace vantrel::ui {

/// The 29 icon names, in catalogue order.
const QStringList& iconNames();

/// Cache key of an icon at a stroke width: "name@width".
QString iconKey(const QString& name, qreal strokeWidth);

/// Stroked outlines (round caps and joins, fill with winding rule) built once per icon and
/// stroke width and kept for the life of the process.
class IconCache {
public:
    /// The outline on the 24-unit grid; empty for an unknown name.
    static QPainterPath outline(const QString& name, qreal strokeWidth);
    /// Builds every icon's outline at `strokeWidth` ahead of its first paint; any thread.
    static void prepare(qreal strokeWidth);
    /// Number of outlines built so far (each key is built once).
    static int builds();
    static bool contains(const QString& key);
};

/// `VtIcon`: one icon, `size` by `size`, in `color` (primary text colour when unset).
class VtIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(VtIcon)
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor RESET resetColor NOTIFY colorChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY strokeWidthChanged)

public:
    explicit VtIconItem(QQuickItem* parent = nullptr);

    QString icon() const { return _icon; }
    void setIcon(const QString& icon);
    qreal size() const { return _size; }
    void setSize(qreal size);
    QColor color() const;
    void setColor(const QColor& color);
    void resetColor();
    qreal strokeWidth() const { return _strokeWidth; }
    void setStrokeWidth(qreal width);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void iconChanged();
    void sizeChanged();
    void colorChanged();
    void strokeWidthChanged();

private:
    QString _icon;
    qreal _size = 20;
    QColor _color;
    qreal _strokeWidth = 1.75;
};

}  // namespace vantrel::ui
