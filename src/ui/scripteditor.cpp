// The highlighter reads a line as the parser does: a sort order, a switch tried against the
// parser's own prefixes in its order, or a file specification with an optional frame
// selector; option lines are told by the option reader. The editor draws the line numbers
// in a margin of its own.
#include "ui/scripteditor.h"

#include "script/buildstate.h"
#include "script/options.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QUrl>

#include <array>
#include <exception>

namespace orx {

namespace {

// Blank here is a space, anything below it, and DEL. A no-break space (0xA0) is above both and
// stays part of the line.
bool trimmed(QChar c) {
    return c.unicode() <= ' ' || c.unicode() == 0x7F;
}

// The core upper-cases bytes, ASCII letters only; a line keeps its length.
QString asciiupper(QString s) {
    // QString's own toUpper would turn "ß" into "SS" and make the line longer; the spans are
    // worked out on this text and painted on the typed one, so each character has to keep its
    // place.
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return s;
}

// The line cut at a NUL and trimmed: where it starts in the typed line, and the text.
QString normalised(const QString& raw, int& offset) {
    const qsizetype nul = raw.indexOf(QChar(0));
    QString s = asciiupper(nul < 0 ? raw : raw.left(nul));
    // For "  -k 5 " the two loops stop at a = 2 and b = 6, so the offset is 2 and the text
    // returned is "/K 5". A blank line ends with a equal to b and gives an empty text.
    int a = 0, b = static_cast<int>(s.size());
    while (a < b && trimmed(s[a])) ++a;
    while (b > a && trimmed(s[b - 1])) --b;
    // Only what is cut off the left shifts positions, so a place in the returned text plus this
    // offset is the place in the typed line.
    offset = a;
    QString line = s.mid(a, b - a);
    if (!line.isEmpty() && line[0] == QLatin1Char('-')) line[0] = QLatin1Char('/');
    return line;
}

// The selectors of a multi-frame file: the frame numbers follow the colon.
constexpr std::array<const char*, 11> selectors{
    ".FLI:", ".FLH:", ".FLT:", ".FLZ:", ".FLC:", ".FLB:",
    ".ANI:", ".AVI:", ".VAN:", ".RAW:", ".RW1:"};

// The switch has no default: a kind added to scripttoken without a case here is painted in the
// editor's plain text format.
QTextCharFormat formatof(scripttoken kind) {
    QTextCharFormat f;
    switch (kind) {
    case scripttoken::knownswitch:
        f.setForeground(QColor(0x00, 0x33, 0x99));
        f.setFontWeight(QFont::Bold);
        break;
    case scripttoken::unknownswitch:
        f.setForeground(QColor(0xB0, 0x00, 0x00));
        f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        f.setUnderlineColor(QColor(0xD0, 0x00, 0x00));
        break;
    case scripttoken::number:
        f.setForeground(QColor(0x8B, 0x00, 0x8B));
        break;
    case scripttoken::filename:
        f.setForeground(QColor(0x00, 0x64, 0x00));
        break;
    case scripttoken::selector:
        f.setForeground(QColor(0x00, 0x7A, 0x7A));
        f.setFontWeight(QFont::Bold);
        break;
    case scripttoken::option:
        f.setForeground(QColor(0x70, 0x70, 0x70));
        f.setFontItalic(true);
        break;
    }
    return f;
}

} // namespace

QString normalisedline(const QString& line) {
    int offset = 0;
    return normalised(line, offset);
}

// The parser's dispatch, prefix for prefix and in its order; whatever none of them takes
// ends the parse with "Invalid parameter".
bool knownswitch(const QString& line) {
    // These have to match the whole line: "/L" alone is known, while "/LX" is not, since no prefix
    // below takes it. The comparison minds case, so the line must have been through normalisedline
    // first.
    static constexpr std::array<const char*, 9> exact{"/+",    "/-",     "/FLD", "/FLDE", "/L",
                                                      "/BLUE", "/GREEN", "/RED", "/ALPHA"};
    // A prefix takes whatever follows it, so "/SPEED" passes because of "/S". The answer is a
    // plain yes or no, so the order does not alter it here: "/CLP" would be taken by "/C" as well.
    static constexpr std::array<const char*, 30> prefixes{
        "/SFI", "/UFI", "/K",    "/NM", "/LOC", "/ROT", "/LT", "/LB", "/LL",  "/LR",
        "/CA",  "/CH",  "/CK",   "/CC", "/A",   "/CLP", "/CL", "/C",  "/INV", "/I",
        "/REP", "/O",   "/FADE", "/F",  "/GA",  "/M",   "/Q",  "/V",  "/SC",  "/S"};
    for (const char* e : exact)
        if (line == QLatin1String(e)) return true;
    for (const char* p : prefixes)
        if (line.startsWith(QLatin1String(p))) return true;
    return line.startsWith(QLatin1String("/P"));
}

tscripthighlighter::tscripthighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document), scratch(std::make_unique<buildstate>()) {}

