// The two services every request has whatever its object: the common service (id 12), which tells
// a page the request's focus and the image tag to write back into its form, and the null service,
// handed out in place of a service the factory does not know, so that a page reads harmless empty
// values. Neither touches the model.
#ifndef ZRV_ARRAYTOOL_SERVICES_COMMON_SERVICES_H
#define ZRV_ARRAYTOOL_SERVICES_COMMON_SERVICES_H

#include "model/commands/glue.h"
#include "services/glue_values.h"
#include "services/service_base.h"

namespace Service {

class CommonService {
public:
  CommonService(Glue::User user, Glue::Focus focus, Glue::Tag tag)
      : user_(std::move(user)), focus_(std::move(focus)), tag_(tag) {}
  bool isValid() const { return signature_.isValid(); }

  std::string actor() const { return {}; }
  std::string focusText() const { return focus_.asText(); }
  std::string tagText() const { return tag_.asText(); }
  std::string userName() const { return user_.name(); }

  static const ReadTable<CommonService> *readTable();

private:
  CSignature signature_;
  Glue::User user_;
  Glue::Focus focus_;
  Glue::Tag tag_;
};

class NullService {
public:
  NullService() = default;
  // The factory passes an empty context; the null service keeps nothing of it.
  explicit NullService(ContextPtr context) { context.reset(); }
  bool isValid() const { return signature_.isValid(); }

  ChoiceList emptyChoiceList() const { return {}; }
  Option::EnChoice unknownChoice() const { return Option::UNKNOWN_CHOICE; }
  TextList emptyTextList() const { return {}; }
  void clear(JErrorReceiver &) {}

  static const ReadTable<NullService> *readTable();
  static const WriteTable<NullService> *writeTable();

private:
  CSignature signature_;
};

} // namespace Service

#endif
