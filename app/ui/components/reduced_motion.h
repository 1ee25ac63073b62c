#pragma once
// The desktop's reduced-animation preference (GNOME's enable-animations), read through
// `gsettings` without blocking and followed while the application runs.
#include <QObject>
#include <QProcess>
#include <QQmlEngine>
#include <memory>
#include <optional>

namespace vantrel::ui {

class ReducedMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /// True when the desktop asks for reduced animations; false until known or without gsettings.
    Q_PROPERTY(bool reduced READ reduced NOTIFY reducedChanged)

public:
    /// Not default-constructible on purpose: Qt 6.4's QML prefers a default constructor to `create`
    /// and would make a second instance of its own.
    explicit ReducedMotion(QObject* parent);
    ~ReducedMotion() override;
    /// The process-wide instance; it starts reading on first use.
    static ReducedMotion& instance();
    static ReducedMotion* create(QQmlEngine*, QJSEngine*);

    bool reduced() const { return _reduced; }
    /// Reads the setting once and then watches it; a missing gsettings leaves animations on.
    void start();
    /// Stops watching (the watcher is a child process).
    void stop();
    /// The value of an enable-animations line of `gsettings get` or `gsettings monitor`.
    static std::optional<bool> parseEnableAnimations(const QString& line);

Q_SIGNALS:
    void reducedChanged(bool reduced);

private:
    void apply(const QByteArray& output);
    void setReduced(bool reduced);
    std::unique_ptr<QProcess> _get;
    std::unique_ptr<QProcess> _monitor;
    QByteArray _pending;
    bool _reduced = false;
};

}  // namespace vantrel::ui
