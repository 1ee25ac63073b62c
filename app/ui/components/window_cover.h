#pragma once
// Whether other windows cover a window completely. The X server tells a window when it becomes
// fully obscured, but only where nothing composites the screen: a compositor keeps every
// window "unobscured", and there the window simply keeps drawing as before.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

class QWindow;

namespace vantrel::ui {

class WindowCover : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    /// Watches `window` from now on; does nothing off X11.
    explicit WindowCover(QWindow* window, QObject* parent = nullptr);
    ~WindowCover() override;
    WindowCover(const WindowCover&) = delete;
    WindowCover& operator=(const WindowCover&) = delete;

    bool covered() const { return _covered; }

Q_SIGNALS:
    void coveredChanged(bool covered);

protected:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void setCovered(bool covered);
    QPointer<QWindow> _window;
    quint32 _id = 0;
    bool _covered = false;
};

}  // namespace vantrel::ui
