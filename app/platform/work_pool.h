#pragma once
// Threads for the program's own blocking work (reading the geo catalog, hashing a download,
// calling the updater library).
#include <QThreadPool>

namespace vantrel {

/// Kept apart from Qt's global pool: on the software scene graph the raster engine hands its
/// fills to that pool while the interface thread waits for them, so a long task queued there
/// would stall painting (and the program keeps that pool to one thread, see render_setup.cpp).
QThreadPool* workPool();

}  // namespace vantrel
