// The search row a list of messages has above it: "BUSCAR", the field, how
// many were found and "Exportar"; and the list's layout under it.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <initializer_list>

namespace quorvin {

struct SearchBar {
    QLineEdit* input;
    QLabel* count;
    QPushButton* exportButton;
    QHBoxLayout* row;
};

// The row's widgets, owned by `owner`; `placeholder` says what is searched.
SearchBar makeSearchBar(QWidget* owner, const QString& placeholder);

// `owner`'s layout: the bar's row, then `lists`, each taking the room left.
void layOutUnderSearchBar(QWidget* owner, const SearchBar& bar, std::initializer_list<QWidget*> lists);

}  // namespace quorvin
