// The compressor choice of the AVI options: the AVI-capable encoders by four-character code,
// with quality, key frame interval and data rate.
#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;
class QListWidget;
class QSpinBox;

namespace orx {

class TCompressorForm : public QDialog {
    Q_OBJECT

  public:
    explicit TCompressorForm(QWidget* parent = nullptr);

    void fill(uint32_t code, int32_t quality, int32_t rate, int32_t key);
    void takeback(uint32_t& code, int32_t& quality, int32_t& rate, int32_t& key) const;

    QListWidget* compressorlist; // each item holds its code as user data
    QSpinBox* quality;
    QSpinBox* keyframes;
    QSpinBox* datarate;
    QLabel* nonefound;

  private:
    void fitlist();
};

// The four characters of a code, up to the first zero byte.
QString fourcctext(uint32_t code);

} // namespace orx
