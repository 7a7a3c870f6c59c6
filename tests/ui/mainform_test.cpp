// The main window driven through its real widgets and dialogs on the offscreen platform.
#include "anim/flicread.h"
#include "formats/png.h"
#include "image/stream.h"
#include "support/pictures.h"
#include "ui/orxmain.h"
#include "ui/qthost.h"
#include "uitest.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

using namespace orx;
using orxtest::choosefile;
using orxtest::press;
using orxtest::tanswer;

namespace {

// QVERIFY returns from this helper alone, so a file that cannot be opened marks the test failed
// but the caller runs on. WriteOnly empties a file that is already there, and the QFile closes
// itself at the end of the scope, which puts the bytes on disk before the caller goes on.
void writefile(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file and an empty one both come back as an empty array, so a startsWith check on a
// file that was not written is simply false.
QByteArray readfile(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a 16 x 12 RGB picture of one colour; shade 200 gives the pixel bytes 200, 55, 40, so
// pictures of different shades differ in each pixel. The picture is freed by hand here. The Flic
// size checked in the stop test is this 16 x 12.
void writepicture(const QString& name, uint8_t shade) {
    picturerec p = orxtest::solid(RGB, 16, 12, {shade, uint8_t(255 - shade), 40});
    toutputfilestream f(name.toStdString());
    writepng(f, name.toStdString(), p);
    f.close();
    freepicture(p);
}

} // namespace

// Qt Test runs the private slots as tests in the order they stand, with init() before and
// cleanup() after each run, once per row where a slot has a partner ending in _data. The tests
// share no window: each makes its own TMainForm, so what one run leaves for the next start can
// only come through files in the folder, which is new for each run too.
class MainFormTest : public QObject {
    Q_OBJECT

  private:
    // Made anew in init() and gone after cleanup(), so path() must not be called outside a running
    // test. path() of an empty name is the folder itself.
    std::unique_ptr<orxtest::tconfigfolder> config;
    std::unique_ptr<orxtest::tdialogwatch> watch;
    QString path(const QString& name) const { return config->path(name); }

  private slots:
    // Without this Qt takes the name of the test executable as application name. The window title
    // and the settings path expected below both contain "orx".
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("orx")); }
    void init() {
        config = std::make_unique<orxtest::tconfigfolder>();
        watch = std::make_unique<orxtest::tdialogwatch>();
    }
    // Taken down in the reverse order of init(): the watch goes while the folder still exists.
    void cleanup() {
        watch.reset();
        config.reset();
    }

    void firstStartIsUntitled() {
        // The precondition of a first start: with a settings file present the window could load a
        // last script instead of coming up untitled.
        QVERIFY(!QFile::exists(settingsfilename()));
        TMainForm w;
        QVERIFY(w.windowTitle().endsWith(QStringLiteral(": [*Untitled Project*]")));
        QCOMPARE(w.windowTitle(), QStringLiteral("orx: [*Untitled Project*]"));
        QVERIFY(w.ScriptEditor->toPlainText().isEmpty());
        QCOMPARE(w.OptDisplay->toPlainText(),
                 QStringLiteral("Flic format\n8-bit colormapped\nAutomatic resolution"));
        QCOMPARE(w.buildaction->toolTip(), QStringLiteral("Build"));
        QCOMPARE(w.buildaction->shortcut(), QKeySequence(Qt::Key_F9));
        QVERIFY(!w.buildaction->icon().isNull());
    }

