// The service factory: made once per request for the request's user, focus and tag, it hands out
// every service the request reads or changes, each freshly built over a context derived from the
// request's image context and the focus the caller names.
//
// A concrete factory builds services from two static tables (read and write) of {service id,
// creator, context converter}, searched from the first record; the common service (ServiceId::COMMON) is
// answered without a table. An id without a record (or whose service this build lacks) sets 2562,
// replacing any earlier error, and yields a null service. When the image set refused the request,
// the null factory answers every read with the common service and offers no changes.
//
// The tables, the context converters and the factory are in service_factory.cpp, so that a
// request's way from a service id to a built service reads in one file.
#ifndef ZRV_ARRAYTOOL_SERVICES_SERVICE_FACTORY_H
#define ZRV_ARRAYTOOL_SERVICES_SERVICE_FACTORY_H

#include "base/dialog_ids.h"
#include "model/commands/glue.h"
#include "services/glue_values.h"
#include "services/image_source.h"
#include "services/service_base.h"

#include <memory>
#include <span>

namespace Service {

// Context converters: what a service is built over. The factory calls one of three converters
// with its own context (the request's image context) and the focus it was given:
// - image copy: a clone of the image context (script, automatic configuration, save services);
// - focus path: the model objects the focus names, found under the image's working controller;
// - discovery: a new discovery context (discovery and exit services).
using ContextConverter = ContextPtr (*)(const ContextCapsule &factoryContext, const Glue::Focus &focus);

ContextPtr imageCopyContext(const ContextCapsule &factoryContext, const Glue::Focus &focus);
ContextPtr focusPathContext(const ContextCapsule &factoryContext, const Glue::Focus &focus);
ContextPtr discoveryContext(const ContextCapsule &factoryContext, const Glue::Focus &focus);

template <class Creator> struct FactoryRecord {
  std::int32_t id;
  Creator creator; // null for a service this build does not have
  ContextConverter converter;
};
using ReadRecord = FactoryRecord<GetCreator>;
using WriteRecord = FactoryRecord<SetCreator>;

struct FactoryTables {
  std::span<const ReadRecord> read;
  std::span<const WriteRecord> write;
};
// The tables of the array tool's services.
FactoryTables serviceTables();

class ServiceFactory {
public:
  ServiceFactory() = default;
  ServiceFactory(const ServiceFactory &) = delete;
  ServiceFactory &operator=(const ServiceFactory &) = delete;
  virtual ~ServiceFactory() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual std::shared_ptr<GetService> getService(int id, const Glue::Focus &focus, Glue::JError &error) = 0;
  virtual std::shared_ptr<SetService> setService(int id, const Glue::Focus &focus, Glue::JError &error) = 0;

private:
  CSignature signature_;
};

class NullServiceFactory : public ServiceFactory {
public:
  NullServiceFactory(Glue::User user, Glue::Focus focus, Glue::Tag tag)
      : user_(std::move(user)), focus_(std::move(focus)), tag_(tag) {}
  // The common service of the factory's own user, focus and tag, whatever is asked.
  std::shared_ptr<GetService> getService(int id, const Glue::Focus &focus, Glue::JError &error) override;
  // No service.
  std::shared_ptr<SetService> setService(int id, const Glue::Focus &focus, Glue::JError &error) override;

private:
  Glue::User user_;
  Glue::Focus focus_;
  Glue::Tag tag_;
};

class ConcreteServiceFactory : public ServiceFactory {
public:
  ConcreteServiceFactory(std::shared_ptr<const ContextCapsule> context, Glue::User user, Glue::Tag tag,
                         FactoryTables tables = serviceTables());
  ~ConcreteServiceFactory() override;
  bool isValid() const override;
  std::shared_ptr<GetService> getService(int id, const Glue::Focus &focus, Glue::JError &error) override;
  std::shared_ptr<SetService> setService(int id, const Glue::Focus &focus, Glue::JError &error) override;
  const Glue::Tag &tag() const;

private:
  struct Record;
  std::unique_ptr<Record> record_;
};

// Asks the image set for the request's image context; a concrete factory with the image's current
// tag when the error stays clear, else the null factory with the request's tag.
std::unique_ptr<ServiceFactory> makeServiceFactory(ImageSource &images, const Glue::User &user,
                                                   const Glue::Focus &focus, const Glue::Tag &tag,
                                                   Glue::JError &error, FactoryTables tables = serviceTables());
// The same with the process-wide image set; without one the request gets 518 and the null factory.
std::unique_ptr<ServiceFactory> makeServiceFactory(const Glue::User &user, const Glue::Focus &focus,
                                                   const Glue::Tag &tag, Glue::JError &error);

} // namespace Service

#endif
