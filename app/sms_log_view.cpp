#include "app/sms_log_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/text.h"
#include "ui/fonts.h"

namespace {

// Starts of the lines of `text` from `offset` (a line start) to its end.
void lineStarts(const std::string& text, std::size_t offset, std::vector<std::size_t>& out) {
    while (offset < text.size()) {
        out.push_back(offset);
        const void* lf = std::memchr(text.data() + offset, '\n', text.size() - offset);
        if (!lf) break;
        offset = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
    }
}

}  // namespace

SmsLogModel::SmsLogModel(const quorvin::SmsLog& log, QObject* parent)
    : QAbstractListModel(parent), log_(log) {}

int SmsLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(starts_.size());
}

QVariant SmsLogModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    const std::string& text = log_.text();
    const auto row = static_cast<std::size_t>(index.row());
    const std::size_t begin = starts_[row];
    const std::size_t end = row + 1 < starts_.size() ? starts_[row + 1] : text.size();
    // Every line of the log ends in CR LF.
    std::string_view line(text.data() + begin, end - begin);
    if (line.ends_with("\r\n")) line.remove_suffix(2);
    return quorvin::fromCp1252(line);
}

void SmsLogModel::reload() {
    beginResetModel();
    starts_.clear();
    lineStarts(log_.text(), 0, starts_);
    endResetModel();
}

void SmsLogModel::appended() {
    // The log only grows at its end: the new lines begin where the indexed text ended.
    const std::size_t indexedEnd = indexedBytes();
    std::vector<std::size_t> added;
    lineStarts(log_.text(), indexedEnd, added);
    if (added.empty()) return;
    const int first = static_cast<int>(starts_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    starts_.insert(starts_.end(), added.begin(), added.end());
    endInsertRows();
}

std::size_t SmsLogModel::indexedBytes() const {
    if (starts_.empty()) return 0;
    const std::string& text = log_.text();
    const void* lf = std::memchr(text.data() + starts_.back(), '\n', text.size() - starts_.back());
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
}

SmsLogView::SmsLogView(const quorvin::SmsLog& log, QWidget* parent)
    : QListView(parent), model_(new SmsLogModel(log, this)) {
    setModel(model_);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lines can be selected and copied (Ctrl+C), as from a text box.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setFont(monoFont());
}

void SmsLogView::reload() {
    model_->reload();
    scrollToBottom();
}

void SmsLogView::appended() {
    model_->appended();
    scrollToBottom();
}

void SmsLogView::keyPressEvent(QKeyEvent* event) {
    if (!event->matches(QKeySequence::Copy)) {
        QListView::keyPressEvent(event);
        return;
    }
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows) lines << row.data().toString();
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

QString SmsLogView::toPlainText() const {
    QStringList lines;
    for (int row = 0; row < model_->rowCount(); ++row) lines << model_->index(row).data().toString();
    return lines.join(QLatin1Char('\n'));
}
