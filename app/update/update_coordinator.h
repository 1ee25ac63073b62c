#pragma once
// The state machine of self-updating: when to look for a release, which one to offer, when to
// prompt, and the download, verification, staging and hand-over to the installer. One
// operation at a time within a window; "transaction.lock" keeps other windows out.
#include "update/update_config.h"
#include "update/update_models.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class UpdateAdapter;
class Completion;
class UpdateRepository;
class UpdateStore;

/// The controller's preparation for an installation: it disconnects, restores the desktop's
/// proxy settings and then runs the action (AppController::prepareForUpdate fits).
using PrepareUpdate = std::function<QCoro::Task<void>(std::function<QCoro::Task<void>()>)>;
/// Whether something may happen now without the user asking (a prompt, an unattended install).
using UpdateCondition = std::function<bool()>;

/// Decides, downloads, verifies, stages and installs releases. Lives on the UI thread as long as
/// the update host; operations must have finished (see `busy`) before it is destroyed.
class UpdateCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(QString status READ statusText NOTIFY changed)
    /// 0.0–1.0 while a download reports progress; null otherwise.
    Q_PROPERTY(QVariant progress READ progressValue NOTIFY changed)
    Q_PROPERTY(bool promptPending READ promptPending NOTIFY changed)
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY changed)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY changed)
    /// Empty when no update is required.
    Q_PROPERTY(QString requiredVersion READ requiredVersionText NOTIFY changed)
    Q_PROPERTY(bool automaticInstallEnabled READ automaticInstallEnabled NOTIFY changed)
    /// Invalid when no check has completed yet.
    Q_PROPERTY(QDateTime lastCheck READ lastCheckTime NOTIFY changed)
    /// An operation is running (buttons that start one are disabled).
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    /// Empty when there is no manual download.
    Q_PROPERTY(QUrl manualDownload READ manualDownloadUrl NOTIFY changed)
    Q_PROPERTY(bool hasCandidate READ hasCandidate NOTIFY changed)
    Q_PROPERTY(QString candidateVersion READ candidateVersion NOTIFY changed)
    Q_PROPERTY(QString candidateNotes READ candidateNotes NOTIFY changed)
    Q_PROPERTY(qint64 candidateBytes READ candidateBytes NOTIFY changed)
    Q_PROPERTY(QString installedVersion READ installedVersion CONSTANT)
    Q_PROPERTY(qint64 installedBuild READ installedBuild CONSTANT)
    Q_PROPERTY(bool canCancel READ canCancel CONSTANT)
    Q_PROPERTY(bool canInstallInPlace READ canInstallInPlace CONSTANT)

