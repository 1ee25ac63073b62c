/*
 * Drives the update life cycle for the UI: checking the signed feed, choosing a candidate release,
 * downloading and staging its package, and handing it to the platform adapter, with changed()
 * after each visible step. Checks, downloads, installs and opening the manual link go through
 * _run, which allows one operation at a time; _operate secures a private staging directory and
 * takes an exclusive flock on a lock file there before it runs the body. Timestamps, the staged
 * and pending records and the automatic-install setting live in the store, so a later start can
 * restore a staged package or settle a finished hand-off. Public entry points check canDownload,
 * canInstall or the phase first, and the private bodies revalidate the release against a fresh
 * feed before acting.
 */
#include "update/update_coordinator.h"

#include "i18n/i18n.h"
#include "platform/app_dirs.h"
#include "platform/completion.h"
#include "platform/logging.h"
#include "platform/process.h"
#include "update/adapters/update_adapter.h"
#include "update/update_repository.h"
#include "update/update_store.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lock file sits in the staging directory, and the start-up sweep in _restore skips it.
constexpr const char* kLockName = "transaction.lock";
constexpr const char* kLockBusy = "Another Vantrel window is updating. Finish that update first.";
constexpr const char* kUnsafeLock = "Unsafe update lock.";
constexpr const char* kUnsafeDirectory = "Unsafe update staging directory.";
constexpr const char* kNotSecured = "Could not secure update staging.";
constexpr const char* kInstallerFailed = "The installer could not complete the update.";
constexpr const char* kGenericFailure = "The update could not be completed. Please retry.";
constexpr const char* kRequiredUnavailable =
    "The required update is unavailable for this installation. Try again shortly.";
constexpr const char* kNoLongerAvailable = "This release is no longer available for this device. Check again later.";
constexpr const char* kCanceled = "Download canceled.";
constexpr const char* kWithdrawn = "This release was withdrawn.";
constexpr const char* kDownloadAgain = "Download the update again.";
constexpr const char* kLinkNotOpened = "The download link could not be opened.";

// An automatic check is skipped when the last attempt is closer than this, in either direction of
// the clock.
constexpr auto kAttemptSpacing = 30s;
// An automatic prompt is raised at most once within this distance of the last prompt.
constexpr auto kPromptSpacing = 24h;
// How far past now "Later" moves the snooze time.
constexpr auto kSnooze = 604800s;
// At start a staged package older than this is dropped unless a hand-off record was found, and
// other regular files in the staging directory older than this are deleted.
constexpr auto kStaleAfter = 24h;

// Wall-clock time cut to microseconds, the DateTime resolution; the clock used when Options gives
// none.
DateTime systemNow() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// True when a and b are less than limit apart in either order, so a clock set backwards still
// counts as close; 10s apart with a 30s limit is true.
template <typename Duration>
bool within(DateTime a, DateTime b, Duration limit) {
    const auto d = a > b ? a - b : b - a;
    return d < limit;
}

