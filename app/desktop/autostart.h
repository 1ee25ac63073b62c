#pragma once
// "Start with the desktop": an XDG autostart entry ($XDG_CONFIG_HOME/autostart/vantrel.desktop)
// that starts the program, its window hidden in the tray, when the user logs in. The entry is
// the switch's only state: there when on, gone when off.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vantrel::desktop {

/// The switch for views (`import Vantrel.Desktop`, then `Autostart.enabled`) and for C++.
class Autostart : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /// Whether the entry is there and would start the program.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    /// Why the last change failed ("" after a change that worked).
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    /// `program` is what the entry starts: when empty, $APPIMAGE when set (the image rather than
    /// its short-lived mount), else this executable. Not default-constructible on purpose: Qt
    /// 6.4's QML prefers a default constructor to `create` and would make a second instance.
    explicit Autostart(QString program, QObject* parent = nullptr);
    static Autostart* instance();
    static Autostart* create(QQmlEngine*, QJSEngine*);

    /// The entry's file.
    static QString entryPath();
    /// The entry's text for `program`.
    static QString entryText(const QString& program);
    /// `program` for an Exec line: quoted when it needs quoting; with "%" doubled, after env.
    static QString execQuoted(const QString& program);

    bool enabled() const;
    /// Writes or removes the entry; false (and `error` set) when that failed.
    Q_INVOKABLE bool setEnabled(bool on);
    QString error() const { return _error; }
    /// When on, rewrites the entry so that it starts the program that runs now (it may have
    /// moved since the entry was written).
    void refresh();

Q_SIGNALS:
    void enabledChanged();
    void errorChanged();

private:
    void _setError(const QString& error);

    QString _program;
    QString _error;
};

}  // namespace vantrel::desktop
