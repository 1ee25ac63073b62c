// vantrel-icon SVG SIZE OUT.png: renders the brand glyph as a square PNG icon of SIZE pixels,
// with Qt's own SVG renderer so that the icons match what the program draws.
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    // No application object: painting shapes into an image needs no platform or fonts.
    if (argc != 4) {
        std::fputs("usage: vantrel-icon SVG SIZE OUT.png\n", stderr);
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    bool ok = false;
    const int size = QByteArray(argv[2]).toInt(&ok);
    if (!svg.isValid() || !ok || size < 8 || size > 1024) {
        std::fprintf(stderr, "vantrel-icon: cannot render %s at %s\n", argv[1], argv[2]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "vantrel-icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
