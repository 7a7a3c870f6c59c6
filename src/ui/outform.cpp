// The output options dialog. Controls follow the designed arrangement in Qt layouts, so
// that texts in the desktop's own font are never cut off.
#include "ui/outform.h"

#include "formats/registry.h"
#include "image/errors.h"
#include "image/numbers.h"
#include "image/picture.h"
#include "ui/compressorform.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <type_traits>

namespace orx {

namespace {

// The first tab holds the file format and the colour type; each format may have a tab of
// its own options after it, named in its registry row.
constexpr int filetab = 0;

// The registry row of the dialog's list index; null when the index has no item.
const formatrow* formatofindex(int index) {
    // Qt's checkedId() gives -1 when no button is checked, so a negative index is an expected
    // input. It must be refused before the cast, which would turn it into a huge unsigned number.
    if (index < 0 || static_cast<size_t>(index) >= TOutputForm::formatcodes.size()) return nullptr;
    return formatofcode(TOutputForm::formatcodes[static_cast<size_t>(index)]);
}

// Bit n of a row's colours says whether the format takes colour code n: with colours 6 (binary
// 110), codes 1 and 2 pass and code 0 does not. The range test comes first because shifting by a
// negative count is undefined; checkedId() can hand in -1.
bool offers(const formatrow& f, int code) {
    return code >= 0 && code < 16 && (f.colours >> code & 1) != 0;
}

// The range does more than limit typing: setValue brings a value outside it to the nearest end, so
// a gifrate of 500 is shown as 100 and taken back as 100. Qt's own default range ends at 99, hence
// an explicit one for every field.
QSpinBox* numberfield(int lowest, int highest) {
    auto* s = new QSpinBox;
    s->setRange(lowest, highest);
    return s;
}

// The position of an item is the number kept in the settings: fill() selects by index and
// takeback() stores the index. New items therefore go at the end; reordering them would change
// what saved scripts mean.
QComboBox* choicefield(std::initializer_list<const char*> items) {
    auto* c = new QComboBox;
    for (const char* i : items) c->addItem(QString::fromLatin1(i));
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
}

// A tab of an animation format's own options, one row each.
QFormLayout* optionspage(QTabWidget* pages, const char* title) {
    // The title is also the key tabof() searches by, so it has to equal the optionstab text of the
    // format's registry row letter for letter. The page passes to the tab widget, and the returned
    // layout lives as long as the page.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* rows = new QFormLayout;
    rows->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    layout->addLayout(rows);
    layout->addStretch();
    pages->addTab(page, QString::fromLatin1(title));
    return rows;
}

// Only the space character goes, wherever it stands: "1 024" becomes "1024". Tabs and other white
// space stay in the text and reach the conversion.
QString withoutblanks(QString s) {
    s.remove(QLatin1Char(' '));
    return s;
}

// A manual size field as the settings take it: blanks removed, then the integer
// conversion of option values, whose message names the text it refused.
int32_t sizefield(const QLineEdit* e) {
    // A refusal arrives as a converterror, so both callers, accept() and takeback(), wrap this in
    // a try block.
    return strtoint(withoutblanks(e->text()).toStdString());
}

// Folder and name are bytes as the script file holds them: shown as UTF-8 when they are
// UTF-8, else byte for byte, and given back the same way, so that OK on a field nobody
// touched never rewrites a name and a name typed into keeps its other bytes.
QString shownbytes(const std::string& bytes, bool& latin1) {
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call. The bytes 63 61 66 E9 show it: E9 opens a longer UTF-8 sequence that never
    // comes, so the name is shown byte for byte as "café" and latin1 becomes true.
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The result has to be a QString, not auto: the decoder returns a proxy that converts only
    // when it is assigned. Asking hasError() before that would miss the errors.
    const QString text = utf8(view);
    latin1 = utf8.hasError();
    return latin1 ? QString::fromLatin1(view) : text;
}

// The flag must be the one shownbytes() set for the same field. With it, "é" goes back as the
// single byte E9; without it, as C3 A9. One typed "€" (U+20AC) does not fit in a byte, so the
// whole field goes as UTF-8 and its "é" becomes C3 A9 as well.
std::string takenbytes(const QString& text, bool latin1) {
    // A character beyond Latin-1 was typed: then the field can only go as UTF-8.
    const bool fits = latin1 && std::all_of(text.cbegin(), text.cend(),
                                            [](QChar c) { return c.unicode() < 256; });
    return (fits ? text.toLatin1() : text.toUtf8()).toStdString();
}

} // namespace

// Builds every control once and leaves the dialog in a consistent default state; the settings come
// in later through fill() and go out through takeback(). Most controls are created without a
// parent and get their owner when they are put in a layout or tab.
TOutputForm::TOutputForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Output options"));
    setModal(true);

