/*
 * Turns app and membership state into what the screens show, and runs the API key form. Free
 * functions pick the gate screen, the shown connection status, the plan groups, hero sizes, and
 * the location and stats cards. fitMembershipTitle shortens a workspace or a name, one
 * user-perceived character at a time, until the title fits a width. LoginCheck carries a key from
 * edited or submit through keyFormError, verifyApiKey, a short pause and signIn. It shares _phase,
 * _error, _lastLength and _generation across these steps, and a bumped _generation makes a running
 * check drop its result.
 */
#include "screen_logic.h"

#include "data/api.h"
#include "data/format.h"
#include "i18n/i18n.h"
#include "platform/logging.h"
#include "state/app_controller.h"
#include "vantrel_app.h"

#include <QClipboard>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace vantrel::ui {

namespace {

// A missing key reads as an empty string or false, from QVariant's defaults.
QString str(const QVariantMap& map, const char* key) { return map.value(QLatin1String(key)).toString(); }
bool flag(const QVariantMap& map, const char* key) { return map.value(QLatin1String(key)).toBool(); }

/// The longest clipboard text the form looks at; a key is at most 128 characters, so anything
/// much longer is not a key and is not worth trimming or matching.
constexpr qsizetype maxPasteLength = 4096;

}  // namespace

QString chooseGate(const QString& phase, bool membershipsLoaded, bool hasMembershipsError, bool hasActiveMembership,
                   qreal width) {
    if (phase == QLatin1String("booting")) return QStringLiteral("splash");
    if (phase == QLatin1String("signedOut")) return QStringLiteral("login");
    if (!membershipsLoaded && !hasMembershipsError) return QStringLiteral("loadingPlans");
    if (!hasActiveMembership) return QStringLiteral("choosePlan");
    return width < 600 ? QStringLiteral("compact") : QStringLiteral("wide");
}

// An error is always shown. The empty-id check keeps an empty connection id from matching an empty
// active id and showing that status.
QString shownStatus(const QString& status, const QString& connectionMembershipId, const QString& activeMembershipId) {
    if (status == QLatin1String("error")) return status;
    if (!activeMembershipId.isEmpty() && connectionMembershipId == activeMembershipId) return status;
    return QStringLiteral("disconnected");
}

// Ungrouped, all memberships form the one group "all". Grouped, each workspace gives a group, kept
// even when empty, and a membership whose workspaceId matches no workspace lands in no workspace
// group.
QVariantList planGroups(const QVariantList& memberships, const QVariantList& workspaces, bool grouped) {
    struct Group {
        QString id;
        QString name;
        QVariantList members;
    };
    std::vector<Group> groups;
    if (!grouped) {
        groups.push_back({QStringLiteral("all"), QString(), memberships});
    } else {
        const bool anyPersonal = std::any_of(workspaces.begin(), workspaces.end(),
                                             [](const QVariant& w) { return flag(w.toMap(), "personal"); });
        auto withoutWorkspace = [&] {
            QVariantList list;
            for (const QVariant& m : memberships)
                if (!flag(m.toMap(), "hasWorkspace")) list.append(m);
            return list;
        };
        // With no personal workspace, memberships without a workspace get a "legacy-personal"
        // group placed first, and only when there are any.
        if (!anyPersonal) {
            QVariantList legacy = withoutWorkspace();
            if (!legacy.isEmpty())
                groups.push_back({QStringLiteral("legacy-personal"), vantrel::tr(QStringLiteral("Personal")), legacy});
        }
        for (const QVariant& wv : workspaces) {
            const QVariantMap w = wv.toMap();
            const bool personal = flag(w, "personal");
            QVariantList list;
            for (const QVariant& m : memberships) {
                const QVariantMap mm = m.toMap();
                // A membership with a workspace joins only the workspace with its id; one without
                // a workspace joins every personal workspace.
                if (flag(mm, "hasWorkspace") ? str(mm, "workspaceId") == str(w, "id") : personal) list.append(m);
            }
            groups.push_back({str(w, "id"), personal ? vantrel::tr(QStringLiteral("Personal")) : str(w, "name"), list});
        }
    }

    QVariantList result;
    for (const Group& g : groups) {
        // "active" and "expiring" are usable and "expired" is expired. Any other status, including
        // a missing one, counts as inactive. Usable and inactive lists keep their input order.
        QVariantList usable, inactive, expired;
        for (const QVariant& m : g.members) {
            const QString status = str(m.toMap(), "status");
            if (status == QLatin1String("active") || status == QLatin1String("expiring")) usable.append(m);
            else if (status == QLatin1String("expired")) expired.append(m);
            else inactive.append(m);
        }
        // Latest expiry first. A missing expiresAtMs reads as 0 and sorts last, and ties keep
        // input order because the sort is stable.
        std::stable_sort(expired.begin(), expired.end(), [](const QVariant& a, const QVariant& b) {
            return a.toMap().value(QStringLiteral("expiresAtMs")).toDouble() >
                   b.toMap().value(QStringLiteral("expiresAtMs")).toDouble();
        });
        result.append(QVariantMap{{QStringLiteral("id"), g.id},
                                  {QStringLiteral("name"), g.name},
                                  {QStringLiteral("grouped"), grouped},
                                  {QStringLiteral("usable"), usable},
                                  {QStringLiteral("inactive"), inactive},
                                  {QStringLiteral("expired"), expired}});
    }
    return result;
}

