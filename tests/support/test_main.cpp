#include <QGuiApplication>
#include <gtest/gtest.h>

// Every test binary gets a Qt application object so that coroutines, timers and sockets
// of the Qt side have an event loop; tests run offscreen (set by CTest).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
