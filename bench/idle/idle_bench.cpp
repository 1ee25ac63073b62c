// Runs the gallery's atmosphere page for a fixed time with its window active, then held
// inactive, then active on the software scene graph, and prints the CPU time of each run.
// Usage: vantrel_bench_idle [seconds] [gallery]
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>

namespace {

struct Run {
    double cpuMs = -1;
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
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 10.0;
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
    std::printf("  active   (halo animating): %8.1f ms CPU  (%.1f %% of one core)   [%s]\n", active.cpuMs,
                active.cpuMs / (seconds * 10), qPrintable(active.line));
    std::printf("  inactive (clock paused)  : %8.1f ms CPU  (%.2f %% of one core)  [%s]\n", inactive.cpuMs,
                inactive.cpuMs / (seconds * 10), qPrintable(inactive.line));
    if (software.cpuMs >= 0)
        std::printf("  active, software scene   : %8.1f ms CPU  (%.1f %% of one core)   [%s]\n", software.cpuMs,
                    software.cpuMs / (seconds * 10), qPrintable(software.line));
    if (inactive.cpuMs > 0) std::printf("  active / inactive        : %8.1f x\n", active.cpuMs / inactive.cpuMs);
    return 0;
}
