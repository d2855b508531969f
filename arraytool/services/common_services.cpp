/*
 * Connects numeric key and command ids to member functions of the two services through tables
 * built at compile time. Each binding pairs one id with one member function, the bindings are
 * grouped by the type of value they carry, and the static accessors at the end hand out the
 * finished tables.
 */
#include "services/common_services.h"

#include "base/vocabulary.h"

namespace Service {

namespace {
// Key ids of the string dictionary.
constexpr int KeyActor = KeyId::ACTOR, KeyFocus = KeyId::FOCUS, KeyTag = KeyId::TAG;
constexpr int KeyConfigTasks = KeyId::CONFIG_TASKS, KeyUbTasks = KeyId::UB_TASKS, KeyControllerTasks = KeyId::CONTROLLER_TASKS, KeyIsUnusedSpace = KeyId::IS_UNUSED_SPACE;
constexpr int KeyUnusedSpaceChoices = KeyId::UNUSED_SPACE_CHOICES, KeyDeleteLdriveChoices = KeyId::DELETE_LDRIVE_CHOICES;
constexpr int CommandClear = 18;

constexpr ReadBinding<CommonService, std::string> CommonTexts[] = {
    bindRead<&CommonService::actor>(KeyActor),
    bindRead<&CommonService::focusText>(KeyFocus),
    bindRead<&CommonService::tagText>(KeyTag),
};
// Only the text group is named here, so the other groups keep their defaults.
constexpr ReadTable<CommonService> CommonReads{.texts = CommonTexts};

// These keys share one getter, so each of them reads as an empty list.
constexpr ReadBinding<NullService, ChoiceList> NullChoiceLists[] = {
    bindRead<&NullService::emptyChoiceList>(KeyConfigTasks),
    bindRead<&NullService::emptyChoiceList>(KeyUbTasks),
    bindRead<&NullService::emptyChoiceList>(KeyControllerTasks),
};
constexpr ReadBinding<NullService, Option::EnChoice> NullChoices[] = {
    bindRead<&NullService::unknownChoice>(KeyIsUnusedSpace),
};
constexpr ReadBinding<NullService, TextList> NullTextLists[] = {
    bindRead<&NullService::emptyTextList>(KeyUnusedSpaceChoices),
    bindRead<&NullService::emptyTextList>(KeyDeleteLdriveChoices),
};
constexpr ReadTable<NullService> NullReads{
    .choiceLists = NullChoiceLists, .choices = NullChoices, .textLists = NullTextLists};
constexpr WriteBinding<NullService, NoValue> NullNoValues[] = {bindWrite<&NullService::clear>(CommandClear)};
// The single command bound here runs a `clear` that does nothing and leaves its error receiver
// untouched.
constexpr WriteTable<NullService> NullWrites{.noValues = NullNoValues};
} // namespace

// The tables have static storage, so the returned pointer stays good for the whole run and must
// not be deleted.
const ReadTable<CommonService> *CommonService::readTable() { return &CommonReads; }
const ReadTable<NullService> *NullService::readTable() { return &NullReads; }
const WriteTable<NullService> *NullService::writeTable() { return &NullWrites; }

} // namespace Service