    // The options box shows each of its lines whole, also the longest texts and a long path.
    void optionsBoxShowsEveryLineWhole() {
        TMainForm w;
        // These values go straight into the state, which the widgets do not follow by themselves,
        // so DisplayOptions() has to be called before the box is looked at.
        w.bs.outputfilepath = "/home/anna/pictures/animations/out";
        w.bs.outputfilename = "walkcycle";
        w.bs.outputcolor = RGBA16;
        w.bs.resolutionmode = 2;
        w.bs.outputwidth = 1280;
        w.bs.outputheight = 1024;
        w.DisplayOptions();
        w.show();
        // Widgets get their final sizes only once the window is shown, and the scroll ranges below
        // depend on those sizes.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.OptDisplay->toPlainText().contains(QStringLiteral("64-bit truecolor w/ alpha")));
        // A scroll bar with a maximum of 0 has nowhere to go, so the text fits the box in that
        // direction.
        QCOMPARE(w.OptDisplay->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(w.OptDisplay->verticalScrollBar()->maximum(), 0);
    }

    // Save on an untitled script is Save as; the next start loads what was saved.
    void saveUntitledThenRestart() {
        // The inner scope matters: the first window is destroyed before the settings are read and
        // before the second window starts, as when the program is ended and run again.
        const QString file = path(QStringLiteral("A.SCR"));
        {
            TMainForm w;
            w.ScriptEditor->setPlainText(QStringLiteral("A.TGA\nB.TGA"));
            // 90 differs from the default of 75, so finding it in the file and again after the
            // restart shows that it was really saved and loaded.
            w.bs.jpgquality = 90;
            // The answer has to be in place before the action is triggered. The dialog is opened
            // and closed inside trigger(), and the count of answers is read right after it.
            tanswer<QFileDialog> save([&](QFileDialog* d) {
                QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
                QCOMPARE(d->nameFilters(), QStringList{QStringLiteral("ORX script files (*.SCR)")});
                choosefile(d, file);
            });
            w.saveaction->trigger();
            QCOMPARE(save.answered, 1);
            QCOMPARE(w.scriptname, file);
            QVERIFY(w.windowTitle().endsWith(QStringLiteral(": [A.SCR]")));
            QVERIFY(!w.ScriptEditor->document()->isModified());
            const QByteArray saved = readfile(file);
            // The script text comes first and the settings follow as option lines. The text typed
            // has no newline at its end, yet B.TGA must be closed by one, or the first option
            // would run into the name.
            QVERIFY(saved.startsWith("A.TGA\nB.TGA\n/OutputFormat FLIC\n"));
            QVERIFY(saved.contains("/JPGQuality 90\n"));
        }
        // Read through a QSettings of its own, so the check sees what reached the file and not a
        // value kept in the window.
        QSettings ini(settingsfilename(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Files/LastScript")).toString(), file);
        QVERIFY(settingsfilename().endsWith(QStringLiteral("/orx/RIDORU.INI")));

        TMainForm again;
        QVERIFY(again.windowTitle().endsWith(QStringLiteral(": [A.SCR]")));
        // Loading takes the file apart again: the option lines go into the state and the editor
        // shows the names alone, without the /JPGQuality line that gave the 90 below.
        QCOMPARE(again.ScriptEditor->toPlainText(), QStringLiteral("A.TGA\nB.TGA"));
        QCOMPARE(again.bs.jpgquality, 90);

        // A last script that has gone: an empty untitled start.
        QFile::remove(file);
        // The settings still name A.SCR as the last script here; only the file is missing.
        TMainForm gone;
        QVERIFY(gone.windowTitle().endsWith(QStringLiteral(": [*Untitled Project*]")));
        QVERIFY(gone.ScriptEditor->toPlainText().isEmpty());
    }

    // No and Cancel have the same effect here: nothing is written and Save as reports false.
    void saveAsAsksBeforeOverwriting_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("written");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
    }
    void saveAsAsksBeforeOverwriting() {
        QFETCH(int, answer);
        QFETCH(bool, written);
        const QString file = path(QStringLiteral("B.SCR"));
        // The old content makes the overwrite question appear and also tells afterwards whether
        // the file was replaced.
        writefile(file, "OLD\n");
        TMainForm w;
        w.ScriptEditor->setPlainText(QStringLiteral("NEW"));
        // Two answers wait at the same time and are told apart by dialog type: the file dialog
        // comes first, then the question about the file chosen in it.
        tanswer<QFileDialog> save([&](QFileDialog* d) { choosefile(d, file); });
        QString asked;
        tanswer<QMessageBox> overwrite([&](QMessageBox* box) {
            asked = box->text();
            press(box, QMessageBox::StandardButton(answer));
        });
        QCOMPARE(w.SaveAsButtonClick(), written);
        QCOMPARE(asked, QStringLiteral("OK to overwrite ") + file);
        // Compared with the expected flag instead of verified, so the refused rows check the
        // opposite: the file does not start with NEW and the window does not take over the name.
        QCOMPARE(readfile(file).startsWith("NEW\n"), written);
        QCOMPARE(w.scriptname == file, written);
    }

    void newDiscardsWithoutAQuestion() {
        TMainForm w;
        w.bs.jpgquality = 90;
        // Typed keys are used because they set the modified flag, which setPlainText() leaves
        // cleared. Without unsaved text the missing question would prove nothing.
        QTest::keyClicks(w.ScriptEditor, QStringLiteral("A.TGA"));
        QVERIFY(w.ScriptEditor->document()->isModified());
        // QDialog matches dialogs of whatever kind. Should one appear after all, it is rejected
        // and counted, so the test fails on the count instead of hanging in a modal dialog.
        tanswer<QDialog> anything([](QDialog* d) { d->reject(); });
        w.newaction->trigger();
        QCOMPARE(anything.answered, 0);
        QVERIFY(w.ScriptEditor->toPlainText().isEmpty());
        QVERIFY(!w.ScriptEditor->document()->isModified());
        QVERIFY(w.windowTitle().endsWith(QStringLiteral(": [*Untitled Project*]")));
        // New clears the text but leaves the settings: the 90 stays, where opening a script goes
        // back to the defaults first.
        QCOMPARE(w.bs.jpgquality, 90);
    }

    // The flags are independent: Yes saves and closes, No closes without saving, and Cancel does
    // neither.
    void closingAsksAboutChanges_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true << true;
        QTest::newRow("no") << int(QMessageBox::No) << true << false;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
    }
    void closingAsksAboutChanges() {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        const QString file = path(QStringLiteral("C.SCR"));
        writefile(file, "OLD\n");
        TMainForm w(file);
        w.show();
        // The cursor of a freshly loaded script stands at the start, so the X lands in front of
        // OLD and a saved file begins with XOLD.
        QTest::keyClicks(w.ScriptEditor, QStringLiteral("X"));
        QString asked;
        tanswer<QMessageBox> question([&](QMessageBox* box) {
            asked = box->text();
            press(box, QMessageBox::StandardButton(answer));
        });
        // QWidget::close() returns false when the window turned the closing down, which only
        // Cancel should bring about.
        QCOMPARE(w.close(), closed);
        QCOMPARE(asked, QStringLiteral("Save changes to ") + file + QLatin1Char('?'));
        QCOMPARE(w.isVisible(), !closed);
        QCOMPARE(readfile(file).startsWith("XOLD\n"), saved);

        // Without changes nothing is asked.
        if (!closed) {
            // Reached in the Cancel row alone, where the window is still open with its change.
            // Clearing the flag is enough to let the second close() pass without a question.
            w.ScriptEditor->document()->setModified(false);
            tanswer<QDialog> anything([](QDialog* d) { d->reject(); });
            QVERIFY(w.close());
            QCOMPARE(anything.answered, 0);
        }
    }

    void openResetsTheSettings() {
        const QString first = path(QStringLiteral("Q90.SCR"));
        const QString second = path(QStringLiteral("PLAIN.SCR"));
        const QString bad = path(QStringLiteral("BAD.SCR"));
        // The first script moves two settings away from their defaults and the second names none,
        // so the 75 and FLIC found after opening the second can only come from a reset. The bad
        // script fails in its middle, with names both before and after the faulty line.
        writefile(first, "A.TGA\n/JPGQuality 90\n/OutputFormat PNG\n");
        writefile(second, "B.TGA\n");
        writefile(bad, "C.TGA\n/JPGQuality high\nD.TGA\n");
        TMainForm w;
        // The answer lives for one call, so each opening has its own and the count is 1 each time.
        // The checks inside return only from the lambda they stand in, but still mark the test as
        // failed.
        auto open = [&](const QString& file) {
            tanswer<QFileDialog> pick([&](QFileDialog* d) {
                QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
                choosefile(d, file);
            });
            w.openaction->trigger();
            QCOMPARE(pick.answered, 1);
        };
        open(first);
        QCOMPARE(w.bs.jpgquality, 90);
        QCOMPARE(w.bs.outputformat, uint8_t(fmtpng));
        QCOMPARE(w.ScriptEditor->toPlainText(), QStringLiteral("A.TGA"));
        open(second);
        QCOMPARE(w.bs.jpgquality, 75);
        QCOMPARE(w.bs.outputformat, uint8_t(fmtflic));
        QVERIFY(w.windowTitle().endsWith(QStringLiteral(": [PLAIN.SCR]")));
        QVERIFY(w.OptDisplay->toPlainText().startsWith(QStringLiteral("Flic format")));

        // A file that cannot be read to its end is reported and leaves the window as it was,
        // so that a later Save cannot write half of it over either file.
        QString message;
        tanswer<QMessageBox> refused([&](QMessageBox* box) {
            message = box->text();
            box->accept();
        });
        open(bad);
        QCOMPARE(refused.answered, 1);
        QVERIFY2(message.contains(QStringLiteral("'high' is not a valid integer value")),
                 qPrintable(message));
        QCOMPARE(w.scriptname, second);
        QCOMPARE(w.ScriptEditor->toPlainText(), QStringLiteral("B.TGA"));
        // The refused file must not become the last script either, or the next start would try to
        // load it.
        QSettings ini(settingsfilename(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Files/LastScript")).toString(), second);
    }

    void addFilesAppendsFullUpperCaseNames() {
        QDir().mkpath(path(QStringLiteral("pics")));
        const QString a = path(QStringLiteral("pics/sky.png"));
        const QString b = path(QStringLiteral("pics/Tree.tga"));
        // The content does not matter, as adding files only puts their names into the script;
        // these are no real pictures.
        writefile(a, "x");
        writefile(b, "x");
        TMainForm w;
        // The text already ends in a newline, so the first name must follow directly, with no
        // blank line between. The expected text also has no newline after the last name.
        w.ScriptEditor->setPlainText(QStringLiteral("/X 10\n"));
        w.ScriptEditor->document()->setModified(false);
        tanswer<QFileDialog> pick([&](QFileDialog* d) {
            QCOMPARE(d->fileMode(), QFileDialog::ExistingFiles);
            d->setDirectory(path(QStringLiteral("pics")));
            // Qt's file dialog takes several names as quoted words, relative to its current
            // folder, which is why the folder is set first.
            choosefile(d, QStringLiteral("\"sky.png\" \"Tree.tga\""));
        });
        w.addfilesaction->trigger();
        QCOMPARE(pick.answered, 1);
        // Turns a path into the form expected in the script: /tmp/pics/sky.png becomes
        // \TMP\PICS\SKY.PNG.
        auto script = [](const QString& name) {
            QString s = name.toUpper();
            s.replace(QLatin1Char('/'), QLatin1Char('\\'));
            return s;
        };
        QCOMPARE(w.ScriptEditor->toPlainText(),
                 QStringLiteral("/X 10\n") + script(a) + QLatin1Char('\n') + script(b));
        QVERIFY(w.ScriptEditor->document()->isModified());
        QSettings ini(settingsfilename(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Files/ImportPath")).toString(),
                 path(QStringLiteral("pics")));
    }

    void buildWritesItsOutput() {
        writepicture(path(QStringLiteral("in.png")), 200);
        const QString file = path(QStringLiteral("BUILD.SCR"));
        // The script says IN.PNG while the file is in.png, so the build also has to find the name
        // without regard to case. No output folder or name is given, so the picture must land
        // beside the script, under the name out.
        writefile(file, "IN.PNG\n/OutputFormat PNG\n/OutputColor RGB\n");
        TMainForm w(file);
        // The spy must exist before the build is started, or a signal sent early would be missed.
        QSignalSpy ended(&w, &TMainForm::buildended);
        w.buildaction->trigger();
        QVERIFY(w.building() || ended.count() == 1);
        // A short build may have ended already. wait() looks for a new signal only, so without the
        // count it would run into its timeout.
        QVERIFY(ended.count() == 1 || ended.wait(20000));
        QCOMPARE(w.lastbuild().result, buildresult::done);
        QVERIFY(QFile::exists(path(QStringLiteral("out00000.png"))));
        const QStringList status = w.outbox->toPlainText().split(QLatin1Char('\n'));
        QVERIFY2(status.size() >= 3, qPrintable(w.outbox->toPlainText()));
        // Counted from the end, because the number of lines before the last three is not fixed
        // here.
        QVERIFY(status.at(status.size() - 3).startsWith(QStringLiteral("Time to build: ")));
        QVERIFY(status.at(status.size() - 2).startsWith(QStringLiteral("Done, total time:")));
        // The box ends with where the output went, as the command line's last line says.
        QCOMPARE(status.last(), QStringLiteral("Output: ") + path(QStringLiteral("out00000.png")));
        QCOMPARE(w.outputfolder(), path(QString()));
        // The frame lines shown during the build must not stay in the box.
        QVERIFY(!w.outbox->toPlainText().contains(QStringLiteral(" Frame ")));
        QVERIFY(w.buildaction->isEnabled());
        QVERIFY(w.progressbar->isHidden());
        QCOMPARE(w.progressbar->maximum(), 1);

        // An empty script says so and builds nothing.
        w.newaction->trigger();
        QString message;
        tanswer<QMessageBox> box([&](QMessageBox* b) {
            message = b->text();
            b->accept();
        });
        w.buildaction->trigger();
        // The spy already holds the signal of the first build, so here it is wait() that has to
        // see a new one. It runs the event loop, in which the message box can be shown and
        // answered.
        QVERIFY(ended.wait(20000));
        QCOMPARE(message, QStringLiteral("Error: Empty script file."));
        QCOMPARE(w.lastbuild().result, buildresult::emptyscript);
    }

    // The build is held inside frame 4 of 10 until the stop flag is set, so that Exit is
    // certain to come during the build.
    void exitDuringABuildStopsAfterTheFrame_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<int>("workers");
        // One worker makes the frames in turn and four make them side by side; both must stop with
        // the same four frames. FLIC is the default format, so its rows need only a file name.
        for (const int workers : {1, 4}) {
            const QByteArray n = QByteArray::number(workers);
            QTest::newRow("flic, " + n + " workers")
                << QByteArray("/OutputFileName anim\n") << workers;
            QTest::newRow("png, " + n + " workers") << QByteArray("/OutputFormat PNG\n") << workers;
        }
    }
    void exitDuringABuildStopsAfterTheFrame() {
        QFETCH(QByteArray, options);
        QFETCH(int, workers);
        for (int i = 0; i < 10; ++i)
            writepicture(path(QStringLiteral("f%1.png").arg(i)), uint8_t(20 * i));
        const QString file = path(QStringLiteral("STOP.SCR"));
        writefile(file, "F*.PNG\n" + options);
        TMainForm w(file);
        w.show();
        w.ScriptEditor->document()->setModified(true); // Exit asks nothing even so
        w.setworkers(workers);

        // Atomic because the frames are composed outside the main thread, while the test reads the
        // flag from it.
        std::atomic<bool> held{false};
        std::array<std::atomic<int>, 10> calls{};
        buildhooks hooks = realbuildhooks();
        // A copy of the real function. The member is replaced next, so calling it from inside the
        // replacement would call the replacement again without end.
        auto compose = hooks.composeframe;
        hooks.composeframe = [&, compose](const tscene& scene, const framesettings& out,
                                          framecontext& ctx, int32_t frame) {
            // The palette pass composes every frame first; frame 3 is held in the build pass.
            if (frame == 3 && ++calls[3] == 2) {
                // The flag is set before the wait, so the main thread learns that the frame is
                // held. The wait ends after 20000 steps of a millisecond, so a stop that never
                // comes makes the checks fail instead of blocking the test.
                held = true;
                for (int i = 0; i < 20000 && !*ctx.stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            compose(scene, out, ctx, frame);
        };
        w.sethooks(hooks);
        QSignalSpy ended(&w, &TMainForm::buildended);
        w.buildaction->trigger();
        // Runs the event loop while it waits, so the window goes on handling the messages of the
        // build.
        QTRY_VERIFY_WITH_TIMEOUT(held, 20000);

        // While it runs: no second build, no other script, no options; Save still works.
        for (QAction* a : {w.buildaction, w.newaction, w.openaction, w.saveasaction,
                           w.addfilesaction, w.optionsaction})
            QVERIFY(!a->isEnabled());
        QVERIFY(w.saveaction->isEnabled());
        // The window may still show frame 4 of the palette pass, whose value is 4 as well.
        // Frames made side by side show their lines once made, so there the last frame shown
        // is the one before the frame held.
        const int shown = workers == 1 ? 4 : 3;
        QTRY_COMPARE(w.progressbar->text(), QStringLiteral("Frame %1 of 10").arg(shown));
        QCOMPARE(w.progressbar->value(), shown);
        QCOMPARE(w.progressbar->maximum(), 10);

        tanswer<QDialog> anything([](QDialog* d) { d->reject(); });
        // Exit sets the stop flag, which releases the held frame. That frame is still composed and
        // written, and the window goes only after the build has ended.
        w.exitaction->trigger();
        QVERIFY(ended.wait(20000));
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(anything.answered, 0);
        QCOMPARE(w.lastbuild().result, buildresult::stopped);
        // Frames 0 to 3: the held frame is number 3 and counts as written.
        QCOMPARE(w.lastbuild().frameswritten, 4);
        QVERIFY(!w.outbox->toPlainText().contains(QStringLiteral("Time to build")));

        const QDir folder(path(QString()));
        if (w.lastbuild().format == fmtpng) {
            // entryList() sorts by name. A fifth file would show that a frame was still written
            // after the stop.
            QCOMPARE(folder.entryList({QStringLiteral("out*.png")}),
                     (QStringList{QStringLiteral("out00000.png"), QStringLiteral("out00001.png"),
                                  QStringLiteral("out00002.png"), QStringLiteral("out00003.png")}));
            return;
        }
        // The extension is left open; exactly one match also shows that no second file with this
        // name stays behind.
        const QStringList made = folder.entryList({QStringLiteral("anim.*")});
        QCOMPARE(made.size(), 1);
        const std::string flic = path(made.first()).toStdString();
        // The count is read from the file itself: a stopped Flic must be a complete one holding
        // the four frames, not one that claims ten.
        QCOMPARE(flicframecount(flic), 4);
        int32_t width = 0, height = 0;
        flicdimensions(flic, width, height);
        QCOMPARE(width, 16);
        QCOMPARE(height, 12);
    }

    // Closing during a build asks about the changes; Yes on an untitled script must reach
    // the Save dialog although Save as itself waits for the build.
    void closingDuringABuildSavesAnUntitledScript() {
        for (int i = 0; i < 3; ++i)
            writepicture(path(QStringLiteral("f%1.png").arg(i)), uint8_t(60 * i));
        // The script has no file and so no folder of its own, which is why the pictures are named
        // by their full path. The slash that begins the path is turned as well, so the line starts
        // with two backslashes.
        QString line = QLatin1Char('\\') + path(QStringLiteral("F*.PNG"));
        line.replace(QLatin1Char('/'), QLatin1Char('\\'));
        TMainForm w;
        w.show();
        w.ScriptEditor->setPlainText(line);
        w.ScriptEditor->document()->setModified(true);
        w.bs.outputformat = fmtpng;
        w.bs.outputfilepath = path(QString()).toStdString();

        std::atomic<bool> held{false};
        buildhooks hooks = realbuildhooks();
        auto compose = hooks.composeframe;
        // Here the very first frame composed is held, in whichever pass it comes, since the test
        // needs only a running build and not a certain number of frames.
        hooks.composeframe = [&, compose](const tscene& scene, const framesettings& out,
                                          framecontext& ctx, int32_t frame) {
            held = true;
            for (int i = 0; i < 20000 && !*ctx.stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            compose(scene, out, ctx, frame);
        };
        w.sethooks(hooks);
        QSignalSpy ended(&w, &TMainForm::buildended);
        w.buildaction->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(held, 20000);
        QVERIFY(!w.saveasaction->isEnabled());

        const QString file = path(QStringLiteral("SAVED.SCR"));
        QString asked;
        // Yes to the question leads on to the file dialog, both within the one call of close(), so
        // both answers must be ready before it.
        tanswer<QMessageBox> question([&](QMessageBox* box) {
            asked = box->text();
            press(box, QMessageBox::Yes);
        });
        tanswer<QFileDialog> save([&](QFileDialog* d) { choosefile(d, file); });
        QVERIFY(!w.close()); // the window goes once the build has stopped
        QCOMPARE(asked, QStringLiteral("Save changes to *Untitled Project*?"));
        QCOMPARE(save.answered, 1);
        QVERIFY(readfile(file).startsWith(line.toUtf8() + '\n'));
        QCOMPARE(w.scriptname, file);
        // The build may already have ended while close() was busy with the dialogs, so the count
        // is looked at before waiting.
        QVERIFY(ended.count() == 1 || ended.wait(20000));
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(w.lastbuild().result, buildresult::stopped);
    }

    // A fatal message ends the program after the build, but asks about unsaved changes.
    void fatalMessageClosesAfterAskingAboutChanges_data() {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        // Unchanged text brings no question, so this row has no button to give.
        QTest::newRow("unchanged") << false << int(QMessageBox::NoButton) << true;
        QTest::newRow("changed, no") << true << int(QMessageBox::No) << true;
        QTest::newRow("changed, cancel") << true << int(QMessageBox::Cancel) << false;
    }
    void fatalMessageClosesAfterAskingAboutChanges() {
        QFETCH(bool, modified);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        TMainForm w;
        w.show();
        // /I without a number is the error that ends the program. The modified flag is set after
        // the text, because setPlainText() clears it.
        w.ScriptEditor->setPlainText(QStringLiteral("/I"));
        w.ScriptEditor->document()->setModified(modified);
        QStringList asked;
        bool heldbybox = false;
        // One answer serves both boxes, first the error and then perhaps the question about
        // changes. It would stop after the first box without the setting every.
        tanswer<QMessageBox> boxes(
            [&](QMessageBox* box) {
                asked << box->text();
                // The build waits for the answer.
                if (asked.size() == 1) heldbybox = w.building();
                if (box->text().startsWith(QStringLiteral("Error")))
                    box->accept();
                else
                    press(box, QMessageBox::StandardButton(answer));
            },
            tanswer<QMessageBox>::every);
        QSignalSpy ended(&w, &TMainForm::buildended);
        w.buildaction->trigger();
        QVERIFY(ended.wait(20000));
        // The window is closed or kept only after the signal, once the question has been answered,
        // so the state is polled.
        QTRY_COMPARE(w.isVisible(), !closed);
        // value(0) gives an empty string when no box came up, so that the comparison fails instead
        // of the index going out of range.
        QCOMPARE(asked.value(0), QStringLiteral("Error: You must supply a number with /I."));
        QVERIFY(heldbybox);
        QCOMPARE(asked.contains(QStringLiteral("Save changes to *Untitled Project*?")), modified);
    }
};

// The class with Q_OBJECT stands in a .cpp file, so the code moc makes for it has to be included
// below.
QTEST_MAIN(MainFormTest)
#include "mainform_test.moc"
