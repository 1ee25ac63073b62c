#include "i18n/i18n_qml.h"

#include <QQmlEngine>

namespace vantrel {

I18nQml::I18nQml(QObject* parent) : QObject(parent) {
    connect(&I18n::instance(), &I18n::codeChanged, this, &I18nQml::codeChanged);
}

I18nQml* I18nQml::create(QQmlEngine* engine, QJSEngine*) {
    // One per engine, owned by it; all of them forward the one process-wide language.
    return new I18nQml(engine);
}

QVariantList I18nQml::languages() const {
    QVariantList out;
    for (const auto& l : I18n::supported())
        out << QVariantMap{{QStringLiteral("code"), l.code}, {QStringLiteral("name"), l.name}};
    return out;
}

QString I18nQml::trf(const QString& text, const QVariantMap& values) const {
    TrArgs args;
    for (auto it = values.begin(); it != values.end(); ++it) args.emplace_back(it.key(), it.value());
    return vantrel::trf(text, args);
}

}  // namespace vantrel
