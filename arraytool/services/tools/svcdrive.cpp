// svcdrive: drives the array tool's request glue, service factory and configuration images from
// standard input, as the web front end's dialog session does for each posted form. A test aid (not
// installed); the host root comes from ZRV_ROOT like every other program.
//
// It discovers the controllers, then reads lines:
//   post <submit-id> <cookie> [<body>]
//       an HTML request for "/ZAK-QV/PAGE.HTM" with the cookie and the posted body (the rest of
//       the line): its image command, the service factory (stamping), BEGIN_TRANSACTION on the
//       save service (14), the other commands on the submit service (none for 0), then
//       END_TRANSACTION/UNDO_TRANSACTION on 14; a stage stops at its first error and later ones
//       are skipped. Prints: error <code> "<context>"
//   get <service-id> <KEY|key-id> [<focus>]
//       reads one value through the last request's factory (before any post, that of a request
//       without focus); prints <KEY> = <value> and " (error N)" when the factory set an error.
//       KEY is the dictionary's key name or the constant name the service gives the key in the
//       service catalogue (HAS_DEFINED_LDRIVES, BUS_INTERFACE, UNASSIGNED_PDRIVES, ...); a name
//       that is neither prints "unknown key: <KEY>".
//   walk [<focus>]
//       walks the configuration tree through the hierarchy service (23); prints one line per item:
//       <level> <kind> "<focus text>" last|-, "last" when the service marks it a last child; the
//       kinds are the hierarchy receiver's items: controller, array, logicaldrive, arraydrive,
//       unassigneddrive, tape, unusedspace.
//   errors <service-id> [<focus>]
//       lists the entries of an error service (19, 18): <code> "<focus text>", then "end".
// In a body, $TAG stands for the previous request's TAG and $LAST for the last text `get` printed.
// Fields named by a command the dictionary has no name for (the reorder service's MOVE_LDRIVE and
// CLOSE_LDRIVE_GAPS) are taken out of the body and applied by id after the body's own commands.
// At end of input the images and the discovery engine are released (locks let go).
#include "base/vocabulary.h"
#include "services/common_services.h"
#include "model/discovery/discovery_engine.h"
#include "services/error_receiver.h"
#include "services/hierarchy_service.h"
#include "services/controller_image.h"
#include "services/form_decoding.h"
#include "services/reorder_log_drive_service.h"
#include "services/request.h"
#include "services/service_factory.h"
#include "base/string_dictionary.h"
#include "services/type_conversion.h"

#include <climits>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int BeginTransaction = CommandId::BEGIN_TRANSACTION,
              EndTransaction = CommandId::END_TRANSACTION,
              UndoTransaction = CommandId::UNDO_TRANSACTION;
constexpr int ImageExitClientSession = CommandId::IMAGE_EXIT_CLIENT_SESSION,
              ImageUnlock = CommandId::IMAGE_UNLOCK, ImageOverride = CommandId::IMAGE_OVERRIDE;
constexpr int KeyTag = KeyId::TAG;
constexpr const char *PagePath = "/ZAK-QV/PAGE.HTM";

std::string libraryPath() {
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, std::size_t(n)) : std::string("svcdrive");
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../lib/libYSKA.so";
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Commands of the services that the dictionary does not name, by the services' constant names.
constexpr std::pair<const char *, int> UnnamedCommands[] = {
    {"MOVE_LDRIVE", Service::ReorderLogDriveService::MOVE_LDRIVE},
    {"CLOSE_LDRIVE_GAPS", Service::ReorderLogDriveService::CLOSE_LDRIVE_GAPS},
};

