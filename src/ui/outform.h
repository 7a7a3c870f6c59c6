// The output options dialog: file format, colour type, resolution, output folder and name,
// and the options of each format. It edits copies; the settings change only through
// takeback() after the person left it with OK.
#pragma once

#include "formats/registry.h"
#include "script/buildstate.h"

#include <QDialog>

#include <array>
#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace orx {

class TOutputForm : public QDialog {
    Q_OBJECT

  public:
    explicit TOutputForm(QWidget* parent = nullptr);

    // Fills the controls from the settings.
    void fill(const buildstate& bs);
    // Writes the controls back into the settings; true when a value changed that the
    // script file keeps, so that the script must be marked as modified.
    bool takeback(buildstate& bs) const;

    // The format rules: enabled colour types, a fixed impossible choice, the format's tab.
    void FormatRadioClick();
    void AutoResClick();
    void PreResClick();
    void HcResClick();
    void selectcompressorClick();

    // The controls, named for what they hold.
    QTabWidget* pages;
    QButtonGroup* formatradio; // ids are the list indices 0 ... 10
    QButtonGroup* colorradio;  // ids are the colour codes
    QRadioButton* autores;
    QRadioButton* preres;
    QRadioButton* hcres;
    QListWidget* presetlist;
    QLineEdit* widthedit;
    QLineEdit* heightedit;
    QLineEdit* pathedit;
    QLineEdit* nameedit;
    QCheckBox* flcalways;
    QCheckBox* flicrun;
    QSpinBox* flicspeed;
    QSpinBox* flictolerance;
    QSpinBox* flicfullframes;
    QPushButton* selectcompressor;
    QCheckBox* pngbestfilter;
    QSpinBox* jpgquality;
    QCheckBox* jpgopthuff;
    QCheckBox* jpgbaseline;
    QButtonGroup* jpgdct;
    QCheckBox* tgacompress;
    QCheckBox* tgabottomup;
    // 8-bit output: items in the order of the palette and dither codes.
    QComboBox* palettemethod;
    QComboBox* dithermethod;
    QSpinBox* gifrate;
    QSpinBox* gifplays;
    QSpinBox* apngrate;
    QSpinBox* apngplays;
    QSpinBox* webprate;
    QSpinBox* webpplays;
    QSpinBox* webpquality;
    QCheckBox* webplossless;
    QSpinBox* mp4rate;
    QSpinBox* mp4crf;
    QComboBox* mp4pixelformat; // items in the order of the pixel format codes
    QSpinBox* webmrate;
    QSpinBox* webmcrf;
    QComboBox* webmpixelformat;
    QPushButton* okbutton;
    QPushButton* cancelbutton;

    // The AVI compressor: four-character code, quality, data rate, key frame interval.
    uint32_t avifcchandler = msvccode;
    int32_t aviquality = 7500;
    int32_t avirate = 300;
    int32_t avikey = 15;

    // The list indices and the format codes they stand for.
    static constexpr auto formatcodes = writtenformatcodes();
    // The preset sizes in list order.
    static constexpr std::array<std::array<int32_t, 2>, 6> presets{
        {{320, 200}, {320, 240}, {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}}};

  public slots:
    // Refuses manual sizes that are not integers, with a message, and stays open.
    void accept() override;

  private:
    void resolutionenabled();
    void paletteenabled();
    int tabof(int formatindex) const;

    // Folder and name were not UTF-8 and are shown byte for byte.
    bool pathlatin1 = false;
    bool namelatin1 = false;
};

} // namespace orx
