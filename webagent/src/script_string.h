// Outside text (values read by SNMP, file names) written into a page's script.
//
// ScriptString: text between the quotes of a JavaScript string. Every byte that could end the
// string, the script element or the line becomes \xNN: both quotes, the backslash, "<" (so no
// "</script" or "<!--" reaches the HTML parser), every control byte and every byte from 0x7F up.
// The string then reads each byte as the character of its value, as Validate's "&#NNN"
// references do in HTML. Other printable ASCII passes unchanged.
#ifndef ZRV_WEBAGENT_SCRIPT_STRING_H
#define ZRV_WEBAGENT_SCRIPT_STRING_H

#include <string>

std::string ScriptString(const std::string &text);

#endif
