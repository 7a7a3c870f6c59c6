// The script file: script lines for the editor followed by option lines that carry the
// output settings, and the short summary of those settings shown beside the editor.
#pragma once

#include "image/stream.h"
#include "script/buildstate.h"

#include <string>
#include <vector>

namespace orx {

// Word n (from 1) of a line split at blanks; empty when the line has fewer words.
std::string lineword(const std::string& line, int n);

// Empties the editor and fills it and the settings from the file. Settings the file does
// not mention keep their values. Throws fileerror when the file cannot be read and
// converterror (naming the line) at an integer option that is not a number; the lines read
// before stay in the editor.
void ReadScriptFile(buildstate& bs, const std::string& filename);
// The same from an open stream (LF or CRLF line ends).
void ReadScriptText(buildstate& bs, tinputfile& f);
// Applies one line: true when it was an option line (and is kept out of the editor).
bool readoptionline(buildstate& bs, const std::string& line);

// Writes the editor's lines and then the option lines; the file takes its name only when
// everything was written. Throws fileerror.
void SaveScriptFile(buildstate& bs, const std::string& filename);
void WriteScriptText(buildstate& bs, toutputfile& f);
// The option lines a save writes, in order.
std::vector<std::string> optionlines(const buildstate& bs);

// Rewrites bs.optionsbox from the settings.
void DisplayOptions(buildstate& bs);

} // namespace orx
