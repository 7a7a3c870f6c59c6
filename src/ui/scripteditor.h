// The script editor: the script's own grammar in colour, line numbers in the margin, a
// mark on the line a message named, and pictures or a script dropped onto it.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QSyntaxHighlighter>

#include <memory>
#include <vector>

namespace orx {

struct buildstate;

// What a stretch of a script line is, as the parser reads it.
enum class scripttoken {
    knownswitch,   // a switch the parser acts on
    unknownswitch, // a switch the parser stops at ("Invalid parameter")
    number,        // a number in a switch or a frame selector
    filename,      // the file or pattern of a file line
    selector,      // the frame selector of a multi-frame file (".FLC:3,9")
    option,        // an option line that sets an output setting
};

struct scriptspan {
    int start = 0;
    int length = 0;
    scripttoken kind = scripttoken::filename;
    bool operator==(const scriptspan&) const = default;
};

// A line as the parser sees it: cut at a NUL, upper case, blanks and control characters
// trimmed from both ends, a leading "-" read as "/".
QString normalisedline(const QString& line);
// Whether the parser acts on the (normalised) switch line instead of stopping at it.
bool knownswitch(const QString& line);

class tscripthighlighter : public QSyntaxHighlighter {
    Q_OBJECT

  public:
    explicit tscripthighlighter(QTextDocument* document);
    ~tscripthighlighter() override;

    // The stretches of one line, left to right, in positions of the line as typed.
    std::vector<scriptspan> tokens(const QString& line) const;

  protected:
    void highlightBlock(const QString& text) override;

  private:
    // Option lines are told by the option reader itself, on settings of their own.
    std::unique_ptr<buildstate> scratch;
};

class TScriptEditor : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit TScriptEditor(QWidget* parent = nullptr);

    // Puts the cursor on line n (from 0) and marks it until that line is edited.
    void markline(int n);
    // The marked line, -1 when none.
    int markedline() const { return marked; }

    int linenumberwidth() const;
    tscripthighlighter* highlighter = nullptr;

  signals:
    // Pictures (absolute names) and a script dropped onto the editor.
    void picturesdropped(const QStringList& files);
    void scriptdropped(const QString& file);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    friend class tlinenumbers;
    void paintnumbers(QPaintEvent* event);
    void updatemargin();
    void showmark();
    void contentschanged(int position, int removed, int added);

    QWidget* numbers = nullptr;
    int marked = -1;
};

} // namespace orx
