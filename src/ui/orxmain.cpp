// The main window and its commands.
#include "ui/orxmain.h"

#include "formats/registry.h"
#include "image/buildcontext.h"
#include "image/errors.h"
#include "image/names.h"
#include "script/options.h"
#include "ui/icons.h"
#include "ui/outform.h"
#include "ui/previewpane.h"
#include "ui/qthost.h"
#include "ui/runwindow.h"
#include "ui/scripteditor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace orx {

// Runs the main window: it keeps the script and its output settings in bs, edits the script as
// text in ScriptEditor, and hands copies of both to a build or a preview. takescript carries the
// text from the editor into bs.editor and showscript carries it back, so a command that needs the
// current lines calls takescript first. A build runs on the thread worker with the state job; its
// end is queued to the window's thread as buildfinished, which joins the thread, takes back the
// settled settings and carries out a close that was waiting. previewframe composes one frame on
// the window's own thread and keeps the parsed script for the next call. runwindow sets up the
// application, the window and the handling of SIGTERM.
const QString TMainForm::untitled = QStringLiteral("*Untitled Project*");

namespace {

const QString scriptfilter = QStringLiteral("ORX script files (*.SCR)");

// The output settings, which a build works on in a state of its own.
void copysettings(const buildstate& from, buildstate& to) {
    // Builds, previews and loaded scripts each start from a fresh state, so a setting missing from
    // this list would be lost on the way: the build would run with the default, and opening a
    // script would leave the old value in the window. The script's lines and the context are not
    // copied here; the callers set those themselves.
    to.outputformat = from.outputformat;
    to.outputcolor = from.outputcolor;
    to.resolutionmode = from.resolutionmode;
    to.outputwidth = from.outputwidth;
    to.outputheight = from.outputheight;
    to.outputfilepath = from.outputfilepath;
    to.outputfilename = from.outputfilename;
    to.flicflcalways = from.flicflcalways;
    to.flicrun = from.flicrun;
    to.flicspeed = from.flicspeed;
    to.flictolerance = from.flictolerance;
    to.flicfullframes = from.flicfullframes;
    to.pngbestfilter = from.pngbestfilter;
    to.jpgquality = from.jpgquality;
    to.jpgopthuff = from.jpgopthuff;
    to.jpgbaseline = from.jpgbaseline;
    to.jpgdct = from.jpgdct;
    to.tgacompress = from.tgacompress;
    to.tgabottomup = from.tgabottomup;
    to.avifcchandler = from.avifcchandler;
    to.aviquality = from.aviquality;
    to.avirate = from.avirate;
    to.avikey = from.avikey;
}

std::string filebytes(const QString& name) {
    // Names go to the core as the bytes the file system uses; QFile::decodeName is the way back
    // for showing them.
    return QFile::encodeName(name).toStdString();
}

// One line that is not valid UTF-8 settles it for the whole script, and a script without lines
// counts as UTF-8. Each line gets a stateless decoder of its own, so a character cut off at a
// line's end is an error there and is not carried into the next line.
bool isutf8(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoding takes place in this conversion to QString, so hasError has an answer only
        // after it.
        QString s = decode(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
        if (decode.hasError()) return false;
    }
    return true;
}

// A read-only text box in the colour of buttons, as boxes the person does not type into.
void buttonface(QPlainTextEdit* box) {
    box->setReadOnly(true);
    // palette() gives a reference to the widget's own palette, so the change is made on a copy and
    // set back.
    QPalette p = box->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    box->setPalette(p);
}

// Eight entries also keep the numbers in fillrecent to one digit, which is what makes each of them
// a menu key.
constexpr int recentcount = 8;

} // namespace

// Preview frame's messages: message boxes as the window shows them, status lines kept out
// of the status box (which holds the last build's), and no fatal message ends the program
// for a frame that was only looked at.
class tpreviewhost : public trecordinghost {
  public:
    // Holds a reference to the window's host, which therefore has to outlive this object.
    explicit tpreviewhost(thost& window) : boxes(window) {}
    void messagebox(const std::string& text) override { boxes.messagebox(text); }
    void processevents() override {}
    // The request ends here, so the window host's terminaterequested is left as it was and
    // buildfinished does not close the window on account of a preview.
    void requestterminate() override {}

  private:
    thost& boxes;
};

QString settingsfilename() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/orx/RIDORU.INI");
}

// ---- Construction ---------------------------------------------------------------------

TMainForm::TMainForm(const QString& script, QWidget* parent) : QMainWindow(parent) {
    // The order of these steps matters. The toolbar and the menus use the actions, the View menu
    // needs the preview pane from createcontrols, and FormCreate may load a script, which writes
    // into the editor and the options box and refills the recent menu. updatecommands comes last
    // because it looks at whether that menu is empty.
    hooks = realbuildhooks();
    createactions();
    createcontrols();
    createmenus();
    setWindowIcon(orxicon(QStringLiteral("orx")));
    FormCreate(script);
    OutputForm = new TOutputForm(this);
    readwindowsettings();
    updatecommands();
}

// Destroying a std::thread that is still joinable ends the program, so a running build is asked to
// stop and waited for. The host is released before the join, while the build may still be using
// it.
TMainForm::~TMainForm() {
    if (worker.joinable()) {
        stopbuild();
        statushost->release();
        worker.join();
    }
}