// A width of 300 gives 102, inside the 96–144 clamp, and a height of 500 caps it at 100. A width
// of 500 gives 170, clamped to 144, which a height of 600 leaves at 144.
qreal homeHeroSize(qreal width, qreal height) {
    const qreal size = std::clamp(width * 0.34, 96.0, 144.0);
    return std::min(size, height >= 560 ? 144.0 : 100.0);
}

qreal wideHeroSize(qreal paneHeight) { return paneHeight >= 640 ? 150 : 112; }

// The length is checked before trimming, so a huge paste is never trimmed or matched. It gets the
// same message as a text that fails the pattern. An empty return means the key is valid.
QString keyFormError(const QString& text) {
    if (text.size() > maxPasteLength)
        return vantrel::tr(
            QStringLiteral("That doesn't look like a Vantrel API key. Copy it again from your dashboard."));
    const QString key = text.trimmed();
    if (key.isEmpty()) return vantrel::tr(QStringLiteral("Paste your API key to continue."));
    if (!apiKeyPattern().match(key).hasMatch())
        return vantrel::tr(
            QStringLiteral("That doesn't look like a Vantrel API key. Copy it again from your dashboard."));
    return {};
}

// A text counts as a paste when it has at least 32 characters, grew by more than 20 since the last
// edit, and is a valid key. For example, 0 to 40 valid characters is a paste, but typing one
// character at a time never is.
bool isPastedKey(const QString& text, int lastLength) {
    return text.size() >= 32 && text.size() - lastLength > 20 && keyFormError(text).isEmpty();
}

// Cases are tried in order: a residential nonGeo plan gets a locked, untappable card with no flag.
// An ISP plan with no target asks the user to choose an IP. A country plan with a country shows
// the country name. Anything else shows the target's own title and subtitle.
QVariantMap locationCard(const QVariantMap& membership, const QVariantMap& target) {
    const bool isp = str(membership, "type") == QLatin1String("isp");
    const QString pool = str(membership, "pool");
    const QString label = isp ? vantrel::tr(QStringLiteral("ISP PROXY")) : vantrel::tr(QStringLiteral("LOCATION"));
    QVariantMap card{{QStringLiteral("label"), label},
                     {QStringLiteral("trailing"), QStringLiteral("change")},
                     {QStringLiteral("tappable"), true},
                     {QStringLiteral("countryCode"), str(target, "countryCode")}};
    if (!isp && pool == QLatin1String("nonGeo")) {
        card[QStringLiteral("title")] = vantrel::tr(QStringLiteral("Random location"));
        card[QStringLiteral("subtitle")] = vantrel::tr(QStringLiteral("Worldwide · Non-Geo plan"));
        card[QStringLiteral("icon")] = QStringLiteral("globe");
        card[QStringLiteral("trailing")] = QStringLiteral("lock");
        card[QStringLiteral("tappable")] = false;
        card[QStringLiteral("countryCode")] = QString();
        return card;
    }
    if (isp && flag(target, "none")) {
        card[QStringLiteral("title")] = vantrel::tr(QStringLiteral("Choose an IP"));
        card[QStringLiteral("subtitle")] =
            trf(QStringLiteral("{n} ISP proxies on this plan"),
                {{QStringLiteral("n"), membership.value(QStringLiteral("ipCount")).toLongLong()}});
        card[QStringLiteral("icon")] = QStringLiteral("server");
        return card;
    }
    const bool hasCountry = !str(target, "countryCode").isEmpty();
    if (!isp && pool == QLatin1String("country") && hasCountry) {
        card[QStringLiteral("title")] = str(target, "countryName");
        card[QStringLiteral("subtitle")] = vantrel::tr(QStringLiteral("Country-level · Country Geo plan"));
        card[QStringLiteral("icon")] = QStringLiteral("flag");
        return card;
    }
    card[QStringLiteral("title")] = str(target, "title");
    card[QStringLiteral("subtitle")] = str(target, "subtitle");
    card[QStringLiteral("icon")] = hasCountry ? QStringLiteral("flag") : QStringLiteral("globe");
    return card;
}