// Splits the fields of unnamed commands off a body: the rest of the body, and the commands.
std::string takeUnnamedCommands(const std::string &body, std::vector<std::unique_ptr<Glue::SetCommand>> &commands) {
  std::string rest;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos)
      end = body.size();
    const std::string field = body.substr(start, end - start);
    const std::string name = field.substr(0, field.find('='));
    bool taken = false;
    for (const auto &[unnamed, id] : UnnamedCommands)
      if (name == unnamed) {
        const std::size_t equals = field.find('=');
        const std::string value = equals == std::string::npos ? "" : Glue::decodeFormData(field.substr(equals + 1));
        commands.push_back(Glue::makeCommand(id, value));
        taken = true;
      }
    if (!taken && !field.empty())
      rest += (rest.empty() ? "" : "&") + field;
    start = end + 1;
  }
  return rest;
}

// Keys by the names the service catalogue gives them, per service id: the dictionary's key names
// and the services' own constant names (for a service whose reads are another's, that one's).
std::map<int, std::map<std::string, int>> catalogueKeyNames() {
  std::map<int, std::map<std::string, int>> names;
  std::map<int, int> readsOf;
  std::ifstream catalogue(ZRV_SERVICE_CATALOGUE);
  int service = -1;
  for (std::string line; std::getline(catalogue, line);) {
    std::istringstream words(line);
    std::string verb, id, name;
    words >> verb >> id >> name;
    if (verb == "service")
      service = id == "null" ? -1 : int(Service::TypeConversion::fromText(id));
    else if (verb == "read" && service >= 0 && name != "-")
      names[service][name] = int(Service::TypeConversion::fromText(id));
    else if (verb == "reads-of" && service >= 0)
      readsOf[service] = int(Service::TypeConversion::fromText(id));
  }
  for (const auto &[service, of] : readsOf)
    names[service].insert(names[of].begin(), names[of].end());
  return names;
}

bool isOneOf(int id, std::initializer_list<int> ids) {
  for (int i : ids)
    if (i == id)
      return true;
  return false;
}

class Driver {
public:
  Driver() { ImageImpl::instance(); }
  ~Driver() { factory_.reset(); }

  void post(int submitId, const std::string &cookie, const std::string &rawBody) {
    std::vector<std::unique_ptr<Glue::SetCommand>> unnamed;
    const std::string body =
        takeUnnamedCommands(replaceAll(replaceAll(rawBody, "$TAG", previousTag_), "$LAST", last_), unnamed);
    Glue::HTMLRequest request(cookie, PagePath, body);
    runImageCommand(request);

    Glue::JError error;
    Glue::Tag key = request.tag();
    key.setStamps(true);
    factory_ = Service::makeServiceFactory(request.user(), request.focus(), key, error);
    focus_ = request.focus();
    runStage(request, ServiceId::CONTROLLER_SAVE, error, [](int id) { return id == BeginTransaction; });
    if (submitId != 0)
      runStage(request, submitId, error, [](int id) {
        return !isOneOf(id, {BeginTransaction, EndTransaction, UndoTransaction, ImageUnlock, ImageOverride,
                             ImageExitClientSession});
      }, unnamed);
    runStage(request, ServiceId::CONTROLLER_SAVE, error, [](int id) { return id == EndTransaction || id == UndoTransaction; });
    std::cout << "error " << error.code() << " \"" << error.text() << "\"" << std::endl;

    Glue::JError scratch;
    previousTag_ = factory_->getService(ServiceId::COMMON, focus_, scratch)->getText(KeyTag);
  }

  void get(int serviceId, const std::string &keyToken, const std::string &focusText) {
    const bool numeric = !keyToken.empty() && keyToken.find_first_not_of("0123456789") == std::string::npos;
    int key = numeric ? int(Service::TypeConversion::fromText(keyToken)) : dictionary_.getKeyId(keyToken);
    if (!numeric && key == HTTPStringDictionary::UnknownKey) {
      const auto &names = keyNames_[serviceId];
      const auto it = names.find(keyToken);
      if (it == names.end()) {
        std::cout << "unknown key: " << keyToken << std::endl;
        return;
      }
      key = it->second;
    }
    // A key the dictionary does not name is shown by its number.
    std::string name = keyToken;
    if (numeric)
      name = dictionary_.getKeyId(dictionary_.getKeyName(key)) == key ? dictionary_.getKeyName(key) : std::to_string(key);

    Glue::JError error;
    std::shared_ptr<Service::GetService> service = readService(serviceId, focusText, error);
    std::cout << name << " = " << valueText(*service, key);
    if (error.hasError())
      std::cout << " (error " << error.code() << ")";
    std::cout << std::endl;
  }

