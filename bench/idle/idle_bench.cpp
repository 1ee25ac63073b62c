// Runs the gallery's atmosphere page for a fixed time with its window active, then held
// inactive, then active on the software scene graph, and prints the CPU time and the frames
// drawn in each run. The default is one full 28-second cycle of the halo: its frames come as
// it moves, faster in some parts of the cycle than in others.
// Usage: vantrel_bench_idle [seconds] [gallery]
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>

namespace {

struct Run {
    double cpuMs = -1;
    int frames = -1;
    QString line;
};

Run measure(const QString& gallery, double seconds, bool inactive, bool softwareScene = false) {
    QStringList args{"--page", "atmosphere", "--run-for", QString::number(seconds)};
    if (inactive) args << "--inactive";
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    if (softwareScene) {
        // Qt Quick's software scene graph repaints only what changed; under Xvfb the OpenGL
        // path redraws whole frames on an emulated GPU, which dominates the active figure.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QUICK_BACKEND", "software");
        p.setProcessEnvironment(env);
    }
    p.start(gallery, args);
    if (!p.waitForFinished(static_cast<int>((seconds + 30) * 1000))) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    Run run;
    run.line = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const auto m = QRegularExpression(R"(cpu_ms=([0-9.]+))").match(run.line);
    if (m.hasMatch()) run.cpuMs = m.captured(1).toDouble();
    const auto f = QRegularExpression(R"(frames=([0-9]+))").match(run.line);
    if (f.hasMatch()) run.frames = f.captured(1).toInt();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 28.0;
    const QString gallery = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(VANTREL_GALLERY);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "needs a display: run under xvfb-run -a -s \"-screen 0 1280x900x24\"\n");
        return 2;
    }
    const Run active = measure(gallery, seconds, false);
    const Run inactive = measure(gallery, seconds, true);
    const Run software = measure(gallery, seconds, false, true);
    if (active.cpuMs < 0 || inactive.cpuMs < 0) {
        std::fprintf(stderr, "gallery run failed\n");
        return 1;
    }
    std::printf("idle benchmark: gallery atmosphere page, %.0f s each\n", seconds);
    auto row = [&](const char* name, const Run& run, int decimals) {
        if (run.cpuMs < 0) return;
        std::printf("  %-25s: %8.1f ms CPU  (%.*f %% of one core, %.1f frames/s)   [%s]\n", name, run.cpuMs, decimals,
                    run.cpuMs / (seconds * 10), run.frames / seconds, qPrintable(run.line));
    };
    row("active   (halo animating)", active, 1);
    row("inactive (clock paused)", inactive, 2);
    row("active, software scene", software, 1);
    if (inactive.cpuMs > 0) std::printf("  active / inactive        : %8.1f x\n", active.cpuMs / inactive.cpuMs);
    return 0;
}