    // The file page has to be the first tab added, since filetab is 0 and the loops over the
    // formats' own tabs start right after it.
    pages = new QTabWidget;

    // ---- File format --------------------------------------------------------------------
    auto* filepage = new QWidget;

    auto* formatbox = new QGroupBox(QStringLiteral("File format"));
    auto* formatlayout = new QVBoxLayout(formatbox);
    formatradio = new QButtonGroup(this);
    // A button's id is its index in formatcodes, not the format code; fill() and takeback()
    // translate between the two. The row is used without a null test, so each code in formatcodes
    // needs a row in the registry.
    for (int i = 0; i < static_cast<int>(formatcodes.size()); ++i) {
        const std::string_view label = formatofindex(i)->label;
        // The label is a string view, which need not end in a zero byte, so its length is passed
        // along.
        auto* r = new QRadioButton(
            QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size())));
        formatradio->addButton(r, i);
        formatlayout->addWidget(r);
    }
    formatlayout->addStretch();

    auto* colorbox = new QGroupBox(QStringLiteral("Color type"));
    auto* colorlayout = new QGridLayout(colorbox);
    colorradio = new QButtonGroup(this);
    struct colorentry {
        const char* text;
        int code, column, row;
    };
    // Here the button id is the colour code itself, unlike the format buttons, so checkedId() can
    // go straight to offers() and into outputcolor. Each entry names its column before its row,
    // while the grid's addWidget below wants the row first.
    const colorentry colors[10] = {
        {"1-bit (bw)", BW, 0, 0},
        {"8-bit (colormapped)", CMAP, 0, 1},
        {"8-bit (grayscale)", GRAY, 0, 2},
        {"15-bit (5-5-5 hicolor)", HI15, 0, 3},
        {"16-bit (5-6-5 hicolor)", HI16, 0, 4},
        {"16-bit (grayscale)", GRAY16, 0, 5},
        {"24-bit (truecolor)", RGB, 1, 0},
        {"32-bit (tc w/ alpha)", RGBA, 1, 1},
        {"48-bit (truecolor)", RGB16, 1, 2},
        {"64-bit (tc w/ alpha)", RGBA16, 1, 3},
    };
    for (const auto& c : colors) {
        auto* r = new QRadioButton(QString::fromLatin1(c.text));
        colorradio->addButton(r, c.code);
        colorlayout->addWidget(r, c.row, c.column);
    }

    auto* resolutionbox = new QGroupBox(QStringLiteral("Resolution"));
    auto* reslayout = new QGridLayout(resolutionbox);
    autores = new QRadioButton(QStringLiteral("Automatic"));
    preres = new QRadioButton;
    // The two buttons without text are labelled for the eye by the fields and the list beside
    // them; the accessible names tell a screen reader the same.
    preres->setAccessibleName(QStringLiteral("Predefined"));
    hcres = new QRadioButton;
    hcres->setAccessibleName(QStringLiteral("Manual"));
    // The ids follow the values of resolutionmode: 0 automatic, 1 predefined, 2 manual. The group
    // belongs to the dialog, so it outlives this constructor and keeps the three buttons
    // exclusive.
    auto* resgroup = new QButtonGroup(this);
    resgroup->addButton(autores, 0);
    resgroup->addButton(preres, 1);
    resgroup->addButton(hcres, 2);
    widthedit = new QLineEdit;
    heightedit = new QLineEdit;
    widthedit->setAccessibleName(QStringLiteral("Width"));
    heightedit->setAccessibleName(QStringLiteral("Height"));
    for (QLineEdit* e : {widthedit, heightedit}) e->setFixedWidth(60);
    presetlist = new QListWidget;
    presetlist->setAccessibleName(QStringLiteral("Predefined"));
    // Row n of the list is presets[n], and takeback() reads the size by that row, so the list must
    // not be sorted or filtered.
    for (const auto& p : presets)
        presetlist->addItem(QStringLiteral("%1 x %2").arg(p[0]).arg(p[1]));
    // Two columns of three, filled top to bottom.
    presetlist->setFlow(QListView::TopToBottom);
    presetlist->setWrapping(true);
    presetlist->setUniformItemSizes(true);
    presetlist->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    presetlist->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        // The list is sized for exactly two columns of three in the current font. With a font
        // height of 15, a text width of 80 and a frame of 1, a cell is 96 by 19 and the list 198
        // by 61, so the fourth item wraps into the second column. Scroll bars are off, so a
        // seventh preset would need a larger size here to be seen.
        const QFontMetrics fm(presetlist->font());
        const int row = fm.height() + 4;
        const int column = fm.horizontalAdvance(QStringLiteral("1280 x 1024")) + 16;
        presetlist->setGridSize(QSize(column, row));
        const int frame = 2 * presetlist->frameWidth();
        presetlist->setFixedSize(2 * column + frame + 4, 3 * row + frame + 2);
    }
    reslayout->addWidget(autores, 0, 0, 1, 4);
    reslayout->addWidget(hcres, 1, 0);
    reslayout->addWidget(widthedit, 1, 1);
    reslayout->addWidget(new QLabel(QStringLiteral("x")), 1, 2);
    reslayout->addWidget(heightedit, 1, 3);
    // Row 2 and column 4 hold no field of their own and take the spare room, which keeps the
    // manual fields together at the top left while the preset list spans all three rows.
    reslayout->setRowStretch(2, 1);
    reslayout->setColumnStretch(4, 1);
    reslayout->addWidget(preres, 0, 5, Qt::AlignTop);
    reslayout->addWidget(presetlist, 0, 6, 3, 1);
    // clicked comes from the person's clicks, not from setChecked, so code that checks one of
    // these buttons has to call resolutionenabled() itself, as fill() and the end of this
    // constructor do.
    connect(autores, &QRadioButton::clicked, this, &TOutputForm::AutoResClick);
    connect(preres, &QRadioButton::clicked, this, &TOutputForm::PreResClick);
    connect(hcres, &QRadioButton::clicked, this, &TOutputForm::HcResClick);

    pathedit = new QLineEdit;
    nameedit = new QLineEdit;
    auto* names = new QFormLayout;
    names->addRow(QStringLiteral("Output path"), pathedit);
    names->addRow(QStringLiteral("Output name"), nameedit);

    // How true colour becomes 8-bit: for every colour-mapped output.
    auto* palettebox = new QGroupBox(QStringLiteral("8-bit palette"));
    auto* palettelayout = new QFormLayout(palettebox);
    palettelayout->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    palettemethod = choicefield({"Octree", "Quality"});
    dithermethod = choicefield(
        {"Format default", "None", "Ordered (Bayer 8 x 8)", "Error diffusion (Floyd-Steinberg)"});
    dithermethod->setItemData(0, QStringLiteral("Ordered for GIF, none for the other formats"),
                              Qt::ToolTipRole);
    palettelayout->addRow(QStringLiteral("Palette"), palettemethod);
    palettelayout->addRow(QStringLiteral("Dithering"), dithermethod);

    auto* filelayout = new QGridLayout(filepage);
    filelayout->addWidget(formatbox, 0, 0, 2, 1);
    filelayout->addWidget(colorbox, 0, 1);
    filelayout->addWidget(palettebox, 1, 1);
    filelayout->addWidget(resolutionbox, 2, 0, 1, 2);
    filelayout->addLayout(names, 3, 0, 1, 2);
    filelayout->setColumnStretch(1, 1);
    filelayout->setRowStretch(4, 1);
    pages->addTab(filepage, QStringLiteral("File format"));

    // ---- Flic options ---------------------------------------------------------------------
    auto* flicpage = new QWidget;
    auto* fliclayout = new QVBoxLayout(flicpage);
    flcalways = new QCheckBox(QStringLiteral("Build .FLC even when the resolution is 320,200"));
    flicrun =
        new QCheckBox(QStringLiteral("Use RLE compression instead of delta if it makes a frame "
                                     "smaller"));
    flicspeed = numberfield(0, INT_MAX);
    flictolerance = numberfield(0, INT_MAX);
    flicfullframes = numberfield(0, INT_MAX);
    auto* flicnumbers = new QFormLayout;
    flicnumbers->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    flicnumbers->addRow(QStringLiteral("Speed"), flicspeed);
    flicnumbers->addRow(QStringLiteral("Color tolerance"), flictolerance);
    flicnumbers->addRow(QStringLiteral("Full frame every"), flicfullframes);
    fliclayout->addWidget(flcalways);
    fliclayout->addWidget(flicrun);
    fliclayout->addLayout(flicnumbers);
    fliclayout->addStretch();
    pages->addTab(flicpage, QStringLiteral("Flic options"));

    // ---- AVI options ----------------------------------------------------------------------
    auto* avipage = new QWidget;
    auto* avilayout = new QVBoxLayout(avipage);
    selectcompressor = new QPushButton(QStringLiteral("Select compressor"));
    selectcompressor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(selectcompressor, &QPushButton::clicked, this, &TOutputForm::selectcompressorClick);
    avilayout->addWidget(selectcompressor);
    avilayout->addStretch();
    pages->addTab(avipage, QStringLiteral("AVI options"));

    // ---- PNG options ----------------------------------------------------------------------
    auto* pngpage = new QWidget;
    auto* pnglayout = new QVBoxLayout(pngpage);
    pngbestfilter = new QCheckBox(QStringLiteral("Use best filter for each picture (slow)"));
    pnglayout->addWidget(pngbestfilter);
    pnglayout->addStretch();
    pages->addTab(pngpage, QStringLiteral("PNG options"));

    // ---- JPG options ----------------------------------------------------------------------
    auto* jpgpage = new QWidget;
    auto* jpglayout = new QVBoxLayout(jpgpage);
    jpgquality = numberfield(0, 100);
    auto* quality = new QFormLayout;
    quality->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    quality->addRow(QStringLiteral("Compression quality"), jpgquality);
    jpgopthuff = new QCheckBox(QStringLiteral("Optimize Huffman table"));
    jpgbaseline = new QCheckBox(QStringLiteral("Force Baseline output"));
    auto* dctbox = new QGroupBox(QStringLiteral("DCT method"));
    auto* dctlayout = new QVBoxLayout(dctbox);
    // The ids 0 to 2 are the values stored in jpgdct, so the order of the names below is part of
    // the script's meaning.
    jpgdct = new QButtonGroup(this);
    const char* methods[3] = {"Integer", "Fast Integer", "Floating-point"};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(QString::fromLatin1(methods[i]));
        jpgdct->addButton(r, i);
        dctlayout->addWidget(r);
    }
    dctbox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    jpglayout->addLayout(quality);
    jpglayout->addWidget(jpgopthuff);
    jpglayout->addWidget(jpgbaseline);
    jpglayout->addWidget(dctbox);
    jpglayout->addStretch();
    pages->addTab(jpgpage, QStringLiteral("JPG options"));

    // ---- TGA options ----------------------------------------------------------------------
    auto* tgapage = new QWidget;
    auto* tgalayout = new QVBoxLayout(tgapage);
    tgacompress = new QCheckBox(QStringLiteral("Use run-length encoding compression"));
    tgabottomup = new QCheckBox(QStringLiteral("Store bottom-up"));
    tgalayout->addWidget(tgacompress);
    tgalayout->addWidget(tgabottomup);
    tgalayout->addStretch();
    pages->addTab(tgapage, QStringLiteral("TGA options"));

    // ---- The animations for players -------------------------------------------------------
    QFormLayout* gif = optionspage(pages, "GIF options");
    gifrate = numberfield(1, 100);
    gifplays = numberfield(0, 65535);
    gif->addRow(QStringLiteral("Frames per second"), gifrate);
    gif->addRow(QStringLiteral("Plays (0 = for ever)"), gifplays);

    QFormLayout* apng = optionspage(pages, "APNG options");
    apngrate = numberfield(1, 1000);
    apngplays = numberfield(0, 65535);
    apng->addRow(QStringLiteral("Frames per second"), apngrate);
    apng->addRow(QStringLiteral("Plays (0 = for ever)"), apngplays);

    QFormLayout* webp = optionspage(pages, "WebP options");
    webprate = numberfield(1, 1000);
    webpplays = numberfield(0, 65535);
    webpquality = numberfield(0, 100);
    webplossless = new QCheckBox(QStringLiteral("Lossless"));
    webp->addRow(QStringLiteral("Frames per second"), webprate);
    webp->addRow(QStringLiteral("Plays (0 = for ever)"), webpplays);
    webp->addRow(QStringLiteral("Quality"), webpquality);
    webp->addRow(webplossless);

    QFormLayout* mp4 = optionspage(pages, "MP4 options");
    mp4rate = numberfield(1, 1000);
    mp4crf = numberfield(0, 51);
    mp4pixelformat = choicefield({"4:2:0 (yuv420p, plays anywhere)", "4:4:4 (yuv444p)"});
    mp4->addRow(QStringLiteral("Frames per second"), mp4rate);
    mp4->addRow(QStringLiteral("Constant rate factor (0 = lossless)"), mp4crf);
    mp4->addRow(QStringLiteral("Pixel format"), mp4pixelformat);

    QFormLayout* webm = optionspage(pages, "WebM options");
    webmrate = numberfield(1, 1000);
    webmcrf = numberfield(0, 63);
    webmpixelformat = choicefield({"4:2:0 (yuv420p, plays anywhere)", "4:4:4 (yuv444p)"});
    webm->addRow(QStringLiteral("Frames per second"), webmrate);
    webm->addRow(QStringLiteral("Constant rate factor"), webmcrf);
    webm->addRow(QStringLiteral("Pixel format"), webmpixelformat);

    // ---- Buttons --------------------------------------------------------------------------
    okbutton = new QPushButton(QStringLiteral("OK"));
    cancelbutton = new QPushButton(QStringLiteral("Cancel"));
    okbutton->setDefault(true);
    // OK goes through the dialog's own accept(), which only checks the manual size. Nothing is
    // written to the settings until takeback() is called.
    connect(okbutton, &QPushButton::clicked, this, &TOutputForm::accept);
    connect(cancelbutton, &QPushButton::clicked, this, &TOutputForm::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okbutton);
    buttons->addWidget(cancelbutton);

    // This gives the tab widget and the buttons their parent, so the dialog deletes them along
    // with all the pages.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(buttons);

    // By the time idClicked is sent the button is already checked, so both handlers drop the id
    // and read checkedId(). Checking a button from code sends nothing.
    connect(formatradio, &QButtonGroup::idClicked, this, &TOutputForm::FormatRadioClick);
    connect(colorradio, &QButtonGroup::idClicked, this, &TOutputForm::paletteenabled);
    // A format must be checked before FormatRadioClick() runs, for without one it returns early
    // and leaves all the option tabs visible. If the first format does not offer CMAP, that call
    // moves the colour to the format's fallback.
    formatradio->button(0)->setChecked(true);
    colorradio->button(CMAP)->setChecked(true);
    autores->setChecked(true);
    presetlist->setCurrentRow(1);
    FormatRadioClick();
    resolutionenabled();
}

