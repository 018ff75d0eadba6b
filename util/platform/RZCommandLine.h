// Splits a command line into arguments by the quoting rules the server's command lines are written
// in: white space separates arguments outside double quotes; 2n backslashes before a quote give n
// backslashes and the quote opens or closes quoting; 2n+1 give n backslashes and a literal quote;
// "" inside quotes gives a literal quote; other backslashes are literal.
#pragma once

#include <string>
#include <vector>

namespace rzplatform {

std::vector<std::u16string> splitCommandLine(const std::u16string& line);

}  // namespace rzplatform
