/*
 * Builds a search row and places it above one or more lists, in two steps so that the caller can
 * create its lists and connect the widgets in between. The row is a layout without a parent until
 * the second step adds it to the owner's layout.
 */
#include "app/search_bar.h"

#include "ui/fonts.h"

namespace quorvin {

SearchBar makeSearchBar(QWidget* owner, const QString& placeholder) {
    auto* search = new QLabel(QStringLiteral("BUSCAR"), owner);
    search->setFont(uiFont());
    SearchBar bar{};
    bar.input = new QLineEdit(owner);
    bar.input->setFont(uiFont());
    bar.input->setClearButtonEnabled(true);
    bar.input->setPlaceholderText(placeholder);
    bar.count = new QLabel(owner);
    bar.count->setFont(uiFont());
    bar.exportButton = new QPushButton(QStringLiteral("Exportar"), owner);
    bar.exportButton->setFont(uiFont());
    // In a dialog, an auto-default button could be pressed by Enter typed in the search field.
    bar.exportButton->setAutoDefault(false);
    bar.exportButton->setToolTip(QStringLiteral("Guarda los mensajes mostrados en un archivo CSV"));
    bar.row = new QHBoxLayout;
    bar.row->setContentsMargins(4, 2, 4, 2);
    bar.row->addWidget(search);
    bar.row->addWidget(bar.input, 1);
    bar.row->addWidget(bar.count);
    bar.row->addWidget(bar.exportButton);
    return bar;
}

void layOutUnderSearchBar(QWidget* owner, const SearchBar& bar, std::initializer_list<QWidget*> lists) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar.row);
    for (QWidget* list : lists) layout->addWidget(list, 1);
}

}  // namespace quorvin