// The format's own options tab; -1 when it has none.
int TOutputForm::tabof(int formatindex) const {
    const formatrow* f = formatofindex(formatindex);
    if (!f || f->optionstab.empty()) return -1;
    // The lookup goes by the tab's title: a row with "GIF options" gives 6, the sixth page after
    // the file page. Hidden tabs keep their index, so the answer does not depend on which format
    // was shown before. A title that matches no page gives -1, as if the format had no options.
    const QString title =
        QString::fromLatin1(f->optionstab.data(), static_cast<qsizetype>(f->optionstab.size()));
    for (int t = filetab + 1; t < pages->count(); ++t)
        if (pages->tabText(t) == title) return t;
    return -1;
}

// Brings colours, tabs and palette fields in line with the checked format. It can be run again at
// any time without harm, which fill() relies on.
void TOutputForm::FormatRadioClick() {
    const int index = formatradio->checkedId();
    const formatrow* f = formatofindex(index);
    if (!f) return;
    for (QAbstractButton* b : colorradio->buttons()) b->setEnabled(offers(*f, colorradio->id(b)));
    // Disabling a button does not uncheck it, so a colour the new format lacks has to be replaced
    // here, or takeback() would store a pair the format cannot write. The fallback needs a button
    // among the colours above, as the pointer is used untested.
    const int chosen = colorradio->checkedId();
    if (chosen < 0 || !offers(*f, chosen)) colorradio->button(f->fallback)->setChecked(true);
    const int own = tabof(index);
    // With own at -1 every option tab is hidden. The pages are hidden and not removed, so their
    // fields keep their values while another format is looked at, and takeback() still reads them.
    for (int t = filetab + 1; t < pages->count(); ++t) pages->setTabVisible(t, t == own);
    paletteenabled();
}

