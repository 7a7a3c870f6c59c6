// The preview pane, playback, Preview frame and the script editor's help, driven through
// the real window on the offscreen platform.
#include "formats/png.h"
#include "image/host.h"
#include "image/stream.h"
#include "script/parser.h"
#include "support/pictures.h"
#include "ui/moviesource.h"
#include "ui/orxmain.h"
#include "ui/previewpane.h"
#include "ui/scripteditor.h"
#include "uitest.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace orx;
using orxtest::tanswer;

// Qt Test keeps table cells in QVariant, so the span lists that highlighterTokenTable_data() fills
// in and QFETCH reads back must be a known metatype. The macro specialises a template of the
// global namespace and therefore stands outside the unnamed one below.
Q_DECLARE_METATYPE(std::vector<orx::scriptspan>)

namespace {

constexpr int limit = 20000; // every wait fails the test after this many milliseconds

// A QVERIFY that fails in a helper like this returns from the helper only: the test is marked as
// failed, but its caller runs on. The file is closed, and its bytes are on disk, when f goes out
// of scope.
void writefile(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Frame k of the test animations: a solid colour of its own, easy to tell after a palette.
QRgb shade(int k) {
    // For example k = 0 gives (20, 240, 60), k = 2 gives (66, 202, 254) and k = 3 gives (89, 183,
    // 95), where blue has wrapped from 351. Red stays in range up to k = 10 and green up to k =
    // 12; only blue is reduced modulo 256, so longer animations need another formula.
    return qRgb(20 + 23 * k, 240 - 19 * k, (60 + 97 * k) % 256);
}

// Frame k: its colour, with a dark block in the top third that moves from frame to frame.
void writeshade(const QString& name, int k, int w = 16, int h = 12) {
    const QRgb c = shade(k);
    // Samples of an RGB picture are stored blue first, so the channel index i of the fill function
    // picks from this array directly.
    const uint8_t bgr[3] = {uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))};
    // With w = 16 the block starts at column 6 for k = 3 and at 10 % 8 = 2 for k = 5. The start
    // stays below w / 2 and the block is w / 4 wide, so it does not run over the right edge. It
    // covers rows 0 to h / 3 - 1 only, which keeps it clear of the pixels that middle() and
    // centre() look at.
    const int left = (k * w / 8) % (w / 2);
    picturerec p = orxtest::makepicture(RGB, w, h, [&](int32_t x, int32_t y, int i) {
        return y < h / 3 && x >= left && x < left + w / 4 ? uint8_t(30) : bgr[i];
    });
    toutputfilestream f(name.toStdString());
    writepng(f, name.toStdString(), p);
    f.close();
    // The picture from makepicture belongs to the caller and is released here, once the file is
    // written.
    freepicture(p);
}

// A picture whose every pixel differs, so that a frame compared pixel for pixel is the frame.
void writegradient(const QString& name, int k) {
    // Over 20 by 14 pixels and k up to 3 the first two samples do not overflow (at most 190 + 21
    // and 195 + 9), so they alone tell any two pixels of a frame apart. The third may wrap: at k =
    // 3, x = 19, y = 13 it is 367, stored as 111.
    picturerec p = orxtest::makepicture(RGB, 20, 14, [k](int32_t x, int32_t y, int i) {
        return uint8_t(i == 0 ? 10 * x + 7 * k : i == 1 ? 15 * y + 3 * k : 40 * k + x * y);
    });
    toutputfilestream f(name.toStdString());
    writepng(f, name.toStdString(), p);
    f.close();
    freepicture(p);
}

// Compares channel by channel, so one channel off by more than the tolerance is enough to fail,
// however close the others are. A tolerance of 0 asks for equal colours; alpha is left out.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QRgb middle(const QImage& image) {
    // For a 16 by 12 frame this is pixel (8, 6), below the dark block, which ends at row 3. The
    // image must not be empty.
    return image.pixel(image.width() / 2, image.height() / 2);
}

// The mean colour round the middle, where a dithered picture still has its colour.
QRgb centre(const QImage& image) {
    // Averages a square of 5 by 5 pixels, so the image must be at least 5 pixels wide and high. In
    // a 32 by 24 frame that is columns 14 to 18 and rows 10 to 14, while the dark block of
    // writeshade() ends at row 7. The division rounds down.
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = image.height() / 2 - 2; y <= image.height() / 2 + 2; ++y)
        for (int x = image.width() / 2 - 2; x <= image.width() / 2 + 2; ++x, ++n) {
            const QRgb c = image.pixel(x, y);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
        }
    return qRgb(r / n, g / n, b / n);
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each run, so no
// test sees the folder or settings another one left. A slot ending in _data fills the table for
// the slot of the same name, which then runs once for each row. The helpers in the first private
// section are not slots and so are not run as tests.
class PreviewTest : public QObject {
    Q_OBJECT

  private:
    // Made in init() and dropped in cleanup(); path() dereferences it, so it can be called only
    // between the two.
    std::unique_ptr<orxtest::tconfigfolder> config;
    std::unique_ptr<orxtest::tdialogwatch> watch;
    QString path(const QString& name) const { return config->path(name); }

    // Builds the script in the window and waits for the end of the build.
    void build(TMainForm& w) {
        // The spy has to be listening before the action is triggered, because a build may end
        // inside trigger(). In that case the count is already 1 and wait() must not be called: it
        // would wait for a second signal that does not come.
        QSignalSpy ended(&w, &TMainForm::buildended);
        w.buildaction->trigger();
        QVERIFY(ended.count() == 1 || ended.wait(limit));
    }

