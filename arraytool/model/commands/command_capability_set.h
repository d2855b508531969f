// The capability set of one controller, as far as the command cache needs it: a polymorphic
// object that can say whether it holds its capability record and can copy itself.
#ifndef ZRV_ARRAYTOOL_MODEL_COMMAND_CAPABILITY_SET_H
#define ZRV_ARRAYTOOL_MODEL_COMMAND_CAPABILITY_SET_H

class ICommandCapabilitySet {
public:
  virtual ~ICommandCapabilitySet() = default;
  virtual bool isValid() const = 0;
  virtual ICommandCapabilitySet *clone() const = 0;
};

#endif
