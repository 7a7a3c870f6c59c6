// The way from the command line into the window, free of Qt so that the commands that
// need no window never load it.
#pragma once

#include <string>

namespace orx {

// Opens the main window (with the script, when one is named) and runs it until it closes;
// returns the program's exit status.
int runwindow(int& argc, char** argv, const std::string& script);

} // namespace orx