public:
    /// What a coordinator works with: everything up to `capabilities` is required, the rest
    /// has defaults.
    struct Options {
        std::shared_ptr<UpdateStore> store;
        std::shared_ptr<UpdateAdapter> adapter;
        InstalledIdentity identity;
        std::shared_ptr<UpdateRepository> repository;
        /// The controller's preparation for an update the user asked for.
        PrepareUpdate prepareManual;
        /// Whether a prompt may be shown now.
        UpdateCondition canPrompt;
        /// The controller's preparation for an unattended update.
        PrepareUpdate prepareAutomatic;
        /// Whether an unattended installation may start now.
        UpdateCondition canAutoInstall;
        UpdateCapabilities capabilities;
        /// Parent of "updates-v1"; defaults to the per-user application support directory.
        QString supportDirectory;
        /// Current time (UTC); defaults to the system clock.
        std::function<DateTime()> clock;
        /// Opens a web page in the user's browser; defaults to the desktop's URL handler.
        std::function<bool(const QUrl&)> openUrl;
    };

    explicit UpdateCoordinator(Options options, QObject* parent = nullptr);
    ~UpdateCoordinator() override;

    /// "updates-v1" below `supportDirectory` (the repository's download folder).
    static QString updateDirectoryIn(const QString& supportDirectory);

    /// Start-up: restores the previous run's state, checks, installs unattended when allowed,
    /// and raises a prompt when due. Called once.
    QCoro::Task<void> initialize();
    /// Looks for a release; an automatic check within 30 s of the last one does nothing.
    QCoro::Task<void> check(bool automatic = false, bool offer = true);
    /// Raises `promptPending` when an optional update is due and prompting is allowed.
    QCoro::Task<void> considerPrompt();
    /// Snoozes prompts and unattended installs for 7 days.
    QCoro::Task<void> later();
    /// Clears `promptPending` (the host opened the panel).
    void consumePrompt();
    /// Downloads, verifies and stages the candidate (only when `canDownload`).
    QCoro::Task<void> download();
    /// Installs the staged package (only when `canInstall`); on the desktop a successful
    /// installation ends the process.
    QCoro::Task<void> install(bool automatic = false);
    /// The one action of the required-update panel.
    QCoro::Task<void> updateNow();
    /// Opens the candidate's AppImage download in the browser.
    QCoro::Task<void> openManualDownload();
    /// Cancels the running download; the phase returns to `available` without a message.
    void cancelDownload();
    /// Stores the user's choice of unattended installs.
    QCoro::Task<void> setAutomaticInstall(bool enabled);
    /// The proxy route changed: requests in flight fail.
    void routeChanged();
    /// No more notifications; requests in flight are cancelled.
    void dispose();

    UpdatePhase phase() const { return _phase; }
    const std::optional<Release>& candidate() const { return _candidate; }
    const OptText& message() const { return _message; }
    std::optional<double> progress() const { return _progress; }
    bool promptPending() const { return _promptPending; }
    /// The stored required-update floor when the installed version is below it.
    OptText requiredVersion() const;
    bool canDownload() const;
    bool canInstall() const;
    bool automaticInstallEnabled() const;
    /// The candidate's AppImage download on the update origin, when it has one.
    std::optional<QUrl> manualDownload() const;
    /// The stored time of the last completed check.
    std::optional<DateTime> lastCheck() const;
    /// The translated status line of the current phase.
    QString status() const;
    /// The verified package on disk, if any.
    const std::optional<QString>& stagedFile() const { return _stagedFile; }
    bool busy() const { return _running != nullptr; }
    const InstalledIdentity& identity() const { return _identity; }
    const UpdateCapabilities& capabilities() const { return _capabilities; }
    /// "updates-v1" of this coordinator.
    QString updateDirectory() const;

    QString phaseName() const { return QString::fromLatin1(nameOf(_phase)); }
    QString statusText() const { return status(); }
    QVariant progressValue() const;
    QString requiredVersionText() const;
    QDateTime lastCheckTime() const;
    QUrl manualDownloadUrl() const { return manualDownload().value_or(QUrl()); }
    bool hasCandidate() const { return _candidate.has_value(); }
    QString candidateVersion() const;
    QString candidateNotes() const;
    qint64 candidateBytes() const;
    QString installedVersion() const { return QString::fromStdString(_identity.version); }
    qint64 installedBuild() const { return _identity.build; }
    bool canCancel() const { return _capabilities.canCancel; }
    bool canInstallInPlace() const { return _capabilities.canInstall; }

Q_SIGNALS:
    /// Any getter may have changed.
    void changed();

private:
    using Body = std::function<QCoro::Task<void>()>;

    QCoro::Task<void> _run(Body body);
    QCoro::Task<void> _operate(Body body, std::shared_ptr<Completion> operation);
    void _fail(std::exception_ptr failure);
    QCoro::Task<QString> _ensureUpdateDirectory();

    QCoro::Task<void> _restore();
    QCoro::Task<void> _check(bool automatic, bool offer);
    QCoro::Task<void> _download();
    QCoro::Task<void> _install(bool automatic);
    QCoro::Task<void> _installAction(bool automatic);
    QCoro::Task<void> _openManual();
    QCoro::Task<Release> _revalidate(std::optional<Release> release);

    bool _meetsMinimum(const Release& release) const;
    bool _automaticCandidate();
    bool _snoozed() const;
    DateTime _now() const;
    void _notify();
    void _forgetStaged();
    QString _artifactPath(const Release& release, const std::string& extension) const;

    std::shared_ptr<UpdateStore> _store;
    std::shared_ptr<UpdateAdapter> _adapter;
    InstalledIdentity _identity;
    std::shared_ptr<UpdateRepository> _repository;
    PrepareUpdate _prepareManual;
    UpdateCondition _canPrompt;
    PrepareUpdate _prepareAutomatic;
    UpdateCondition _canAutoInstall;
    UpdateCapabilities _capabilities;
    QString _supportDirectory;
    std::function<DateTime()> _clock;
    std::function<bool(const QUrl&)> _openUrl;

    UpdatePhase _phase = UpdatePhase::idle;
    std::optional<Release> _candidate;
    OptText _message;
    std::optional<double> _progress;
    bool _promptPending = false;
    bool _disposed = false;
    bool _canceled = false;
    std::optional<QString> _stagedFile;
    std::shared_ptr<Completion> _running;
    /// `message` as it was before the running operation cleared it (a skipped check keeps it).
    OptText _messageBefore;
};

}  // namespace vantrel
