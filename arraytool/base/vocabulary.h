// The ids of the array tool's three vocabularies, named as in vocabulary.def: KeyId::RAID is key
// 198, CommandId::SAVE and ChoiceId::YES the command and the choice of those names. Code names an id
// of the dictionary through these enums rather than by its number; KeyId and ChoiceId also name the
// keys and choices that travel as numbers (KeyId::SOURCE_VOLUME_NUMBER).
#ifndef ZRV_ARRAYTOOL_BASE_VOCABULARY_H
#define ZRV_ARRAYTOOL_BASE_VOCABULARY_H

#include <cstdint>

namespace KeyId {
enum : std::int32_t {
#define ZRV_KEY(id, name) name = id,
#define ZRV_NUMBERED_KEY(id, name) name = id,
#include "base/vocabulary.def"
};
} // namespace KeyId

namespace CommandId {
enum : std::int32_t {
#define ZRV_COMMAND(id, name) name = id,
#include "base/vocabulary.def"
};
} // namespace CommandId

namespace ChoiceId {
enum : std::int32_t {
#define ZRV_CHOICE(id, name) name = id,
#define ZRV_NUMBERED_CHOICE(id, name) name = id,
#include "base/vocabulary.def"
};
} // namespace ChoiceId

#endif
