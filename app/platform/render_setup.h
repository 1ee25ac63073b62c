#pragma once
// Which scene graph draws the window. Where OpenGL is a software rasteriser (no GPU, a virtual
// X server, a VM, a remote desktop), every OpenGL frame redraws the whole window on the CPU;
// Qt Quick's software scene graph repaints only the regions that changed, so a pulsing control
// costs what its own pixels cost.
//
// The choice is made from what the system shows without loading an OpenGL driver: asking a
// throwaway context for GL_RENDERER loads Mesa and LLVM, which cost about 60 ms and 60 MB of
// peak memory at every start, more than the software path saves.
#include <QString>
#include <QStringView>

namespace vantrel {

enum class SceneRenderer { OpenGL, Software, QtDefault };

/// What the choice is made from.
struct RenderFacts {
    QString override;               ///< VANTREL_RENDERER: "gl" or "software"; anything else is ignored
    bool qtBackendChosen = false;   ///< QT_QUICK_BACKEND or QSG_RHI_BACKEND set: left to Qt
    bool softwareGlForced = false;  ///< LIBGL_ALWAYS_SOFTWARE, or GALLIUM_DRIVER naming a CPU driver
    bool nvidiaDriver = false;      ///< the proprietary NVIDIA driver is loaded (its OpenGL needs no DRI)
    bool gpuRenderNode = false;     ///< a GPU render node exists (/dev/dri/renderD*)
    bool x11WithoutDri = false;     ///< the X server offers neither DRI3 nor DRI2 (Xvfb, most VNC servers)
};

/// Software when OpenGL could only run on the CPU, OpenGL when a GPU can draw, QtDefault when
/// the user chose Qt's backend himself.
SceneRenderer chooseRenderer(const RenderFacts& facts);

/// The facts of this process's environment and display (after the QGuiApplication exists).
RenderFacts currentRenderFacts();

/// Call once after the QGuiApplication exists and before the first window: applies the choice
/// (on the software scene graph, Qt's global thread pool keeps one thread).
/// With VANTREL_FRAME_LOG set to a file, each frame the window hands to the screen adds a line
/// to it: CLOCK_MONOTONIC seconds and the gate shown (login, wide, …), for the benchmarks.
SceneRenderer setupRendering();

}  // namespace vantrel