// ISP plans get fixed texts. Elsewhere, a fraction of -1.0 stands where no traffic share is known.
QVariantMap statsCard(const QVariantMap& membership, const QVariantMap& settings) {
    if (str(membership, "type") == QLatin1String("isp")) {
        return {{QStringLiteral("first"),
                 QVariantMap{{QStringLiteral("label"), vantrel::tr(QStringLiteral("Bandwidth"))},
                             {QStringLiteral("value"), vantrel::tr(QStringLiteral("Unlimited"))},
                             {QStringLiteral("detail"), vantrel::tr(QStringLiteral("No traffic cap"))},
                             {QStringLiteral("fraction"), -1.0}}},
                {QStringLiteral("second"),
                 QVariantMap{{QStringLiteral("label"), QStringLiteral("IP")},
                             {QStringLiteral("value"), vantrel::tr(QStringLiteral("Sticky"))},
                             {QStringLiteral("detail"), vantrel::tr(QStringLiteral("Same City and ASN"))},
                             {QStringLiteral("tappable"), false}}}};
    }
    QVariantMap first{{QStringLiteral("label"), vantrel::tr(QStringLiteral("Traffic left"))}};
    if (flag(membership, "hasTraffic")) {
        first[QStringLiteral("value")] =
            str(membership, "trafficLeft") + QStringLiteral(" / ") + str(membership, "trafficTotal");
        first[QStringLiteral("detail")] = QString();
        first[QStringLiteral("fraction")] = membership.value(QStringLiteral("trafficFraction")).toDouble();
    } else {
        first[QStringLiteral("value")] = QStringLiteral("—");
        first[QStringLiteral("detail")] = vantrel::tr(QStringLiteral("Usage not available yet"));
        first[QStringLiteral("fraction")] = -1.0;
    }
    // Any sessionMode other than "rotating", including a missing one, shows a sticky session with
    // the length taken from ttlSeconds.
    const bool rotating = str(settings, "sessionMode") == QLatin1String("rotating");
    QVariantMap second{
        {QStringLiteral("label"), vantrel::tr(QStringLiteral("Session"))},
        {QStringLiteral("value"), rotating ? vantrel::tr(QStringLiteral("Rotating"))
                                           : formatDuration(settings.value(QStringLiteral("ttlSeconds")).toLongLong())},
        {QStringLiteral("detail"),
         rotating ? vantrel::tr(QStringLiteral("New IP per request")) : vantrel::tr(QStringLiteral("Sticky IP"))},
        {QStringLiteral("tappable"), true}};
    return {{QStringLiteral("first"), first}, {QStringLiteral("second"), second}};
}

