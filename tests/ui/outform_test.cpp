// The output options dialog driven through its real controls, alone and from the window.
#include "script/options.h"
#include "ui/compressorform.h"
#include "ui/orxmain.h"
#include "ui/outform.h"
#include "uitest.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <functional>

using namespace orx;
using orxtest::tanswer;

// Functions are used as data columns below, and QFETCH can read a type only when it is declared to
// Qt's meta types. The declarations must stand outside the unnamed namespace and before their
// first use.
Q_DECLARE_METATYPE(std::function<void(TOutputForm*)>)
Q_DECLARE_METATYPE(std::function<bool(const buildstate&)>)

namespace {

// The button ids are the colour codes themselves. They are sorted because the buttons may stand in
// another order, so the lists this is compared with must be in ascending order of code.
QList<int> enabledcolors(const TOutputForm& f) {
    QList<int> codes;
    for (QAbstractButton* b : f.colorradio->buttons())
        if (b->isEnabled()) codes << f.colorradio->id(b);
    std::sort(codes.begin(), codes.end());
    return codes;
}

// Hidden pages stay in the tab widget and only turn invisible, so each has to be asked; the texts
// come in tab order.
QStringList visibletabs(const TOutputForm& f) {
    QStringList tabs;
    for (int i = 0; i < f.pages->count(); ++i)
        if (f.pages->isTabVisible(i)) tabs << f.pages->tabText(i);
    return tabs;
}

// The id of a format button is its place in formatcodes, not the format code, so a code has to be
// looked up before its button can be clicked. A code without a button gives -1, for which
// QButtonGroup::button() returns null, so such a result must not be used for a click.
int formatindex(uint8_t code) {
    for (int i = 0; i < int(TOutputForm::formatcodes.size()); ++i)
        if (TOutputForm::formatcodes[size_t(i)] == code) return i;
    return -1;
}

} // namespace

