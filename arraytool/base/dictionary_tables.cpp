// The three vocabularies of the web front end: template tags and service parameters (keys), posted
// form fields (commands) and enumerated values (choices), as tables read from vocabulary.def.
#include "base/string_dictionary.h"

#include <iterator>

namespace {

constexpr DictionaryEntry kKeys[] = {
#define ZRV_KEY(id, name) {id, #name},
#include "base/vocabulary.def"
};

constexpr DictionaryEntry kCommands[] = {
#define ZRV_COMMAND(id, name) {id, #name},
#include "base/vocabulary.def"
};

constexpr DictionaryEntry kChoices[] = {
#define ZRV_CHOICE(id, name) {id, #name},
#include "base/vocabulary.def"
};

} // namespace

std::span<const DictionaryEntry> keyNames() { return kKeys; }
std::span<const DictionaryEntry> commandNames() { return kCommands; }
std::span<const DictionaryEntry> choiceNames() { return kChoices; }