namespace {

/// Whether name + " (" + workspace + ")" fits `width` within `maxLines`, the bracket in the
/// smaller, regular-weight font.
bool titleFits(const QString& name, const QString& bracket, const QFont& font, qreal width, int maxLines) {
    // The bracket's format range starts at name.size() code units, so the small font covers
    // exactly " (...)".
    const QString text = name + bracket;
    QTextLayout layout(text, font);
    if (!bracket.isEmpty()) {
        QTextCharFormat small;
        QFont f = font;
        // The pixel size is used when set, otherwise the point size, otherwise 15. The fallback of
        // 15 is then applied as a point size, and a scaled pixel size never drops below 1.
        const qreal size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() > 0 ? font.pointSizeF() : 15;
        if (font.pixelSize() > 0) f.setPixelSize(std::max(1, qRound(size * 0.8)));
        else f.setPointSizeF(size * 0.8);
        f.setWeight(QFont::Normal);
        small.setFont(f);
        layout.setFormats(
            {QTextLayout::FormatRange{static_cast<int>(name.size()), static_cast<int>(bracket.size()), small}});
    }
    QTextOption option;
    // With one line allowed, wrapping is off, so a line that is too long shows as a natural width
    // over the limit rather than as an extra line.
    option.setWrapMode(maxLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    bool fits = true;
    // Every line is laid out even after a failure. The result fails on more than maxLines lines,
    // or on any line wider than the width plus 0.01 of slack for rounding.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        ++lines;
        if (lines > maxLines || line.naturalTextWidth() > width + 0.01) fits = false;
    }
    layout.endLayout();
    return fits;
}

/// Boundaries of user-perceived characters: prefix lengths in code units.
QList<int> graphemeEnds(const QString& text) {
    // The leading 0 makes ends[k] the code-unit length of the first k graphemes, so a surrogate
    // pair or a combining sequence is never split.
    QList<int> ends{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) ends.append(static_cast<int>(finder.position()));
    return ends;
}

/// The longest prefix (by user-perceived characters, upper-middle binary search) for which
/// `fits(prefix with trailing spaces removed + "…")` holds; "…" alone when none does.
template <typename Fits>
QString longestPrefix(const QString& text, Fits fits) {
    const QList<int> ends = graphemeEnds(text);
    auto candidate = [&](int count) {
        QString prefix = text.left(ends[count]);
        while (!prefix.isEmpty() && prefix.back().isSpace()) prefix.chop(1);
        return prefix + QStringLiteral("…");
    };
    // This searches counts from 0 to the number of graphemes, taking the upper middle so `lo =
    // mid` always advances. It relies on `fits` holding for every shorter prefix once it holds for
    // a longer one. With 5 graphemes where 3 fit, it tries 3 (fits), then 4 (fails), and returns 3
    // graphemes plus "…". Count 0, a bare "…", is returned without being tested.
    int lo = 0, hi = static_cast<int>(ends.size()) - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (fits(candidate(mid))) lo = mid;
        else hi = mid - 1;
    }
    return candidate(lo);
}

}  // namespace

// Steps: no workspace returns the name as is. A full fit keeps both parts. If the name plus " (…)"
// fits, only the workspace is shortened. Otherwise the name is shortened and the workspace becomes
// "…". A maxLines of 0 or less is treated as 1.
QVariantMap fitMembershipTitle(const QString& name, const QString& workspace, const QFont& font, qreal width,
                               int maxLines) {
    maxLines = std::max(1, maxLines);
    auto result = [](const QString& n, const QString& w, bool shortened) {
        return QVariantMap{
            {QStringLiteral("name"), n}, {QStringLiteral("workspace"), w}, {QStringLiteral("shortened"), shortened}};
    };
    if (workspace.isEmpty()) return result(name, QString(), false);
    auto bracket = [](const QString& w) { return QStringLiteral(" (") + w + QStringLiteral(")"); };
    if (titleFits(name, bracket(workspace), font, width, maxLines)) return result(name, workspace, false);
    const QString ellipsis = QStringLiteral("…");
    if (titleFits(name, bracket(ellipsis), font, width, maxLines)) {
        const QString w = longestPrefix(
            workspace, [&](const QString& p) { return titleFits(name, bracket(p), font, width, maxLines); });
        return result(name, w, true);
    }
    const QString n =
        longestPrefix(name, [&](const QString& p) { return titleFits(p, bracket(ellipsis), font, width, maxLines); });
    return result(n, ellipsis, true);
}

// A start time in the future is clamped to zero uptime instead of going negative.
QString ScreenLogic::uptimeText(double sinceMs) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const auto since = std::chrono::milliseconds(static_cast<qint64>(sinceMs));
    const auto diff = std::max(std::chrono::milliseconds(0), now - since);
    return QStringLiteral("· ") + formatUptime(std::chrono::duration_cast<std::chrono::microseconds>(diff));
}

// ---- LoginCheck ----

LoginCheck::LoginCheck(QObject* parent) : QObject(parent) {}

// Bumping the generation drops the result of a check still running when the form goes away.
LoginCheck::~LoginCheck() { ++_generation; }

