// Names as they may be shown on a terminal.
#pragma once
#include <string>

// The name itself when each of its characters is printable in the locale's
// encoding (LC_CTYPE). Any other is quoted as GNU tools quote names in their
// messages, so that none of its bytes can act on the terminal: printable
// runs in single quotes, each other character or byte as $'\ooo' (\a \b \t
// \n \v \f \r by their letters), a single quote as '\''. "x\033[2J.exe"
// gives 'x'$'\033''[2J.exe'.
std::string TerminalText(const char *name);