/// Last modification of a file (not following links); none when it cannot be read.
std::optional<DateTime> modifiedAt(const QString& path) {
    // lstat's seconds plus its nanoseconds cut to microseconds; a tv_nsec of 1500 adds 1 µs.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return DateTime(std::chrono::seconds(st.st_mtim.tv_sec)) +
           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

/// Removes whatever is at `path` (a link itself, never its target).
void removeEntry(const QString& path) {
    // Errors go into the error_code, so a missing entry or a failed removal passes silently;
    // remove_all removes a symlink itself and not its target.
    std::error_code ec;
    fs::remove_all(fs::path(QFile::encodeName(path).toStdString()), ec);
}

// lstat succeeds for a link even when its target is missing, so such a link still counts as
// present.
bool existsNoFollow(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

// Collaborators come from Options; an empty clock falls back to systemNow and an empty openUrl to
// QDesktopServices::openUrl.
UpdateCoordinator::UpdateCoordinator(Options options, QObject* parent)
    : QObject(parent),
      _store(std::move(options.store)),
      _adapter(std::move(options.adapter)),
      _identity(std::move(options.identity)),
      _repository(std::move(options.repository)),
      _prepareManual(std::move(options.prepareManual)),
      _canPrompt(std::move(options.canPrompt)),
      _prepareAutomatic(std::move(options.prepareAutomatic)),
      _canAutoInstall(std::move(options.canAutoInstall)),
      _capabilities(std::move(options.capabilities)),
      _supportDirectory(std::move(options.supportDirectory)),
      _clock(options.clock ? std::move(options.clock) : systemNow),
      _openUrl(options.openUrl ? std::move(options.openUrl)
                               : [](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

// dispose cancels any repository transfer and returns at once if it already ran.
UpdateCoordinator::~UpdateCoordinator() { dispose(); }

// The "updates-v1" folder inside the support folder, as an absolute path; a relative support
// folder is taken from the current directory.
QString UpdateCoordinator::updateDirectoryIn(const QString& supportDirectory) {
    return QFileInfo(supportDirectory).absoluteFilePath() + QStringLiteral("/updates-v1");
}

// An explicit support directory wins; otherwise a failure to find the application support folder
// is logged and gives an empty string instead of throwing.
QString UpdateCoordinator::updateDirectory() const {
    if (!_supportDirectory.isEmpty()) return updateDirectoryIn(_supportDirectory);
    try {
        return updateDirectoryIn(appSupportDir());
    } catch (const std::exception& e) {
        qCWarning(lcUpdate) << "no application support folder:" << e.what();
        return {};
    }
}

DateTime UpdateCoordinator::_now() const { return _clock(); }

// After dispose no changed() is emitted, though state may still change.
void UpdateCoordinator::_notify() {
    if (!_disposed) Q_EMIT changed();
}

// ---- getters ----

OptText UpdateCoordinator::requiredVersion() const {
    // The floor counts only while the installed version is below it; installed 1.2.0 with floor
    // 1.3.0 gives 1.3.0, with floor 1.1.0 it gives none.
    const OptText floor = _repository->minimumRequiredVersion();
    if (!floor) return std::nullopt;
    try {
        if (compareVersions(_identity.version, *floor) < 0) return floor;
    } catch (const UpdateFailure& e) {
        // A floor that is not a version cannot require anything.
        qCWarning(lcUpdate) << "the required version is not a version:" << e.what();
    }
    return std::nullopt;
}

bool UpdateCoordinator::_meetsMinimum(const Release& release) const {
    const OptText required = requiredVersion();
    return !required || compareVersions(release.displayVersion(), *required) >= 0;
}

// Download needs a candidate at or above any floor, the download capability, no running operation
// and a phase other than ready or handingOff; with a staged file it is open only from error.
bool UpdateCoordinator::canDownload() const {
    return _candidate && _meetsMinimum(*_candidate) && _capabilities.canDownload && !_running &&
           _phase != UpdatePhase::ready && _phase != UpdatePhase::handingOff &&
           (!_stagedFile || _phase == UpdatePhase::error);
}

// Install is open from ready, or from error while a staged file remains, which is the state a
// failed hand-off leaves behind.
bool UpdateCoordinator::canInstall() const {
    return _candidate && _meetsMinimum(*_candidate) && _capabilities.canInstall && !_running &&
           (_phase == UpdatePhase::ready || (_phase == UpdatePhase::error && _stagedFile));
}

// Only the exact stored text "true" turns it on; setAutomaticInstall writes that or clears the
// key.
bool UpdateCoordinator::automaticInstallEnabled() const {
    return _store->read(updateKeys::automaticInstall) == OptText("true");
}

// A path the config refuses is logged and gives no URL instead of an exception.
std::optional<QUrl> UpdateCoordinator::manualDownload() const {
    if (!_candidate || !_meetsMinimum(*_candidate)) return std::nullopt;
    const OptText path = _candidate->manualDownloadPath();
    if (!path) return std::nullopt;
    try {
        return _repository->config().resolve(*path);
    } catch (const UpdateFailure& e) {
        qCWarning(lcUpdate) << "the manual download path cannot be used:" << e.what();
        return std::nullopt;
    }
}

std::optional<DateTime> UpdateCoordinator::lastCheck() const { return _store->time(updateKeys::lastSuccess); }

// Each text, stored messages included, goes through tr as a source string when shown.
QString UpdateCoordinator::status() const {
    switch (_phase) {
        case UpdatePhase::idle: return vantrel::tr(QStringLiteral("Check for a newer version of Vantrel."));
        case UpdatePhase::checking: return vantrel::tr(QStringLiteral("Checking for updates…"));
        case UpdatePhase::current: return vantrel::tr(QStringLiteral("You are up to date."));
        case UpdatePhase::available:
            return vantrel::trf(QStringLiteral("Vantrel {version} is available."),
                                {{QStringLiteral("version"),
                                  _candidate ? QString::fromStdString(_candidate->displayVersion()) : QString()}});
        // The operation's message comes first, then the adapter's stated reason, then a generic
        // text.
        case UpdatePhase::unavailable:
            if (_message) return vantrel::tr(QString::fromStdString(*_message));
            if (_capabilities.reason) return vantrel::tr(QString::fromStdString(*_capabilities.reason));
            return vantrel::tr(QStringLiteral("Update availability could not be confirmed for this installation."));
        case UpdatePhase::downloading: return vantrel::tr(QStringLiteral("Downloading update…"));
        case UpdatePhase::verifying: return vantrel::tr(QStringLiteral("Verifying update…"));
        case UpdatePhase::ready: return vantrel::tr(QStringLiteral("Update ready to install."));
        case UpdatePhase::preparingInstall: return vantrel::tr(QStringLiteral("Preparing to update…"));
        case UpdatePhase::handingOff:
            return vantrel::tr(QStringLiteral("The update has been handed to the installer."));
        case UpdatePhase::error:
            if (_message) return vantrel::tr(QString::fromStdString(*_message));
            return vantrel::tr(QStringLiteral("Could not check for updates. Please retry."));
    }
    return {};
}

// An empty QVariant while no download progress is known.
QVariant UpdateCoordinator::progressValue() const { return _progress ? QVariant(*_progress) : QVariant(); }

QString UpdateCoordinator::requiredVersionText() const {
    return QString::fromStdString(requiredVersion().value_or(std::string()));
}

// The stored last-success time as a UTC QDateTime cut to milliseconds; with none stored the
// QDateTime is invalid.
QDateTime UpdateCoordinator::lastCheckTime() const {
    const auto time = lastCheck();
    if (!time) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QString UpdateCoordinator::candidateVersion() const {
    return _candidate ? QString::fromStdString(_candidate->displayVersion()) : QString();
}

QString UpdateCoordinator::candidateNotes() const {
    return _candidate ? QString::fromStdString(_candidate->notes()) : QString();
}

// byteLength may throw for a release without a size; that is logged and shown as 0.
qint64 UpdateCoordinator::candidateBytes() const {
    if (!_candidate) return 0;
    try {
        return _candidate->byteLength();
    } catch (const std::exception& e) {
        qCWarning(lcUpdate) << "the candidate has no size:" << e.what();
        return 0;
    }
}

// ---- running one operation ----

QCoro::Task<QString> UpdateCoordinator::_ensureUpdateDirectory() {
    // Unlike updateDirectory, a failing appSupportDir throws here and so fails the whole
    // operation.
    const QString dir =
        _supportDirectory.isEmpty() ? updateDirectoryIn(appSupportDir()) : updateDirectoryIn(_supportDirectory);
    // A link is refused as well: the chmod below and every file operation would follow it.
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw UpdateFailure(kUnsafeDirectory);
    // create_directories throws on failure, which _fail turns into the generic failure text.
    fs::create_directories(fs::path(QFile::encodeName(dir).toStdString()));
    // Mode 700 through /bin/chmod with a 10-second limit; a failure or timeout ends the operation
    // with kNotSecured.
    QStringList args{QStringLiteral("700"), dir};
    const ProcessResult chmod = co_await runProcess(QStringLiteral("/bin/chmod"), args, std::chrono::seconds(10));
    if (!chmod.ok()) throw UpdateFailure(kNotSecured);
    co_return dir;
}

// A second call while an operation runs waits for that operation and returns without running its
// own body, so requests made meanwhile are dropped, not queued.
QCoro::Task<void> UpdateCoordinator::_run(Body body) {
    if (auto running = _running) {
        co_await running->wait();
        co_return;
    }
    // _running is set and changed() emitted before the body starts, so getters such as canDownload
    // already report the busy state.
    auto operation = std::make_shared<Completion>();
    _running = operation;
    _notify();
    _operate(std::move(body), operation);  // detached: it catches everything itself
    co_await operation->wait();
}

// Order matters: secure the directory, refuse a non-regular lock entry, open it without following
// links, check the open descriptor again and lock it; only then is the old message saved and
// cleared and the body run. A failure is turned into phase and message by _fail before the lock
// closes and waiters resume.
QCoro::Task<void> UpdateCoordinator::_operate(Body body, std::shared_ptr<Completion> operation) {
    int lockFd = -1;
    std::exception_ptr failure;
    try {
        const QString dir = co_await _ensureUpdateDirectory();
        const QByteArray lockPath = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(kLockName));
        struct stat st {};
        // An existing link, directory or FIFO at the lock path is refused before opening.
        if (::lstat(lockPath.constData(), &st) == 0 && !S_ISREG(st.st_mode)) throw UpdateFailure(kUnsafeLock);
        // O_NONBLOCK: a FIFO swapped in after the check must not hang the open.
        lockFd =
            ::open(lockPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (lockFd < 0) {
            // With O_NOFOLLOW, ELOOP means a symlink sits at the lock path.
            if (errno == ELOOP) throw UpdateFailure(kUnsafeLock);
            throw std::runtime_error("The update lock could not be opened.");
        }
        // fstat on the open descriptor covers an entry swapped in between lstat and open.
        if (::fstat(lockFd, &st) != 0 || !S_ISREG(st.st_mode)) throw UpdateFailure(kUnsafeLock);
        // A non-blocking exclusive flock: when another process holds it this fails at once with
        // kLockBusy instead of waiting; closing lockFd below releases it.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) throw UpdateFailure(kLockBusy);

        // The old message is kept so that a skipped automatic check can put it back.
        _messageBefore = _message;
        _message.reset();
        _canceled = false;
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is recorded before _running is cleared and waiters resume, so they see the final
    // phase and message.
    if (failure) _fail(failure);
    if (lockFd >= 0) ::close(lockFd);
    _running.reset();
    _notify();
    operation->finish();
}

// A canceled operation returns quietly to available or idle with no message; otherwise the phase
// becomes error, with the failure's own text, kInstallerFailed for an UpdateFailure without text,
// or kGenericFailure for any other exception.
void UpdateCoordinator::_fail(std::exception_ptr failure) {
    if (_canceled) {
        _phase = _candidate ? UpdatePhase::available : UpdatePhase::idle;
        _message.reset();
        return;
    }
    _phase = UpdatePhase::error;
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateFailure& e) {
        // The adapter reports the platform's failures as UpdateFailure; an empty one has no text.
        const std::string text = e.message();
        _message = text.empty() ? std::string(kInstallerFailed) : text;
        qCWarning(lcUpdate) << "the update failed:" << QString::fromStdString(*_message);
    } catch (...) {
        _message = kGenericFailure;
        qCWarning(lcUpdate) << "the update failed:" << currentErrorText();
    }
}

// ---- start-up ----

QCoro::Task<void> UpdateCoordinator::initialize() {
    // Start order: restore staged or pending state under the lock, run an automatic check that
    // raises no prompt of its own, download and install only while the candidate qualifies for
    // automatic install, then consider a prompt.
    co_await _run([this] { return _restore(); });
    co_await check(true, false);
    if (_automaticCandidate()) {
        if (canDownload()) co_await download();
        // The automatic decision is asked again after the download, since the download awaited the
        // network.
        if (canInstall() && _automaticCandidate()) co_await install(true);
    }
    co_await considerPrompt();
}

QCoro::Task<void> UpdateCoordinator::_restore() {
    // pendingFound is set only when the hand-off record held a release; it keeps the staged
    // package below from being pruned as stale.
    bool pendingFound = false;
    if (_store->read(updateKeys::pending)) {
        // Whatever it holds, the hand-off it describes is over: a record that cannot be read
        // must not fail every later start.
        std::optional<Release> pending;
        try {
            // Anything that throws while the record is read, the Release built from it included,
            // lands in the catch and leaves pending empty.
            if (auto record = _store->object(updateKeys::pending)) {
                if (auto it = record->find("release"); it != record->end()) pending.emplace(*it);
            }
        } catch (const std::exception& e) {
            qCWarning(lcUpdate) << "the stored hand-off cannot be read:" << e.what();
        }
        // The record is cleared before it is acted on, so each record is read at most once.
        _store->write(updateKeys::pending, std::nullopt);
        if (pending) {
            pendingFound = true;
            // A pending release that is still newer than the installed version becomes the
            // candidate again; otherwise the installed version has caught up and the staged record
            // goes too.
            if (_identity.newer(*pending)) {
                _candidate = pending;
            } else {
                _store->write(updateKeys::staged, std::nullopt);
            }
        }
    }

    // A staged record counts only after its stored envelope verifies again and names an enabled
    // release that is newer than the installed one and at or above the floor; any failure drops
    // the record.
    if (_store->read(updateKeys::staged)) {
        std::exception_ptr stagedFailure;
        try {
            const auto record = _store->object(updateKeys::staged);
            if (!record) throw UpdateFailure(kNoLongerAvailable);
            const auto envelope = record->find("envelope");
            const auto releaseId = record->find("releaseId");
            if (envelope == record->end() || !envelope->is_string() || releaseId == record->end() ||
                !releaseId->is_string())
                throw UpdateFailure(kNoLongerAvailable);
            const VerifiedFeed feed = _repository->verify(envelope->get<std::string>());
            std::optional<Release> found;
            for (const Release& r : feed.releases) {
                if (r.id() == releaseId->get<std::string>() && r.enabled() && _identity.newer(r) && _meetsMinimum(r)) {
                    found = r;
                    break;
                }
            }
            if (!found) throw UpdateFailure(kNoLongerAvailable);
            // The file path is not stored; it is rebuilt from the release's digest and format.
            const QString file = _artifactPath(*found, found->format());
            const auto modified = modifiedAt(file);
            if (!modified) throw UpdateFailure(kDownloadAgain);
            // A stale file with no pending hand-off is deleted without being verified; otherwise
            // its contents are verified before the phase becomes ready.
            if (*modified < _now() - kStaleAfter && !pendingFound) {
                removeEntry(file);
                _store->write(updateKeys::staged, std::nullopt);
            } else {
                co_await _repository->verifyFile(*found, file);
                _candidate = found;
                _stagedFile = file;
                _phase = UpdatePhase::ready;
            }
        } catch (...) {
            stagedFailure = std::current_exception();
        }
        // The file itself stays but is forgotten here, so the sweep below deletes it once it is
        // stale.
        if (stagedFailure) {
            qCWarning(lcUpdate) << "the staged package is dropped:" << errorText(stagedFailure);
            _stagedFile.reset();
            _store->write(updateKeys::staged, std::nullopt);
        }
    }

    // Sweeps the staging directory: regular files older than kStaleAfter are unlinked, except the
    // lock file and the staged package, while links and directories stay; a directory that cannot
    // be opened is skipped through ec.
    if (_capabilities.canDownload) {
        const QString dir = updateDirectory();
        const DateTime staleBefore = _now() - kStaleAfter;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(QFile::encodeName(dir).toStdString()), ec)) {
            const QString path = QFile::decodeName(QByteArray::fromStdString(entry.path().string()));
            if (entry.path().filename() == kLockName || (_stagedFile && path == *_stagedFile)) continue;
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const auto modified = modifiedAt(path);
            if (modified && *modified < staleBefore) ::unlink(entry.path().c_str());
        }
    }
    _notify();
}

// ---- checking and prompting ----

QCoro::Task<void> UpdateCoordinator::check(bool automatic, bool offer) {
    // A running operation is waited for rather than starting a second check, and a hand-off in
    // progress stops every check.
    if (auto running = _running) {
        co_await running->wait();
        co_return;
    }
    if (_phase == UpdatePhase::handingOff) co_return;
    co_await _run([this, automatic, offer] { return _check(automatic, offer); });
}

QCoro::Task<void> UpdateCoordinator::_check(bool automatic, bool offer) {
    const DateTime now = _now();
    // Automatic checks are spaced by the stored last attempt, which is written before the fetch,
    // so a failed fetch still counts as an attempt.
    if (automatic) {
        const auto last = _store->time(updateKeys::lastAttempt);
        if (last && within(*last, now, kAttemptSpacing)) {
            _message = _messageBefore;  // "without any change": not even the cleared message
            co_return;
        }
        _store->write(updateKeys::lastAttempt, formatIsoUtc(now));
    }
    _phase = UpdatePhase::checking;
    _notify();

    const VerifiedFeed feed = co_await _repository->fetch();
    const int cohort = _store->cohort();
    const OptText required = requiredVersion();

    std::vector<Release> passed;
    for (const Release& r : feed.releases) {
        if (!r.enabled() || !_identity.newer(r) || !_meetsMinimum(r)) continue;
        // Rollout: an automatic check with no floor keeps a release only when its percentage
        // exceeds the device cohort, so cohort 40 keeps 50 and drops 40; manual checks and
        // required updates skip this test.
        if (automatic && !required && r.rolloutPercentage() <= cohort) continue;
        passed.push_back(r);
    }
    // Newest first by display version; stable_sort keeps feed order among equal versions, so the
    // first release the adapter accepts is the newest acceptable one.
    std::stable_sort(passed.begin(), passed.end(), [](const Release& a, const Release& b) {
        return compareVersions(a.displayVersion(), b.displayVersion()) > 0;
    });

    const std::optional<Release> old = _candidate;
    _candidate.reset();
    // unattended goes to eligible; releases are asked in order until one is accepted.
    const bool unattended = automatic && !required;
    for (const Release& r : passed) {
        if (co_await _adapter->eligible(r, unattended)) {
            _candidate = r;
            break;
        }
    }

    // A staged file is kept only when the new candidate is the same artifact as the previous one;
    // any other outcome deletes the file and its record.
    if (_stagedFile && (!_candidate || !old || !_candidate->sameArtifact(*old))) {
        removeEntry(*_stagedFile);
        _forgetStaged();
    }

    // lastSuccess is written only once fetch and eligibility have finished without throwing.
    _store->write(updateKeys::lastSuccess, formatIsoUtc(_now()));
    if (!_candidate && required) _message = kRequiredUnavailable;
    // With a candidate the phase is ready when a file is staged, else available; without one it is
    // unavailable when releases passed the filter but the adapter refused them all, or a floor
    // applies, else current.
    if (_candidate) _phase = _stagedFile ? UpdatePhase::ready : UpdatePhase::available;
    else _phase = (!passed.empty() || required) ? UpdatePhase::unavailable : UpdatePhase::current;
    _notify();

    if (automatic && offer) co_await considerPrompt();
}

void UpdateCoordinator::_forgetStaged() {
    _stagedFile.reset();
    _store->write(updateKeys::staged, std::nullopt);
}

// Snoozed while the stored laterUntil time is still in the future.
bool UpdateCoordinator::_snoozed() const {
    const auto until = _store->time(updateKeys::laterUntil);
    return until && *until > _now();
}

QCoro::Task<void> UpdateCoordinator::considerPrompt() {
    // No prompt when prompting is off, an update is required, there is no candidate, or the phase
    // is neither available nor ready.
    if (_disposed || !_canPrompt || !_canPrompt() || requiredVersion() || !_candidate ||
        (_phase != UpdatePhase::available && _phase != UpdatePhase::ready))
        co_return;
    if (_snoozed()) co_return;
    const DateTime now = _now();
    const auto last = _store->time(updateKeys::lastPrompt);
    // At most one prompt per kPromptSpacing; the prompt time is written before canPrompt is asked
    // a second time.
    if (!last || !within(*last, now, kPromptSpacing)) {
        _store->write(updateKeys::lastPrompt, formatIsoUtc(now));
        if (!_disposed && _canPrompt()) {
            _promptPending = true;
            _notify();
        }
    }
}

// Dismisses the prompt and snoozes prompts and unrequired automatic installs until kSnooze from
// now; a failed store write still notifies before it is rethrown.
QCoro::Task<void> UpdateCoordinator::later() {
    _promptPending = false;
    std::exception_ptr failure;
    try {
        _store->write(updateKeys::laterUntil, formatIsoUtc(_now() + kSnooze));
    } catch (...) {
        failure = std::current_exception();
    }
    _notify();
    if (failure) std::rethrow_exception(failure);
    co_return;
}

void UpdateCoordinator::consumePrompt() { _promptPending = false; }

// Needs the install capability, the setting, the host's consent, a candidate marked for automatic
// install at or above any floor, no snooze unless an update is required, and a device cohort below
// the release's rollout percentage: cohort 30 with rollout 50 qualifies, cohort 50 does not.
bool UpdateCoordinator::_automaticCandidate() {
    if (_disposed || !_capabilities.canInstall || !automaticInstallEnabled() || !_canAutoInstall ||
        !_canAutoInstall() || !_candidate || !_candidate->automaticInstall() || !_meetsMinimum(*_candidate))
        return false;
    if (!requiredVersion() && _snoozed()) return false;
    const Release asked = *_candidate;
    int cohort = 0;
    try {
        cohort = _store->cohort();
    } catch (const std::exception& e) {
        qCWarning(lcUpdate) << "no rollout cohort:" << e.what();
        return false;  // no cohort, no rollout decision
    }
    return _candidate && _candidate->sameArtifact(asked) && cohort < _candidate->rolloutPercentage();
}

// ---- downloading ----

QString UpdateCoordinator::_artifactPath(const Release& release, const std::string& extension) const {
    // Both parts were checked by the feed reader: 64 hex digits, and the one known format.
    return updateDirectory() + QLatin1Char('/') + QString::fromStdString(release.sha256()) + QLatin1Char('.') +
           QString::fromStdString(extension);
}

// Fetches a fresh feed and returns its release with the same artifact that is enabled, newer and
// at or above the floor, as long as the adapter still finds it eligible for an attended install;
// otherwise throws kNoLongerAvailable. The feed's copy is returned, so later steps use current
// metadata.
QCoro::Task<Release> UpdateCoordinator::_revalidate(std::optional<Release> release) {
    if (!release) throw UpdateFailure(kNoLongerAvailable);
    const VerifiedFeed feed = co_await _repository->fetch();
    std::optional<Release> found;
    for (const Release& r : feed.releases) {
        if (r.enabled() && r.sameArtifact(*release) && _identity.newer(r) && _meetsMinimum(r)) {
            found = r;
            break;
        }
    }
    if (!found || !co_await _adapter->eligible(*found, false)) throw UpdateFailure(kNoLongerAvailable);
    Release result = *found;
    co_return result;
}

QCoro::Task<void> UpdateCoordinator::download() {
    if (!canDownload()) co_return;
    co_await _run([this] { return _download(); });
}

// Order: revalidate, download into a ".partial" file, stop if canceled, let the adapter validate
// it, confirm in a fresh feed that the release is still listed, then rename the file into place
// and record that feed's envelope so _restore can verify it again.
QCoro::Task<void> UpdateCoordinator::_download() {
    _canceled = false;
    const Release release = co_await _revalidate(_candidate);
    const QString partial = _artifactPath(release, "partial");
    // A partial file left by an earlier attempt is removed first.
    removeEntry(partial);
    _phase = UpdatePhase::downloading;
    _progress = 0.0;
    _notify();

    std::exception_ptr failure;
    try {
        co_await _repository->download(release, partial, [this](std::int64_t received, std::int64_t total) {
            // Progress is a fraction from 0 to 1; an unknown total of 0 or less shows as 0.
            _progress = total > 0 ? static_cast<double>(received) / static_cast<double>(total) : 0.0;
            _notify();
        });
        // The flag is checked after the transfer returns, so a download that finished after a
        // cancel is still not staged.
        if (_canceled) throw UpdateFailure(kCanceled);

        _phase = UpdatePhase::verifying;
        _notify();
        co_await _adapter->prepare(release, partial);

        const VerifiedFeed feed = co_await _repository->fetch();
        const bool listed = std::any_of(feed.releases.begin(), feed.releases.end(), [&](const Release& r) {
            return r.enabled() && r.sameArtifact(release) && _meetsMinimum(r);
        });
        if (!listed) throw UpdateFailure(kWithdrawn);

        const QString staged = _artifactPath(release, release.format());
        removeEntry(staged);
        // rename within one directory replaces the staged name in one step; removeEntry above
        // clears a directory or link that would block it.
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(staged).constData()) != 0)
            throw std::runtime_error("The update package could not be staged.");
        _stagedFile = staged;
        Json record = Json::object();
        record["envelope"] = feed.envelope;
        record["releaseId"] = release.id();
        _store->write(updateKeys::staged, record.dump());
    } catch (...) {
        failure = std::current_exception();
    }
    // On any failure the partial file is deleted and the error passes to _operate for phase and
    // message; ready is set only on success.
    if (failure) {
        if (existsNoFollow(partial)) removeEntry(partial);
        std::rethrow_exception(failure);
    }
    _phase = UpdatePhase::ready;
    _notify();
}

void UpdateCoordinator::cancelDownload() {
    // Only while downloading and when the adapter allows canceling; the flag makes _download fail
    // with kCanceled, which _fail treats as a quiet return.
    if (_phase != UpdatePhase::downloading || !_capabilities.canCancel) return;
    _canceled = true;
    _repository->cancel();
}

// ---- installing ----

QCoro::Task<void> UpdateCoordinator::install(bool automatic) {
    if (!canInstall() || (automatic && !_capabilities.canInstall)) co_return;
    co_await _run([this, automatic] { return _install(automatic); });
}

QCoro::Task<void> UpdateCoordinator::_install(bool automatic) {
    _phase = UpdatePhase::preparingInstall;
    _notify();
    // An automatic install that no longer qualifies returns quietly to ready.
    if (automatic && !_automaticCandidate()) {
        _phase = UpdatePhase::ready;
        co_return;
    }
    // The host's prepare callback receives the action and decides when to run it; without a
    // callback the install fails with the generic message.
    const PrepareUpdate& prepare = automatic ? _prepareAutomatic : _prepareManual;
    if (!prepare) throw std::logic_error("No preparation for updates.");
    // The action calls a member coroutine, so nothing it uses lives in a lambda's captures.
    std::function<QCoro::Task<void>()> action = [this, automatic] { return _installAction(automatic); };
    co_await prepare(std::move(action));
}

// Order: revalidate, check the automatic decision again, verify the staged file, let the adapter
// prepare, write the pending and reconnect records, then hand off; the records come first because
// on the desktop a successful install ends the process.
QCoro::Task<void> UpdateCoordinator::_installAction(bool automatic) {
    const Release release = co_await _revalidate(_candidate);
    if (automatic) {
        bool allowed = false;
        try {
            allowed = release.automaticInstall() && automaticInstallEnabled() &&
                      _store->cohort() < release.rolloutPercentage();
        } catch (const std::exception& e) {
            qCWarning(lcUpdate) << "no rollout decision:" << e.what();
        }
        if (!allowed) {
            _phase = UpdatePhase::ready;
            co_return;
        }
    }
    // Where the app downloads, a staged file is required and its contents are checked again;
    // otherwise the empty path tells the adapter there is no package file.
    if (_capabilities.canDownload) {
        if (!_stagedFile) throw UpdateFailure(kDownloadAgain);
        co_await _repository->verifyFile(release, *_stagedFile);
    }
    const QString path = _stagedFile.value_or(QString());
    co_await _adapter->prepare(release, path);

    Json pending = Json::object();
    pending["release"] = release.json();
    _store->write(updateKeys::pending, pending.dump());
    _store->write(updateKeys::suppressReconnect, std::string("true"));

    std::exception_ptr refused;
    try {
        co_await _adapter->install(release, path);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // The next start must reconnect as usual and must not take the refused hand-off for a
        // finished one.
        try {
            _store->write(updateKeys::pending, std::nullopt);
            _store->write(updateKeys::suppressReconnect, std::nullopt);
        } catch (const std::exception& e) {
            qCWarning(lcUpdate) << "forgetting the refused hand-off failed:" << e.what();
        }
        std::rethrow_exception(refused);
    }
    // Reached only when install returns without throwing; handingOff then stops further checks and
    // downloads.
    _phase = UpdatePhase::handingOff;
}

// Acts only while a floor applies: it checks first when there is no usable candidate, then
// downloads and installs, or opens the manual link when this installation cannot install.
QCoro::Task<void> UpdateCoordinator::updateNow() {
    if (_running || _phase == UpdatePhase::handingOff) co_return;
    if (!_candidate || _phase == UpdatePhase::error || !_meetsMinimum(*_candidate)) co_await check(false, true);
    if (!requiredVersion()) co_return;
    if (canDownload()) co_await download();
    if (_phase == UpdatePhase::ready && canInstall()) {
        co_await install(false);
    } else if (!_capabilities.canInstall && manualDownload()) {
        co_await openManualDownload();
    }
}

QCoro::Task<void> UpdateCoordinator::openManualDownload() {
    if (!manualDownload()) co_return;
    co_await _run([this] { return _openManual(); });
}

QCoro::Task<void> UpdateCoordinator::_openManual() {
    // The link must be the one already shown; a different path in the fresh feed fails with
    // kLinkNotOpened.
    const OptText current = _candidate ? _candidate->manualDownloadPath() : std::nullopt;
    const Release release = co_await _revalidate(_candidate);
    const OptText path = release.manualDownloadPath();
    if (!path || path != current) throw UpdateFailure(kLinkNotOpened);
    QUrl url;
    try {
        url = _repository->config().resolve(*path);
    } catch (const UpdateFailure&) {
        throw UpdateFailure(kLinkNotOpened);
    }
    // openUrl returning false fails the same way.
    if (!_openUrl(url)) throw UpdateFailure(kLinkNotOpened);
}

// ---- settings, route, disposal ----

QCoro::Task<void> UpdateCoordinator::setAutomaticInstall(bool enabled) {
    // Turning it off removes the key instead of writing "false".
    _store->write(updateKeys::automaticInstall, enabled ? OptText("true") : std::nullopt);
    _notify();
    co_return;
}

// _canceled is not set here, so an interrupted download ends as an error, not as a quiet cancel.
void UpdateCoordinator::routeChanged() { _repository->cancel(); }

// Runs once; cancels the repository and from then on stops changed() signals, prompts and
// automatic installs.
void UpdateCoordinator::dispose() {
    if (_disposed) return;
    _disposed = true;
    _repository->cancel();
}

}  // namespace vantrel