// Most tests work on a TOutputForm alone: fill() puts a state into the controls and takeback()
// writes the controls back, returning whether something changed. Others open the dialog through
// the main window, to see that OK and Cancel reach its state and its modified mark, or look at the
// compressor dialog.
class OutFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<orxtest::tconfigfolder> config;
    // Declared after the folder and dropped before it, both by cleanup() and when the members are
    // destroyed.
    std::unique_ptr<orxtest::tdialogwatch> watch;

  private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("orx")); }
    void init() {
        config = std::make_unique<orxtest::tconfigfolder>();
        watch = std::make_unique<orxtest::tdialogwatch>();
    }
    void cleanup() {
        watch.reset();
        config.reset();
    }

    // A colour the new format can write is kept; otherwise Flic, PCX and GIF fall back to
    // colour-mapped (1) and the others to 24-bit (5). So 48-bit (7) taken from PNG to Flic becomes
    // 1, but taken to APNG it becomes 5. The enabled colours are listed in ascending order of
    // code, as enabledcolors() returns them. An empty tab text means that the format has no page
    // of its own.
    void formatRules_data() {
        QTest::addColumn<int>("from");   // format shown before
        QTest::addColumn<int>("color");  // colour chosen before
        QTest::addColumn<int>("format"); // format clicked
        QTest::addColumn<int>("chosen"); // colour chosen after
        QTest::addColumn<QList<int>>("enabled");
        QTest::addColumn<QString>("tab");
        const QList<int> flic{BW, CMAP, GRAY, HI15, HI16, RGB, RGBA};
        const QList<int> rgb{RGB};
        const QList<int> png{BW, CMAP, GRAY, RGB, RGBA, RGB16, RGBA16, GRAY16};
        const QList<int> tga{CMAP, GRAY, HI15, RGB, RGBA};
        const QList<int> pcx{BW, CMAP, GRAY, RGB, RGBA};
        QTest::newRow("flic keeps 15-bit") << 2 << 3 << 2 << 3 << flic << "Flic options";
        QTest::newRow("flic drops 48-bit") << 7 << 7 << 2 << 1 << flic << "Flic options";
        QTest::newRow("flic drops 16-bit gray") << 7 << 9 << 2 << 1 << flic << "Flic options";
        QTest::newRow("avi takes 24-bit") << 2 << 1 << 3 << 5 << rgb << "AVI options";
        QTest::newRow("back to flic keeps 24-bit") << 3 << 5 << 2 << 5 << flic << "Flic options";
        QTest::newRow("png drops 15-bit") << 2 << 3 << 7 << 5 << png << "PNG options";
        QTest::newRow("png keeps 64-bit") << 7 << 8 << 7 << 8 << png << "PNG options";
        QTest::newRow("jpg takes 24-bit") << 7 << 2 << 8 << 5 << rgb << "JPG options";
        QTest::newRow("tga drops bw") << 2 << 0 << 6 << 5 << tga << "TGA options";
        QTest::newRow("tga keeps 15-bit") << 2 << 3 << 6 << 3 << tga << "TGA options";
        QTest::newRow("pcx drops 48-bit") << 7 << 7 << 5 << 1 << pcx << "";
        QTest::newRow("pcx keeps 32-bit") << 2 << 6 << 5 << 6 << pcx << "";
        const QList<int> gif{CMAP, GRAY};
        const QList<int> apng{CMAP, GRAY, RGB, RGBA};
        const QList<int> webp{RGB, RGBA};
        QTest::newRow("gif drops 24-bit") << 2 << 5 << 15 << 1 << gif << "GIF options";
        QTest::newRow("gif keeps gray") << 2 << 2 << 15 << 2 << gif << "GIF options";
        QTest::newRow("apng keeps 32-bit") << 7 << 6 << 16 << 6 << apng << "APNG options";
        QTest::newRow("apng drops 48-bit") << 7 << 7 << 16 << 5 << apng << "APNG options";
        QTest::newRow("webp drops colormapped") << 2 << 1 << 17 << 5 << webp << "WebP options";
        QTest::newRow("mp4 takes 24-bit") << 2 << 1 << 18 << 5 << rgb << "MP4 options";
        QTest::newRow("webm takes 24-bit") << 2 << 6 << 19 << 5 << rgb << "WebM options";
    }
    void formatRules() {
        QFETCH(int, from);
        QFETCH(int, color);
        QFETCH(int, format);
        QFETCH(int, chosen);
        QFETCH(QList<int>, enabled);
        QFETCH(QString, tab);
        TOutputForm f;
        buildstate bs;
        bs.outputformat = uint8_t(from);
        f.fill(bs);
        f.show();
        // The starting format has to offer the colour, since the button is checked before the
        // other format is clicked. That is why the rows with 48-bit colour start from PNG (7) and
        // not from Flic (2).
        f.colorradio->button(color)->setChecked(true);
        // Clicked with the mouse and not set, so the rules run as they do for a user. In some rows
        // the format clicked is the one already shown, and the colour must then stay.
        QTest::mouseClick(f.formatradio->button(formatindex(uint8_t(format))), Qt::LeftButton);
        QCOMPARE(f.colorradio->checkedId(), chosen);
        QCOMPARE(enabledcolors(f), enabled);
        // The first page is there for all formats, so only the second differs.
        QStringList tabs{QStringLiteral("File format")};
        if (!tab.isEmpty()) tabs << tab;
        QCOMPARE(visibletabs(f), tabs);
    }

    // Filling runs the rules too: a colour the file's format cannot write is fixed.
    void fillingFollowsTheRules() {
        TOutputForm f;
        buildstate bs;
        bs.outputformat = fmtjpg;
        // JPG has 24-bit colour alone, so this state asks for something the dialog cannot show as
        // it is.
        bs.outputcolor = CMAP;
        f.fill(bs);
        QCOMPARE(f.colorradio->checkedId(), int(RGB));
        QCOMPARE(visibletabs(f), (QStringList{"File format", "JPG options"}));
        // A code without an item leaves the list as it was.
        bs.outputformat = 12;
        // The form still holds the JPG choice of the first fill, and that is what must remain.
        f.fill(bs);
        QCOMPARE(f.formatradio->checkedId(), formatindex(fmtjpg));
    }

    // The palette settings belong to colour-mapped output alone, and show what the file says.
    void paletteSettingsFollowTheColourType() {
        TOutputForm f;
        buildstate bs;
        setdefaults(bs);
        bs.outputformat = fmtgif;
        // None and Quality are chosen so that the lists have to follow the state given to fill().
        bs.dither = dithernone;
        bs.palettemethod = palettequality;
        f.fill(bs);
        f.show();
        QCOMPARE(f.dithermethod->currentText(), QStringLiteral("None"));
        QCOMPARE(f.palettemethod->currentText(), QStringLiteral("Quality"));
        QVERIFY(f.dithermethod->isEnabled());
        QTest::mouseClick(f.colorradio->button(GRAY), Qt::LeftButton);
        QVERIFY(!f.dithermethod->isEnabled());
        QVERIFY(!f.palettemethod->isEnabled());
        QTest::mouseClick(f.formatradio->button(formatindex(fmtflic)), Qt::LeftButton);
        // Flic can write gray too, so the change of format keeps gray and the palette settings
        // stay off until colour-mapped is chosen again.
        QTest::mouseClick(f.colorradio->button(CMAP), Qt::LeftButton);
        QVERIFY(f.palettemethod->isEnabled());
        // True because the format went from GIF to Flic. The dither method comes back as it was,
        // although its list was disabled in between.
        QVERIFY(f.takeback(bs));
        QCOMPARE(bs.outputformat, fmtflic);
        QCOMPARE(bs.dither, dithernone);
    }

    // A size that is not in the list, such as 640 x 400 or the -1 of automatic, selects the entry
    // 320 x 240.
    void presetSelection_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("selected");
        QTest::newRow("800 x 600") << 800 << 600 << "800 x 600";
        QTest::newRow("1280 x 1024") << 1280 << 1024 << "1280 x 1024";
        QTest::newRow("640 x 400") << 640 << 400 << "320 x 240";
        QTest::newRow("automatic") << -1 << -1 << "320 x 240";
    }
    void presetSelection() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, selected);
        TOutputForm f;
        buildstate bs;
        bs.resolutionmode = 1;
        bs.outputwidth = width;
        bs.outputheight = height;
        f.fill(bs);
        f.show();
        QVERIFY(f.preres->isChecked());
        QCOMPARE(f.presetlist->currentItem()->text(), selected);
        QVERIFY(f.presetlist->isEnabled());
        QVERIFY(!f.widthedit->isEnabled());
        // The fields for a manual size are disabled but show the size from the state, not that of
        // the entry selected.
        QCOMPARE(f.widthedit->text(), QString::number(width));
        // Taking back gives the size of the entry selected.
        QCOMPARE(f.takeback(bs), selected != QStringLiteral("%1 x %2").arg(width).arg(height));
        QCOMPARE(QStringLiteral("%1 x %2").arg(bs.outputwidth).arg(bs.outputheight), selected);

        // The three ways to set the size exclude each other: manual enables the two fields,
        // automatic neither the fields nor the list.
        QTest::mouseClick(f.hcres, Qt::LeftButton);
        QVERIFY(!f.presetlist->isEnabled());
        QVERIFY(f.widthedit->isEnabled());
        QTest::mouseClick(f.autores, Qt::LeftButton);
        QVERIFY(!f.presetlist->isEnabled());
        QVERIFY(!f.heightedit->isEnabled());
    }

    // Folder and name are bytes from the script file: OK on untouched fields gives back the
    // very bytes, and a field typed into keeps the encoding it was shown in.
    void namesKeepTheirBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("typed"); // after appending "X"
        QTest::newRow("ascii") << QByteArray("C:\\PICS") << QByteArray("C:\\PICSX");
        QTest::newRow("utf-8") << QByteArray("M\xC3\xBCller") << QByteArray("M\xC3\xBCllerX");
        QTest::newRow("latin-1") << QByteArray("M\xFCller") << QByteArray("M\xFCllerX");
    }
    void namesKeepTheirBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, typed);
        TOutputForm f;
        buildstate bs;
        bs.outputfilepath = bytes.toStdString();
        bs.outputfilename = bytes.toStdString();
        f.fill(bs);
        // Untouched fields must count as unchanged, or OK alone would mark the script as modified.
        QVERIFY(!f.takeback(bs));
        QCOMPARE(QByteArray::fromStdString(bs.outputfilepath), bytes);
        QCOMPARE(QByteArray::fromStdString(bs.outputfilename), bytes);
        f.fill(bs);
        // Only the name is typed into, so the folder, which holds the same bytes, must still come
        // back exactly as it was.
        f.nameedit->setText(f.nameedit->text() + QLatin1Char('X'));
        QVERIFY(f.takeback(bs));
        QCOMPARE(QByteArray::fromStdString(bs.outputfilename), typed);
        QCOMPARE(QByteArray::fromStdString(bs.outputfilepath), bytes);
    }

    // Through the window: the dialog opened from the options box, changed, then OK or Cancel.
    void modifiedMarks_data() {
        using change = std::function<void(TOutputForm*)>;
        using check = std::function<bool(const buildstate&)>;
        // A row carries its own edit of the dialog and its own check of the state afterwards. The
        // types must be spelled out alike here and in QFETCH, so the aliases name the same
        // std::function types that are declared to Qt above.
        QTest::addColumn<change>("edit");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<check>("holds");
        QTest::newRow("nothing") << change([](TOutputForm*) {}) << true << false
                                 << check([](const buildstate& s) { return s.jpgquality == 75; });
        QTest::newRow("colour tolerance 5")
            << change([](TOutputForm* f) { f->flictolerance->setValue(5); }) << true << true
            << check([](const buildstate& s) { return s.flictolerance == 5 && s.flicspeed == 0; });
        // The space inside the number is dropped, so "2 40" is read as 240, while the width stays
        // at the 320 the window starts with.
        QTest::newRow("manual height")
            << change([](TOutputForm* f) { f->heightedit->setText(QStringLiteral("2 40")); })
            << true << true << check([](const buildstate& s) {
                   return s.resolutionmode == 2 && s.outputwidth == 320 && s.outputheight == 240;
               });
        // OK with a manual size that nobody changed must not mark the script.
        QTest::newRow("manual, same size")
            << change([](TOutputForm*) {}) << true << false
            << check([](const buildstate& s) { return s.outputheight == 200; });
        QTest::newRow("format only")
            << change([](TOutputForm* f) { f->formatradio->button(2)->click(); }) << true << true
            << check([](const buildstate& s) { return s.outputformat == fmtpng; });
        QTest::newRow("output name")
            << change([](TOutputForm* f) { f->nameedit->setText(QStringLiteral("walk")); }) << true
            << true << check([](const buildstate& s) { return s.outputfilename == "walk"; });
        QTest::newRow("gif rate and plays") << change([](TOutputForm* f) {
            f->gifrate->setValue(25);
            f->gifplays->setValue(2);
        }) << true << true << check([](const buildstate& s) {
            return s.gifrate == 25 && s.gifplays == 2;
        });
        QTest::newRow("quality palette, diffusion") << change([](TOutputForm* f) {
            f->palettemethod->setCurrentIndex(1);
            f->dithermethod->setCurrentIndex(3);
        }) << true << true << check([](const buildstate& s) {
            return s.palettemethod == palettequality && s.dither == ditherdiffusion;
        });
        // The options of three formats change while the format itself stays Flic: the pages of
        // formats not chosen are taken back too. The webm quality and pixel format are not touched
        // and must keep their defaults.
        QTest::newRow("webp, mp4 and webm options") << change([](TOutputForm* f) {
            f->webpquality->setValue(90);
            f->webplossless->setChecked(true);
            f->mp4crf->setValue(18);
            f->mp4pixelformat->setCurrentIndex(1);
            f->webmrate->setValue(30);
        }) << true << true << check([](const buildstate& s) {
            return s.webpquality == 90 && s.webplossless == 1 && s.mp4crf == 18 &&
                   s.mp4pixelformat == yuv444p && s.webmrate == 30 && s.webmcrf == 31 &&
                   s.webmpixelformat == yuv420p;
        });
        QTest::newRow("jpg dct") << change([](TOutputForm* f) { f->jpgdct->button(2)->click(); })
                                 << true << true
                                 << check([](const buildstate& s) { return s.jpgdct == 2; });
        // Changes controls on several pages, and the compressor code directly as it has no control
        // here, and then cancels. The option lines must be those of the starting state, so a /TGA
        // or tolerance line would show that something slipped through.
        QTest::newRow("cancel keeps everything") << change([](TOutputForm* f) {
            f->formatradio->button(3)->click();
            f->nameedit->setText(QStringLiteral("walk"));
            f->flictolerance->setValue(9);
            f->autores->click();
            f->tgacompress->setChecked(false);
            f->avifcchandler = fourcc('D', 'I', 'B', ' ');
        }) << false << false << check([](const buildstate& s) {
            return optionlines(s) ==
                   std::vector<std::string>{
                       "/OutputFormat FLIC", "/OutputColor CMap", "/Resolution Manual 320,200",
                       "/OutputFilePath ",   "/OutputFileName ",  "/AVIKey 15",
                       "/AVIRate 300"};
        });
    }
    void modifiedMarks() {
        QFETCH(std::function<void(TOutputForm*)>, edit);
        QFETCH(bool, ok);
        QFETCH(bool, marked);
        QFETCH(std::function<bool(const buildstate&)>, holds);
        TMainForm w;
        // The rows count on this start: a manual size of 320 x 200, with the other settings at
        // their defaults.
        w.bs.resolutionmode = 2;
        w.bs.outputwidth = 320;
        w.bs.outputheight = 200;
        w.DisplayOptions();
        w.show();
        // The edit and the click on OK or Cancel happen while the modal dialog is open, which is
        // inside the mouse click below.
        tanswer<TOutputForm> answer([&](TOutputForm* f) {
            edit(f);
            (ok ? f->okbutton : f->cancelbutton)->click();
        });
        // A text edit receives its mouse events through its viewport, so a click sent to the
        // widget itself would not open the dialog.
        QTest::mouseClick(w.OptDisplay->viewport(), Qt::LeftButton);
        QCOMPARE(answer.answered, 1);
        QCOMPARE(w.ScriptEditor->document()->isModified(), marked);
        QVERIFY(holds(w.bs));
        // Makes the lines for the final state anew; a box the window had not refreshed after OK
        // could then differ in its number of lines.
        orx::DisplayOptions(w.bs);
        QCOMPARE(w.OptDisplay->toPlainText().split(QLatin1Char('\n')).size(),
                 int(w.bs.optionsbox.size()));
    }

    void manualSizeThatIsNotANumberKeepsTheDialogOpen() {
        TMainForm w;
        w.show();
        QString message;
        // This answer is needed inside the other one: the first OK opens the message box while the
        // output dialog is still being handled.
        tanswer<QMessageBox> refused([&](QMessageBox* box) {
            message = box->text();
            box->accept();
        });
        bool stillopen = false;
        tanswer<TOutputForm> answer([&](TOutputForm* f) {
            f->hcres->click();
            f->widthedit->setText(QStringLiteral("640"));
            f->heightedit->setText(QStringLiteral("4a0"));
            f->okbutton->click();
            // Noted here and verified at the end. A QVERIFY that failed at this point would leave
            // the lambda with the dialog still open, and the window would go on waiting for it.
            stillopen = f->isVisible() && f->focusWidget() == f->heightedit;
            f->heightedit->setText(QStringLiteral("480"));
            // The second OK has a valid height and closes the dialog, so the refused one must have
            // left it in working order.
            f->okbutton->click();
        });
        w.optionsaction->trigger();
        QCOMPARE(refused.answered, 1);
        QCOMPARE(message, QStringLiteral("'4a0' is not a valid integer value"));
        QVERIFY(stillopen);
        QCOMPARE(w.bs.resolutionmode, 2);
        QCOMPARE(w.bs.outputwidth, 640);
        QCOMPARE(w.bs.outputheight, 480);
        QVERIFY(w.OptDisplay->toPlainText().endsWith(QStringLiteral("Manual resolution: 640,480")));
    }

    // Every code and name in the list can be read whole, without scrolling sideways.
    void compressorNamesAreShownWhole() {
        TCompressorForm c;
        c.fill(msvccode, 7500, 300, 15);
        c.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c));
        // With a single entry the width check would say little about the list.
        QVERIFY(c.compressorlist->count() > 1);
        // The size hint of the column is the width of its widest item. The viewport is what
        // remains of the list without frame and scroll bar, so it is the width the text really
        // has.
        QVERIFY2(c.compressorlist->viewport()->width() >= c.compressorlist->sizeHintForColumn(0),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(c.compressorlist->viewport()->width())
                                .arg(c.compressorlist->sizeHintForColumn(0))));
    }

    // The values pass through two stages. Accepting the compressor dialog puts them into the
    // fields of the output form, and only takeback() moves them on into the state; rejecting it
    // leaves the form's fields alone.
    void compressorChoiceCancelKeepsTheValues() {
        TOutputForm f;
        buildstate bs;
        f.fill(bs);
        f.show();
        tanswer<TCompressorForm> cancel([](TCompressorForm* c) {
            c->quality->setValue(1234);
            c->reject();
        });
        QTest::mouseClick(f.selectcompressor, Qt::LeftButton);
        QCOMPARE(cancel.answered, 1);
        // 7500 is what a new state holds, so the 1234 set before the rejection was dropped.
        QCOMPARE(f.aviquality, 7500);

        QString code;
        tanswer<TCompressorForm> ok([&](TCompressorForm* c) {
            // The code in use is offered even where no encoder of it is known.
            code = c->compressorlist->currentItem()->text().left(4);
            c->quality->setValue(1234);
            c->keyframes->setValue(5);
            c->datarate->setValue(900);
            c->accept();
        });
        QTest::mouseClick(f.selectcompressor, Qt::LeftButton);
        QCOMPARE(ok.answered, 1);
        QCOMPARE(code, QStringLiteral("MSVC"));
        QCOMPARE(f.avifcchandler, msvccode);
        QCOMPARE(f.aviquality, 1234);
        QCOMPARE(f.avikey, 5);
        QCOMPARE(f.avirate, 900);
        // Only now does the state change; until this call the new values were in the form alone.
        QVERIFY(f.takeback(bs));
        QCOMPARE(bs.aviquality, 1234);
    }
};

QTEST_MAIN(OutFormTest)
#include "outform_test.moc"