// Every action is made before a button or a menu refers to it. The same QAction serves the toolbar
// and the menus, so disabling it once in updatecommands disables it in both.
void TMainForm::createactions() {
    auto make = [this](QAction*& a, const char* text, const char* hint, const char* icon,
                       void (TMainForm::*handler)()) {
        a = new QAction(orxicon(QString::fromLatin1(icon)), QString::fromLatin1(text), this);
        // The icon, text and hint belong to the action; a tool button that has it as default
        // action takes them from there.
        a->setToolTip(QString::fromLatin1(hint));
        if (handler) connect(a, &QAction::triggered, this, handler);
    };
    make(newaction, "&New", "New script", "new", &TMainForm::NewButtonClick);
    make(openaction, "&Open", "Open script", "open", &TMainForm::OpenButtonClick);
    // Save and Save as return whether the script was saved, which does not fit the void handler
    // type of make. They are passed as null and connected through lambdas that drop the result.
    make(saveaction, "&Save", "Save script", "save", nullptr);
    make(saveasaction, "Save &as...", "Save script as", "saveas", nullptr);
    connect(saveaction, &QAction::triggered, this, [this] { SaveButtonClick(); });
    connect(saveasaction, &QAction::triggered, this, [this] { SaveAsButtonClick(); });
    make(copyaction, "&Copy", "Copy from script editor to clipboard", "copy",
         &TMainForm::CopyButtonClick);
    make(cutaction, "Cu&t", "Cut from script editor to clipboard", "cut",
         &TMainForm::CutButtonClick);
    make(pasteaction, "&Paste", "Paste from clipboard to script editor", "paste",
         &TMainForm::PasteButtonClick);
    make(addfilesaction, "Add &files...", "Add files", "addfiles", &TMainForm::AddFilesClick);
    make(optionsaction, "&Output options...", "Output options", "options",
         &TMainForm::OutputOptionsClick);
    make(buildaction, "&Build", "Build", "build", &TMainForm::OKButtonClick);
    make(exitaction, "E&xit", "Exit", "exit", &TMainForm::CancelButtonClick);
    make(previewaction, "Pre&view frame", "Compose the chosen frame into the preview pane", "build",
         &TMainForm::PreviewFrameClick);
    // make loads an icon for each action it creates; this command and the next two appear in the
    // menus alone and have theirs removed again.
    previewaction->setIcon(QIcon());
    make(openfolderaction, "Open output &folder", "Open the folder the output goes to", "open",
         &TMainForm::OpenOutputFolderClick);
    openfolderaction->setIcon(QIcon());
    make(workersaction, "&Workers...", "Frames composed side by side", "options",
         &TMainForm::WorkersClick);
    workersaction->setIcon(QIcon());
    previewaction->setShortcut(QKeySequence(Qt::Key_F8));

    newaction->setShortcut(QKeySequence::New);
    openaction->setShortcut(QKeySequence::Open);
    saveaction->setShortcut(QKeySequence::Save);
    saveasaction->setShortcut(QKeySequence::SaveAs);
    // The context of these three is narrowed below: the keys work where the focus is in a widget
    // the action was added to, not in the whole window.
    copyaction->setShortcut(QKeySequence::Copy);
    cutaction->setShortcut(QKeySequence::Cut);
    pasteaction->setShortcut(QKeySequence::Paste);
    buildaction->setShortcut(QKeySequence(Qt::Key_F9));
    // Exit asks nothing about unsaved changes, so it gets no key of its own.
    for (QAction* a : {copyaction, cutaction, pasteaction})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

void TMainForm::createcontrols() {
    auto* central = new QWidget;

    // The toolbar: a lowered panel with flat buttons in groups.
    auto* toolbar = new QFrame;
    toolbar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    toolbar->setFixedHeight(29);
    // An action and the left edge of its button in the toolbar.
    struct place {
        QAction* action;
        int x;
    };
    // Buttons are 24 wide, so a step of 24 sets them side by side and a larger step opens a gap
    // between groups: 50 to 74 touches, 74 to 106 leaves 8 pixels, and 186 to 234 leaves the width
    // of one more button.
    const place places[] = {
        {newaction, 2},       {openaction, 26},   {saveaction, 50},   {saveasaction, 74},
        {copyaction, 106},    {cutaction, 130},   {pasteaction, 154}, {addfilesaction, 186},
        {optionsaction, 234}, {buildaction, 258}, {exitaction, 290},
    };
    for (const auto& p : places) {
        auto* b = new QToolButton(toolbar);
        // The button follows the action's enabled state from here on, so nothing else has to keep
        // track of the buttons.
        b->setDefaultAction(p.action);
        b->setAutoRaise(true);
        b->setIconSize(QSize(20, 20));
        b->setGeometry(p.x, 2, 24, 24);
    }

    ScriptEditor = new TScriptEditor;
    ScriptEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
    ScriptEditor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ScriptEditor->setMinimumSize(257, 157);
    ScriptEditor->setAccessibleName(QStringLiteral("Script"));

    OptDisplay = new QPlainTextEdit;
    buttonface(OptDisplay);
    // Wide enough for the longest colour type in the desktop's font; a path or a size that
    // is longer still wraps instead of being cut off, and the box is as tall as the editor.
    {
        const QFontMetrics fm(OptDisplay->font());
        // What the text loses of the box's width: the frame and the document margin on both sides,
        // and 4 pixels to spare.
        const int margins = 2 * OptDisplay->frameWidth() +
                            2 * static_cast<int>(OptDisplay->document()->documentMargin()) + 4;
        OptDisplay->setFixedWidth(std::max(
            145, fm.horizontalAdvance(QStringLiteral("64-bit truecolor w/ alpha")) + margins));
    }
    OptDisplay->setMinimumHeight(93);
    OptDisplay->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    OptDisplay->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    OptDisplay->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    OptDisplay->setAccessibleName(QStringLiteral("Output options"));
    OptDisplay->viewport()->setCursor(Qt::PointingHandCursor);
    // Mouse events of a scrolling text box arrive at its viewport, not at the box, so the filter
    // has to sit there for eventFilter to see the click.
    OptDisplay->viewport()->installEventFilter(this);

    outbox = new QPlainTextEdit;
    buttonface(outbox);
    outbox->setMinimumSize(409, 125);
    outbox->setAccessibleName(QStringLiteral("Status"));

    progressbar = new QProgressBar;
    progressbar->setTextVisible(true);
    progressbar->setMaximumWidth(260);
    QSizePolicy keep = progressbar->sizePolicy();
    // The bar is shown during builds and hidden otherwise; keeping its place stops the row above
    // the status box from changing height each time.
    keep.setRetainSizeWhenHidden(true);
    progressbar->setSizePolicy(keep);
    progressbar->hide();

    auto* statusrow = new QHBoxLayout;
    statusrow->addWidget(new QLabel(QStringLiteral("Status")));
    statusrow->addStretch();
    statusrow->addWidget(progressbar);

    auto* top = new QWidget;
    auto* grid = new QGridLayout(top);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Script")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Output options")), 0, 1);
    // The editor and the options box both span rows 1 and 2, and row 2 takes the spare height, so
    // they grow together while the labels in row 0 keep theirs.
    grid->addWidget(ScriptEditor, 1, 0, 2, 1);
    grid->addWidget(OptDisplay, 1, 1, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(2, 1);
    auto* bottom = new QWidget;
    auto* lower = new QVBoxLayout(bottom);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->addLayout(statusrow);
    lower->addWidget(outbox, 1);
    splitter = new QSplitter(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("ScriptSplitter"));
    // Neither half can be dragged down to nothing, which would leave the script or the status out
    // of sight.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(top);
    splitter->addWidget(bottom);

    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(toolbar);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(4, 0, 4, 4);
    inner->addWidget(splitter);
    layout->addLayout(inner);
    // The widgets made above without a parent get one through the layouts they were added to, and
    // the window takes ownership of the whole tree here.
    setCentralWidget(central);

    PreviewPane = new TPreviewPane(this);
    addDockWidget(Qt::RightDockWidgetArea, PreviewPane);

    // The host writes into the status box and knows the pane, so both exist before it; the
    // preview's host refers to this one and is made after it.
    statushost = std::make_unique<tqthost>(outbox, this);
    statushost->setpane(PreviewPane);
    previewhost = std::make_unique<tpreviewhost>(*statushost);
    PreviewPane->setreadhost(previewhost.get());
    // With Qt's default connection type a signal sent from the build's thread is queued to the
    // window's thread, where the slots may touch widgets.
    connect(statushost.get(), &tqthost::framechanged, this, &TMainForm::showframe);
    connect(statushost.get(), &tqthost::messageline, this, &TMainForm::markmessageline);
    connect(ScriptEditor, &TScriptEditor::picturesdropped, this, &TMainForm::addfiles);
    // A dropped script replaces the one in the editor, so it passes the same two checks as the
    // Open command.
    connect(ScriptEditor, &TScriptEditor::scriptdropped, this, [this](const QString& file) {
        if (building() || !CheckFileSave()) return;
        openscript(file);
    });
}

