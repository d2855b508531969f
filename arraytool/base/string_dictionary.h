// The string dictionaries: the translation between the small integer ids used inside the tool and
// the upper-case names used by templates, forms and page scripts.
//
// Three independent vocabularies (keys, commands, choices) belong to the process and never change;
// a name may stand in several with unrelated ids (FOCUS is key 80 and command 40). Lookups never
// fail and never insert: an unlisted id gives the fallback name, an unlisted name the fallback id
// (keys 245 "UNKNOWN_COMMAND", commands 84 "UNKNOWN_COMMAND", choices 170 "UNKNOWN_CHOICE").
// Names compare exactly, byte for byte. Any thread may look up at any time.
#ifndef ZRV_ARRAYTOOL_BASE_STRING_DICTIONARY_H
#define ZRV_ARRAYTOOL_BASE_STRING_DICTIONARY_H

#include "base/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class StringDictionary {
public:
  StringDictionary() = default;
  StringDictionary(const StringDictionary &) = default;
  StringDictionary &operator=(const StringDictionary &) = default;

  virtual std::string getKeyName(int id) const = 0;
  virtual std::string getCommandName(int id) const = 0;
  virtual std::string getChoiceName(int id) const = 0;
  virtual int getKeyId(std::string name) const = 0;
  virtual int getCommandId(std::string name) const = 0;
  virtual int getChoiceId(std::string name) const = 0;
  virtual ~StringDictionary() = 0;
  virtual bool isValid() const { return true; }
};

class HTTPStringDictionary : public StringDictionary {
public:
  static constexpr int UnknownKey = 245;
  static constexpr int UnknownCommand = CommandId::UNKNOWN_COMMAND;
  static constexpr int UnknownChoice = ChoiceId::UNKNOWN_CHOICE;

  std::string getKeyName(int id) const override;
  std::string getCommandName(int id) const override;
  std::string getChoiceName(int id) const override;
  int getKeyId(std::string name) const override;
  int getCommandId(std::string name) const override;
  int getChoiceId(std::string name) const override;
  bool isValid() const override { return true; }
};

struct DictionaryEntry {
  std::int32_t id;
  std::string_view name;
};

// The vocabularies' tables, each in ascending id order.
std::span<const DictionaryEntry> keyNames();
std::span<const DictionaryEntry> commandNames();
std::span<const DictionaryEntry> choiceNames();

#endif