  void walk(const std::string &focusText) {
    Glue::JError error;
    std::shared_ptr<Service::GetService> service = readService(ServiceId::HIERARCHY, focusText, error);
    auto *hierarchy = dynamic_cast<Service::Hierarchy *>(service.get());
    if (!hierarchy)
      return;
    // The receiver's item operations, each kind named after its operation.
    struct Printer : Service::HierarchyReceiver {
      std::vector<std::pair<std::string, std::pair<int, std::string>>> items;
      void add(const char *kind, Service::Level level, std::string text) {
        items.push_back({kind, {level.depth(), std::move(text)}});
      }
      void controllerItem(Service::Level l, std::string t) override { add("controller", l, std::move(t)); }
      void arrayItem(Service::Level l, std::string t) override { add("array", l, std::move(t)); }
      void logicalDriveItem(Service::Level l, std::string t) override { add("logicaldrive", l, std::move(t)); }
      void arrayDriveItem(Service::Level l, std::string t) override { add("arraydrive", l, std::move(t)); }
      void unassignedDriveItem(Service::Level l, std::string t) override { add("unassigneddrive", l, std::move(t)); }
      void tapeItem(Service::Level l, std::string t) override { add("tape", l, std::move(t)); }
      void unusedSpaceItem(Service::Level l, std::string t) override { add("unusedspace", l, std::move(t)); }
    } printer;
    hierarchy->walk(printer);
    for (const auto &[kind, item] : printer.items)
      std::cout << item.first << " " << kind << " \"" << item.second << "\" "
                << (hierarchy->isLastChild(item.second, item.first) ? "last" : "-") << std::endl;
  }

  void errors(int serviceId, const std::string &focusText) {
    Glue::JError error;
    std::shared_ptr<Service::GetService> service = readService(serviceId, focusText, error);
    if (auto *list = dynamic_cast<Service::ErrorService *>(service.get()))
      for (auto it = list->errorsBegin(); it != list->errorsEnd(); ++it)
        std::cout << it->code() << " \"" << it->text() << "\"" << std::endl;
    std::cout << "end" << std::endl;
  }

private:
  // The read side of a service through the last request's factory (one without focus before any
  // post), focused on the text or else on the last request's focus.
  std::shared_ptr<Service::GetService> readService(int serviceId, const std::string &focusText, Glue::JError &error) {
    if (!factory_) {
      Glue::JError scratch;
      factory_ = Service::makeServiceFactory(Glue::User(), Glue::Focus(), Glue::Tag(true), scratch);
    }
    const Glue::Focus focus = focusText.empty() ? focus_ : Glue::Focus(focusText);
    std::shared_ptr<Service::GetService> service = factory_->getService(serviceId, focus, error);
    if (auto *focussable = dynamic_cast<Service::Focussable *>(service.get()))
      focussable->setFocus(focus.asText());
    return service;
  }

  void runImageCommand(const Glue::HTMLRequest &request) {
    for (const auto &command : request.commands()) {
      const int id = command->commandId();
      if (!isOneOf(id, {ImageUnlock, ImageOverride, ImageExitClientSession}))
        continue;
      Glue::JError scratch;
      ImageImpl &images = ImageImpl::instance();
      if (id == ImageUnlock)
        images.release(request.user(), request.focus(), request.tag(), scratch);
      else if (id == ImageOverride)
        images.override(request.user(), request.focus(), request.tag(), scratch);
      else
        images.exitClientSession(request.user(), request.focus(), request.tag(), scratch);
      return;
    }
  }

