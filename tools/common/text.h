/* SPDX-License-Identifier: MIT */
// Text that came from outside (a plug-in's names, paths, configuration
// keys), made safe to show: on a terminal, in a one-line message, in JSON.
#pragma once

#include <string>

namespace cli {

// text with every byte that could break a line or drive a terminal shown
// as an escape: \n, \r, \t, \e, \\ and \xHH for other control bytes, DEL,
// C1 controls and every byte that is not part of valid UTF-8. Valid UTF-8
// text passes unchanged, so that "é" stays "é".
std::string printable(const std::string &text);


} // namespace cli
