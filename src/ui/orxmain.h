// The main window: the script editor, the toolbar and menu of the script file commands,
// the options box and the status box. It owns the settings and RIDORU.INI; builds run on a
// worker thread with a build state of their own, so the window stays responsive and the
// script can be read and saved while a build runs.
#pragma once

#include "script/build.h"
#include "script/buildstate.h"
#include "ui/scripteditor.h"

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>

class QAction;
class QCloseEvent;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QToolButton;

namespace orx {

class TOutputForm;
class TPreviewPane;
class tqthost;
class thostscope;
class tpreviewhost;

class TMainForm : public QMainWindow {
    Q_OBJECT

  public:
    // With a script name the window starts with that script instead of the last one.
    explicit TMainForm(const QString& script = QString(), QWidget* parent = nullptr);
    ~TMainForm() override;

    static const QString untitled; // "*Untitled Project*"

    void SetFileName(const QString& name);
    // False when the person cancelled, or chose to save and the save did not happen.
    bool CheckFileSave();
    void DisplayOptions();

    void NewButtonClick();
    void OpenButtonClick();
    bool SaveButtonClick();
    bool SaveAsButtonClick();
    void CopyButtonClick();
    void CutButtonClick();
    void PasteButtonClick();
    void AddFilesClick();
    void OutputOptionsClick();
    void OKButtonClick();
    void CancelButtonClick();
    void PreviewFrameClick();
    void OpenOutputFolderClick();
    void WorkersClick();

    // Composes frame n of the script in the editor into the preview pane without writing
    // anything; the parse is kept while the script and its settings stay as they are.
    bool previewframe(int32_t n);
    // Parses the preview frames needed so far (a changed script is parsed again).
    int previewparses = 0;

    // Adds pictures to the script as Add files does.
    void addfiles(const QStringList& files);
    // The folder the last build wrote to, else the one the settings name.
    QString outputfolder() const;
    // The scripts opened or saved last, the newest first.
    QStringList recentscripts() const;
    // The workers a build uses: 0 for every core.
    int workers() const;
    void setworkers(int n);

    // Loads a script as Open does once a file is picked.
    bool openscript(const QString& filename, bool readonly = false);

    bool building() const { return job != nullptr; }
    // Replaces the parser, composition and writers of later builds (for tests).
    void sethooks(const buildhooks& h) { hooks = h; }
    const buildsummary& lastbuild() const { return summary; }

    QString scriptname;
    buildstate bs;

    TScriptEditor* ScriptEditor = nullptr;
    QPlainTextEdit* OptDisplay = nullptr;
    QPlainTextEdit* outbox = nullptr;
    QProgressBar* progressbar = nullptr;
    TOutputForm* OutputForm = nullptr;
    TPreviewPane* PreviewPane = nullptr;
    QSplitter* splitter = nullptr; // the script and options above, the status box below

    QAction* newaction = nullptr;
    QAction* openaction = nullptr;
    QAction* saveaction = nullptr;
    QAction* saveasaction = nullptr;
    QAction* copyaction = nullptr;
    QAction* cutaction = nullptr;
    QAction* pasteaction = nullptr;
    QAction* addfilesaction = nullptr;
    QAction* optionsaction = nullptr;
    QAction* buildaction = nullptr;
    QAction* exitaction = nullptr;
    QAction* previewaction = nullptr;
    QAction* openfolderaction = nullptr;
    QAction* workersaction = nullptr;
    QMenu* recentmenu = nullptr;

  signals:
    // A build has ended and the window is back to normal.
    void buildended();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormCreate(const QString& script);
    void createactions();
    void createcontrols();
    void createmenus();
    void updatecommands();
    void stopbuild();
    void buildfinished();
    void showframe(int pass, int frame, int count);
    void markmessageline(const QByteArray& line);
    void addrecent(const QString& file);
    void fillrecent();
    void readwindowsettings();
    void writewindowsettings();
    std::string scriptfolder() const;
    // The build's hooks, with the parse telling the status host the line it is at.
    buildhooks linehooks() const;

    void showscript();
    void takescript();
    bool loadscript(const QString& filename);
    bool savescript(const QString& filename);
    void appendline(const std::string& line);
    void showerror(const std::exception& e);

    QString readsetting(const QString& key, const QString& fallback) const;
    void writesetting(const QString& key, const QString& value) const;

    std::unique_ptr<tqthost> statushost;
    std::unique_ptr<tpreviewhost> previewhost;
    std::unique_ptr<buildstate> preview; // the parse Preview frame composes from
    QByteArray previewkey;               // the script and settings that parse was made of
    QString lastoutput;                  // the folder the last build wrote to
    int messagefrom = -1; // the line the last message of this parse was about, -1: none yet
    std::unique_ptr<thostscope> hostscope;

    QString opendir; // where the Open dialog starts when "ScriptPath" names no folder
    QString savedir;
    // The script's bytes are shown as UTF-8 when they are UTF-8, else byte for byte, so
    // that a save gives back exactly the names that were loaded.
    bool utf8 = true;

    buildhooks hooks;
    std::unique_ptr<buildstate> job; // the state of the running build
    std::thread worker;
    buildsummary summary;
    // Written by the build's thread as its last act; read after it is joined, so that the
    // hand-over does not rest on the event queue's own locking.
    buildsummary workersummary;
    bool exitrequested = false;  // Exit: end without a question once the build stopped
    bool closeconfirmed = false; // the question about changes was answered for this close
    bool closeafterbuild = false;
};

// The window's settings file, RIDORU.INI in the user's configuration folder.
QString settingsfilename();

} // namespace orx