// Emits only on a real change, so setting the same phase twice is silent.
void LoginCheck::_setPhase(const QString& phase) {
    if (_phase == phase) return;
    _phase = phase;
    Q_EMIT phaseChanged();
}

// Both signals fire on every failure, even when the message repeats, so the form can react to each
// attempt.
void LoginCheck::_fail(const QString& message) {
    _error = message;
    Q_EMIT errorChanged();
    Q_EMIT failed();
}

// Any edit clears a shown error first. The previous length must be read before _lastLength is
// overwritten, or every text would look like no growth.
void LoginCheck::edited(const QString& text) {
    if (!_error.isEmpty()) {
        _error.clear();
        Q_EMIT errorChanged();
    }
    const int last = _lastLength;
    _lastLength = static_cast<int>(text.size());
    if (!busy() && isPastedKey(text, last)) submit(text);
}

// No clipboard gives an empty string. An oversized text is cut to one character past the limit, so
// keyFormError still rejects it at once by length.
QString LoginCheck::clipboardText() const {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return {};
    const QString text = clipboard->text();
    // Megabytes of clipboard are not a key: hand the form something it rejects at once,
    // without trimming or showing the whole text.
    if (text.size() > maxPasteLength) return text.left(maxPasteLength + 1);
    return text.trimmed();
}

// Runs only while no check is busy. A text that fails validation reports its error without leaving
// the current phase.
void LoginCheck::submit(const QString& text) {
    if (busy()) return;
    // A pasted text checked from here must not count as a paste again on the next keystroke.
    _lastLength = static_cast<int>(text.size());
    const QString message = keyFormError(text);
    if (!message.isEmpty()) {
        _fail(message);
        return;
    }
    // The trimmed text is sent, so spaces or newlines around a pasted key don't reach the service.
    const std::string key = text.trimmed().toStdString();
    Q_EMIT started();
    if (!_error.isEmpty()) {
        _error.clear();
        Q_EMIT errorChanged();
    }
    _setPhase(QStringLiteral("verifying"));
    // Each submit takes a new generation. A result whose generation is no longer current, after a
    // newer submit or destruction, is ignored.
    const int generation = ++_generation;

    // The coroutine gets its own copies of the pointer, generation and key, because it outlives
    // this call. It checks self and the generation after every await. A rejected key gets a
    // dedicated message, other service errors show their own message, and any other exception gets
    // a generic one.
    [](QPointer<LoginCheck> self, int generation, std::string key) -> QCoro::Task<void> {
        std::optional<Session> session;
        QString failure;
        try {
            auto& controller = AppScope::read<AppController>();
            session = co_await controller.api()->verifyApiKey(std::move(key));
        } catch (const ApiException& e) {
            qCWarning(lcUi) << "key check failed:" << e.what();
            failure =
                e.code() == ApiErrorCode::unauthorized
                    ? vantrel::tr(QStringLiteral(
                          "This API key is not valid. It may have been regenerated. Copy the current one from your dashboard."))
                    : QString::fromStdString(e.message());
        } catch (const std::exception& e) {
            // Not a service error (a reply that could not be read): the form must not stay
            // in "verifying".
            qCWarning(lcUi) << "key check failed:" << e.what();
            failure = vantrel::tr(QStringLiteral("Unexpected response from Vantrel."));
        }
        // The catch clauses have already built the message, so a stale or destroyed form is left
        // untouched.
        if (!self || self->_generation != generation) co_return;
        if (!session) {
            self->_setPhase(QStringLiteral("idle"));
            self->_fail(failure);
            co_return;
        }
        // The form stays "verified" for 650 ms before sign-in starts, and the generation is
        // checked again after that wait.
        self->_setPhase(QStringLiteral("verified"));
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(650);
        co_await qCoro(pause).waitForTimeout();
        if (!self || self->_generation != generation) co_return;
        try {
            auto& controller = AppScope::read<AppController>();
            // On success the phase stays "verified". On a sign-in exception, a still-current form
            // goes back to "idle" with the exception's text as the error.
            co_await controller.signIn(std::move(*session));
        } catch (const std::exception& e) {
            qCWarning(lcUi) << "sign-in failed:" << e.what();
            if (self && self->_generation == generation) {
                self->_setPhase(QStringLiteral("idle"));
                self->_fail(QString::fromStdString(e.what()));
            }
        }
    }(this, generation, key);
}

}  // namespace vantrel::ui
