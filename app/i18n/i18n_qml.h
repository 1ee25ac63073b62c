#pragma once
// The translations as seen from QML: `I18n.tr("...")`, `I18n.trf("{n} days", {n: 3})`.
// Views key their content on `I18n.code` so that a language change rebuilds every text.
#include "i18n/i18n.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vantrel {

class I18nQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(I18n)
    QML_SINGLETON
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(QLocale locale READ locale NOTIFY codeChanged)
    /// The supported languages in picker order, each {code, name}.
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)

public:
    explicit I18nQml(QObject* parent = nullptr);
    static I18nQml* create(QQmlEngine*, QJSEngine*);

    QString code() const { return I18n::instance().code(); }
    QLocale locale() const { return I18n::locale(); }
    QVariantList languages() const;

    Q_INVOKABLE QString tr(const QString& text) const { return vantrel::tr(text); }
    /// Placeholders are replaced in the map's key order.
    Q_INVOKABLE QString trf(const QString& text, const QVariantMap& values) const;
    Q_INVOKABLE QString trNative(const QString& message) const { return vantrel::trNative(message); }

Q_SIGNALS:
    void codeChanged(const QString& code);
};

}  // namespace vantrel
