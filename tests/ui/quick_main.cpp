// Qt Quick Test runner for the component tests; the modules are linked in statically.
#include "theme/theme.h"

#include <QDir>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    // The bundled faces, as the program has them: text measurements depend on them.
    void applicationAvailable() {
        vantrel::theme::registerFonts(QDir(vantrel::theme::assetsDir()).filePath(QStringLiteral("fonts")));
    }
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(vantrel_components, Setup)

#include "quick_main.moc"
