// Decoding of posted form data: the eleven escapes the forms produce, in one pass.
//
// The decoded result equals replacing, in this order, "%5C" by a backslash, "+" by a blank, "%3A"
// ":", "%21" "!", "%23" "#", "%28" "(", "%29" ")", "%2B" "+", "%2C" ",", "%2F" "/", "%40" "@"
// (so a literal "+" is a blank and "%2B" a plus). No other escape is decoded: "%25", "%26" and
// "%3D" stay as they are, and escapes are upper case only. A decoded character never forms a new
// escape with its neighbours, so one left-to-right pass gives the same text in linear time.
#ifndef ZRV_ARRAYTOOL_SERVICES_FORM_DECODING_H
#define ZRV_ARRAYTOOL_SERVICES_FORM_DECODING_H

#include <string>
#include <string_view>

namespace Glue {

std::string decodeFormData(std::string_view data);

// True for the characters a form field may hold: letters, digits and "_- \:.*!#()+@,/=".
bool isFieldCharacter(char c);

} // namespace Glue

#endif
