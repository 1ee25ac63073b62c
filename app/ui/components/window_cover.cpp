/*
 * On X11 builds, watches one window's X visibility and reports whether other windows cover it
 * fully. The constructor adds the visibility-change bit to the window's event mask and installs an
 * application-wide native event filter that picks out that window's visibility events. Without an
 * XCB connection or a window it does nothing and covered keeps its initial value.
 */
#include "ui/components/window_cover.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#ifdef VANTREL_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace vantrel::ui {

WindowCover::WindowCover(QWindow* window, QObject* parent) : QObject(parent), _window(window) {
#ifdef VANTREL_HAVE_XCB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window) return;
    // A nonzero _id marks that the filter was installed; the destructor removes it only then.
    _id = static_cast<quint32>(window->winId());
    // Qt chose the window's event mask: add visibility changes to it rather than replace it.
    auto cookie = xcb_get_window_attributes(connection, _id);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(connection, cookie, nullptr);
    if (!attributes) {
        _id = 0;
        return;
    }
    const quint32 mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(connection, _id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

WindowCover::~WindowCover() {
    if (_id && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowCover::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef VANTREL_HAVE_XCB
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit of response_type flags events sent by another client, so it is masked off
    // before comparing.
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
    const auto* visibility = static_cast<const xcb_visibility_notify_event_t*>(message);
    // Partly obscured or unobscured both count as not covered.
    if (visibility->window == _id) setCovered(visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
#else
    Q_UNUSED(eventType)
    Q_UNUSED(message)
#endif
    return false;  // Qt may want the event as well
}

void WindowCover::setCovered(bool covered) {
    if (covered == _covered) return;
    _covered = covered;
    Q_EMIT coveredChanged(covered);
}

}  // namespace vantrel::ui
