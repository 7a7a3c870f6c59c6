// The main window: the script editor, the toolbar and menu of the script file commands,
// the options box and the status box. It owns the settings and RIDORU.INI; builds run on a
// worker thread with a build state of their own, so the window stays responsive and the
// script can be read and saved while a build runs.
#pragma once

#include "script/build.h"
#include "script/buildstate.h"

#include <QMainWindow>
#include <QString>

#include <memory>
#include <thread>

class QAction;
class QCloseEvent;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;

namespace orx {

class TOutputForm;
class tqthost;
class thostscope;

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

    // Loads a script as Open does once a file is picked.
    bool openscript(const QString& filename, bool readonly = false);

    bool building() const { return job != nullptr; }
    // Replaces the parser, composition and writers of later builds (for tests).
    void sethooks(const buildhooks& h) { hooks = h; }
    const buildsummary& lastbuild() const { return summary; }

    QString scriptname;
    buildstate bs;

    QPlainTextEdit* ScriptEditor = nullptr;
    QPlainTextEdit* OptDisplay = nullptr;
    QPlainTextEdit* outbox = nullptr;
    QProgressBar* progressbar = nullptr;
    TOutputForm* OutputForm = nullptr;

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

    void showscript();
    void takescript();
    bool loadscript(const QString& filename);
    bool savescript(const QString& filename);
    void appendline(const std::string& line);
    void showerror(const std::exception& e);

    QString readsetting(const QString& key, const QString& fallback) const;
    void writesetting(const QString& key, const QString& value) const;

    std::unique_ptr<tqthost> statushost;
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
    bool exitrequested = false;  // Exit: end without a question once the build stopped
    bool closeconfirmed = false; // the question about changes was answered for this close
    bool closeafterbuild = false;
};

// The window's settings file, RIDORU.INI in the user's configuration folder.
QString settingsfilename();

} // namespace orx