// Only CMAP output reduces colours to a palette. The fields are merely disabled for other colour
// types, so their choices survive and are still taken back.
void TOutputForm::paletteenabled() {
    const bool mapped = colorradio->checkedId() == CMAP;
    palettemethod->setEnabled(mapped);
    dithermethod->setEnabled(mapped);
}

// Just one of the two ways to give a size is open at a time, and neither with Automatic. The
// closed fields keep their contents, so changing back and forth loses nothing.
void TOutputForm::resolutionenabled() {
    presetlist->setEnabled(preres->isChecked());
    widthedit->setEnabled(hcres->isChecked());
    heightedit->setEnabled(hcres->isChecked());
}

void TOutputForm::AutoResClick() {
    resolutionenabled();
}

void TOutputForm::PreResClick() {
    resolutionenabled();
}

void TOutputForm::HcResClick() {
    resolutionenabled();
}

void TOutputForm::selectcompressorClick() {
    // The chooser works on the dialog's own copies of the four AVI values. They reach the build
    // state only in takeback(), so cancelling this dialog also drops a compressor chosen in it.
    TCompressorForm chooser(this);
    chooser.fill(avifcchandler, aviquality, avirate, avikey);
    // Cancel keeps the values the dialog had.
    if (chooser.exec() == QDialog::Accepted)
        chooser.takeback(avifcchandler, aviquality, avirate, avikey);
}