    // A FLIC of n solid frames, built by the window and loaded into its pane.
    void buildflic(TMainForm& w, int n, const QByteArray& options) {
        for (int k = 0; k < n; ++k) writeshade(path(QStringLiteral("f%1.png").arg(k)), k);
        const QString file = path(QStringLiteral("ANIM.SCR"));
        // The script names no output format, so the build falls back on its default. The pattern
        // is in capitals although the files are written as f0.png, f1.png and so on; the frame
        // count checked below shows that they are found all the same.
        writefile(file, "F*.PNG\n/OutputFileName anim\n" + options);
        QVERIFY(w.openscript(file));
        build(w);
        QCOMPARE(w.lastbuild().result, buildresult::done);
        QCOMPARE(w.PreviewPane->framecount(), n);
    }

  private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("orx")); }
    void init() {
        config = std::make_unique<orxtest::tconfigfolder>();
        watch = std::make_unique<orxtest::tdialogwatch>();
    }
    void cleanup() {
        // Taken down in the reverse order of init(), so the watch is gone before the folder is.
        watch.reset();
        config.reset();
    }

    // Sampled down, every picture type keeps the colours its full-size conversion has.
    void framePictureSamplesEveryType_data() {
        QTest::addColumn<int>("type");
        for (int t : {BW, CMAP, GRAY, HI15, HI16, RGB, RGBA, RGB16, RGBA16, GRAY16})
            QTest::newRow(qPrintable(QString::number(t))) << t;
    }
    void framePictureSamplesEveryType() {
        QFETCH(int, type);
        // The odd size of 37 by 23 makes sure that neither the row length nor the sampling below
        // comes out as a round number. The sums wrap modulo 256, which is fine for a test pattern.
        picturerec p = orxtest::makepicture(uint8_t(type), 37, 23, [](int32_t x, int32_t y, int i) {
            return uint8_t(x * 29 + y * 13 + i * 71);
        });
        // Only types with a palette get one. Entries lie four bytes apart and three of the bytes
        // are set, to 3e, 4e and 5e modulo 256: entry 60 becomes 180, 240 and 44.
        if (p.palette)
            for (int e = 0; e < typepaletteentries(uint8_t(type)); ++e)
                for (int i = 0; i < 3; ++i) p.palette[4 * e + i] = uint8_t(e * (i + 3));
        // BW is filled again byte by byte up to rowbytes, not pixel by pixel, so the pattern
        // reaches the whole stored row.
        if (type == BW)
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.rowbytes; ++x) p.rows[y][x] = uint8_t(x * 37 + y * 91);
        const QImage full = framepicture(p);
        QCOMPARE(full.size(), QSize(37, 23));
        // At its own size: the core's conversion, byte for byte.
        picturerec rgba;
        allocpicture(rgba, 37, 23, RGBA);
        QVERIFY(convertpixels(p, rgba));
        // Compares 148 bytes a row, which works only while the QImage holds four bytes a pixel in
        // the same order as an RGBA picture.
        for (int y = 0; y < 23; ++y)
            QVERIFY(std::memcmp(full.constScanLine(y), rgba.rows[y], 4 * 37) == 0);
        freepicture(rgba);
        const QImage small = framepicture(p, QSize(12, 12));
        // The width is what limits the size: 37 columns shrink to 12, and 23 * 12 / 37 = 7.46 rows
        // become 7.
        QCOMPARE(small.size(), QSize(12, 7)); // in proportion, within the box
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x) {
                // The source pixel lies under the middle of the target pixel. For x = 0 that is 37
                // / 24 = 1, for x = 11 it is 851 / 24 = 35, and for y = 6 it is 299 / 14 = 21.
                // Since exact equality is asked for, framepicture must pick single pixels here and
                // not blend neighbours.
                const int sx = (2 * x + 1) * 37 / (2 * 12), sy = (2 * y + 1) * 23 / (2 * 7);
                QCOMPARE(small.pixel(x, y), full.pixel(sx, sy));
            }
        // A picture smaller than the box keeps its size.
        QCOMPARE(framepicture(p, QSize(400, 300)).size(), QSize(37, 23));
        freepicture(p);
        // freepicture() has to leave the record in an empty state, from which framepicture() makes
        // a null image.
        QVERIFY(framepicture(p).isNull());
    }

    // The build is held at its fifth frame until the test has seen a frame of it in the pane.
    void framesReachThePaneDuringABuild() {
        for (int k = 0; k < 8; ++k) writeshade(path(QStringLiteral("f%1.png").arg(k)), k, 64, 48);
        const QString file = path(QStringLiteral("LIVE.SCR"));
        writefile(file, "F*.PNG\n/OutputFormat PNG\n/OutputColor RGB\n");
        TMainForm w(file);
        // On a narrow screen the pane is hidden at the first start, as
        // firstStartHasEveryCoreAndNoRecentScripts checks, so it is shown explicitly.
        w.PreviewPane->show();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // The release flag is set by the test and read by the thread that composes, hence the
        // atomic. The sequence needs no lock: the slot is connected with this object as its
        // context and so runs in the test's own thread.
        std::atomic<int> shown{-1};
        std::atomic<bool> release{false};
        QList<int> sequence;
        connect(w.PreviewPane, &TPreviewPane::frameshown, this, [&](int f) {
            shown = f;
            sequence << f;
        });
        buildhooks hooks = realbuildhooks();
        // The original function is taken out before the member is replaced, and the replacement
        // calls that copy. Calling hooks.composeframe from inside would lead back into the
        // replacement.
        auto compose = hooks.composeframe;
        hooks.composeframe = [&, compose](const tscene& scene, const framesettings& out,
                                          framecontext& ctx, int32_t frame) {
            // Frames count from 0, so 4 is the fifth. The loop gives up after limit rounds of at
            // least a millisecond, so a test that fails before setting the flag does not hold the
            // build for good.
            if (frame == 4)
                for (int i = 0; i < limit && !release; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            compose(scene, out, ctx, frame);
        };
        w.sethooks(hooks);
        // The build() helper cannot be used here, because it waits for an end that does not come
        // while frame 4 is held.
        QSignalSpy ended(&w, &TMainForm::buildended);
        w.buildaction->trigger();
        // Frames 0 to 3 are finished; the pane shows the newest it could take.
        QTRY_VERIFY_WITH_TIMEOUT(w.PreviewPane->progress->value() == 4, limit);
        QVERIFY(w.building());
        QCOMPARE(w.PreviewPane->progress->maximum(), 8);
        // The pane may lag behind the progress bar or skip frames, so at this point any finished
        // frame will do. The next line then waits until the newest of them, frame 3, has arrived.
        QVERIFY(shown >= 0 && shown <= 3);
        QTRY_COMPARE_WITH_TIMEOUT(int(shown), 3, limit);
        QVERIFY(near(middle(w.PreviewPane->image()), shade(3), 0));
        // The caption gives the frame's number counted from 0 and its place counted from 1, so
        // frame 3 is the 4th of 8.
        QVERIFY(w.PreviewPane->caption->text().startsWith(QStringLiteral("Frame 3 (4 of 8")));
        // Pictures are saved only when the variable names a folder. This one is taken while the
        // build is still held, as it would show the finished state after the release.
        if (qEnvironmentVariableIsSet("ORX_SCREENSHOTS")) {
            w.resize(1100, 560);
            QTest::qWait(50);
            w.grab().save(qEnvironmentVariable("ORX_SCREENSHOTS") +
                          QStringLiteral("/building.png"));
        }
        release = true;
        QVERIFY(ended.count() == 1 || ended.wait(limit));
        QCOMPARE(w.lastbuild().result, buildresult::done);
        // The progress counts finished frames.
        QCOMPARE(w.PreviewPane->progress->maximum(), 8);
        QCOMPARE(w.PreviewPane->progress->value(), 8);
        QVERIFY(w.PreviewPane->progress->isHidden()); // playback needs no progress
        // Frames come in order, the build's last one among them, and then the output's first.
        QVERIFY(std::is_sorted(sequence.begin(), sequence.end() - 1));
        QVERIFY2(sequence.size() >= 3 && sequence.at(sequence.size() - 2) == 7 &&
                     sequence.last() == 0,
                 qPrintable(QDebug::toString(sequence)));
        // After the build the pane holds the output, first frame on show.
        QCOMPARE(w.PreviewPane->framecount(), 8);
        QCOMPARE(w.PreviewPane->currentframe(), 0);
        QVERIFY(near(middle(w.PreviewPane->image()), shade(0), 0));
    }

    void playShowsTheFramesOfAFlicInOrderAtItsSpeed_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<int>("interval");
        // The number given with /FlicSpeed is expected back unchanged as the playing interval;
        // without the line, playback uses defaultinterval.
        QTest::newRow("speed 40") << QByteArray("/FlicSpeed 40\n") << 40;
        QTest::newRow("no speed") << QByteArray() << defaultinterval;
    }
    void playShowsTheFramesOfAFlicInOrderAtItsSpeed() {
        QFETCH(QByteArray, options);
        QFETCH(int, interval);
        TMainForm w;
        buildflic(w, 6, options);
        QVERIFY(QFileInfo::exists(QString::fromStdString(w.lastbuild().animationfile)));
        QCOMPARE(w.PreviewPane->currentframe(), 0);
        QList<int> frames;
        QList<QRgb> colours;
        // Connected only after buildflic() is through, so that the frames shown during the build
        // and on loading do not get into the lists.
        connect(w.PreviewPane, &TPreviewPane::frameshown, this, [&](int f) {
            frames << f;
            colours << middle(w.PreviewPane->image());
        });
        w.PreviewPane->playbutton->click();
        QVERIFY(w.PreviewPane->playing());
        QCOMPARE(w.PreviewPane->playinterval(), interval);
        QTRY_VERIFY_WITH_TIMEOUT(!w.PreviewPane->playing(), limit);
        // Frame 0 is already on show when play starts and is not announced again, so the list
        // begins at 1. Without Loop, playback stops by itself at the last frame, which is what the
        // wait above relies on.
        QCOMPARE(frames, (QList<int>{1, 2, 3, 4, 5}));
        for (int k = 0; k < frames.size(); ++k)
            QVERIFY2(near(colours[k], shade(k + 1), 6), qPrintable(QString::number(k)));

        // With Loop on, play goes round to the first frame again.
        frames.clear();
        // The pane still stands on frame 5, where the first run ended, so playing again starts
        // over at 0. Seven frames are needed to see it go round.
        w.PreviewPane->loopbox->setChecked(true);
        w.PreviewPane->play();
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 7, limit);
        w.PreviewPane->pause();
        // More frames may come in before pause() takes effect, so only the first seven are
        // compared.
        QCOMPARE(frames.mid(0, 7), (QList<int>{0, 1, 2, 3, 4, 5, 0}));

        if (qEnvironmentVariableIsSet("ORX_SCREENSHOTS")) {
            w.PreviewPane->show();
            w.resize(1100, 560);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.PreviewPane->seek(3);
            w.grab().save(qEnvironmentVariable("ORX_SCREENSHOTS") +
                          QStringLiteral("/playback.png"));
        }
    }

    // The other outputs of a build play as well: AVI through our FFmpeg layer, and picture
    // sequences from the files written, each read by its format's reader.
    void otherOutputsPlay_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<int>("tolerance");
        // The tolerance says how far a channel may be from the source colour. Rows with 0 must
        // give the colour back exactly; AVI with its default handler, PCX and JPG get some leeway.
        QTest::newRow("avi") << QByteArray("/OutputFormat AVI\n/OutputColor RGB\n") << 24;
        QTest::newRow("uncompressed avi")
            << QByteArray("/OutputFormat AVI\n/OutputColor RGB\n/AVIFccHandler \"DIB \"\n") << 0;
        QTest::newRow("png") << QByteArray("/OutputFormat PNG\n/OutputColor RGB\n") << 0;
        QTest::newRow("tga") << QByteArray("/OutputFormat TGA\n/OutputColor RGB\n") << 0;
        QTest::newRow("pcx") << QByteArray("/OutputFormat PCX\n") << 6;
        QTest::newRow("jpg") << QByteArray("/OutputFormat JPG\n/JPGQuality 95\n") << 12;
    }
    void otherOutputsPlay() {
        QFETCH(QByteArray, options);
        QFETCH(int, tolerance);
        for (int k = 0; k < 4; ++k) writeshade(path(QStringLiteral("f%1.png").arg(k)), k, 32, 24);
        const QString file = path(QStringLiteral("OUT.SCR"));
        writefile(file, "F*.PNG\n" + options);
        TMainForm w(file);
        build(w);
        QCOMPARE(w.lastbuild().result, buildresult::done);
        QCOMPARE(w.PreviewPane->framecount(), 4);
        QCOMPARE(w.PreviewPane->currentframe(), 0);
        for (int k = 0; k < 4; ++k) {
            w.PreviewPane->seek(k);
            QCOMPARE(w.PreviewPane->image().size(), QSize(32, 24));
            QVERIFY2(near(centre(w.PreviewPane->image()), shade(k), tolerance),
                     qPrintable(QString::number(k)));
        }
        // The loop above ended on the last frame. Going back to 0 makes play() run through the
        // file once and stop at frame 3.
        w.PreviewPane->seek(0);
        w.PreviewPane->play();
        QCOMPARE(w.PreviewPane->playinterval(), defaultinterval);
        QTRY_VERIFY_WITH_TIMEOUT(!w.PreviewPane->playing(), limit);
        QCOMPARE(w.PreviewPane->currentframe(), 3);
    }

    // Animations the ffmpeg command wrote play through the FFmpeg libraries: every frame,
    // in order, at the file's rate, also after a step back.
    void moviesTheFfmpegCommandWrotePlay_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("codec");
        QTest::addColumn<int>("tolerance");
        // Two measures are kept apart: tolerance is the distance allowed from the colour that was
        // drawn, which depends on the codec, while exact is the distance allowed from ffmpeg's own
        // decoding of the same file. The latter is 0 in all four rows, so the reader has to agree
        // with the command pixel for pixel.
        QTest::addColumn<int>("exact");
        // Without a palette of its own, ffmpeg writes GIF in 3-3-2 bits of colour.
        QTest::newRow("gif") << QStringLiteral("out.gif") << QStringList{} << 40 << 0;
        QTest::newRow("apng") << QStringLiteral("out.apng")
                              << QStringList{QStringLiteral("-f"), QStringLiteral("apng")} << 0
                              << 0;
        QTest::newRow("mp4") << QStringLiteral("out.mp4")
                             << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}
                             << 12 << 0;
        QTest::newRow("webm") << QStringLiteral("out.webm")
                              << QStringList{QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
                                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}
                              << 12 << 0;
    }
    void moviesTheFfmpegCommandWrotePlay() {
        QFETCH(QString, file);
        QFETCH(QStringList, codec);
        QFETCH(int, tolerance);
        QFETCH(int, exact);
        // Both sides of the 32 by 24 frames are even, which the yuv420p rows need, as that format
        // stores colour at half the width and height.
        for (int k = 0; k < 5; ++k) writeshade(path(QStringLiteral("m%1.png").arg(k)), k, 32, 24);
        QProcess ffmpeg;
        ffmpeg.setWorkingDirectory(path(QString()));
        // ffmpeg applies options to the next file on its command line, so the rate stands before
        // -i and the codec options between the input and the output name. File names are relative
        // to the working directory set above.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"),
                                 QStringLiteral("error"), QStringLiteral("-framerate"),
                                 QStringLiteral("10"), QStringLiteral("-i"),
                                 QStringLiteral("m%d.png")} +
                         codec + QStringList{file});
        // waitForFinished() also returns false when the program could not be started, so this test
        // needs an ffmpeg on the search path, built with the encoders named in the table.
        QVERIFY2(ffmpeg.waitForFinished(limit), "ffmpeg did not end");
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());

        // The ffmpeg command's own decoding of the file, frame by frame.
        QProcess decode;
        decode.setWorkingDirectory(path(QString()));
        // Numbering has to start at 0 here, since ffmpeg would otherwise call the first picture
        // o1.png and each comparison below would be with the wrong frame.
        decode.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-i"), file, QStringLiteral("-start_number"),
                      QStringLiteral("0"), QStringLiteral("o%d.png")});
        QVERIFY2(decode.waitForFinished(limit), "ffmpeg did not end");
        QCOMPARE(decode.exitCode(), 0);

        auto source = moviesource(path(file).toStdString());
        QVERIFY(source);
        QCOMPARE(source->count(), 5);
        // Ten frames a second, as given to ffmpeg, make 1000 / 10 = 100 milliseconds a frame.
        QCOMPARE(source->interval(), 100);
        // After the last frame the order goes back to 2 and then to 1. Most of these formats store
        // frames as changes to earlier ones, so a reader that only moves forward would fail on
        // these two.
        for (int k : {0, 1, 2, 3, 4, 2, 1}) {
            picturerec pic;
            QVERIFY(source->read(k, pic));
            const QImage image = framepicture(pic);
            // The caller owns what read() filled in. The QImage is used after this, so it must not
            // share the picture's memory.
            freepicture(pic);
            QCOMPARE(image.size(), QSize(32, 24));
            QVERIFY2(near(centre(image), shade(k), tolerance), qPrintable(QString::number(k)));
            const QImage oracle = QImage(path(QStringLiteral("o%1.png").arg(k)))
                                      .convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(oracle.size(), image.size());
            int worst = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb a = image.pixel(x, y), b = oracle.pixel(x, y);
                    // Keeps the largest difference found in any channel of any pixel, so a single
                    // wrong pixel shows up and is not averaged away.
                    worst =
                        std::max({worst, std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                }
            QVERIFY2(worst <= exact,
                     qPrintable(QStringLiteral("frame %1 differs by %2").arg(k).arg(worst)));
        }
        picturerec none;
        // Frame 5 is one past the end, which read() must refuse. The line after asks for a file
        // that was not written, for which there must be no source.
        QVERIFY(!source->read(5, none));
        QVERIFY(!moviesource(path(QStringLiteral("m0.pngx")).toStdString()));
    }

    void sliderAndStepButtonsSeek() {
        TMainForm w;
        buildflic(w, 5, QByteArray());
        QSignalSpy shown(w.PreviewPane, &TPreviewPane::frameshown);
        w.PreviewPane->slider->setValue(3);
        QCOMPARE(w.PreviewPane->currentframe(), 3);
        // Moving the slider shows the frame, and showing a frame also sets the slider. Exactly one
        // signal means that this circle does not show the frame twice.
        QCOMPARE(shown.count(), 1);
        QVERIFY(near(middle(w.PreviewPane->image()), shade(3), 6));
        // Frame 3 is the fourth of five, as the caption counts from 1.
        QVERIFY(w.PreviewPane->caption->text().contains(QStringLiteral("4 of 5")));
        QVERIFY(w.PreviewPane->caption->text().contains(QStringLiteral("16 x 12")));
        w.PreviewPane->forwardbutton->click();
        QCOMPARE(w.PreviewPane->currentframe(), 4);
        QCOMPARE(w.PreviewPane->slider->value(), 4);
        w.PreviewPane->forwardbutton->click(); // the last frame stays
        QCOMPARE(w.PreviewPane->currentframe(), 4);
        w.PreviewPane->backbutton->click();
        w.PreviewPane->backbutton->click();
        QCOMPARE(w.PreviewPane->currentframe(), 2);
        QVERIFY(near(middle(w.PreviewPane->image()), shade(2), 6));
    }

    // The frame Preview frame shows is the one the command line writes for that number.
    void previewFrameShowsTheFrameOrxBuildWrites() {
        for (int k = 0; k < 4; ++k) writegradient(path(QStringLiteral("g%1.png").arg(k)), k);
        const QString file = path(QStringLiteral("SEQ.SCR"));
        // The two /LOC lines and a resolution of 24 by 18, larger than the 20 by 14 pictures, make
        // the output differ from the files read. A preview that merely loaded picture n would not
        // pass.
        writefile(file, "G*.PNG\n/LOC 3,2,0\n/LOC -2,1,3\n/OutputFormat PNG\n/OutputColor RGB\n"
                        "/Resolution Manual 24,18\n");
        QProcess orx;
        orx.setWorkingDirectory(path(QString()));
        // The command line program is expected in the same folder as the test program. It runs
        // first, so that its files are there to compare with.
        orx.start(QCoreApplication::applicationDirPath() + QStringLiteral("/orx"),
                  {QStringLiteral("build"), file});
        QVERIFY2(orx.waitForFinished(limit), "orx build did not end");
        QCOMPARE(orx.exitCode(), 0);

        TMainForm w(file);
        // The numbers are out of order on purpose: a frame must come out the same whether or not
        // the ones before it were asked for.
        for (int n : {2, 0, 3}) {
            w.PreviewPane->framebox->setValue(n);
            w.previewaction->trigger();
            QImage written(path(QStringLiteral("out0000%1.png").arg(n)));
            QVERIFY(!written.isNull());
            // Both images are brought to one format without alpha, because QImage's comparison is
            // about pixels and would otherwise depend on how each was loaded.
            written = written.convertToFormat(QImage::Format_RGB32);
            const QImage shown = w.PreviewPane->image().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(shown.size(), written.size());
            QCOMPARE(shown, written);
            QCOMPARE(w.PreviewPane->currentframe(), n);
        }
        QCOMPARE(w.previewparses, 1); // the parse is kept while the script stays
        // Four pictures give frames 0 to 3, so there must be no file for a fifth.
        QVERIFY(!QFile::exists(path(QStringLiteral("out00004.png"))));

        // A changed script is parsed again, and shows what it now says.
        const QImage before = w.PreviewPane->image();
        w.ScriptEditor->setPlainText(QStringLiteral("G3.PNG"));
        QVERIFY(w.previewframe(0));
        QCOMPARE(w.previewparses, 2);
        QCOMPARE(w.PreviewPane->currentframe(), 0);
        QVERIFY(w.PreviewPane->image() != before);
    }

    // Preview frame's messages are shown and mark their line, but a fatal one does not end
    // the program, and the status box keeps what the last build said.
    void previewFrameOfAFaultyScriptKeepsTheWindow() {
        writeshade(path(QStringLiteral("f0.png")), 0);
        const QString file = path(QStringLiteral("BAD.SCR"));
        writefile(file, "F0.PNG\n/I\n/OutputFormat PNG\n");
        TMainForm w(file);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The text is planted here and looked for again at the end, which shows whether the
        // preview has written to the box.
        w.outbox->setPlainText(QStringLiteral("Done, total time:5 ms."));
        QStringList asked;
        // The answer must be in place before previewframe() is called, as a message box would
        // otherwise wait for a user. Every box is accepted and its text kept, so the comparison
        // below also shows that there was just one.
        tanswer<QMessageBox> box(
            [&](QMessageBox* b) {
                asked << b->text();
                b->accept();
            },
            tanswer<QMessageBox>::every);
        // The preview reports success in spite of the message, and the picture is shown as if the
        // faulty /I line were not there.
        QVERIFY(w.previewframe(0));
        QCOMPARE(asked, QStringList{QStringLiteral("Error: You must supply a number with /I.")});
        // Lines count from 0, so this is the /I line.
        QCOMPARE(w.ScriptEditor->markedline(), 1);
        QVERIFY(near(middle(w.PreviewPane->image()), shade(0), 0));
        // Gives the event loop time to run anything the message may have queued, such as a request
        // to close, before the window is checked.
        QTest::qWait(50);
        QVERIFY(w.isVisible());
        QCOMPARE(w.outbox->toPlainText(), QStringLiteral("Done, total time:5 ms."));
    }

    void highlighterTokenTable_data() {
        using K = scripttoken;
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::vector<scriptspan>>("spans");
        // A span is a start column counted from 0, a length and a kind. Columns between spans,
        // such as blanks and the commas between numbers, belong to none.
        QTest::newRow("pattern") << QStringLiteral("pics\\a*.tga")
                                 << std::vector<scriptspan>{{0, 11, K::filename}};
        // Two blanks come first, so the name takes columns 2 to 9 and the selector, colon
        // included, 10 to 13. The blank at the end is left out.
        QTest::newRow("selector") << QStringLiteral("  anim.flc:3,9 ")
                                  << std::vector<scriptspan>{{2, 8, K::filename},
                                                             {10, 4, K::selector}};
        // With no frame numbers after it, the colon counts as part of the name, which makes 9
        // characters.
        QTest::newRow("selector without frames")
            << QStringLiteral("anim.flc:") << std::vector<scriptspan>{{0, 9, K::filename}};
        // The sign and the decimal point belong to the number: -20.5 starts at column 8 and is 5
        // long.
        QTest::newRow("location") << QStringLiteral("/LOC 10,-20.5,3")
                                  << std::vector<scriptspan>{{0, 4, K::knownswitch},
                                                             {5, 2, K::number},
                                                             {8, 5, K::number},
                                                             {14, 1, K::number}};
        QTest::newRow("dash and lower case")
            << QStringLiteral("-k2.5")
            << std::vector<scriptspan>{{0, 2, K::knownswitch}, {2, 3, K::number}};
        QTest::newRow("colour") << QStringLiteral("/ck255,0,7")
                                << std::vector<scriptspan>{{0, 3, K::knownswitch},
                                                           {3, 3, K::number},
                                                           {7, 1, K::number},
                                                           {9, 1, K::number}};
        QTest::newRow("sort order")
            << QStringLiteral("/-") << std::vector<scriptspan>{{0, 2, K::knownswitch}};
        QTest::newRow("layer") << QStringLiteral("/L")
                               << std::vector<scriptspan>{{0, 2, K::knownswitch}};
        // An unknown switch is marked up to the end of the line, argument included, and its number
        // gets no span of its own.
        QTest::newRow("unknown") << QStringLiteral("/XYZ 5")
                                 << std::vector<scriptspan>{{0, 6, K::unknownswitch}};
        QTest::newRow("unknown near a known one")
            << QStringLiteral("/BLUES") << std::vector<scriptspan>{{0, 6, K::unknownswitch}};
        QTest::newRow("option") << QStringLiteral("/OutputFormat PNG")
                                << std::vector<scriptspan>{{0, 17, K::option}};
        // The whole line is marked as an option even though the value is not a number; the
        // highlighter does not judge values.
        QTest::newRow("option with a bad value")
            << QStringLiteral("/JPGQuality high") << std::vector<scriptspan>{{0, 16, K::option}};
        QTest::newRow("empty") << QStringLiteral("   ") << std::vector<scriptspan>{};
    }
    void highlighterTokenTable() {
        QFETCH(QString, line);
        QFETCH(std::vector<scriptspan>, spans);
        TScriptEditor editor;
        const std::vector<scriptspan> got = editor.highlighter->tokens(line);
        // The sizes are compared first, so that the loop below can index both lists with the same
        // i.
        QCOMPARE(got.size(), spans.size());
        for (size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].start, spans[i].start);
            QCOMPARE(got[i].length, spans[i].length);
            QCOMPARE(int(got[i].kind), int(spans[i].kind));
        }
        // The colours reach the editor's text.
        editor.setPlainText(line);
        // Highlighting is kept in the layout of the text block, not in the characters' own
        // formats, so this is where to look. The line is the only one in the editor, hence the
        // first block.
        const QList<QTextLayout::FormatRange> formats =
            editor.document()->firstBlock().layout()->formats();
        QCOMPARE(size_t(formats.size()), spans.size());
    }

    // A switch is marked unknown exactly where the parser itself stops at it.
    void unknownSwitchesAreTheOnesTheParserRejects() {
        // Besides plain switches the list has names with letters added, such as /BLUES and /FLDX,
        // names cut short, such as /LA and /C, and bare signs. Disagreement in either direction
        // fails.
        const char* lines[] = {
            "/SFI",      "/UFI",  "/K",    "/K2",      "/NM",      "/LOC 1,2", "/ROT 5", "/FLD",
            "/FLDE",     "/FLDX", "/LT",   "/LB",      "/LL",      "/LR",      "/LX",    "/L",
            "/LA",       "/CA",   "/CH1",  "/CK1,2,3", "/CC1,2,3", "/BLUE",    "/BLUES", "/GREEN",
            "/GREENISH", "/RED",  "/REDO", "/ALPHA",   "/A",       "/AA",      "/CL1,2", "/C",
            "/INV",      "/INVR", "/I5",   "/REP3",    "/RX",      "/ROTX",    "/O",     "/FADE3",
            "/FP",       "/GA2",  "/G",    "/M",       "/Q",       "/V",       "/SC2,2", "/S",
            "/P",        "/B",    "/D",    "/E",       "/H",       "/J",       "/N",     "/T",
            "/U",        "/W",    "/X",    "/Y",       "/Z",       "/1",       "/",      "/+",
            "/-",        "-X",    "-K",
        };
        for (const char* line : lines) {
            // Each line gets a new host and a new state, so no message or setting carries over
            // from the one before. The state keeps a pointer to the host, which is why the host is
            // declared first and destroyed last.
            trecordinghost h;
            buildstate bs;
            bs.context.host = &h;
            bs.editor.lines = {line};
            parse(bs);
            bool rejected = false;
            for (const std::string& m : h.messages)
                if (m.rfind("Invalid parameter: ", 0) == 0) rejected = true;
            QVERIFY2(knownswitch(normalisedline(QString::fromLatin1(line))) == !rejected, line);
        }
    }

    // A message of the parse puts the cursor on the line it is about and marks it; an edit
    // elsewhere moves the mark along, an edit of the line takes it away.
    void parseMessageMovesTheCursorToItsLine_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("message");
        QTest::newRow("invalid switch") << QByteArray("F0.PNG\n/LOC 1\n  /xyz\nF1.PNG") << 2
                                        << QStringLiteral("Invalid parameter: /XYZ");
        QTest::newRow("missing picture") << QByteArray("F0.PNG\nNONE.PNG\nF1.PNG") << 1
                                         << QStringLiteral("Error: No Input File[s] Matching");
        // Lines that read alike: the messages come in line order, the last names line 3.
        QTest::newRow("the same line twice")
            << QByteArray("none.png\nF0.PNG\nF1.PNG\n  NONE.PNG") << 3
            << QStringLiteral("Error: No Input File[s] Matching");
        // A script that is not UTF-8 is shown byte for byte, and its lines found so.
        QTest::newRow("not utf-8") << QByteArray("F0.PNG\nF1.PNG\nCAF\xC9 \xE0.PNG") << 2
                                   << QStringLiteral("Error: No Input File[s] Matching");
    }
    void parseMessageMovesTheCursorToItsLine() {
        QFETCH(QByteArray, script);
        QFETCH(int, line);
        QFETCH(QString, message);
        writeshade(path(QStringLiteral("f0.png")), 0);
        writeshade(path(QStringLiteral("f1.png")), 1);
        const QString file = path(QStringLiteral("ERR.SCR"));
        // The output format is added after the script, so the line numbers in the table stay
        // valid.
        writefile(file, script + "\n/OutputFormat PNG\n");
        TMainForm w(file);
        w.show();
        QString asked;
        tanswer<QMessageBox> box(
            [&](QMessageBox* b) {
                // The texts of all boxes are joined, so the test below looks at the beginning
                // only, which is the first message.
                asked += b->text();
                b->accept();
            },
            tanswer<QMessageBox>::every);
        build(w);
        QVERIFY2(asked.startsWith(message), qPrintable(asked));
        QCOMPARE(w.ScriptEditor->textCursor().blockNumber(), line);
        QCOMPARE(w.ScriptEditor->markedline(), line);

        QTextCursor top(w.ScriptEditor->document());
        top.insertText(QStringLiteral("\n"));
        QCOMPARE(w.ScriptEditor->markedline(), line + 1);
        QTextCursor at(w.ScriptEditor->document()->findBlockByNumber(line + 1));
        at.movePosition(QTextCursor::EndOfBlock);
        // Even a blank at the end, which does not change what the line means, counts as an edit of
        // it. The mark is then -1, for none, and its colouring has to go with it.
        at.insertText(QStringLiteral(" "));
        QCOMPARE(w.ScriptEditor->markedline(), -1);
        QVERIFY(w.ScriptEditor->extraSelections().isEmpty());
    }

    void paneStateAndRecentScriptsSurviveARestart() {
        QStringList scripts;
        for (int i = 0; i < 10; ++i) {
            scripts << path(QStringLiteral("S%1.SCR").arg(i));
            writefile(scripts.last(), "A.TGA\n");
        }
        QSize size;
        QList<int> split;
        {
            TMainForm w;
            for (const QString& s : scripts) QVERIFY(w.openscript(s));
            w.openscript(scripts.at(3)); // opened again: first in the list, once
            w.PreviewPane->show();
            w.resize(1000, 640);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.splitter->setSizes({300, 200});
            // The splitter fits the sizes asked for to the space it has, so the sizes it settled
            // on are read back for the later comparison.
            split = w.splitter->sizes();
            size = w.size();
            w.setworkers(3);
            QVERIFY(w.close());
        }
        // The list holds eight, newest first. Ten scripts were opened and S3 again at the end, so
        // S3 leads, is missing from its old place between S4 and S2, and S1 and S0 have dropped
        // out.
        const QStringList expected{scripts[3], scripts[9], scripts[8], scripts[7],
                                   scripts[6], scripts[5], scripts[4], scripts[2]};
        {
            TMainForm w;
            QCOMPARE(w.recentscripts(), expected);
            QCOMPARE(w.recentmenu->actions().size(), 8);
            QCOMPARE(w.recentmenu->actions().first()->data().toString(), scripts[3]);
            QVERIFY(!w.PreviewPane->isHidden());
            QCOMPARE(w.workers(), 3);
            // The sizes are compared only after the window is on screen, since the layout is not
            // settled before that.
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(w.size(), size);
            QCOMPARE(w.splitter->sizes(), split);
            // A recent script opens from the menu.
            w.recentmenu->actions().at(2)->trigger();
            QCOMPARE(w.scriptname, scripts[8]);
            w.PreviewPane->hide();
            QVERIFY(w.close());
        }
        TMainForm w;
        QVERIFY(w.PreviewPane->isHidden());
        QCOMPARE(w.recentscripts().first(), scripts[8]);
    }

    void firstStartHasEveryCoreAndNoRecentScripts() {
        TMainForm w;
        // 0 is the value before any choice has been made, and also the least that the dialog in
        // the next test accepts.
        QCOMPARE(w.workers(), 0);
        QVERIFY(w.recentscripts().isEmpty());
        QVERIFY(!w.recentmenu->isEnabled());
        QCOMPARE(w.previewaction->shortcut(), QKeySequence(Qt::Key_F8));
        // The pane comes up at the first start where the screen has room for it.
        QCOMPARE(w.PreviewPane->isHidden(), w.screen()->availableGeometry().width() < 1200);
    }

    void workersAreChosenInTheirDialog() {
        TMainForm w;
        // The answer is set up before the action is triggered, because trigger() does not return
        // until the dialog is closed.
        tanswer<QInputDialog> choose([](QInputDialog* d) {
            QCOMPARE(d->intValue(), 0);
            QCOMPARE(d->intMinimum(), 0);
            d->setIntValue(4);
            d->accept();
        });
        w.workersaction->trigger();
        QCOMPARE(choose.answered, 1);
        QCOMPARE(w.workers(), 4);
        // A new number is typed in before the dialog is cancelled, so a window that took the value
        // without looking at the result would end up with 9.
        tanswer<QInputDialog> cancel([](QInputDialog* d) {
            d->setIntValue(9);
            d->reject();
        });
        w.workersaction->trigger();
        QCOMPARE(w.workers(), 4);
    }

    // The margin is as wide as the largest line number needs.
    void lineNumbersHaveRoomForTheLastLine() {
        TScriptEditor editor;
        editor.setPlainText(QStringLiteral("A\nB"));
        const int two = editor.linenumberwidth();
        // Measures the space really left free to the left of the text. Comparing it with
        // linenumberwidth() shows that the layout follows the computed width and was updated when
        // the text changed.
        auto margin = [&] { return editor.viewport()->x() - editor.contentsRect().left(); };
        QCOMPARE(margin(), two);
        QStringList lines;
        // The last line number goes from one digit to four, so the margin has to grow.
        for (int i = 0; i < 1000; ++i) lines << QStringLiteral("A.TGA");
        editor.setPlainText(lines.join(QLatin1Char('\n')));
        QVERIFY(editor.linenumberwidth() > two);
        QCOMPARE(margin(), editor.linenumberwidth());
    }

    void droppedPicturesAreAddedAndADroppedScriptOpens() {
        QDir().mkpath(path(QStringLiteral("pics")));
        const QString a = path(QStringLiteral("pics/sky.png"));
        const QString script = path(QStringLiteral("DROP.SCR"));
        // These bytes are no picture, which does not matter: dropping a picture only adds its name
        // to the script.
        writefile(a, "x");
        writefile(script, "B.TGA\n");
        TMainForm w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ScriptEditor->setPlainText(QStringLiteral("/X 10"));
        // Cleared so that the check after the first drop proves that the drop itself marked the
        // script as changed.
        w.ScriptEditor->document()->setModified(false);
        auto drop = [&](const QList<QUrl>& urls) {
            QMimeData data;
            data.setUrls(urls);
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            // A drop must be preceded by its enter event, as in a real drag. Both go to the
            // viewport, which is the widget that receives them in a scrolling text editor.
            QCoreApplication::sendEvent(w.ScriptEditor->viewport(), &enter);
            QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(w.ScriptEditor->viewport(), &event);
        };
        drop({QUrl::fromLocalFile(a)});
        // The name is added in capitals with backslashes, so the entry ends in \PICS\SKY.PNG. It
        // goes on a line of its own although the text before it had no line end.
        QString name = a.toUpper();
        name.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QCOMPARE(w.ScriptEditor->toPlainText(), QStringLiteral("/X 10\n") + name);
        QVERIFY(w.ScriptEditor->document()->isModified());

        // The first drop left the script changed, so opening another one asks a question first. No
        // lets the opening go on, and the count shows that it was asked once.
        tanswer<QMessageBox> keep([](QMessageBox* b) { orxtest::press(b, QMessageBox::No); });
        drop({QUrl::fromLocalFile(script)});
        QCOMPARE(keep.answered, 1);
        QCOMPARE(w.scriptname, script);
        QCOMPARE(w.ScriptEditor->toPlainText(), QStringLiteral("B.TGA"));
    }
};

// Makes the application object and runs the slots. Since the class is declared in this source file
// and not in a header, its moc output has to be included here, after the class.
QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