void TMainForm::createmenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(newaction);
    file->addAction(openaction);
    file->addAction(saveaction);
    file->addAction(saveasaction);
    recentmenu = file->addMenu(QStringLiteral("&Recent scripts"));
    file->addSeparator();
    file->addAction(openfolderaction);
    file->addSeparator();
    file->addAction(exitaction);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(cutaction);
    edit->addAction(copyaction);
    edit->addAction(pasteaction);
    // The toolbar's other commands, so that every command can be found and reached by key.
    QMenu* script = menuBar()->addMenu(QStringLiteral("&Script"));
    script->addAction(addfilesaction);
    script->addAction(optionsaction);
    script->addAction(buildaction);
    script->addAction(previewaction);
    script->addSeparator();
    script->addAction(workersaction);
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    // The dock widget supplies this action itself: its check mark follows the pane, also when the
    // pane is closed by its own button.
    QAction* pane = PreviewPane->toggleViewAction();
    pane->setText(QStringLiteral("&Preview pane"));
    view->addAction(pane);
}

// ---- Settings --------------------------------------------------------------------------

QString TMainForm::readsetting(const QString& key, const QString& fallback) const {
    // The settings file is opened for each access and no object is kept, so a value is read as it
    // stands in the file at that moment.
    QSettings ini(settingsfilename(), QSettings::IniFormat);
    return ini.value(QStringLiteral("Files/") + key, fallback).toString();
}

