// The error and message pages of the array tool:
// - PxErrorCritical answers a request whose services ended with an error: it chooses the template
//   (by the error code) when it is made and fills its "ERROR_INFO" tag with the error's text, code,
//   the page to go back to and whether the user may override a lock.
// - PxError lists the errors, warnings and information messages of the focused controller tree.
// - PxData publishes the constants the templates' scripts compare item types, states and message
//   types with.
// - PxCommon fills only the user and focus tags; PxCC00 offers the discovered controllers.
#ifndef ZRV_ARRAYTOOL_PAGES_MESSAGE_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_MESSAGE_PAGES_H

#include "base/vocabulary.h"
#include "model/commands/glue.h"
#include "base/target.h"
#include "pages/presentation.h"

#include <cstdint>
#include <string>
#include <string_view>

// The templates of the critical error page. A request that failed because the controller's host
// modes could not be set (no drives, all drives failed, the host-mode list full) is answered by
// "HostModeFailureError.htm", a template beside the other two; it reads the same "option",
// "sourcePage" and "canOverride" variables.
namespace ErrorTemplates {
inline constexpr std::string_view critical = "CriticalError.htm";
inline constexpr std::string_view operationFailure = "OperationFailureError.htm";
inline constexpr std::string_view hostModeFailure = "HostModeFailureError.htm";
} // namespace ErrorTemplates

class PxErrorCritical : public Presentation {
public:
  static constexpr int ErrorInfoKey = KeyId::ERROR_INFO;
  static constexpr std::int32_t InternalError = 516;

  // Sets the target's path to the template the error's code chooses.
  PxErrorCritical(std::string sourcePage, Target &target, const Glue::JError &error, ServiceHandle service);
  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

  // The template of a code.
  static std::string_view templateFor(std::int32_t code);

private:
  std::string sourcePage_;
  Glue::JError error_;
  ServiceHandle service_;
};

class PxError : public Presentation {
public:
  static constexpr int ErrorInfoKey = KeyId::ERROR_INFO;

  PxError(ServiceHandle common, ServiceHandle focus, ServiceHandle errors, ServiceHandle ids);
  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

private:
  ServiceHandle commonService_;
  ServiceHandle focusService_;
  ServiceHandle errorService_;
  ServiceHandle idService_;
};

class PxData : public Presentation {
public:
  explicit PxData(ServiceHandle common);
  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

private:
  ServiceHandle commonService_;
};

class PxCommon : public Presentation {
public:
  PxCommon(ServiceHandle common, ServiceHandle row);
  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

private:
  ServiceHandle commonService_;
  ServiceHandle rowService_;
};

class PxCC00 : public Presentation {
public:
  static constexpr int ControllerChoicesKey = KeyId::DISCOVERY_CONTROLLER_CHOICES;

  PxCC00(ServiceHandle discovery, ServiceHandle discoveryErrors);
  bool isValid() const override;
  void write(const int &tagId, OutputCallback &out) override;

private:
  ServiceHandle discoveryService_;
  ServiceHandle discoveryErrors_;
};

#endif
