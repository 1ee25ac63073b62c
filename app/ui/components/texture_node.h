#pragma once
// The node the painted items of this module show their pictures with.
#include <QImage>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGTexture>

namespace vantrel::ui {

// An image node with the texture it shows; both go when the scene graph drops the node, on
// the thread that renders. An opacity node, so that a glow's strength needs no new texture.
// Pictures are drawn in the raster engine's own premultiplied ARGB: the software scene graph
// keeps a texture in the format it is given and would convert every pixel it draws from any
// other, on every frame; OpenGL converts once, on upload. A picture shown pixel for pixel
// takes Nearest filtering: unfiltered, the software scene graph copies it directly instead of
// sampling it like a stretched one.
class TextureNode : public QSGOpacityNode {
public:
    explicit TextureNode(QQuickWindow* window, QSGTexture::Filtering filtering = QSGTexture::Linear)
        : image(window->createImageNode()) {
        image->setFiltering(filtering);
        appendChildNode(image);
    }
    ~TextureNode() override { delete _texture; }
    TextureNode(const TextureNode&) = delete;
    TextureNode& operator=(const TextureNode&) = delete;

    void setImage(QQuickWindow* window, const QImage& picture) {
        QSGTexture* texture = window->createTextureFromImage(picture);
        image->setTexture(texture);
        delete _texture;
        _texture = texture;
        size = picture.size();
    }

    QSGImageNode* image;
    QSize size;

private:
    QSGTexture* _texture = nullptr;
};

}  // namespace vantrel::ui