void TMainForm::writesetting(const QString& key, const QString& value) const {
    QSettings ini(settingsfilename(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Files/") + key, value);
    // Written out at once, so the value is kept even when the program does not end in the ordinary
    // way.
    ini.sync();
}

QStringList TMainForm::recentscripts() const {
    QSettings ini(settingsfilename(), QSettings::IniFormat);
    QStringList list = ini.value(QStringLiteral("Files/RecentScripts")).toStringList();
    // Empty names are dropped and the list is cut to its limit on reading too, so a file edited by
    // hand cannot make the menu longer.
    list.removeAll(QString());
    while (list.size() > recentcount) list.removeLast();
    return list;
}

void TMainForm::addrecent(const QString& file) {
    QStringList list = recentscripts();
    // The name is taken out before it goes to the front, so a script appears once: opening B with
    // the list A, B, C gives B, A, C.
    list.removeAll(file);
    list.prepend(file);
    while (list.size() > recentcount) list.removeLast();
    QSettings ini(settingsfilename(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Files/RecentScripts"), list);
    ini.sync();
    fillrecent();
}

void TMainForm::fillrecent() {
    recentmenu->clear();
    const QStringList list = recentscripts();
    for (int i = 0; i < list.size(); ++i) {
        const QString file = list.at(i);
        // The number after the ampersand is the entry's key in the open menu: 1 for the newest
        // script, 2 for the one before.
        QAction* a = recentmenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(file));
        a->setData(file);
        // The name is captured by value, since the list it comes from is gone when the entry is
        // chosen.
        connect(a, &QAction::triggered, this, [this, file] {
            if (building() || !CheckFileSave()) return;
            openscript(file);
        });
    }
    recentmenu->setEnabled(!list.isEmpty());
}

// Read as text and checked here, so a missing entry, a word or a negative number all give 0, which
// stands for one worker for every core.
int TMainForm::workers() const {
    bool ok = false;
    const int n = readsetting(QStringLiteral("Workers"), QStringLiteral("0")).toInt(&ok);
    return ok && n >= 0 ? n : 0;
}

void TMainForm::setworkers(int n) {
    writesetting(QStringLiteral("Workers"), QString::number(std::max(0, n)));
}

// Size, place, splitter and pane as they were left; the pane is shown at the first start
// only when the screen leaves room for it beside the editor.
void TMainForm::readwindowsettings() {
    // The recent menu is filled here as well, since a start without a named script does not pass
    // through addrecent.
    fillrecent();
    QSettings ini(settingsfilename(), QSettings::IniFormat);
    const QByteArray geometry = ini.value(QStringLiteral("Files/WindowGeometry")).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray state = ini.value(QStringLiteral("Files/WindowState")).toByteArray();
    if (!state.isEmpty()) restoreState(state);
    const QByteArray split = ini.value(QStringLiteral("Files/Splitter")).toByteArray();
    if (!split.isEmpty()) splitter->restoreState(split);
    // An entry that was never written is invalid, which is different from a stored false: the
    // first means a first start, the second a pane the person closed. Being read after
    // restoreState, it has the last word on whether the pane shows.
    const QVariant pane = ini.value(QStringLiteral("Files/PreviewPane"));
    if (pane.isValid()) {
        PreviewPane->setVisible(pane.toBool());
    } else {
        const QScreen* s = screen();
        PreviewPane->setVisible(s && s->availableGeometry().width() >= 1200);
    }
}

void TMainForm::writewindowsettings() {
    QSettings ini(settingsfilename(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Files/WindowGeometry"), saveGeometry());
    ini.setValue(QStringLiteral("Files/WindowState"), saveState());
    ini.setValue(QStringLiteral("Files/Splitter"), splitter->saveState());
    // isHidden tells whether the pane itself was closed. isVisible would also be false whenever
    // the window around it is not on screen, and the pane would then be missing at the next start.
    ini.setValue(QStringLiteral("Files/PreviewPane"), !PreviewPane->isHidden());
    ini.sync();
}

// ---- The script in the editor -----------------------------------------------------------

void TMainForm::showscript() {
    // The choice holds for the whole script and is used again by takescript, appendline and
    // markmessageline. In Latin-1 each byte is one character, so a script that is not UTF-8 goes
    // back to the same bytes: a lone byte E9 is shown as one letter and is written as E9 again.
    utf8 = isutf8(bs.editor.lines);
    QString text;
    for (size_t i = 0; i < bs.editor.lines.size(); ++i) {
        const std::string& line = bs.editor.lines[i];
        // The separator goes before each line but the first, so the text gets no extra line end
        // that takescript would read back as one more line.
        if (i > 0) text += QLatin1Char('\n');
        const auto n = static_cast<qsizetype>(line.size());
        text += utf8 ? QString::fromUtf8(line.data(), n) : QString::fromLatin1(line.data(), n);
    }
    ScriptEditor->setPlainText(text);
    // setPlainText clears the document's modified flag, so the flag is set after it.
    ScriptEditor->document()->setModified(bs.editor.modified);
}

void TMainForm::takescript() {
    // The lines are built anew from the text, in the encoding showscript chose. Splitting keeps
    // empty parts, so a text that ends in a line end gives a last empty line, and the script comes
    // back with as many lines as the editor shows.
    bs.editor.lines.clear();
    const QString text = ScriptEditor->toPlainText();
    // Splitting an empty text would give one empty line; an empty editor has to give a script
    // without lines.
    if (!text.isEmpty()) {
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const QByteArray bytes = utf8 ? line.toUtf8() : line.toLatin1();
            bs.editor.lines.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    }
    bs.editor.modified = ScriptEditor->document()->isModified();
}

void TMainForm::appendline(const std::string& line) {
    const auto n = static_cast<qsizetype>(line.size());
    const QString text =
        utf8 ? QString::fromUtf8(line.data(), n) : QString::fromLatin1(line.data(), n);
    // The line goes in through a cursor on the document, so it can be undone and marks the script
    // as modified; setting the whole text again would lose both.
    QTextCursor c(ScriptEditor->document());
    c.movePosition(QTextCursor::End);
    // A new line of its own, without leaving an empty one when the text ends in a line end.
    c.insertText(c.block().text().isEmpty() ? text : QLatin1Char('\n') + text);
}

void TMainForm::showerror(const std::exception& e) {
    QMessageBox::information(this, QCoreApplication::applicationName(),
                             QString::fromUtf8(e.what()));
}

// The file is read into a state of its own and taken over only when all of it was read: a
// half-read file left in the editor under the old name would be saved over that file.
bool TMainForm::loadscript(const QString& filename) {
    auto fresh = std::make_unique<buildstate>();
    // Starting from the defaults keeps the settings of the script open before out of the new one.
    setdefaults(*fresh);
    try {
        ReadScriptFile(*fresh, filebytes(filename));
    } catch (const std::bad_alloc&) {
        // Caught ahead of the general case, because the text of bad_alloc itself says little to
        // the person.
        showerror(std::runtime_error("Error: Out of memory."));
        return false;
    } catch (const std::exception& e) {
        showerror(e);
        return false;
    }
    // From here on nothing of the read can fail any more. The settings and the editor's part are
    // taken over; the rest of bs stays as it is.
    copysettings(*fresh, bs);
    bs.editor = std::move(fresh->editor);
    // Set before showscript, which passes this flag on to the document.
    bs.editor.modified = false;
    showscript();
    DisplayOptions();
    return true;
}

bool TMainForm::savescript(const QString& filename) {
    takescript();
    try {
        SaveScriptFile(bs, filebytes(filename));
    } catch (const std::exception& e) {
        showerror(e);
        return false;
    }
    // Cleared after the file was written. When the writing fails the document stays modified, so
    // the question about unsaved changes is still asked later.
    ScriptEditor->document()->setModified(false);
    return true;
}

// ---- Commands ----------------------------------------------------------------------------

void TMainForm::FormCreate(const QString& script) {
    hostscope = std::make_unique<thostscope>(*statushost);
    setdefaults(bs);
    opendir = readsetting(QStringLiteral("ScriptPath"), QCoreApplication::applicationDirPath());
    // A script named at the start goes before the one remembered from the last session.
    const QString last = script.isEmpty() ? readsetting(QStringLiteral("LastScript"), QString())
                                          : QFileInfo(script).absoluteFilePath();
    bool loaded = false;
    // A remembered script that no longer exists is passed over silently, but a named one is tried
    // all the same, so that the person gets the error message.
    if (!last.isEmpty() && (QFileInfo(last).isFile() || !script.isEmpty())) {
        if (!script.isEmpty()) {
            loaded = openscript(last);
        } else {
            // The remembered script is already in the settings, so it is loaded without writing
            // them again. Its folder becomes the starting point for dialogs even if the load then
            // fails.
            opendir = QFileInfo(last).absolutePath();
            loaded = loadscript(last);
            if (loaded) SetFileName(last);
        }
    }
    // Reached with no script to load and after a failed load alike; both leave an empty untitled
    // script with default settings.
    if (!loaded) {
        setdefaults(bs);
        bs.editor = scripteditor{};
        showscript();
        SetFileName(untitled);
        DisplayOptions();
    }
    savedir = opendir;
}

void TMainForm::SetFileName(const QString& name) {
    // The title shows the file's name without its folder, while scriptname keeps the name as
    // given. The untitled mark is not a path and is shown as it stands; other methods compare
    // scriptname with it to tell whether there is a file.
    const QString shown =
        name == untitled ? name : QFile::decodeName(extractfilename(filebytes(name)).c_str());
    setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(": [") + shown +
                   QStringLiteral("]"));
    scriptname = name;
}

// True means the caller may go on and replace or close the script.
bool TMainForm::CheckFileSave() {
    if (!ScriptEditor->document()->isModified()) return true;
    const auto answer = QMessageBox::question(
        this, QCoreApplication::applicationName(),
        QStringLiteral("Save changes to %1?").arg(scriptname),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    // Yes counts as consent only if the saving succeeded: cancelling the Save As dialog or a write
    // error also stops the caller, and the changes stay in the editor.
    if (answer == QMessageBox::Yes) return SaveButtonClick();
    return answer == QMessageBox::No;
}

void TMainForm::DisplayOptions() {
    // Qualified, because the plain name would find this method and not the function of the core.
    // That function is given bs, whose optionsbox is shown below.
    orx::DisplayOptions(bs);
    QStringList lines;
    for (const auto& line : bs.optionsbox) lines << QString::fromUtf8(line.c_str());
    OptDisplay->setPlainText(lines.join(QLatin1Char('\n')));
}

void TMainForm::NewButtonClick() {
    if (building()) return;
    SetFileName(untitled);
    ScriptEditor->clear();
    ScriptEditor->setReadOnly(false);
    ScriptEditor->document()->setModified(false);
    // An empty script has no bytes to preserve, and UTF-8 can hold whatever is typed into it.
    utf8 = true;
}

bool TMainForm::openscript(const QString& filename, bool readonly) {
    // The absolute name stays right if the current folder changes, and lets addrecent recognise
    // the same script under a relative name.
    const QString file = QFileInfo(filename).absoluteFilePath();
    // A failed load returns before the settings, the recent list and the title are touched, so the
    // window still names the script it shows.
    if (!loadscript(file)) return false;
    writesetting(QStringLiteral("LastScript"), file);
    addrecent(file);
    SetFileName(file);
    opendir = savedir = QFileInfo(file).absolutePath();
    ScriptEditor->setFocus();
    // Set on every open, so a script opened normally after a read-only one can be edited again.
    ScriptEditor->setReadOnly(readonly);
    return true;
}

void TMainForm::OpenButtonClick() {
    if (building() || !CheckFileSave()) return;
    QString start = readsetting(QStringLiteral("ScriptPath"), QString());
    if (start.isEmpty()) start = opendir;
    QFileDialog dialog(this, QStringLiteral("Open"), start, scriptfilter);
    // The check box added below needs the grid layout of Qt's own dialog; a native one has no
    // place for it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // A child of the dialog, so its state can still be read after exec returns and it goes away
    // with the dialog.
    auto* readonly = new QCheckBox(QStringLiteral("Open as read-only"), &dialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(readonly, grid->rowCount(), 0, 1, grid->columnCount());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    openscript(dialog.selectedFiles().first(), readonly->isChecked());
}

bool TMainForm::SaveButtonClick() {
    // An untitled script has no file yet, and the result of the dialog is passed on, so
    // CheckFileSave learns of a cancelled choice.
    if (scriptname == untitled) return SaveAsButtonClick();
    if (!savescript(scriptname)) return false;
    writesetting(QStringLiteral("LastScript"), scriptname);
    return true;
}

// The Save as entry is disabled during a build, but Save on an untitled script and the
// question before closing still come here then, and must be able to save.
bool TMainForm::SaveAsButtonClick() {
    QFileDialog dialog(this, QStringLiteral("Save As"), savedir, scriptfilter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The question about overwriting is asked further down, with No as the default answer; without
    // this option the dialog would ask one of its own first.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (scriptname != untitled) dialog.selectFile(scriptname);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    const QString name = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    if (QFileInfo::exists(name)) {
        const auto answer = QMessageBox::question(
            this, QCoreApplication::applicationName(),
            QStringLiteral("OK to overwrite %1").arg(name),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
        if (answer != QMessageBox::Yes) return false;
    }
    // The script gets its new name after the file was written. If that fails, scriptname still
    // points to the old file and a later Save goes there.
    if (!savescript(name)) return false;
    writesetting(QStringLiteral("LastScript"), name);
    addrecent(name);
    SetFileName(name);
    opendir = savedir = QFileInfo(name).absolutePath();
    return true;
}

void TMainForm::CopyButtonClick() {
    ScriptEditor->copy();
}

void TMainForm::CutButtonClick() {
    ScriptEditor->cut();
}

void TMainForm::PasteButtonClick() {
    ScriptEditor->paste();
}

void TMainForm::AddFilesClick() {
    if (building()) return;
    QFileDialog dialog(this, QStringLiteral("Add files"),
                       readsetting(QStringLiteral("ImportPath"), QString()));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({QStringLiteral("Pictures and animations (*.tga *.png *.jpg *.fl* "
                                          "*.avi *.pcx)"),
                           QStringLiteral("All files (*)")});
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return;
    // The folder is remembered separately from the scripts' folder, so pictures and scripts can
    // live in different places.
    writesetting(QStringLiteral("ImportPath"), QFileInfo(files.first()).absolutePath());
    addfiles(files);
}

void TMainForm::addfiles(const QStringList& files) {
    // Files dropped on the editor come here directly and not through the disabled menu entry, so
    // the check is made again.
    if (building()) return;
    for (const QString& f : files) {
        // A script line that begins with "/" is a switch: full names are written with "\".
        std::string name = filebytes(QFileInfo(f).absoluteFilePath());
        for (char& c : name)
            if (c == '/') c = '\\';
        appendline(uppercase(name));
    }
}

void TMainForm::OutputOptionsClick() {
    // A click on the options box leads here without the action, whose disabled state therefore
    // does not hold it back during a build.
    if (building()) return;
    OutputForm->fill(bs);
    if (OutputForm->exec() != QDialog::Accepted) return;
    // The document's flag stands for the settings too, so a change made only in the options form
    // also brings the question about saving.
    if (OutputForm->takeback(bs)) ScriptEditor->document()->setModified(true);
    DisplayOptions();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == OptDisplay->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        OutputOptionsClick();
        // The release is used up here and does not reach the text box.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Building ----------------------------------------------------------------------------

void TMainForm::updatecommands() {
    // Called whenever a build starts or ends and when Exit is chosen. Save, the clipboard commands
    // and the output folder are not in the list and stay usable during a build.
    const bool idle = !building();
    for (QAction* a : {buildaction, newaction, openaction, saveasaction, addfilesaction,
                       optionsaction, previewaction, workersaction})
        a->setEnabled(idle);
    recentmenu->setEnabled(idle && !recentmenu->isEmpty());
    exitaction->setEnabled(!exitrequested);
}

void TMainForm::OKButtonClick() {
    if (building()) return;
    // The build works on the text as it stands in the editor, saved or not.
    takescript();
    // The build gets a state of its own, so the script can be edited and saved while it runs. The
    // state lives until buildfinished.
    job = std::make_unique<buildstate>();
    copysettings(bs, *job);
    job->editor.lines = bs.editor.lines;
    // Relative names in the script start from the script's folder, in the window as in the
    // build. The build runs on a thread of its own, which has only what its context gives it:
    // the window's host and that folder.
    setbasefolder(scriptfolder());
    job->context.host = statushost.get();
    job->context.basefolder = basefolder();
    statushost->beginbuild();
    PreviewPane->beginbuild();
    // Messages of a new parse start again from the top of the script, so markmessageline must
    // forget the line of the last message.
    messagefrom = -1;
    progressbar->reset();
    progressbar->show();
    updatecommands();
    buildoptions options;
    options.jobs = workers();
    // The thread gets the bare pointer to the state; job keeps it alive, and buildfinished lets it
    // go only after the join. The options and hooks are copied, so a later change in the window
    // does not reach a running build.
    worker = std::thread([this, state = job.get(), h = linehooks(), options] {
        // Puts the state's context in force on this thread, so it is made before anything that may
        // send a message.
        tbuildscope scope(state->context);
        buildsummary s;
        try {
            s = runbuild(*state, h, options);
        } catch (const std::exception& e) {
            // runbuild reports its own failures; anything else still must not end the program.
            showmessage(e.what());
            s.result = buildresult::failed;
        }
        // Written before the end is announced and read by the window after the join, so the two
        // threads do not touch it at the same time.
        workersummary = s;
        // Queued, so that it runs on the window's thread: buildfinished joins this thread, which
        // the thread cannot do to itself, and it changes widgets.
        QMetaObject::invokeMethod(
            this, [this] { buildfinished(); }, Qt::QueuedConnection);
    });
}

void TMainForm::stopbuild() {
    // Asks and returns at once. The request is left both with the host and in the build's state,
    // and the end of the build is reported by buildfinished as usual.
    statushost->askstop();
    if (job) job->stopflag = 1;
}

void TMainForm::buildfinished() {
    // This message can arrive a moment before the thread has quite ended, so the join comes first;
    // after it summary and job belong to this thread alone.
    if (worker.joinable()) worker.join();
    summary = workersummary;
    // What the build settled stays with the settings: a format the script's /F switch set,
    // and a size worked out for a preset or manual size that was not usable.
    if (job) {
        bs.outputformat = job->outputformat;
        // In mode 0 the size is worked out from the script, as previewframe does too, so the
        // build's result is not kept as if it were a chosen size.
        if (bs.resolutionmode != 0) {
            bs.outputwidth = job->outputwidth;
            bs.outputheight = job->outputheight;
        }
    }
    // The state goes before updatecommands and close below, both of which ask whether a build is
    // running.
    job.reset();
    progressbar->hide();
    if (claimsoutput(summary)) {
        statushost->statusadd(outputline(summary));
        // An animation is one file; for single pictures the first one tells the folder. That
        // folder is remembered for the command that opens the output folder.
        const std::string file =
            summary.animationfile.empty() ? summary.firstname : summary.animationfile;
        if (!file.empty()) lastoutput = QFileInfo(QFile::decodeName(file.c_str())).absolutePath();
    }
    PreviewPane->endbuild(summary);
    updatecommands();
    DisplayOptions();
    emit buildended();
    // The close that Exit or closeEvent put off is made up for here. Either flag means the matter
    // of unsaved changes is settled, so closeEvent does not ask again.
    if (exitrequested || closeafterbuild) {
        close();
    } else if (statushost->terminaterequested) {
        // A fatal message ends the program, but not without the usual question about the
        // script's unsaved changes.
        statushost->terminaterequested = false;
        close();
    }
}

void TMainForm::showframe(int pass, int frame, int count) {
    // Without a frame count there is nothing to measure against, and a range of 0 to 0 would turn
    // the bar into a busy indicator.
    if (count <= 0) return;
    progressbar->setRange(0, count);
    progressbar->setValue(frame);
    // QProgressBar fills in %v with the value and %m with the end of the range, so frame 3 of 20
    // needs no new text for each step.
    progressbar->setFormat(pass == tqthost::palettepass
                               ? QStringLiteral("Scanning for palette: frame %v of %m")
                               : QStringLiteral("Frame %v of %m"));
}

void TMainForm::CancelButtonClick() {
    // Set before close, since it is what makes closeEvent skip the question about unsaved changes.
    // It also disables Exit, so it cannot be chosen twice.
    exitrequested = true;
    updatecommands();
    if (building())
        stopbuild(); // the window closes when the build has stopped
    else
        close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!exitrequested && !closeconfirmed) {
        if (!CheckFileSave()) {
            event->ignore();
            return;
        }
        // During a build the window is closed twice, now and again from buildfinished; this
        // remembers the answer between the two.
        closeconfirmed = true;
    }
    if (building()) {
        // The window has to stay until the thread has ended, so the event is refused and
        // buildfinished closes the window later.
        closeafterbuild = true;
        stopbuild();
        event->ignore();
        return;
    }
    // Reached only when the window really closes; refused events return above and write nothing.
    writewindowsettings();
    PreviewPane->closeoutput();
    event->accept();
}

// ---- Preview, output folder, workers -----------------------------------------------------

std::string TMainForm::scriptfolder() const {
    // An untitled script has no folder and gives an empty string, which then serves as base folder
    // for the build and the preview.
    return scriptname == untitled
               ? std::string()
               : extractfilepath(filebytes(QFileInfo(scriptname).absoluteFilePath()));
}

// A copy of the hooks whose parse step tells the host which line it is at, so that a message can
// be traced to its line in the editor. The build and the preview both use it.
buildhooks TMainForm::linehooks() const {
    buildhooks h = hooks;
    if (!h.parse) return h;
    // Captures the parse function and the host, not the window, since it also runs on the build's
    // thread.
    h.parse = [parse = hooks.parse, host = statushost.get()](buildstate& b) {
        // The host gets a pointer into the state. It is withdrawn on both ways out, because the
        // state may be gone before the host is used again.
        host->parsing(&b.currentline);
        try {
            parse(b);
        } catch (...) {
            host->parsing(nullptr);
            throw;
        }
        host->parsing(nullptr);
    };
    return h;
}

// The editor line that reads as the line the parser was at. The messages of one parse come
// in the order of its lines, so of lines that read alike the first after the line of the
// message before is meant, else that line again (a line may give two messages), else the
// first of them.
void TMainForm::markmessageline(const QByteArray& bytes) {
    // Decoded as the editor shows the script's bytes.
    const QString line = utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    QTextDocument* doc = ScriptEditor->document();
    for (const int from : {messagefrom + 1, std::max(messagefrom, 0), 0}) {
        for (QTextBlock b = doc->findBlockByNumber(from); b.isValid(); b = b.next()) {
            // The editor's text is brought to the form the parser's line has before the two are
            // compared. If the script was changed meanwhile and no line matches, no line is
            // marked.
            if (normalisedline(b.text()) != line) continue;
            messagefrom = b.blockNumber();
            ScriptEditor->markline(messagefrom);
            return;
        }
    }
}

void TMainForm::PreviewFrameClick() {
    previewframe(PreviewPane->chosenframe());
}

bool TMainForm::previewframe(int32_t n) {
    if (building()) return false;
    // Returns true only if a picture reached the pane. The parsed script is kept in preview, so
    // choosing another frame of an unchanged script costs no second parse.
    takescript();
    const std::string base = scriptfolder();
    // What the parse and the size depend on: the lines, the output settings and the folder
    // relative names start from.
    QByteArray key;
    for (const std::string& line : bs.editor.lines)
        key.append(line.data(), static_cast<qsizetype>(line.size())).append('\n');
    for (const std::string& line : optionlines(bs))
        key.append(line.data(), static_cast<qsizetype>(line.size())).append('\n');
    key.append(base.data(), static_cast<qsizetype>(base.size()));
    // The key is the full text of everything the parse depends on, so any edit, changed setting or
    // other folder leads to a new parse.
    if (!preview || key != previewkey) {
        // Dropped before the new parse, so a script that fails is parsed again at the next call
        // and the picture of an older one is not shown in its place.
        preview.reset();
        messagefrom = -1;
        auto p = std::make_unique<buildstate>();
        copysettings(bs, *p);
        p->editor.lines = bs.editor.lines;
        // The preview's own host, so messages show as boxes but leave the last build's status
        // lines alone.
        p->context.host = previewhost.get();
        p->context.basefolder = base;
        tbuildscope scope(p->context);
        try {
            if (!parseforbuild(*p, linehooks())) return false;
            ++previewparses;
            if (p->parsestopped || p->framecount <= 0) return false;
            // Numbers without a layer are skipped. The motion of the others is worked out for the
            // whole length of the animation, so that frames can then be composed in any order.
            for (int32_t i = 0; i <= p->scene.lastlayer(); ++i) {
                if (!p->scene.layers[static_cast<size_t>(i)]) continue;
                layertype& L = p->layer(i);
                L.location.calculate(p->framecount);
                L.rotation.calculate(p->framecount);
                L.scale.calculate(p->framecount);
            }
            // Mode 0 asks for an automatic size, so whatever size was copied from the settings is
            // made invalid and the next test works it out. A preset or manual size that cannot be
            // used takes the same path.
            if (p->resolutionmode == 0) p->outputwidth = p->outputheight = -1;
            if (p->outputwidth < 1 || p->outputheight < 1) {
                int32_t w = 0, h = 0;
                automaticsize(*p, hooks, w, h);
                p->outputwidth = w;
                p->outputheight = h;
            }
        } catch (const std::exception& e) {
            showmessage(e.what());
            return false;
        }
        // Even the automatic size can come out unusable, for which there is a message and no kept
        // state.
        if (p->outputwidth < 1 || p->outputheight < 1) {
            showmessage("Error: Invalid dimensions.");
            return false;
        }
        // Moving the pointer does not move the state itself, so the scope above still refers to a
        // living context until the block ends. The key is stored with it, after everything has
        // succeeded.
        preview = std::move(p);
        previewkey = key;
    }
    // A number past the end shows the last frame: with 10 frames, 12 becomes 9 and -1 becomes 0.
    // The count is at least 1 here, as a parse without frames returned above.
    n = std::clamp(n, 0, preview->framecount - 1);
    // The scope of the parse ended with its block, and a kept state did not go through it at all,
    // so the composing needs one of its own.
    tbuildscope scope(preview->context);
    preview->frame.size = {preview->outputwidth, preview->outputheight};
    bool shown = false;
    try {
        orx::composeframe(*preview, n);
        if (!isempty(preview->frame.workpicture)) {
            PreviewPane->showcomposed(preview->frame.workpicture, n);
            shown = true;
        }
    } catch (const std::exception& e) {
        showmessage(e.what());
    }
    // Freed after a failure too, so the state kept for the next call does not hold on to a
    // full-size picture.
    freepicture(preview->frame.workpicture);
    return shown;
}

QString TMainForm::outputfolder() const {
    // Where the last build really wrote goes before what the settings say.
    if (!lastoutput.isEmpty()) return lastoutput;
    QString path = QFile::decodeName(bs.outputfilepath.c_str());
    // Output paths are written with backslashes, which QDir does not take as separators here. For
    // a script in /work and the path out\a the result is /work/out/a; a path that is already
    // absolute is kept.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString base =
        scriptname == untitled ? QDir::currentPath() : QFileInfo(scriptname).absolutePath();
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

void TMainForm::OpenOutputFolderClick() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(outputfolder()));
}

void TMainForm::WorkersClick() {
    if (building()) return;
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Workers"));
    dialog.setLabelText(QStringLiteral("Frames composed side by side (0: one for every core):"));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setIntRange(0, 256);
    // The value is read again by the next build, so a change needs no restart.
    dialog.setIntValue(workers());
    if (dialog.exec() != QDialog::Accepted) return;
    setworkers(dialog.intValue());
}

// ---- The program with a window ------------------------------------------------------------

namespace {

// The write end of the pipe that carries SIGTERM into the event loop; a signal handler can
// reach nothing else.
int terminatepipe = -1;

// Runs in the middle of whatever the program was doing, where Qt and most of the library may not
// be called; write is among the calls allowed there. Its result is dropped on purpose: if the pipe
// is full, a byte is already waiting and will do the same.
extern "C" void onterminate(int) {
    const char c = 1;
    if (terminatepipe >= 0) (void)!::write(terminatepipe, &c, 1);
}

} // namespace

int runwindow(int& argc, char** argv, const std::string& script) {
    // Made before any icon or widget, which need a running QApplication.
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("orx"));
    app.setWindowIcon(orxicon(QStringLiteral("orx")));
    TMainForm window(QFile::decodeName(script.c_str()));
    // SIGTERM (a session that ends, a service manager) is Exit: the build stops after its
    // frame with its file finished, then the window closes without asking.
    int fds[2] = {-1, -1};
    // Without O_NONBLOCK the reading loop below would wait forever once the pipe is empty, and the
    // handler could block on a full one. O_CLOEXEC keeps both ends out of programs started from
    // here. If no pipe can be had, SIGTERM keeps its usual effect.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, fds] {
            char c;
            // Empties the pipe, as the notifier would go on firing while a byte is left; several
            // signals so become one Exit.
            while (::read(fds[0], &c, 1) > 0) {
            }
            window.CancelButtonClick();
        });
        // The pipe's end is in place before the handler is installed, so the first signal already
        // finds it.
        terminatepipe = fds[1];
        struct sigaction sa {};
        sa.sa_handler = onterminate;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
    }
    window.show();
    const int status = app.exec();
    if (fds[0] >= 0) {
        // The handler goes first, then the pipe: in the other order a signal in between could
        // write to a descriptor that is closed or already used for something else.
        std::signal(SIGTERM, SIG_DFL);
        terminatepipe = -1;
        ::close(fds[0]);
        ::close(fds[1]);
    }
    return status;
}

} // namespace orx
