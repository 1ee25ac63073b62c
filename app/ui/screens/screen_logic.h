#pragma once
// The decisions the screens make, as plain functions over the values of `ControllerView`, so
// that Qt Quick Test tables reach them and QML only lays out and animates.
#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace vantrel::ui {

/// Which top-level view fills the window: "splash", "login", "loadingPlans", "choosePlan",
/// "compact" or "wide".
QString chooseGate(const QString& phase, bool membershipsLoaded, bool hasMembershipsError, bool hasActiveMembership,
                   qreal width);

/// The status the dashboard shows: the connection's own when it belongs to the active
/// membership or is in error, else "disconnected".
QString shownStatus(const QString& status, const QString& connectionMembershipId, const QString& activeMembershipId);

/// Plan groups for display, each {id, name, grouped, usable, inactive, expired} (lists of
/// membership maps; expired sorted by expiresAtMs, latest first).
QVariantList planGroups(const QVariantList& memberships, const QVariantList& workspaces, bool grouped);

/// Hero size of the compact home screen for its body's size.
qreal homeHeroSize(qreal width, qreal height);
/// Hero size of the wide shell's connect section for its pane's height.
qreal wideHeroSize(qreal paneHeight);

/// The key form's message for `text` (trimmed first), or "" when the form is right.
QString keyFormError(const QString& text);
/// An edit that should run the check at once: a well-formed key that grew by more than
/// 20 characters since the previous edit (a paste).
bool isPastedKey(const QString& text, int lastLength);

/// The location card's content: {label, title, subtitle, icon ("globe" | "server" | "flag"),
/// countryCode, trailing ("lock" | "change"), tappable}.
QVariantMap locationCard(const QVariantMap& membership, const QVariantMap& target);

/// The stats card's two stats: {first: {label, value, detail, fraction (-1 without bar)},
/// second: {label, value, detail, tappable}}.
QVariantMap statsCard(const QVariantMap& membership, const QVariantMap& settings);

/// A plan title fitted to `width` within `maxLines`: {name, workspace, shortened}. The
/// workspace part (without brackets) is drawn at 0.8 × the font's size, weight 400; an empty
/// workspace means the name alone. A shortened part ends in "…".
QVariantMap fitMembershipTitle(const QString& name, const QString& workspace, const QFont& font, qreal width,
                               int maxLines);

/// The functions above for QML (`ScreenLogic.gate(...)`).
class ScreenLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString gate(const QString& phase, bool membershipsLoaded, bool hasMembershipsError,
                             bool hasActiveMembership, qreal width) const {
        return chooseGate(phase, membershipsLoaded, hasMembershipsError, hasActiveMembership, width);
    }
    Q_INVOKABLE QString shownStatus(const QString& status, const QString& connectionMembershipId,
                                    const QString& activeMembershipId) const {
        return ui::shownStatus(status, connectionMembershipId, activeMembershipId);
    }
    Q_INVOKABLE QVariantList planGroups(const QVariantList& memberships, const QVariantList& workspaces,
                                        bool grouped) const {
        return ui::planGroups(memberships, workspaces, grouped);
    }
    Q_INVOKABLE qreal homeHeroSize(qreal width, qreal height) const { return ui::homeHeroSize(width, height); }
    Q_INVOKABLE qreal wideHeroSize(qreal paneHeight) const { return ui::wideHeroSize(paneHeight); }
    Q_INVOKABLE QString keyFormError(const QString& text) const { return ui::keyFormError(text); }
    Q_INVOKABLE bool isPastedKey(const QString& text, int lastLength) const {
        return ui::isPastedKey(text, lastLength);
    }
    Q_INVOKABLE QVariantMap locationCard(const QVariantMap& membership, const QVariantMap& target) const {
        return ui::locationCard(membership, target);
    }
    Q_INVOKABLE QVariantMap statsCard(const QVariantMap& membership, const QVariantMap& settings) const {
        return ui::statsCard(membership, settings);
    }
    Q_INVOKABLE QVariantMap fitMembershipTitle(const QString& name, const QString& workspace, const QFont& font,
                                               qreal width, int maxLines) const {
        return ui::fitMembershipTitle(name, workspace, font, width, maxLines);
    }
    /// "· HH:MM:SS" since `sinceMs` (milliseconds since the epoch); a clock that went back counts as zero.
    Q_INVOKABLE QString uptimeText(double sinceMs) const;
};

/// The login form's check: local form check, the service call, the verified pause and the
/// hand-over of the session to the controller. The QML form owns the text and the focus.
class LoginCheck : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// "idle", "verifying" or "verified".
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY phaseChanged)
    /// The message under the field; "" when there is none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit LoginCheck(QObject* parent = nullptr);
    ~LoginCheck() override;

    QString phase() const { return _phase; }
    bool busy() const { return _phase != QLatin1String("idle"); }
    QString error() const { return _error; }

    /// Every edit of the key text: clears the error and runs the check on a paste.
    Q_INVOKABLE void edited(const QString& text);
    /// Runs the check on `text` (Enter, the main button).
    Q_INVOKABLE void submit(const QString& text);
    /// The paste button: the clipboard's trimmed text, or "" (then the form focuses the field).
    /// A non-empty text is put into the field by the form, then checked.
    Q_INVOKABLE QString clipboardText() const;

Q_SIGNALS:
    void phaseChanged();
    void errorChanged();
    /// A failure: the form shakes the field.
    void failed();
    /// The check started: the form removes the keyboard focus.
    void started();

private:
    void _fail(const QString& message);
    void _setPhase(const QString& phase);

    QString _phase = QStringLiteral("idle");
    QString _error;
    int _lastLength = 0;
    int _generation = 0;
};

}  // namespace vantrel::ui