// Defined here and not in the header, where buildstate is only declared: the unique_ptr needs the
// complete type to delete it.
tscripthighlighter::~tscripthighlighter() = default;

// Works on the normalised line and adds the offset to each position it reports. The tests run from
// the most particular to the least: option line, switch, file line with a selector, plain file
// line. A blank line gives no spans.
std::vector<scriptspan> tscripthighlighter::tokens(const QString& raw) const {
    std::vector<scriptspan> out;
    int offset = 0;
    const QString line = normalised(raw, offset);
    if (line.isEmpty()) return out;
    const int n = static_cast<int>(line.size());

    bool option = false;
    try {
        // This has to come before the switch test: "/OutputFormat PNG" also begins with "/O",
        // which knownswitch accepts, and would be coloured as a switch. The reader gets the line
        // as typed, not the upper-case copy.
        option = readoptionline(*scratch, raw.toStdString());
    } catch (const std::exception&) {
        option = true; // an option word with a value it refuses is still an option line
    }
    if (option) {
        out.push_back({offset, n, scripttoken::option});
        return out;
    }

    // Takes "12", "-1.5", "3." and ".5". A comma or a blank separates numbers, so "3,9" gives two.
    static const QRegularExpression number(QStringLiteral("[-+]?(\\d+\\.?\\d*|\\.\\d+)"));
    // Matches are counted from the start of the piece searched, hence the sum of both offsets. In
    // "  /rot 45" the offset is 2, the word ends at 4 and the match starts 1 further on, which
    // puts the number at 7 in the typed line.
    auto numbers = [&](int from, int to) {
        auto it = number.globalMatch(line.mid(from, to - from));
        while (it.hasNext()) {
            const auto m = it.next();
            out.push_back({offset + from + static_cast<int>(m.capturedStart()),
                           static_cast<int>(m.capturedLength()), scripttoken::number});
        }
    };

    if (line[0] == QLatin1Char('/')) {
        if (!knownswitch(line)) {
            out.push_back({offset, n, scripttoken::unknownswitch});
            return out;
        }
        // Starts behind the slash. Signs belong to the word, so that "/K+" is one piece; in
        // "/CA-5" the minus therefore goes with the switch and the number is 5.
        int word = 1;
        while (word < n && (line[word].isLetter() || line[word] == QLatin1Char('+') ||
                            line[word] == QLatin1Char('-')))
            ++word;
        out.push_back({offset, word, scripttoken::knownswitch});
        numbers(word, n);
        return out;
    }

    // A file line: the first selector that occurs marks the frames, when frames follow it.
    for (const char* s : selectors) {
        // The selectors are tried in the order of the table, not by their place in the line.
        const int p = static_cast<int>(line.indexOf(QLatin1String(s)));
        if (p < 0) continue;
        // A selector is five characters long, and at least one must follow its colon. In
        // "CLIP.FLC:3,9" p is 4 and n is 12: the name takes the first 8 characters and the
        // selector the last 4, from the colon on.
        if (p + 5 < n) {
            out.push_back({offset, p + 4, scripttoken::filename});
            out.push_back({offset + p + 4, n - p - 4, scripttoken::selector});
            return out;
        }
        // With nothing behind the colon the search ends, and the whole line is painted as a file
        // name.
        break;
    }
    out.push_back({offset, n, scripttoken::filename});
    return out;
}

// A line is judged by itself, with no state carried from the block before, so an edit needs no
// repainting of later lines.
void tscripthighlighter::highlightBlock(const QString& text) {
    for (const scriptspan& s : tokens(text)) setFormat(s.start, s.length, formatof(s.kind));
}

// ---- The editor ------------------------------------------------------------------------

class tlinenumbers : public QWidget {
  public:
    explicit tlinenumbers(TScriptEditor* e) : QWidget(e), editor(e) {}
    QSize sizeHint() const override { return QSize(editor->linenumberwidth(), 0); }

  protected:
    // The editor does the drawing because the block geometry it needs is protected in
    // QPlainTextEdit.
    void paintEvent(QPaintEvent* event) override { editor->paintnumbers(event); }

  private:
    TScriptEditor* editor;
};

TScriptEditor::TScriptEditor(QWidget* parent) : QPlainTextEdit(parent) {
    numbers = new tlinenumbers(this);
    highlighter = new tscripthighlighter(document());
    setAcceptDrops(true);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updatemargin(); });
    // A scroll moves the numbers by the same dy as the text; any other update repaints just the
    // strip beside the changed rows.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
        if (dy)
            numbers->scroll(0, dy);
        else
            numbers->update(0, r.y(), numbers->width(), r.height());
        if (r.contains(viewport()->rect())) updatemargin();
    });
    connect(document(), &QTextDocument::contentsChange, this, &TScriptEditor::contentschanged);
    updatemargin();
}

