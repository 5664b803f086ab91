#include "tests/support/window_fixture.h"

#include <QFile>
#include <QRegularExpression>

#include "settings/registry.h"

namespace quorvin::testing {

void WindowFixture::SetUp() {
    ModemLineFixture::SetUp();
    setDialogService(&dialogs_);
}

void WindowFixture::TearDown() {
    form_.reset();
    setDialogService(nullptr);
    ModemLineFixture::TearDown();
}

std::unique_ptr<TMainForm> WindowFixture::makeForm(const QString& programFile) {
    auto form = std::make_unique<TMainForm>(nullptr, programFile, makePort());
    form->station().tickTimer().setInterval(24 * 3600 * 1000);
    return form;
}

void WindowFixture::createForm(bool runFormCreate, bool startCycle) {
    form_ = makeForm(programDir() + "/quorvin");
    if (runFormCreate) guarded(form_.get(), [this] { form_->formCreate(); });
    // The first cycle after start lists the read messages once; most tests
    // begin with a program past it.
    if (runFormCreate && startCycle && form_->station().port().connected()) {
        tick();
        clearLog();
        // Its one line, that the modem answers, is not what they look at.
        const QStringList lines = trafficLines();
        if (lines.size() == 1 && lines[0].startsWith(QString::fromUtf8("El módem responde en ")))
            form_->bClrMemoClick();
    }
}

QString withoutTime(const QString& line) {
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    return QString(line).remove(time);
}

QStringList WindowFixture::trafficLines() const {
    QStringList lines;
    for (const QString& line : form_->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << withoutTime(line);
    return lines;
}

}  // namespace quorvin::testing