// Shows the settings in the controls, and must run before takeback(): it records for path and name
// whether they were shown byte for byte, and loads the AVI values that have no control here. A
// colour or format code without a button leaves the earlier choice checked.
void TOutputForm::fill(const buildstate& bs) {
    pathedit->setText(shownbytes(bs.outputfilepath, pathlatin1));
    nameedit->setText(shownbytes(bs.outputfilename, namelatin1));
    if (QAbstractButton* b = colorradio->button(bs.outputcolor)) b->setChecked(true);
    for (int i = 0; i < static_cast<int>(formatcodes.size()); ++i)
        if (formatcodes[static_cast<size_t>(i)] == bs.outputformat)
            formatradio->button(i)->setChecked(true);
    // Also when the format is the one shown last time: the colour may have come from a file.
    FormatRadioClick();
    switch (bs.resolutionmode) {
    case 0:
        autores->setChecked(true);
        break;
    case 1:
        preres->setChecked(true);
        break;
    case 2:
        hcres->setChecked(true);
        break;
    default:
        break;
    }
    resolutionenabled();
    // A size that is no preset, such as the -1 by -1 of Automatic, selects row 1. The selection
    // has no effect on the settings unless Predefined is checked.
    int preset = 1;
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i][0] == bs.outputwidth && presets[i][1] == bs.outputheight)
            preset = static_cast<int>(i);
    presetlist->setCurrentRow(preset);
    widthedit->setText(QString::number(bs.outputwidth));
    heightedit->setText(QString::number(bs.outputheight));

    flcalways->setChecked(bs.flicflcalways != 0);
    flicrun->setChecked(bs.flicrun != 0);
    flicspeed->setValue(bs.flicspeed);
    flictolerance->setValue(bs.flictolerance);
    flicfullframes->setValue(bs.flicfullframes);
    pngbestfilter->setChecked(bs.pngbestfilter != 0);
    jpgquality->setValue(bs.jpgquality);
    jpgopthuff->setChecked(bs.jpgopthuff != 0);
    jpgbaseline->setChecked(bs.jpgbaseline != 0);
    if (QAbstractButton* b = jpgdct->button(bs.jpgdct)) b->setChecked(true);
    tgacompress->setChecked(bs.tgacompress != 0);
    tgabottomup->setChecked(bs.tgabottomup != 0);

    // An index past the last item clears a combo box to -1. A dither of 7 thus shows an empty
    // field, and takeback() skips a field at -1, so the 7 stays in the settings unless the person
    // picks something.
    palettemethod->setCurrentIndex(bs.palettemethod);
    dithermethod->setCurrentIndex(bs.dither);
    gifrate->setValue(bs.gifrate);
    gifplays->setValue(bs.gifplays);
    apngrate->setValue(bs.apngrate);
    apngplays->setValue(bs.apngplays);
    webprate->setValue(bs.webprate);
    webpplays->setValue(bs.webpplays);
    webpquality->setValue(bs.webpquality);
    webplossless->setChecked(bs.webplossless != 0);
    mp4rate->setValue(bs.mp4rate);
    mp4crf->setValue(bs.mp4crf);
    mp4pixelformat->setCurrentIndex(bs.mp4pixelformat);
    webmrate->setValue(bs.webmrate);
    webmcrf->setValue(bs.webmcrf);
    webmpixelformat->setCurrentIndex(bs.webmpixelformat);

    // These four have no control in this dialog; they are held for the compressor chooser and
    // handed back by takeback().
    avifcchandler = bs.avifcchandler;
    aviquality = bs.aviquality;
    avirate = bs.avirate;
    avikey = bs.avikey;
    pages->setCurrentIndex(filetab);
}

