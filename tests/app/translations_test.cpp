// Qt's own dialogs and menus speak Spanish once its translations are loaded.
#include "ui/translations.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "app/main_form.h"

using namespace quorvin;

namespace {

// Returns the captions of a menu without its separators. Qt writes a shortcut into the text after
// a tab, so taking section 0 leaves "&Copiar" whether or not a shortcut follows, and the test can
// look for whole captions. The mnemonic ampersand stays in.
QStringList actionTexts(QMenu& menu) {
    QStringList out;
    for (const QAction* a : menu.actions())
        if (!a->isSeparator()) out << a->text().section(QLatin1Char('\t'), 0, 0);  // without the shortcut
    return out;
}

TEST(QtSpanish, EditMenuAndFileDialogAreSpanish) {
    // The translator goes in before the widgets below are built, since they take their captions as
    // they are created.
    QTranslator* translator = installQtSpanish();
    ASSERT_NE(translator, nullptr) << "Qt's translations are missing: install qt6-translations-l10n";

    QLineEdit edit;
    // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    const QStringList items = actionTexts(*menu);
    EXPECT_TRUE(items.contains("&Copiar")) << items.join(" | ").toStdString();
    EXPECT_TRUE(items.contains("&Pegar")) << items.join(" | ").toStdString();

    // The script's file dialog as "Enviar Archivo" opens it.
    QFileDialog dialog(nullptr, QString(), QString(), TOpenDialog().Filter);
    // A native dialog belongs to the platform and has no Qt button box for findChild to reach.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QStringList captions;
    for (const QAbstractButton* b : buttons->buttons()) captions << b->text();
    EXPECT_TRUE(captions.contains("&Abrir")) << captions.join(" | ").toStdString();
    EXPECT_TRUE(captions.contains("Cancelar")) << captions.join(" | ").toStdString();

    // The application object can outlive this test, so the Spanish texts are taken off it before
    // the translator is deleted.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