  template <class Filter>
  void runStage(const Glue::HTMLRequest &request, int serviceId, Glue::JError &error, Filter accepts,
                const std::vector<std::unique_ptr<Glue::SetCommand>> &more = {}) {
    if (error.hasError())
      return;
    bool any = false;
    for (const auto &command : request.commands())
      any = any || accepts(command->commandId());
    if (!any && serviceId == ServiceId::CONTROLLER_SAVE)
      return;
    std::shared_ptr<Service::SetService> service = factory_->setService(serviceId, request.focus(), error);
    if (!service)
      return;
    DialogErrorReceiver receiver(error);
    for (const auto &command : request.commands())
      if (accepts(command->commandId()) && !receiver.hasError())
        command->apply(*service, receiver);
    for (const auto &command : more)
      if (!receiver.hasError())
        command->apply(*service, receiver);
  }

  std::string choiceText(Option::EnChoice choice) const {
    const std::string name = dictionary_.getChoiceName(choice);
    if (dictionary_.getChoiceId(name) == choice)
      return name;
    return std::to_string(int(choice));
  }

  template <class List, class F> static std::string joined(const List &list, F each) {
    std::string text;
    for (const auto &item : list)
      text += (text.empty() ? "" : " ") + each(item);
    return text;
  }

  static std::string percentText(const Unit::Percent &p) {
    return std::to_string(unsigned(p.first)) + "/" + std::to_string(unsigned(p.second));
  }

  std::string valueText(Service::GetService &service, int key) {
    using namespace Service;
    auto quoted = [](const std::string &text) { return "\"" + text + "\""; };
    if (GetService::isFound(service.findParameter(key, ReadChoiceList)))
      return joined(service.getChoiceList(key), [&](Option::EnChoice c) { return choiceText(c); });
    if (GetService::isFound(service.findParameter(key, ReadChoice)))
      return choiceText(service.getChoice(key));
    if (GetService::isFound(service.findParameter(key, ReadNumberList)))
      return joined(service.getNumberList(key), [](unsigned long long n) { return std::to_string(n); });
    if (GetService::isFound(service.findParameter(key, ReadNumber)))
      return std::to_string(service.getNumber(key));
    if (GetService::isFound(service.findParameter(key, ReadPercentList)))
      return joined(service.getPercentList(key), percentText);
    if (GetService::isFound(service.findParameter(key, ReadPercent)))
      return percentText(service.getPercent(key));
    if (GetService::isFound(service.findParameter(key, ReadTextList)))
      return joined(service.getTextList(key), quoted);
    last_ = service.getText(key);
    return quoted(last_);
  }

  HTTPStringDictionary dictionary_;
  std::map<int, std::map<std::string, int>> keyNames_ = catalogueKeyNames();
  std::unique_ptr<Service::ServiceFactory> factory_;
  Glue::Focus focus_;
  std::string previousTag_ = "0_0";
  std::string last_;
};

} // namespace

int main() {
  DiscoveryEngine::useLibrary(libraryPath());
  DiscoveryEngine::instance().discover();
  {
    Driver driver;
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string verb;
      words >> verb;
      if (verb == "post") {
        std::string id, cookie, body;
        words >> id >> cookie;
        std::getline(words >> std::ws, body);
        driver.post(int(Service::TypeConversion::fromText(id)), cookie, body);
      } else if (verb == "get") {
        std::string id, key, focus;
        words >> id >> key >> focus;
        driver.get(int(Service::TypeConversion::fromText(id)), key, focus);
      } else if (verb == "walk") {
        std::string focus;
        words >> focus;
        driver.walk(focus);
      } else if (verb == "errors") {
        std::string id, focus;
        words >> id >> focus;
        driver.errors(int(Service::TypeConversion::fromText(id)), focus);
      } else if (!verb.empty() && verb[0] != '#') {
        std::cout << "unknown: " << line << std::endl;
      }
    }
  }
  Glue::LIFOReleaser().release();
  return 0;
}
