// The list comes from the AVI layer. The code already chosen stays selectable even when
// this machine has no encoder for it, so opening and confirming the dialog never changes
// a script's compressor behind the person's back.
#include "ui/compressorform.h"

#include "anim/avi.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <climits>

namespace orx {

QString fourcctext(uint32_t code) {
    QString s;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c == 0) break;
        s += QLatin1Char(c);
    }
    return s;
}

namespace {

QString itemtext(uint32_t code, const QString& name) {
    return QStringLiteral("%1  %2").arg(fourcctext(code), name);
}

} // namespace

TCompressorForm::TCompressorForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Select compressor"));
    compressorlist = new QListWidget;
    compressorlist->setAccessibleName(QStringLiteral("Compressor"));
    for (const avicompressor& c : avicompressors()) {
        auto* item = new QListWidgetItem(itemtext(c.code, QString::fromStdString(c.name)));
        item->setData(Qt::UserRole, c.code);
        compressorlist->addItem(item);
    }
    nonefound = new QLabel(QStringLiteral("No AVI compressors are available on this system."));
    nonefound->setVisible(compressorlist->count() == 0);

    // Quality is counted in hundredths of a percent, as the compressors take it.
    quality = new QSpinBox;
    quality->setRange(0, 10000);
    keyframes = new QSpinBox;
    keyframes->setRange(0, INT_MAX);
    datarate = new QSpinBox;
    datarate->setRange(0, INT_MAX);
    datarate->setSuffix(QStringLiteral(" KB/s"));

    auto* values = new QFormLayout;
    values->addRow(QStringLiteral("Quality"), quality);
    values->addRow(QStringLiteral("Key frame every"), keyframes);
    values->addRow(QStringLiteral("Data rate"), datarate);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(compressorlist, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    fitlist();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Compressor")));
    layout->addWidget(compressorlist);
    layout->addWidget(nonefound);
    layout->addLayout(values);
    layout->addWidget(buttons);
}

void TCompressorForm::fill(uint32_t code, int32_t q, int32_t rate, int32_t key) {
    QListWidgetItem* current = nullptr;
    for (int i = 0; i < compressorlist->count(); ++i)
        if (compressorlist->item(i)->data(Qt::UserRole).toUInt() == code)
            current = compressorlist->item(i);
    if (!current && code != 0) {
        current = new QListWidgetItem(itemtext(code, QStringLiteral("(not available here)")));
        current->setData(Qt::UserRole, code);
        compressorlist->addItem(current);
    }
    if (current) compressorlist->setCurrentItem(current);
    fitlist();
    quality->setValue(q);
    datarate->setValue(rate);
    keyframes->setValue(key);
}

// Names run long ("MPEG-4 part 2 Microsoft variant version 3"): the list is made wide
// enough for the longest, so none is cut off at the right.
void TCompressorForm::fitlist() {
    const int scrollbar = compressorlist->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    compressorlist->setMinimumWidth(compressorlist->sizeHintForColumn(0) + scrollbar +
                                    2 * compressorlist->frameWidth() + 4);
}

void TCompressorForm::takeback(uint32_t& code, int32_t& q, int32_t& rate, int32_t& key) const {
    if (const QListWidgetItem* item = compressorlist->currentItem())
        code = item->data(Qt::UserRole).toUInt();
    q = quality->value();
    rate = datarate->value();
    key = keyframes->value();
}

} // namespace orx