void TOutputForm::accept() {
    // Text in the manual fields counts only while Manual is checked, so a leftover "12a" in a
    // closed field does not stop OK.
    if (hcres->isChecked()) {
        for (QLineEdit* e : {widthedit, heightedit}) {
            try {
                // The number itself is dropped; what matters is whether the conversion throws.
                // Width is tried first, so one message appears at a time.
                sizefield(e);
            } catch (const converterror& error) {
                // The person may have pressed OK from another tab, and the focus set below would
                // be of no use on a page that is not showing. Returning without QDialog::accept()
                // keeps the dialog open for the correction.
                pages->setCurrentIndex(filetab);
                QMessageBox::warning(this, windowTitle(), QString::fromUtf8(error.what()));
                e->setFocus();
                e->selectAll();
                return;
            }
        }
    }
    QDialog::accept();
}

// Stores what the controls show and tells whether anything differed from the state, so the answer
// can decide about unsaved changes. The options of all formats are taken, including those on
// hidden tabs.
bool TOutputForm::takeback(buildstate& bs) const {
    bool modified = false;
    auto take = [&](auto& setting, auto value) {
        using T = std::remove_reference_t<decltype(setting)>;
        // The value is converted to the setting's own type before the comparison, so both sides
        // are compared as they would be stored. An equal value is not written and leaves modified
        // as it was.
        if (setting != static_cast<T>(value)) {
            setting = static_cast<T>(value);
            modified = true;
        }
    };
    take(bs.outputfilepath, takenbytes(pathedit->text(), pathlatin1));
    take(bs.outputfilename, takenbytes(nameedit->text(), namelatin1));
    if (colorradio->checkedId() >= 0) take(bs.outputcolor, colorradio->checkedId());
    // The format is written into the script file like every other option, so changing it
    // alone must not be lost without the question about unsaved changes.
    const int format = formatradio->checkedId();
    if (formatofindex(format)) take(bs.outputformat, formatcodes[static_cast<size_t>(format)]);

    // Starting from the present values means that a branch which sets nothing, or only part,
    // leaves the rest unchanged in the three take() calls below.
    int32_t w = bs.outputwidth, h = bs.outputheight, mode = bs.resolutionmode;
    if (autores->isChecked()) {
        // Automatic is stored as mode 0 with -1 for both sides, so a size entered earlier is not
        // kept in the state.
        w = -1;
        h = -1;
        mode = 0;
    } else if (preres->isChecked()) {
        const int row = presetlist->currentRow();
        if (row >= 0 && row < static_cast<int>(presets.size())) {
            w = presets[static_cast<size_t>(row)][0];
            h = presets[static_cast<size_t>(row)][1];
        }
        mode = 1;
    } else if (hcres->isChecked()) {
        // accept() has refused text that is not an integer; should some reach here, the
        // values from the failing field on are not taken, as a conversion error leaves them.
        try {
            // mode comes last on purpose: if the width reads as 800 and the height throws, w is
            // 800 while h and mode keep their old values.
            w = sizefield(widthedit);
            h = sizefield(heightedit);
            mode = 2;
        } catch (const converterror&) {
        }
    }
    take(bs.outputwidth, w);
    take(bs.outputheight, h);
    take(bs.resolutionmode, mode);

    take(bs.flicflcalways, flcalways->isChecked() ? 1 : 0);
    take(bs.flicrun, flicrun->isChecked() ? 1 : 0);
    take(bs.flicspeed, flicspeed->value());
    take(bs.flictolerance, flictolerance->value());
    take(bs.flicfullframes, flicfullframes->value());
    take(bs.pngbestfilter, pngbestfilter->isChecked() ? 1 : 0);
    take(bs.jpgquality, jpgquality->value());
    take(bs.jpgopthuff, jpgopthuff->isChecked() ? 1 : 0);
    take(bs.jpgbaseline, jpgbaseline->isChecked() ? 1 : 0);
    if (jpgdct->checkedId() >= 0) take(bs.jpgdct, jpgdct->checkedId());
    take(bs.tgacompress, tgacompress->isChecked() ? 1 : 0);
    take(bs.tgabottomup, tgabottomup->isChecked() ? 1 : 0);
    // currentIndex() is -1 when the box shows nothing, which is not a setting; the same test
    // guards the other combo boxes.
    if (palettemethod->currentIndex() >= 0) take(bs.palettemethod, palettemethod->currentIndex());
    if (dithermethod->currentIndex() >= 0) take(bs.dither, dithermethod->currentIndex());
    take(bs.gifrate, gifrate->value());
    take(bs.gifplays, gifplays->value());
    take(bs.apngrate, apngrate->value());
    take(bs.apngplays, apngplays->value());
    take(bs.webprate, webprate->value());
    take(bs.webpplays, webpplays->value());
    take(bs.webpquality, webpquality->value());
    take(bs.webplossless, webplossless->isChecked() ? 1 : 0);
    take(bs.mp4rate, mp4rate->value());
    take(bs.mp4crf, mp4crf->value());
    if (mp4pixelformat->currentIndex() >= 0)
        take(bs.mp4pixelformat, mp4pixelformat->currentIndex());
    take(bs.webmrate, webmrate->value());
    take(bs.webmcrf, webmcrf->value());
    if (webmpixelformat->currentIndex() >= 0)
        take(bs.webmpixelformat, webmpixelformat->currentIndex());
    // The compressor is kept in the script file too.
    take(bs.avifcchandler, avifcchandler);
    take(bs.aviquality, aviquality);
    take(bs.avirate, avirate);
    take(bs.avikey, avikey);
    return modified;
}

} // namespace orx