int TScriptEditor::linenumberwidth() const {
    int digits = 1;
    // 120 lines go 120, 12, 1 and give three digits. At least two are reserved below, so the text
    // does not jump sideways at the tenth line.
    for (int n = std::max(1, blockCount()); n >= 10; n /= 10) ++digits;
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 2);
}

void TScriptEditor::updatemargin() {
    setViewportMargins(linenumberwidth(), 0, 0, 0);
}

void TScriptEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    numbers->setGeometry(QRect(r.left(), r.top(), linenumberwidth(), r.height()));
}

void TScriptEditor::paintnumbers(QPaintEvent* event) {
    QPainter p(numbers);
    p.fillRect(event->rect(), palette().color(QPalette::Window));
    QTextBlock block = firstVisibleBlock();
    // The content offset turns document positions into viewport ones; the blocks below it are then
    // reached by adding up heights.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    const int h = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            const bool mark = block.blockNumber() == marked;
            p.setPen(mark ? QColor(0xB0, 0x00, 0x00) : palette().color(QPalette::PlaceholderText));
            // Drawn one text row high at the top of the block, so a wrapped line has its number
            // beside its first row. Blocks count from 0, the numbers shown from 1.
            p.drawText(0, top, numbers->width() - 4, h, Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}

void TScriptEditor::markline(int n) {
    const QTextBlock b = document()->findBlockByNumber(n);
    // A line that does not exist leaves the earlier mark and the cursor as they were.
    if (!b.isValid()) return;
    marked = n;
    QTextCursor c(b);
    setTextCursor(c);
    centerCursor();
    showmark();
}

void TScriptEditor::showmark() {
    QList<QTextEdit::ExtraSelection> marks;
    const QTextBlock b = document()->findBlockByNumber(marked);
    if (marked >= 0 && b.isValid()) {
        QTextEdit::ExtraSelection s;
        s.format.setBackground(QColor(0xFF, 0xD8, 0xD8));
        s.format.setProperty(QTextFormat::FullWidthSelection, true);
        // This cursor moves with the text as it is edited; contentschanged reads the mark's new
        // line from it.
        s.cursor = QTextCursor(b);
        marks << s;
    }
    setExtraSelections(marks);
    numbers->update();
}

// An edit inside the marked line takes the mark away; one above or below only moves it.
void TScriptEditor::contentschanged(int position, int removed, int added) {
    if (marked < 0) return;
    const QList<QTextEdit::ExtraSelection> marks = extraSelections();
    if (marks.isEmpty()) {
        marked = -1;
        return;
    }
    const QTextBlock b = marks.first().cursor.block();
    const int start = b.position(), end = b.position() + b.length() - 1;
    // The cursor has already moved when this runs. With the marked line at 10, one character typed
    // at 5 moves its start to 11; 5 + 1 is less than 11, so the mark stays and its number is read
    // again below.
    const bool inside = position <= end && position + std::max(removed, added) >= start;
    if (inside || !b.isValid()) {
        marked = -1;
        setExtraSelections({});
        numbers->update();
        return;
    }
    marked = b.blockNumber();
    numbers->update();
}

namespace {

// One local file among the addresses is enough; a drag of web links alone is left to the base
// class.
bool localfiles(const QMimeData* data) {
    if (!data->hasUrls()) return false;
    for (const QUrl& u : data->urls())
        if (u.isLocalFile()) return true;
    return false;
}

} // namespace

void TScriptEditor::dragEnterEvent(QDragEnterEvent* event) {
    if (localfiles(event->mimeData()) && !isReadOnly())
        event->acceptProposedAction();
    else
        QPlainTextEdit::dragEnterEvent(event);
}

void TScriptEditor::dragMoveEvent(QDragMoveEvent* event) {
    // Qt asks again as the drag moves, so the answer has to be the same as on entry.
    if (localfiles(event->mimeData()) && !isReadOnly())
        event->acceptProposedAction();
    else
        QPlainTextEdit::dragMoveEvent(event);
}

// A script among the files is opened; the others are added as pictures.
void TScriptEditor::dropEvent(QDropEvent* event) {
    if (!localfiles(event->mimeData()) || isReadOnly()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    QStringList pictures;
    QString script;
    for (const QUrl& u : event->mimeData()->urls()) {
        if (!u.isLocalFile()) continue;
        const QString f = QFileInfo(u.toLocalFile()).absoluteFilePath();
        if (f.endsWith(QStringLiteral(".SCR"), Qt::CaseInsensitive)) {
            // The first script wins; further ones are neither opened nor added as pictures.
            if (script.isEmpty()) script = f;
        } else if (QFileInfo(f).isFile()) {
            // Folders and names that no longer exist are passed over.
            pictures << f;
        }
    }
    event->acceptProposedAction();
    // The pictures are announced before the script when a drop holds both.
    if (!pictures.isEmpty()) emit picturesdropped(pictures);
    if (!script.isEmpty()) emit scriptdropped(script);
}

} // namespace orx
