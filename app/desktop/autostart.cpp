#include "desktop/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QSaveFile>
#include <QStandardPaths>

namespace vantrel::desktop {

namespace {

/// Characters that make an Exec argument need quotes (the Desktop Entry rules).
bool needsQuotes(const QString& text) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    for (QChar c : text)
        if (reserved.contains(c)) return true;
    return text.isEmpty();
}

}  // namespace

Autostart::Autostart(QString program, QObject* parent) : QObject(parent), _program(std::move(program)) {
    if (_program.isEmpty()) _program = qEnvironmentVariable("APPIMAGE");
    if (_program.isEmpty()) _program = QCoreApplication::applicationFilePath();
}

Autostart* Autostart::instance() {
    static Autostart* autostart = new Autostart(QString());  // lives as long as the process
    return autostart;
}

Autostart* Autostart::create(QQmlEngine*, QJSEngine*) {
    Autostart* autostart = instance();
    QJSEngine::setObjectOwnership(autostart, QJSEngine::CppOwnership);
    return autostart;
}

QString Autostart::entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/vantrel.desktop");
}

QString Autostart::execQuoted(const QString& program) {
    QString text = program;
    if (needsQuotes(text)) {
        // Inside quotes a backslash escapes ", `, $ and itself; the file's own string escaping
        // then doubles every backslash once more.
        QString quoted;
        for (QChar c : text) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        text = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    if (!text.contains(QLatin1Char('%'))) return text;
    // A literal "%" is written "%%", but GLib's launcher looks for the program before it undoes
    // that and would find none: start it through env, which it does find.
    return QStringLiteral("/usr/bin/env ") + text.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QString Autostart::entryText(const QString& program) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Vantrel\n"
               "Comment=Residential and ISP proxies\n"
               "Exec=%1 --hidden\n"
               "Icon=vantrel\n"
               "Terminal=false\n"
               "Categories=Network;\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execQuoted(program));
}

bool Autostart::enabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    // An entry the user switched off in the desktop's own settings counts as off.
    const QString text = QString::fromUtf8(file.readAll());
    return !text.contains(QLatin1String("\nHidden=true")) &&
           !text.contains(QLatin1String("\nX-GNOME-Autostart-enabled=false"));
}

bool Autostart::setEnabled(bool on) {
    const bool before = enabled();
    const QString path = entryPath();
    if (on) {
        if (!QDir().mkpath(QFileInfo(path).path())) {
            _setError(QStringLiteral("Could not create %1.").arg(QFileInfo(path).path()));
            return false;
        }
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(entryText(_program).toUtf8()) < 0 || !file.commit()) {
            _setError(QStringLiteral("Could not write %1.").arg(path));
            return false;
        }
    } else if (QFile::exists(path) && !QFile::remove(path)) {
        _setError(QStringLiteral("Could not remove %1.").arg(path));
        return false;
    }
    _setError({});
    if (before != enabled()) Q_EMIT enabledChanged();
    return true;
}

void Autostart::refresh() {
    if (!enabled()) return;
    QFile file(entryPath());
    if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()) == entryText(_program)) return;
    setEnabled(true);
}

void Autostart::_setError(const QString& error) {
    if (_error == error) return;
    _error = error;
    Q_EMIT errorChanged();
}

}  // namespace vantrel::desktop
