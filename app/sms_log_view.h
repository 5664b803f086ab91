// The lower log view (Memo2): shows the received-message log's lines straight
// from its bytes. Only the rows on screen are converted and drawn, so a log
// of 100,000 entries opens at once; a QTextDocument would build a block per
// line first (about 4 µs and 600 bytes each).
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <cstddef>
#include <vector>

#include "inbox/sms_log.h"

class SmsLogModel final : public QAbstractListModel {
    Q_OBJECT
public:
    SmsLogModel(const quorvin::SmsLog& log, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The log was replaced or cleared.
    void reload();
    // Entries were added at the end of the log.
    void appended();

private:
    // Bytes of the log's text that the index covers.
    std::size_t indexedBytes() const;

    const quorvin::SmsLog& log_;
    std::vector<std::size_t> starts_;  // offset of each line in log_.text()
};

class SmsLogView final : public QListView {
    Q_OBJECT
public:
    SmsLogView(const quorvin::SmsLog& log, QWidget* parent);
    void reload();
    void appended();
    bool isReadOnly() const { return true; }
    // The lines shown, joined by '\n'.
    QString toPlainText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SmsLogModel* model_;
};
